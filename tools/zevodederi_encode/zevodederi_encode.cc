// zevodederi-encode: runs a scripted synthetic desktop through the differ and one of the
// host's encoders, and reports what each frame costs.
//
//   zevodederi-encode --workload typing|scrolling|video [--size WxH] [--frames N]
//                     [--codec vp8|zip|verbatim] [--ivf FILE] [--packets FILE]
//
// --ivf writes the VP8 stream as an IVF file (playable by common tools); --packets writes
// every VideoPacket as it would travel on the video channel: a 4-byte big-endian length,
// then the serialised message.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "duvazedi/base/capture_data.h"
#include "duvazedi/codec/encoder_row_based.h"
#include "duvazedi/codec/encoder_vp8.h"
#include "duvazedi/proto/video.pb.h"
#include "duvazedi/protocol/wire/serialize_and_frame.h"
#include "tools/zevodederi_encode/desktop_capture.h"
#include "tools/zevodederi_encode/synthetic_desktop.h"

namespace duvazedi {
namespace {

constexpr char kUsage[] =
    "usage: zevodederi-encode --workload typing|scrolling|video [--size WxH] [--frames N]\n"
    "                         [--codec vp8|zip|verbatim] [--ivf FILE] [--packets FILE]\n"
    "\n"
    "Exit status: 0 done; 1 bad arguments; 2 a file could not be written.\n";
// Bounds that keep a mistyped argument from asking for gigabytes.
constexpr int kMaxSide = 8192;
// Also keeps the desktop's frame arithmetic, such as frame_ * 7, well within int.
constexpr long kMaxFrames = 1000000;

// The defaults apply to options that are not given. An empty path means that the file is not
// written.
struct Options {
  SyntheticWorkload workload = SyntheticWorkload::kTyping;
  int width = 1920;
  int height = 1080;
  long frames = 100;
  std::string codec = "vp8";
  std::string ivf_path;
  std::string packets_path;
};

constexpr int kExitBadArguments = 1;
constexpr int kExitWriteFailed = 2;

// Hands the status back so that callers can report and return in one statement.
int Fail(int status, const std::string& message) {
  std::cerr << "zevodederi-encode: " << message << "\n";
  return status;
}

// Accepts digits only, so signs and spaces are refused. Nine digits fit even a 32-bit long, which
// means strtol cannot overflow. On failure |out| keeps its old value.
bool ParseLong(const std::string& s, long min, long max, long* out) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  long v = std::strtol(s.c_str(), nullptr, 10);
  if (v < min || v > max) return false;
  *out = v;
  return true;
}

// Returns an error text, or an empty string when |argv| parsed.
std::string ParseOptions(int argc, char** argv, Options* options) {
  bool have_workload = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Not an error text but a marker that main() compares for before treating the result as a
    // failure.
    if (arg == "--help" || arg == "-h") return "help";
    std::string value;
    size_t eq = arg.find('=');
    // Splits at the first '=', so a value may itself contain one. An unknown name in this form is
    // caught by the final else below.
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    } else if (arg == "--workload" || arg == "--size" || arg == "--frames" || arg == "--codec" ||
               arg == "--ivf" || arg == "--packets") {
      // The next argument is taken as the value whatever it looks like: "--ivf --packets" names a
      // file "--packets".
      if (i + 1 >= argc) return arg + " needs a value";
      value = argv[++i];
    } else {
      return "unknown argument '" + arg + "'";
    }

    if (arg == "--workload") {
      std::optional<SyntheticWorkload> w = ParseSyntheticWorkload(value);
      if (!w) return "unknown workload '" + value + "' (typing, scrolling or video)";
      options->workload = *w;
      have_workload = true;
    } else if (arg == "--size") {
      size_t x = value.find('x');
      long w = 0, h = 0;
      // Splits at the first 'x'. "640x480" gives 640 and 480, while "640x480x2" fails because
      // "480x2" is not all digits.
      if (x == std::string::npos || !ParseLong(value.substr(0, x), 16, kMaxSide, &w) ||
          !ParseLong(value.substr(x + 1), 16, kMaxSide, &h)) {
        return "bad --size '" + value + "' (WxH, each 16 to " + std::to_string(kMaxSide) + ")";
      }
      options->width = static_cast<int>(w);
      options->height = static_cast<int>(h);
    } else if (arg == "--frames") {
      if (!ParseLong(value, 1, kMaxFrames, &options->frames))
        return "bad --frames '" + value + "' (1 to " + std::to_string(kMaxFrames) + ")";
    } else if (arg == "--codec") {
      // "zip" as the client names it; "zlib" is what this tool used to call it.
      if (value != "vp8" && value != "zip" && value != "zlib" && value != "verbatim")
        return "unknown codec '" + value + "' (vp8, zip or verbatim)";
      // Folding the two spellings matters because Run() treats any name other than "vp8" and "zip"
      // as verbatim.
      options->codec = value == "zlib" ? "zip" : value;
    } else if (arg == "--ivf") {
      if (value.empty()) return "--ivf needs a file name";
      options->ivf_path = value;
    } else if (arg == "--packets") {
      if (value.empty()) return "--packets needs a file name";
      options->packets_path = value;
    } else {
      return "unknown argument '" + arg + "'";
    }
  }
  // Checked after the loop because the options may come in any order.
  if (!have_workload) return "--workload is required";
  if (!options->ivf_path.empty() && options->codec != "vp8")
    return "--ivf needs --codec vp8 (IVF carries a VP8 stream)";
  return "";
}

// Appends the low byte first: 1920 (0x780) in two bytes becomes 80 07. |bytes| must not exceed 8,
// since a shift by 64 bits is undefined.
void PutLe(std::string* out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// IVF: a 32-byte file header, then per frame a 12-byte header (size, timestamp) and data.
std::string IvfFileHeader(int width, int height, uint32_t frames) {
  // The fields add up to exactly 32 bytes whatever their values, which lets Run() overwrite the
  // header in place once the frame count is known.
  std::string h = "DKIF";
  PutLe(&h, 0, 2);   // version
  PutLe(&h, 32, 2);  // header size
  h += "VP80";
  PutLe(&h, width, 2);
  PutLe(&h, height, 2);
  PutLe(&h, 20, 4);  // time base: 1/20 s, the encoder's
  PutLe(&h, 1, 4);
  PutLe(&h, frames, 4);
  PutLe(&h, 0, 4);
  return h;
}

// Opens the output files before any encoding, so a bad path fails at once. Each frame is then
// stepped, captured, encoded, written and reported in turn, with totals kept for the summary.
int Run(const Options& options) {
  std::unique_ptr<Encoder> encoder;
  if (options.codec == "vp8") {
    encoder = std::make_unique<EncoderVp8>();
  } else if (options.codec == "zip") {
    encoder = EncoderRowBased::CreateZlibEncoder();
  } else {
    encoder = EncoderRowBased::CreateVerbatimEncoder();
  }

  std::ofstream ivf, packets;
  if (!options.ivf_path.empty()) {
    ivf.open(options.ivf_path, std::ios::binary | std::ios::trunc);
    if (!ivf)
      return Fail(kExitWriteFailed,
                  "cannot write '" + options.ivf_path + "': " + std::strerror(errno));
    // Reserves the space with a frame count of 0; the real count is filled in after the loop.
    ivf << IvfFileHeader(options.width, options.height, 0);
  }
  if (!options.packets_path.empty()) {
    packets.open(options.packets_path, std::ios::binary | std::ios::trunc);
    if (!packets)
      return Fail(kExitWriteFailed,
                  "cannot write '" + options.packets_path + "': " + std::strerror(errno));
  }

  // The capture keeps a plain pointer to the desktop, so the desktop is declared first and
  // destroyed last.
  SyntheticDesktop desktop(options.workload, options.width, options.height);
  DesktopCapture capture(&desktop);
  uint32_t ivf_frames = 0;
  uint64_t total_bytes = 0;
  double total_ms = 0, max_ms = 0;

  for (long frame = 0; frame < options.frames; ++frame) {
    // Frame 0 shows the desktop as constructed, and its capture covers the whole screen.
    if (frame > 0) desktop.Step();
    scoped_refptr<CaptureData> data = capture.Capture();

    std::vector<std::unique_ptr<VideoPacket>> out;
    // The measured time covers building the packets only, not the step, the capture with its
    // differ, or the file writes.
    auto start = std::chrono::steady_clock::now();
    if (data->dirty_region().is_empty()) {
      // As the screen recorder does: nothing changed, one packet ends the frame.
      auto packet = std::make_unique<VideoPacket>();
      packet->set_flags(VideoPacket::END_OF_FRAME);
      out.push_back(std::move(packet));
    } else {
      // |out| is read straight after this call, so the loop relies on the callbacks having run
      // before Encode returns.
      encoder->Encode(data, false,
                      [&out](std::unique_ptr<VideoPacket> p) { out.push_back(std::move(p)); });
    }
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

    uint64_t bytes = 0;
    for (const auto& p : out) {
      bytes += p->data().size();
      if (packets.is_open()) {
        // Inside this block |frame| is the framed buffer; the IVF timestamp further down uses the
        // loop counter of the same name.
        scoped_refptr<net::IOBufferWithSize> frame = protocol::SerializeAndFrameMessage(*p);
        packets.write(frame->data(), frame->size());
      }
      // Packets without data, such as the end marker of an unchanged frame, get no IVF entry. The
      // header therefore counts the entries written, not the frames run.
      if (ivf.is_open() && !p->data().empty()) {
        std::string header;
        PutLe(&header, p->data().size(), 4);
        // The timestamp is the frame number in units of 1/20 s, so frame 40 plays at 2 s and
        // skipped frames leave a gap instead of shifting later ones.
        PutLe(&header, frame, 8);
        ivf << header << p->data();
        ++ivf_frames;
      }
    }
    total_bytes += bytes;
    total_ms += ms;
    if (ms > max_ms) max_ms = ms;

    std::vector<ScreenRect> rects = data->dirty_region().rects();
    std::printf("frame %ld: %zu rect%s", frame, rects.size(), rects.size() == 1 ? "" : "s");
    // Lists at most four rectangles to keep the line short; the count before them is the full
    // number.
    for (size_t i = 0; i < rects.size() && i < 4; ++i)
      std::printf(" %dx%d+%d+%d", rects[i].width(), rects[i].height(), rects[i].x(), rects[i].y());
    if (rects.size() > 4) std::printf(" ...");
    std::printf(", %zu packet%s, %llu bytes, encode %.3f ms\n", out.size(),
                out.size() == 1 ? "" : "s", static_cast<unsigned long long>(bytes), ms);
  }

  if (ivf.is_open()) {
    // Overwrites the first 32 bytes only; the frame data behind them stays in place.
    ivf.seekp(0);
    ivf << IvfFileHeader(options.width, options.height, ivf_frames);
    // Closing flushes the buffered data, so the check that follows also catches a write that fails
    // only at this point, for example on a full disk.
    ivf.close();
    if (!ivf) return Fail(kExitWriteFailed, "writing '" + options.ivf_path + "' failed");
  }
  if (packets.is_open()) {
    packets.close();
    if (!packets) return Fail(kExitWriteFailed, "writing '" + options.packets_path + "' failed");
  }
  // The rate assumes 20 frames per second: 500,000 bytes over 100 frames is 5,000 per frame, or
  // 800 kbit/s. ParseOptions requires at least one frame, so the divisions are defined.
  std::printf(
      "summary: %s %dx%d %s, %ld frames, %llu bytes (%.0f per frame, %.1f kbit/s at 20 fps), "
      "encode %.3f ms mean, %.3f ms max\n",
      SyntheticWorkloadName(options.workload), options.width, options.height, options.codec.c_str(),
      options.frames, static_cast<unsigned long long>(total_bytes),
      static_cast<double>(total_bytes) / options.frames,
      static_cast<double>(total_bytes) * 8 * 20 / options.frames / 1000, total_ms / options.frames,
      max_ms);
  return 0;
}

}  // namespace
}  // namespace duvazedi

// Help goes to standard output with status 0. Argument errors go to standard error with status 1,
// and otherwise the status is whatever Run() returns.
int main(int argc, char** argv) {
  duvazedi::Options options;
  std::string error = duvazedi::ParseOptions(argc, argv, &options);
  if (error == "help") {
    std::cout << duvazedi::kUsage;
    return 0;
  }
  if (!error.empty()) return duvazedi::Fail(duvazedi::kExitBadArguments, error);
  return duvazedi::Run(options);
}
