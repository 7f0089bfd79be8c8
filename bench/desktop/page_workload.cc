/*
 * Generates a long HTML page and its photographs in a temporary folder, shows the page in Chromium
 * on an X display and reads back where the photographs are. Start writes the files before it
 * launches the browser, whose command line points into that folder. The page's script scrolls and
 * puts the visible photographs' rectangles into the document title, which PhotoRects then reads
 * from the X server. Freeze holds the browser at one picture; Stop ends it and removes the folder.
 */
#include "bench/desktop/page_workload.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bench/desktop/desktop_workload.h"
#include "tools/common/png_file.h"

namespace duvazedi {

namespace {

constexpr int kPhotos = 6;
constexpr int kPhotoWidth = 480;
constexpr int kPhotoHeight = 300;
constexpr int kSections = 40;
// The page's script, FindTitle and PhotoRects all depend on this prefix. Its sizeof is 7, six
// letters and the terminating zero, which equals the prefix plus the space the script puts before
// the rectangles.
const char kTitlePrefix[] = "zvpage";

// The 64 is the main column's padding, 32 pixels on each side: a width of 1024 gives 960 + 64 and
// fills the window, while 1920 is capped at 1100. The script scrolls 6 pixels every 50 ms, about
// 120 a second, and writes titles such as "zvpage 42,10,480,300;42,700,480,300".
std::string PageHtml(int width) {
  TextSource words;
  std::ostringstream html;
  html << "<!DOCTYPE html><html><head><meta charset='utf-8'><title>" << kTitlePrefix
       << "</title><style>"
          "body{margin:0;font:16px 'DejaVu Sans',sans-serif;color:#222;background:#fff}"
          "header{background:#24476b;color:#fff;padding:14px 32px;font-size:22px}"
          "main{max-width:"
       << std::min(width - 64, 1100)
       << "px;margin:0 auto;padding:0 32px}"
          "h2{color:#1a5276;border-bottom:1px solid #ccc}a{color:#1565c0}"
          "table{border-collapse:collapse;margin:12px 0;width:100%}"
          "td,th{border:1px solid #bbb;padding:4px 8px;text-align:left}"
          "th{background:#e3ecf5}tr:nth-child(even) td{background:#f6f6f6}"
          "pre{background:#f4f4f4;padding:10px;font:14px 'DejaVu Sans Mono',monospace}"
          ".k{color:#a626a4}.s{color:#50a14f}.n{color:#986801}.c{color:#a0a1a7}"
          "mark{background:#ffe066}img{display:block;margin:12px 0}"
          "</style></head><body><header>Zevodederi handbook</header><main>";
  for (int section = 0; section < kSections; ++section) {
    html << "<h2>" << section + 1 << ". " << words.Sentence(3) << "</h2>";
    for (int p = 0; p < 2; ++p) {
      html << "<p>" << words.Sentence(12) << "<a href='#'>" << words.Word() << " " << words.Word()
           << "</a> " << words.Sentence(9) << "<mark>" << words.Word() << "</mark> "
           << words.Sentence(14) << "</p>";
    }
    // Sections take a photograph, a table and a code listing in turn. The division comes before
    // the remainder, so sections 0, 3 and 6 show photos 0, 1 and 2, and section 18 starts again at
    // photo 0.
    switch (section % 3) {
      case 0:
        html << "<img src='photo" << section / 3 % kPhotos << ".png' width=" << kPhotoWidth
             << " height=" << kPhotoHeight << ">";
        break;
      case 1: {
        html << "<table><tr><th>Name</th><th>Kind</th><th>Size</th><th>Owner</th>"
                "<th>Changed</th></tr>";
        for (int row = 0; row < 6; ++row) {
          html << "<tr><td>" << words.Word() << "_" << words.Word() << "</td><td>" << words.Word()
               << "</td><td>" << words.Number(90000) << "</td><td>" << words.Word()
               << "</td><td>2026-" << 1 + words.Number(12) << "-" << 1 + words.Number(28)
               << "</td></tr>";
        }
        html << "</table>";
        break;
      }
      case 2:
        html << "<pre>";
        for (int line = 0; line < 6; ++line) {
          html << "<span class=k>if</span> (" << words.Word() << "_" << words.Word()
               << " &gt; <span class=n>" << words.Number(100) << "</span>) " << words.Word()
               << "(<span class=s>\"" << words.Word() << "\"</span>);  <span class=c>// "
               << words.Sentence(4) << "</span>\n";
        }
        html << "</pre>";
        break;
    }
  }
  // Scrolls as someone reading does, and says where the photographs are.
  html << "</main><script>"
          "const photos=[...document.images];"
          "function report(){const r=[];for(const p of photos){const b=p.getBoundingClientRect();"
          "if(b.bottom>0&&b.top<innerHeight)r.push([Math.floor(b.left),Math.floor(b.top),"
          "Math.ceil(b.width),Math.ceil(b.height)].join(','));}"
          "document.title='"
       << kTitlePrefix
       << " '+r.join(';');}"
          "setInterval(()=>{scrollBy(0,6);report();},50);report();"
          "</script></body></html>";
  return html.str();
}

// The _NET_WM_NAME (or WM_NAME) of the top-level window whose title starts with |prefix|.
std::string FindTitle(xcb_connection_t* connection, const std::string& prefix) {
  xcb_intern_atom_reply_t* name_atom = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, 12, "_NET_WM_NAME"), nullptr);
  xcb_intern_atom_reply_t* utf8_atom =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, 11, "UTF8_STRING"), nullptr);
  std::string found;
  // Only direct children of the first screen's root are searched, so a window that a window
  // manager has put inside a frame is not found.
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  xcb_query_tree_reply_t* tree =
      xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
  if (tree && name_atom && utf8_atom) {
    xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && found.empty(); ++i) {
      // The UTF-8 name is tried first, then the older WM_NAME. A property that is absent or of
      // another type comes back with no bytes, so its title is empty and fails the prefix test.
      for (const auto& [property, type] :
           {std::pair<xcb_atom_t, xcb_atom_t>{name_atom->atom, utf8_atom->atom},
            {XCB_ATOM_WM_NAME, XCB_ATOM_STRING}}) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, children[i], property, type, 0, 4096),
            nullptr);
        if (!reply) continue;
        const std::string title(static_cast<const char*>(xcb_get_property_value(reply)),
                                static_cast<size_t>(xcb_get_property_value_length(reply)));
        free(reply);
        if (title.compare(0, prefix.size(), prefix) == 0) {
          found = title;
          break;
        }
      }
    }
  }
  free(tree);
  free(name_atom);
  free(utf8_atom);
  return found;
}

}  // namespace

// Sums five octaves of value noise for each colour channel. The generator starts from a fixed
// state, so runs are repeatable.
std::vector<uint32_t> NaturalTexture(int size) {
  std::vector<float> lattice(64 * 64 * 3);
  uint64_t state = 99;
  for (float& value : lattice) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    value = static_cast<float>((state >> 40) & 0xffff) / 65535.0f;
  }
  // Blends the four lattice values around a point. The smoothed weights have zero slope at lattice
  // points, which hides the grid lines, and the mask with 63 wraps coordinates, so index 64 reads
  // column 0 instead of running off the lattice.
  auto noise = [&](float x, float y, int channel) {
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const float fx = x - x0, fy = y - y0;
    auto at = [&](int xi, int yi) { return lattice[((yi & 63) * 64 + (xi & 63)) * 3 + channel]; };
    const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const float top = at(x0, y0) + (at(x0 + 1, y0) - at(x0, y0)) * sx;
    const float bottom = at(x0, y0 + 1) + (at(x0 + 1, y0 + 1) - at(x0, y0 + 1)) * sx;
    return top + (bottom - top) * sy;
  };
  std::vector<uint32_t> texture(static_cast<size_t>(size) * size);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      uint32_t pixel = 0;
      for (int c = 0; c < 3; ++c) {
        // The amplitudes halve from 0.55 and sum to about 1.066, so v * 240 can reach 255.75; fmin
        // caps it at 255. Over the octaves the lattice cells shrink from 48 pixels to 3.
        float v = 0, amplitude = 0.55f, frequency = 1.0f / 48;
        for (int octave = 0; octave < 5; ++octave) {
          v += amplitude * noise(x * frequency, y * frequency, c);
          amplitude *= 0.5f;
          frequency *= 2;
        }
        pixel |= static_cast<uint32_t>(std::fmin(255.0f, v * 240.0f)) << (8 * c);
      }
      texture[static_cast<size_t>(y) * size + x] = pixel;
    }
  }
  return texture;
}

PageWorkload::~PageWorkload() { Stop(); }

bool PageWorkload::WritePage(int width, std::string* error) {
  char folder[] = "/tmp/zv-page-XXXXXX";
  if (!mkdtemp(folder)) {
    *error = "cannot make a folder for the page";
    return false;
  }
  // Remembered before anything is written, so that Stop removes the folder even when a later step
  // fails.
  folder_ = folder;
  const std::vector<uint32_t> texture = NaturalTexture(1024);
  for (int i = 0; i < kPhotos; ++i) {
    RgbImage photo;
    photo.width = kPhotoWidth;
    photo.height = kPhotoHeight;
    photo.rgb.resize(static_cast<size_t>(kPhotoWidth) * kPhotoHeight * 3);
    for (int y = 0; y < kPhotoHeight; ++y) {
      for (int x = 0; x < kPhotoWidth; ++x) {
        // Each photograph is a different cut from the one texture, moved 131 pixels across and 97
        // down per index. Photo 5 begins at x = 655, so its columns from 369 on wrap to the
        // texture's left edge.
        const uint32_t p =
            texture[static_cast<size_t>((y + 97 * i) % 1024) * 1024 + (x + 131 * i) % 1024];
        uint8_t* out = &photo.rgb[(static_cast<size_t>(y) * kPhotoWidth + x) * 3];
        out[0] = static_cast<uint8_t>(p >> 16), out[1] = static_cast<uint8_t>(p >> 8),
        out[2] = static_cast<uint8_t>(p);
      }
    }
    if (!WritePngFile(folder_ + "/photo" + std::to_string(i) + ".png", photo, error)) return false;
  }
  std::ofstream page(folder_ + "/page.html");
  page << PageHtml(width);
  if (!page) {
    *error = "cannot write the page";
    return false;
  }
  return true;
}

bool PageWorkload::Start(const std::string& display, int width, int height, std::string* error) {
  // The page reports rectangles in CSS pixels of its viewport. They can serve as screen pixels
  // because the arguments below set the scale factor to 1, place the window at 0,0 and use app
  // mode, which has no tabs or address bar.
  if (!WritePage(width, error)) return false;
  // Its temporary folders (the singleton socket among them) in ours, which goes at the
  // end: a browser ended by a signal leaves them behind.
  std::vector<std::string> args = {
      "env",
      "TMPDIR=" + folder_,
      "chromium",
      "--no-sandbox",
      "--ozone-platform=x11",
      "--disable-gpu",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-extensions",
      "--disable-background-networking",
      "--disable-sync",
      "--password-store=basic",
      "--hide-scrollbars",
      "--force-device-scale-factor=1",
      "--user-data-dir=" + folder_ + "/profile",
      "--window-position=0,0",
      "--window-size=" + std::to_string(width) + "," + std::to_string(height),
      "--display=" + display,
      "--app=file://" + folder_ + "/page.html"};
  // Its own process group: frozen and ended with all its helper processes.
  browser_ = SpawnQuietGroup(std::move(args));
  if (browser_ < 0) {
    *error = "cannot start chromium (is it installed?)";
    return false;
  }
  return true;
}

void PageWorkload::Freeze() {
  // The negative id signals the whole process group. The X server keeps the window's properties,
  // so PhotoRects can still read the last title while the browser is stopped.
  if (browser_ > 0 && !frozen_) kill(-browser_, SIGSTOP);
  frozen_ = true;
}

void PageWorkload::Stop() {
  if (browser_ > 0) {
    // A stopped process acts on SIGTERM only once it is continued, so without the SIGCONT waitpid
    // would hang after Freeze. Resetting the id afterwards lets the destructor call Stop a second
    // time without signalling again.
    kill(-browser_, SIGTERM);
    kill(-browser_, SIGCONT);
    waitpid(browser_, nullptr, 0);
    browser_ = -1;
  }
  if (!folder_.empty()) {
    std::error_code error;
    std::filesystem::remove_all(folder_, error);
    folder_.clear();
  }
}

bool PageWorkload::PhotoRects(xcb_connection_t* connection, std::vector<PixelRect>* rects) const {
  const std::string title = FindTitle(connection, kTitlePrefix);
  // No matching window gives an empty title and false. A title with the prefix but no rectangles
  // gives true and leaves the list as it was.
  if (title.size() <= sizeof(kTitlePrefix)) return !title.empty();
  std::istringstream list(title.substr(sizeof(kTitlePrefix)));
  std::string item;
  while (std::getline(list, item, ';')) {
    PixelRect rect;
    // Rectangles are appended to what the caller's list already holds, and an entry without four
    // numbers is skipped. A photograph partly scrolled off the top has a negative y.
    if (std::sscanf(item.c_str(), "%d,%d,%d,%d", &rect.x, &rect.y, &rect.width, &rect.height) ==
        4) {
      rects->push_back(rect);
    }
  }
  return true;
}

}  // namespace duvazedi
