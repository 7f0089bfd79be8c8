/*
 * Puts repeatable desktop activity on an X display, with one executable playing two roles. As the
 * parent, DesktopWorkload connects to the display, starts xterms or a drawing thread for the
 * chosen Workload, and later freezes and ends them. As the child, RunWorkloadChild prints text
 * inside an xterm. After launch the parent reaches its text children through a stop file, which
 * Freeze creates and the changing modes poll for; its own driver thread watches frozen_ instead.
 * Start comes first, then Freeze and TextMask as needed, and Stop last.
 */
#include "bench/desktop/desktop_workload.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "bench/desktop/page_workload.h"

// POSIX leaves this declaration to the program. Both spawn functions pass it on, so children
// inherit this process's environment.
extern char** environ;

namespace duvazedi {

namespace {

// The core font xterm uses by default ("fixed") is 6 x 13 pixels.
constexpr int kCellWidth = 6;
constexpr int kCellHeight = 13;
// DejaVu Sans Mono at 10 points on the 100 dpi of Xvfb.
constexpr int kAntiAliasedCellWidth = 8;
// The cell sizes turn the screen into columns and rows, and a terminal's size into the pixels at
// which DragLoop bounces, so they must match the font that SpawnColourXterm asks for.
constexpr int kAntiAliasedCellHeight = 17;
constexpr int kTypingCharactersPerSecond = 16;
constexpr int kScrollLinesPerSecond = 10;
// Used twice: as the default step interval, and as the camera time per frame in NaturalLoop
// whatever the interval is set to.
constexpr int kDriverIntervalMs = 50;
constexpr uint32_t kRootColour = 0x3a6ea5;

const char* const kWords[] = {
    "the",    "screen",  "host",    "client",  "session", "frame",   "packet",  "text",
    "window", "scroll",  "typing",  "remote",  "helper",  "access",  "code",    "pixels",
    "region", "encoder", "decoder", "channel", "message", "network", "display", "update",
    "copy",   "palette", "stream",  "buffer",  "thread",  "task",    "loop",    "timer",
    "of",     "and",     "to",      "in",      "is",      "for",     "with",    "from"};

// Only the file's existence counts, not its contents. Any failure of access() reads as "keep
// going".
bool Stopped(const char* stop_file) { return access(stop_file, F_OK) == 0; }

// Once stopped, the text stays on the screen until the xterm is closed (which hangs up on
// this process).
[[noreturn]] void Hold() {
  // pause() returns after a handled signal, hence the loop.
  for (;;) pause();
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int TypeText(const char* stop_file) {
  TextSource text;
  int column = 0;
  while (!Stopped(stop_file)) {
    std::string word = text.Word() + " ";
    // The trailing space counts towards the width: at column 68, "screen " would reach 75, so it
    // starts a new line.
    if (column + static_cast<int>(word.size()) > 72) {
      std::fputs("\r\n", stdout);
      column = 0;
    }
    for (char c : word) {
      std::fputc(c, stdout);
      // Without a flush for each character, the terminal would get the text in larger pieces
      // instead of as typing.
      std::fflush(stdout);
      SleepMs(1000 / kTypingCharactersPerSecond);
      // Checked after each character, about 62 ms apart (1000 / 16 in integers), so a freeze takes
      // effect in the middle of a word.
      if (Stopped(stop_file)) Hold();
    }
    column += static_cast<int>(word.size());
  }
  Hold();
}

int ScrollText(const char* stop_file, int columns, int rows) {
  TextSource text;
  int line = 0;
  // A screenful first, as when a file is opened, then a steady scroll.
  for (; line < rows; ++line) std::printf("%5d  %s\r\n", line, text.CodeLine(columns - 8).c_str());
  std::fflush(stdout);
  while (!Stopped(stop_file)) {
    // The number and two spaces take 7 columns, so with 80 columns a line is at most 7 + 72 = 79
    // wide and does not wrap.
    std::printf("%5d  %s\r\n", line++, text.CodeLine(columns - 8).c_str());
    std::fflush(stdout);
    SleepMs(1000 / kScrollLinesPerSecond);
  }
  Hold();
}

int StaticText(int columns, int rows) {
  TextSource text;
  // One line fewer than the rows: with 24 rows, 23 lines leave the cursor on the last row, and the
  // first line has not scrolled away.
  for (int line = 0; line < rows - 1; ++line) {
    std::printf("%s\r\n", text.CodeLine(columns - 1).c_str());
  }
  std::fflush(stdout);
  Hold();
}

// Syntax colours as an editor in a terminal shows them (SGR codes).
const char kKeyword[] = "35", kType[] = "33", kString[] = "32", kNumber[] = "36", kComment[] = "90",
           kLineNumber[] = "38;5;244", kCurrentLine[] = "48;5;236", kSearchMatch[] = "30;43";

bool IsKeyword(const std::string& word) {
  return word == "if" || word == "for" || word == "return" || word == "while";
}
bool IsType(const std::string& word) {
  return word == "frame" || word == "packet" || word == "buffer" || word == "thread" ||
         word == "task" || word == "timer" || word == "region";
}

// |line| (words, spaces and punctuation) with colours; |current| gives the line a
// background, |match| marks every occurrence of that word.
std::string Colour(int number, const std::string& line, bool current, const std::string& match) {
  // Each colour change starts with a full reset (0), which also drops the background. Appending
  // |base| to every reset keeps the current line's band unbroken.
  const std::string base = current ? std::string(";") + kCurrentLine : "";
  // Adding 1000 and dropping the first digit pads with zeros: row 7 gives "1007", then "007". The
  // prefix is therefore 4 columns wide, which the width limit in EditColouredText allows for.
  std::string out = "\x1b[0" + base + ";" + kLineNumber + "m" +
                    std::to_string(1000 + number).substr(1) + " \x1b[0" + base + "m";
  size_t i = 0;
  int words = 0;
  while (i < line.size()) {
    // The rest of the line goes out in one colour and ends the scan.
    if (line.compare(i, 2, "//") == 0) {
      out += "\x1b[0" + base + ";" + kComment + "m" + line.substr(i) + "\x1b[0" + base + "m";
      break;
    }
    if (!std::isalpha(static_cast<unsigned char>(line[i]))) {
      out += line[i++];
      continue;
    }
    size_t end = i;
    while (end < line.size() && std::isalpha(static_cast<unsigned char>(line[end]))) ++end;
    const std::string word = line.substr(i, end - i);
    const char* colour = nullptr;
    // The search match is tested first, so it wins over keyword and type colours. An empty |match|
    // marks nothing, because |word| has at least one letter here. An underscore is not a letter,
    // so "copy_screen" is tested as two words.
    if (word == match) {
      colour = kSearchMatch;
    } else if (IsKeyword(word)) {
      colour = kKeyword;
    } else if (IsType(word)) {
      colour = kType;
    } else if (++words % 5 == 0) {
      // The count covers only words that are not a match, keyword or type, and the next test reads
      // the same count: the 5th and 10th such words become strings, the 7th and 14th numbers. The
      // 35th is a string, as this branch comes first.
      colour = kString;
    } else if (words % 7 == 0) {
      colour = kNumber;
    }
    if (colour) {
      out += "\x1b[0" + base + ";" + colour + "m" + word + "\x1b[0" + base + "m";
    } else {
      out += word;
    }
    i = end;
  }
  // Erasing to the end of the line before the final reset extends the current line's background to
  // the right edge and removes what a longer earlier version left there.
  return out + "\x1b[K\x1b[0m";
}

// An editor in the terminal: syntax-coloured code, typing into the current line, moving
// to other lines, now and then a search that highlights a word over the whole screen.
int EditColouredText(const char* stop_file, int columns, int rows) {
  TextSource text;
  std::vector<std::string> lines;
  for (int i = 0; i < rows; ++i) {
    // The 40 columns held back leave room for the number prefix (4) and the longest trailing
    // comment: 5 for the slashes and spaces, plus three 7-letter words and two spaces, 28 in all.
    std::string line = text.CodeLine(columns - 40);
    if (i % 4 == 1) line += "  // " + text.Word() + " " + text.Word() + " " + text.Word();
    lines.push_back(line);
  }
  std::string match;
  // Starting on row 3 needs a terminal of at least 4 rows.
  int current = 3, column = 10;
  auto draw = [&](int row) {
    // Terminal rows count from 1. Only the given row is rewritten, so an ordinary keystroke
    // changes one line of the screen.
    std::printf("\x1b[%d;1H%s", row + 1, Colour(row, lines[row], row == current, match).c_str());
  };
  std::printf("\x1b[2J");
  for (int row = 0; row < rows; ++row) draw(row);
  std::fflush(stdout);
  for (int typed = 1; !Stopped(stop_file); ++typed) {
    std::string& line = lines[current];
    const std::string word = text.Word();
    // Takes one letter from a fresh word: with |typed| 7 and "text", 7 % 4 = 3 gives the last 't'.
    // Every sixth keystroke is a space.
    const char c = typed % 6 == 0 ? ' ' : word[typed % word.size()];
    // The starting column may lie beyond a short line, and the trim below can leave |column| one
    // past the end. Inserting there would be undefined behaviour.
    if (column > static_cast<int>(line.size())) column = static_cast<int>(line.size());
    line.insert(line.begin() + column++, c);
    // With the 4-column prefix a line reaches columns - 2 at most. A wrapped line would spill onto
    // the row below, which is not redrawn.
    if (static_cast<int>(line.size()) > columns - 6) line.resize(static_cast<size_t>(columns - 6));
    draw(current);
    if (typed % 40 == 0) {
      const int before = current;
      // A fixed jump that looks irregular: with 40 rows it goes from 3 to 26, then 27, then 34.
      // Both rows are redrawn, the old one to lose its background and the new one to gain it.
      current = (current * 7 + 5) % rows;
      column = 4 + typed % 20;
      draw(before);
      draw(current);
    }
    if (typed % 150 == 0) {
      // Alternates: keystroke 150 highlights a word, 300 clears it, 450 picks another. Each change
      // repaints the whole screen, since the word may be on any row.
      match = match.empty() ? text.Word() : std::string();
      for (int row = 0; row < rows; ++row) draw(row);
    }
    std::fflush(stdout);
    SleepMs(1000 / kTypingCharactersPerSecond);
  }
  Hold();
}

// A long file listing in colour, as "ls -l --color" shows it.
int ColouredListing(int rows) {
  TextSource text;
  const struct {
    const char* mode;
    const char* colour;
    const char* suffix;
  } kKinds[] = {{"drwxr-xr-x", "1;34", ""},     {"-rwxr-xr-x", "1;32", ""},
                {"-rw-r--r--", "0", ".txt"},    {"-rw-r--r--", "1;31", ".tar.gz"},
                {"-rw-r--r--", "1;35", ".png"}, {"lrwxrwxrwx", "1;36", ""}};
  std::printf("total %d\r\n", rows * 8);
  // With the "total" line this makes rows - 1 lines, so the listing fills the terminal without
  // scrolling.
  for (int i = 0; i < rows - 2; ++i) {
    // Mixes the six kinds without a visible cycle: the first rows use kinds 0, 5, 4, 4, 3.
    const auto& kind = kKinds[(i * 5 + i / 3) % std::size(kKinds)];
    // Size, day and time come from |i| alone, so the columns are the same in every run: row 3
    // shows 23757, Jan 4, 13:39.
    std::printf("%s 1 helper helper %8d Jan %2d 1%d:%02d \x1b[%sm%s_%s%s\x1b[0m\r\n", kind.mode,
                (i * 7919) % 100000, 1 + i % 28, i % 10, (i * 13) % 60, kind.colour,
                text.Word().c_str(), text.Word().c_str(), kind.suffix);
  }
  std::fflush(stdout);
  Hold();
}

}  // namespace

// A linear congruential generator that relies on unsigned arithmetic wrapping at 64 bits. The seed
// is fixed, so each new TextSource repeats the same sequence, and one extra or missing call
// changes all the text after it.
uint64_t TextSource::Next() {
  state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
  return state_;
}

// The low bits of such a generator repeat after short periods, so the index comes from the upper
// 31.
std::string TextSource::Word() { return kWords[(Next() >> 33) % std::size(kWords)]; }

std::string TextSource::Sentence(int words) {
  std::string out;
  for (int i = 0; i < words; ++i) out += (i ? " " : "") + Word();
  out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  // The space after the full stop lets callers join sentences directly.
  return out + ". ";
}

int TextSource::Number(int below) {
  // |below| must be positive: zero would divide by zero, and a negative value would turn into a
  // huge unsigned one.
  return static_cast<int>((Next() >> 33) % static_cast<uint64_t>(below));
}

std::string TextSource::CodeLine(int max_columns) {
  const uint64_t state = Next();
  // Separate bit ranges of one draw choose the indent (0, 2, 4 or 6 spaces) and the word count (2
  // to 10).
  const int indent = static_cast<int>((state >> 40) % 4) * 2;
  std::string line(static_cast<size_t>(indent), ' ');
  const int words = 2 + static_cast<int>((state >> 50) % 9);
  for (int i = 0; i < words; ++i) {
    std::string word = Word();
    // Reads the state that Word() has just left instead of drawing again, so this choice does not
    // advance the sequence.
    if (i == 0 && (state_ >> 20) % 3 == 0) word = "if (" + word;
    // Every third word is joined by an underscore, to look like identifiers: six words come out as
    // "a b_c d e_f".
    line += (i ? (i % 3 == 2 ? "_" : " ") : "") + word;
  }
  line += (state_ >> 10) % 2 ? ";" : " {";
  // The cut may remove the ending just added. |max_columns| must not be negative, as it is
  // converted to size_t.
  if (static_cast<int>(line.size()) > max_columns) line.resize(static_cast<size_t>(max_columns));
  return line;
}

pid_t SpawnQuietGroup(std::vector<std::string> args) {
  std::vector<char*> argv;
  // The pointers refer into |args|, a copy owned by this call, which must stay unchanged until the
  // spawn returns.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's own pid, so a signal sent to -pid reaches
  // its descendants too.
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  const int result = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns an error number instead of setting errno. On success the caller has a
  // child to wait for.
  return result == 0 ? pid : -1;
}

const char* WorkloadName(Workload workload) {
  switch (workload) {
    case Workload::kTyping:
      return "typing";
    case Workload::kScrolling:
      return "scrolling";
    case Workload::kDragging:
      return "dragging";
    case Workload::kNatural:
      return "natural";
    case Workload::kPage:
      return "page";
    case Workload::kEditing:
      return "editing";
    case Workload::kDragOverPhoto:
      return "drag_photo";
    case Workload::kStill:
      return "still";
  }
  // Reached only with a value outside the enumeration.
  return "";
}

bool RunWorkloadChild(int argc, char** argv, int* status) {
  // 11 is the length of "--zv-child=", so "--zv-child=edit" leaves "edit". Returning false lets
  // the caller carry on as the ordinary program.
  if (argc < 2 || std::strncmp(argv[1], "--zv-child=", 11) != 0) return false;
  const std::string mode = argv[1] + 11;
  // Without a stop file argument the text runs until the terminal closes, as long as nothing
  // exists at this path.
  const char* stop_file = argc > 2 ? argv[2] : "/nonexistent";
  const int columns = argc > 3 ? std::atoi(argv[3]) : 80;
  const int rows = argc > 4 ? std::atoi(argv[4]) : 24;
  // Every recognised mode ends in Hold and does not come back; only the unknown-mode branch sets a
  // status and returns.
  if (mode == "type") {
    *status = TypeText(stop_file);
  } else if (mode == "scroll") {
    *status = ScrollText(stop_file, columns, rows);
  } else if (mode == "static") {
    *status = StaticText(columns, rows);
  } else if (mode == "edit") {
    *status = EditColouredText(stop_file, columns, rows);
  } else if (mode == "listing") {
    *status = ColouredListing(rows);
  } else {
    std::fprintf(stderr, "unknown child mode %s\n", mode.c_str());
    *status = 1;
  }
  return true;
}

DesktopWorkload::DesktopWorkload(std::string self, std::string display, int width, int height)
    : self_(std::move(self)),
      display_(std::move(display)),
      width_(width),
      height_(height),
      step_interval_ms_(kDriverIntervalMs) {}

// Joins the driver thread before the members it uses are destroyed. After an explicit Stop there
// is nothing left to end, so the second call does no harm.
DesktopWorkload::~DesktopWorkload() { Stop(); }

bool DesktopWorkload::SpawnXterm(const std::vector<std::string>& options,
                                 const std::vector<std::string>& child, std::string* error) {
  std::vector<std::string> args = {"xterm", "-display", display_, "-bg", "white", "-fg", "black"};
  // Options follow the defaults because SpawnColourXterm gives -bg and -fg again and relies on the
  // later pair taking effect.
  args.insert(args.end(), options.begin(), options.end());
  // -e has to be the last option: xterm takes everything after it as the program to run and its
  // arguments.
  args.insert(args.end(), {"-e", self_});
  args.insert(args.end(), child.begin(), child.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // xterm complains about fonts it falls back from; that is not news.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int result = posix_spawnp(&pid, "xterm", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    *error = "cannot start xterm (is it installed?)";
    return false;
  }
  // The process exists now, but its window may not yet; FindWindowByInstance waits for that. Stop
  // signals and reaps the pids kept here.
  children_.push_back(pid);
  return true;
}

// Polls the root's direct children up to 200 times with 25 ms pauses, about 5 seconds in all, and
// returns 0 if no window matches. A window manager that puts windows inside frames would hide the
// xterm from this search.
uint32_t DesktopWorkload::FindWindowByInstance(const std::string& instance) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  for (int attempt = 0; attempt < 200; ++attempt) {
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root), nullptr);
    if (tree) {
      xcb_window_t* children = xcb_query_tree_children(tree);
      for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        xcb_get_property_reply_t* property =
            xcb_get_property_reply(connection_,
                                   xcb_get_property(connection_, 0, children[i], XCB_ATOM_WM_CLASS,
                                                    XCB_ATOM_STRING, 0, 64),
                                   nullptr);
        bool match = false;
        if (property) {
          const char* value = static_cast<const char*>(xcb_get_property_value(property));
          const int length = xcb_get_property_value_length(property);
          // WM_CLASS holds two strings, each ended by a null byte, the instance before the class.
          // strnlen stops at the first, so "zvtext\0XTerm\0" compares as "zvtext".
          match = length > 0 && instance == std::string(value, strnlen(value, length));
          free(property);
        }
        if (match) {
          // |children| points into |tree|, so the id is copied out before the reply is freed.
          const xcb_window_t window = children[i];
          free(tree);
          return window;
        }
      }
      free(tree);
    }
    SleepMs(25);
  }
  return 0;
}

bool DesktopWorkload::Start(Workload workload, std::string* error) {
  char stop_template[] = "/tmp/zv-desktop-XXXXXX";
  const int fd = mkstemp(stop_template);
  if (fd < 0) {
    *error = "cannot make a temporary file";
    return false;
  }
  close(fd);
  // mkstemp reserves a unique name, but the file must not exist yet: its presence would tell the
  // children to stop at once.
  unlink(stop_template);
  stop_file_ = stop_template;

  connection_ = xcb_connect(display_.c_str(), nullptr);
  // xcb_connect does not return null on failure; the error is kept in the connection object, which
  // still has to be disconnected. Stop does that.
  if (xcb_connection_has_error(connection_)) {
    *error = "cannot connect to the X display " + display_;
    return false;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  const uint32_t background = kRootColour;
  xcb_change_window_attributes(connection_, screen->root, XCB_CW_BACK_PIXEL, &background);
  // A new background shows only once the area is cleared. Zero width and height mean as far as the
  // window's edges.
  xcb_clear_area(connection_, 0, screen->root, 0, 0, 0, 0);
  xcb_flush(connection_);

  // For a 1280 x 720 screen this gives 212 columns and 55 rows.
  const int columns = (width_ - 4) / kCellWidth, rows = (height_ - 4) / kCellHeight;
  const std::string full = std::to_string(columns) + "x" + std::to_string(rows) + "+0+0";
  switch (workload) {
    case Workload::kTyping:
      text_windows_ = {"zvtext"};
      return SpawnXterm({"-name", "zvtext", "-geometry", full}, {"--zv-child=type", stop_file_},
                        error);
    case Workload::kScrolling:
      text_windows_ = {"zvtext"};
      return SpawnXterm(
          {"-name", "zvtext", "-geometry", full},
          {"--zv-child=scroll", stop_file_, std::to_string(columns), std::to_string(rows)}, error);
    case Workload::kDragging: {
      text_windows_ = {"zvdrag"};
      if (!SpawnXterm({"-name", "zvdrag", "-geometry", "80x24+40+40"},
                      {"--zv-child=static", stop_file_, "80", "24"}, error)) {
        return false;
      }
      const uint32_t window = FindWindowByInstance("zvdrag");
      if (!window) {
        *error = "the dragged xterm did not appear";
        return false;
      }
      // The bounce size repeats the geometry above: 80 x 24 cells make 484 x 316 pixels. The
      // thread shares connection_ with TextMask, which works because libxcb does its own locking.
      driver_ = std::thread(
          [this, window] { DragLoop(window, 80 * kCellWidth + 4, 24 * kCellHeight + 4); });
      return true;
    }
    case Workload::kNatural:
      driver_ = std::thread([this] { NaturalLoop(); });
      return true;
    case Workload::kPage:
      page_ = std::make_unique<PageWorkload>();
      return page_->Start(display_, width_, height_, error);
    case Workload::kEditing: {
      const int edit_columns = (width_ - 4) / kAntiAliasedCellWidth;
      const int edit_rows = (height_ - 4) / kAntiAliasedCellHeight;
      text_windows_ = {"zvedit"};
      return SpawnColourXterm(
          "zvedit", std::to_string(edit_columns) + "x" + std::to_string(edit_rows) + "+0+0",
          {"--zv-child=edit", stop_file_, std::to_string(edit_columns), std::to_string(edit_rows)},
          error);
    }
    case Workload::kDragOverPhoto:
    case Workload::kStill: {
      SetPhotoBackground();
      // Both workloads show the same listing over the same background; only the dragged one gets a
      // driver thread, so the still one has nothing that moves.
      const bool drag = workload == Workload::kDragOverPhoto;
      const std::string name = drag ? "zvdrag" : "zvstill";
      text_windows_ = {name};
      if (!SpawnColourXterm(name, drag ? "90x28+40+40" : "90x28+120+90",
                            {"--zv-child=listing", stop_file_, "90", "28"}, error)) {
        return false;
      }
      const uint32_t window = FindWindowByInstance(name);
      if (!window) {
        *error = "the listing's xterm did not appear";
        return false;
      }
      if (drag) {
        driver_ = std::thread([this, window] {
          DragLoop(window, 90 * kAntiAliasedCellWidth + 4, 28 * kAntiAliasedCellHeight + 4);
        });
      }
      return true;
    }
  }
  return true;
}

bool DesktopWorkload::SpawnColourXterm(const std::string& instance, const std::string& geometry,
                                       const std::vector<std::string>& child, std::string* error) {
  return SpawnXterm({"-name", instance, "-fa", "DejaVu Sans Mono", "-fs", "10", "-bg", "#1e1e1e",
                     "-fg", "#d0d0d0", "-geometry", geometry},
                    child, error);
}

void DesktopWorkload::SetPhotoBackground() {
  constexpr int kTextureSize = 1024;
  const std::vector<uint32_t> texture = NaturalTexture(kTextureSize);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  const xcb_pixmap_t pixmap = xcb_generate_id(connection_);
  xcb_create_pixmap(connection_, screen->root_depth, pixmap, screen->root,
                    static_cast<uint16_t>(width_), static_cast<uint16_t>(height_));
  const xcb_gcontext_t gc = xcb_generate_id(connection_);
  xcb_create_gc(connection_, gc, pixmap, 0, nullptr);
  constexpr int kStripRows = 32;
  // Sent in strips because X limits the size of one request: 32 rows of 1920 pixels take 245,760
  // bytes.
  std::vector<uint32_t> strip(static_cast<size_t>(width_) * kStripRows);
  for (int y0 = 0; y0 < height_; y0 += kStripRows) {
    const int rows = std::min(kStripRows, height_ - y0);
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < width_; ++x) {
        // Mirrored at the texture's edges, so that the photograph has no seams.
        const int tx =
            (x / kTextureSize) % 2 ? kTextureSize - 1 - x % kTextureSize : x % kTextureSize;
        // Folds rows as the line above folds columns: 1023 and 1024 both read texture row 1023,
        // 1025 reads 1022, and 2047 and 2048 both read row 0.
        const int ty = ((y0 + y) / kTextureSize) % 2 ? kTextureSize - 1 - (y0 + y) % kTextureSize
                                                     : (y0 + y) % kTextureSize;
        strip[static_cast<size_t>(y) * width_ + x] =
            texture[static_cast<size_t>(ty) * kTextureSize + tx];
      }
    }
    // The byte count takes 4 bytes per pixel, so the server must store pixels of the root's depth
    // in 32 bits.
    xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<uint16_t>(width_),
                  static_cast<uint16_t>(rows), 0, static_cast<int16_t>(y0), 0, screen->root_depth,
                  static_cast<uint32_t>(rows * width_ * 4),
                  reinterpret_cast<const uint8_t*>(strip.data()));
  }
  xcb_change_window_attributes(connection_, screen->root, XCB_CW_BACK_PIXMAP, &pixmap);
  xcb_clear_area(connection_, 0, screen->root, 0, 0, 0, 0);
  xcb_free_gc(connection_, gc);
  // The server keeps the pixmap's contents while they serve as the background, so its id can be
  // released here.
  xcb_free_pixmap(connection_, pixmap);
  xcb_flush(connection_);
}

bool DesktopWorkload::TextMask(std::vector<uint8_t>* mask, std::string* error) {
  mask->assign(static_cast<size_t>(width_) * height_, 0);
  // Clips to the screen, so a window partly outside it is allowed. Later calls overwrite earlier
  // ones, which the page and natural cases use to cut holes in a full mask.
  auto fill = [&](int left, int top, int width, int height, uint8_t value) {
    for (int y = std::max(0, top); y < std::min(height_, top + height); ++y) {
      for (int x = std::max(0, left); x < std::min(width_, left + width); ++x) {
        (*mask)[static_cast<size_t>(y) * width_ + x] = value;
      }
    }
  };
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  for (const std::string& instance : text_windows_) {
    const uint32_t window = FindWindowByInstance(instance);
    xcb_get_geometry_reply_t* geometry =
        window ? xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr)
               : nullptr;
    xcb_translate_coordinates_reply_t* origin =
        window
            ? xcb_translate_coordinates_reply(
                  connection_, xcb_translate_coordinates(connection_, window, root, 0, 0), nullptr)
            : nullptr;
    if (geometry && origin) {
      // The window's own corner translated to root coordinates gives its present place, so a
      // dragged window is masked where it is now; Freeze first if the mask has to match a picture.
      fill(origin->dst_x, origin->dst_y, geometry->width, geometry->height, 1);
    }
    free(geometry);
    free(origin);
    if (!geometry || !origin) {
      *error = "cannot find the text window " + instance;
      return false;
    }
  }
  if (page_) {
    std::vector<PixelRect> photos;
    if (!page_->PhotoRects(connection_, &photos)) {
      *error = "the page did not say where its photographs are";
      return false;
    }
    // The page says so every step: a step's margin around each photograph.
    constexpr int kMargin = 8;
    fill(0, 0, width_, height_, 1);
    for (const PixelRect& photo : photos) {
      // A photograph at x = 100, 200 wide, clears columns 92 to 307.
      fill(photo.x - kMargin, photo.y - kMargin, photo.width + 2 * kMargin,
           photo.height + 2 * kMargin, 0);
    }
  }
  if (natural_window_) {
    // The flat desktop around the moving pixels.
    fill(0, 0, width_, height_, 1);
    // Must repeat the position at which NaturalLoop creates its window.
    fill(width_ / 2 - natural_width_ / 2, height_ / 3, natural_width_, natural_height_, 0);
  }
  return true;
}

void DesktopWorkload::DragLoop(uint32_t window, int window_width, int window_height) {
  // Moves the window as a hand would drag it: steady steps, bouncing off the edges.
  int x = 40, y = 40, dx = 8, dy = 4;
  while (!frozen_) {
    x += dx;
    y += dy;
    // Adding twice the reversed step undoes the overshoot and moves one step back. With an
    // 800-pixel screen and a 484-pixel window, 312 + 8 = 320 would end at 804, so |dx| becomes -8
    // and |x| 304. The window must be smaller than the screen.
    if (x < 0 || x + window_width > width_) dx = -dx, x += 2 * dx;
    if (y < 0 || y + window_height > height_) dy = -dy, y += 2 * dy;
    const uint32_t position[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
    xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
    xcb_flush(connection_);
    SleepMs(step_interval_ms_);
  }
}

void DesktopWorkload::NaturalLoop() {
  constexpr int kTextureSize = 1024;
  const std::vector<uint32_t> texture = NaturalTexture(kTextureSize);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  // Division binds before the mask, which rounds down to an even number: 1000 / 3 = 333 becomes
  // 332.
  const int w = width_ / 3 & ~1, h = height_ / 3 & ~1;
  const xcb_window_t window = xcb_generate_id(connection_);
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen->root,
                    static_cast<int16_t>(width_ / 2 - w / 2), static_cast<int16_t>(height_ / 3),
                    static_cast<uint16_t>(w), static_cast<uint16_t>(h), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  xcb_map_window(connection_, window);
  natural_width_ = w;
  natural_height_ = h;
  // Stored after the width and height: TextMask reads them only once it sees this atomic non-zero,
  // so it finds both set.
  natural_window_ = window;
  const xcb_gcontext_t gc = xcb_generate_id(connection_);
  xcb_create_gc(connection_, gc, window, 0, nullptr);
  const int strip_rows = 32;
  std::vector<uint32_t> strip(static_cast<size_t>(w) * strip_rows);
  double t = 0;
  // Frames at a steady rate however long drawing one takes, as a video plays.
  auto next = std::chrono::steady_clock::now();
  while (!frozen_) {
    // The camera pans slowly along a curve, as in a video.
    const int ox = static_cast<int>(300 + 200 * std::sin(t * 0.3));
    // The offsets stay within 100 to 500 and 150 to 450, never negative, so the remainders below
    // are valid texture indices.
    const int oy = static_cast<int>(300 + 150 * std::cos(t * 0.2));
    for (int y0 = 0; y0 < h; y0 += strip_rows) {
      const int rows = std::min(strip_rows, h - y0);
      for (int y = 0; y < rows; ++y) {
        const uint32_t* src =
            &texture[static_cast<size_t>((oy + y0 + y) % kTextureSize) * kTextureSize];
        for (int x = 0; x < w; ++x) {
          strip[static_cast<size_t>(y) * w + x] = src[(ox + x) % kTextureSize];
        }
      }
      xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, static_cast<uint16_t>(w),
                    static_cast<uint16_t>(rows), 0, static_cast<int16_t>(y0), 0, screen->root_depth,
                    static_cast<uint32_t>(rows * w * 4),
                    reinterpret_cast<const uint8_t*>(strip.data()));
    }
    xcb_flush(connection_);
    // As far per frame at any frame rate, so that every frame differs from the last.
    t += kDriverIntervalMs / 1000.0;
    // The deadline advances from the previous deadline, not from now: a 20 ms drawing in a 50 ms
    // step sleeps 30 ms. After a late frame the wait shrinks or vanishes until the schedule is met
    // again.
    next += std::chrono::milliseconds(step_interval_ms_);
    std::this_thread::sleep_until(next);
  }
}

void DesktopWorkload::Freeze() {
  if (page_) page_->Freeze();
  // The xterm children poll for this file, so they stop at their next check, up to one of their
  // sleeps later. The driver thread, by contrast, has ended when this method returns.
  if (!stop_file_.empty()) {
    FILE* f = std::fopen(stop_file_.c_str(), "w");
    if (f) std::fclose(f);
  }
  // Nothing sets this back to false, so an object serves one run: a driver started later would
  // leave its loop at once.
  frozen_ = true;
  if (driver_.joinable()) driver_.join();
}

void DesktopWorkload::Stop() {
  // The driver draws through connection_, so it must be joined before the disconnect below.
  Freeze();
  if (page_) page_->Stop();
  page_.reset();
  // All are signalled before any is waited for, so they shut down side by side. The waits then
  // reap them and leave no zombies.
  for (pid_t pid : children_) kill(pid, SIGTERM);
  for (pid_t pid : children_) waitpid(pid, nullptr, 0);
  children_.clear();
  // Disconnecting also makes the server destroy what this client created, such as the natural
  // pixels' window.
  if (connection_) xcb_disconnect(connection_);
  connection_ = nullptr;
  // Removed only after the xterms have ended, since a child that had not polled yet would miss the
  // request to stop.
  if (!stop_file_.empty()) unlink(stop_file_.c_str());
  stop_file_.clear();
}

}  // namespace duvazedi
