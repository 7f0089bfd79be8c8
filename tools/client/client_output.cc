/*
 * Turns what a visit leaves in memory into two outputs: a PNG of the decoded picture and a JSON
 * text of the measurements. The snapshot reads the decoder's pixels directly, so it has to be
 * taken while the decoder still exists. Building the JSON and writing it are separate steps:
 * StatsJson touches no file, and WriteStatsFile takes any text. The functions that write files
 * return false and fill |*error| on failure, and leave it to the caller to choose the exit status.
 */
#include "tools/client/client_output.h"

#include <glib.h>
#include <json-glib/json-glib.h>

#include "duvazedi/codec/decoder.h"
#include "tools/common/png_file.h"

namespace duvazedi {

namespace {

// These strings are what readers of the stats file compare against, so changing one changes the
// output format. The switch has no default, which lets a compiler warn about an enumerator left
// out; the return after it answers for a value outside the enum.
const char* ResultName(ClientResult result) {
  switch (result) {
    case ClientResult::kOk:
      return "ok";
    case ClientResult::kBadArguments:
      return "bad-arguments";
    case ClientResult::kSignInFailed:
      return "sign-in-failed";
    case ClientResult::kWrongAccessCode:
      return "wrong-access-code";
    case ClientResult::kNoSuchHost:
      return "no-such-host";
    case ClientResult::kDirectoryUnavailable:
      return "directory-unavailable";
    case ClientResult::kSessionFailed:
      return "session-failed";
    case ClientResult::kEndedByHost:
      return "ended-by-host";
    case ClientResult::kHostGone:
      return "host-gone";
    case ClientResult::kOutputFailed:
      return "output-failed";
    case ClientResult::kInterrupted:
      return "interrupted";
  }
  return "unknown";
}

}  // namespace

bool WriteSnapshot(const Decoder* decoder, const ScreenRect& shown, const std::string& path,
                   std::string* error) {
  // Covers both a visit that has no decoder and a decoder that has not yet learnt a picture size.
  if (!decoder || decoder->size().is_empty()) {
    *error = "no picture came from the host, so there is no snapshot to write";
    return false;
  }
  const int width = decoder->size().width();
  // Clipping to the picture keeps the row copy below inside the decoder's buffer, whatever |shown|
  // holds.
  const ScreenRect rect = shown.Intersection(ScreenRect::MakeSize(decoder->size()));
  if (rect.is_empty() || rect == ScreenRect::MakeSize(decoder->size())) {
    return WritePngFile(
        path, RgbImageFromRgb32(decoder->picture().data(), width, decoder->size().height()), error);
  }
  std::vector<uint8_t> part;
  // Widened before multiplying, so that the byte count is not computed in int.
  part.reserve(static_cast<size_t>(rect.width()) * rect.height() * 4);
  for (int y = rect.top(); y < rect.bottom(); ++y) {
    // Rows of the picture are |width| pixels apart, rows of |part| just rect.width(). With a
    // picture 1920 wide and rect.left() 100, row 2 starts at byte (2 * 1920 + 100) * 4 = 15760.
    const uint8_t* row =
        decoder->picture().data() + (static_cast<size_t>(y) * width + rect.left()) * 4;
    part.insert(part.end(), row, row + static_cast<size_t>(rect.width()) * 4);
  }
  return WritePngFile(path, RgbImageFromRgb32(part.data(), rect.width(), rect.height()), error);
}

std::string StatsJson(const ZevodederiClient::Stats& stats, ClientResult result,
                      const std::string& message) {
  JsonBuilder* builder = json_builder_new();
  json_builder_begin_object(builder);
  // The builder wants a member name before each value; these helpers keep the two calls together.
  // They add to whichever object is open at the time.
  const auto add_int = [builder](const char* name, int64_t value) {
    json_builder_set_member_name(builder, name);
    json_builder_add_int_value(builder, value);
  };
  const auto add_double = [builder](const char* name, double value) {
    json_builder_set_member_name(builder, name);
    json_builder_add_double_value(builder, value);
  };
  const auto add_string = [builder](const char* name, const std::string& value) {
    json_builder_set_member_name(builder, name);
    json_builder_add_string_value(builder, value.c_str());
  };
  add_string("result", ResultName(result));
  add_int("exit_status", ExitStatus(result));
  add_string("message", message);
  add_int("frames", stats.frames);
  add_int("bytes", stats.bytes);
  add_int("packets", stats.packets);
  add_double("seconds", stats.connected_seconds);
  // A visit that never connected has 0 seconds, and gets a rate of 0 instead of a division by
  // zero.
  add_double("fps", stats.connected_seconds > 0 ? stats.frames / stats.connected_seconds : 0);
  add_double("kbps",
             stats.connected_seconds > 0 ? stats.bytes * 8 / 1000.0 / stats.connected_seconds : 0);
  add_double("setup_ms", stats.setup_ms);
  add_double("first_frame_ms", stats.first_frame_ms);
  add_string("route", stats.route);
  add_string("codec", stats.codec);
  add_int("width", stats.width);
  add_int("height", stats.height);
  add_int("events_sent", stats.events_sent);
  add_int("decode_errors", stats.decode_errors);
  add_int("peak_memory_kb", stats.peak_memory_kb);
  // From here to the matching end call the helpers write into the nested object.
  json_builder_set_member_name(builder, "latency");
  json_builder_begin_object(builder);
  add_int("samples", static_cast<int64_t>(stats.latency_ms.size()));
  add_double("p50_ms", stats.latency_p50_ms);
  add_double("p95_ms", stats.latency_p95_ms);
  json_builder_end_object(builder);
  json_builder_end_object(builder);

  JsonGenerator* generator = json_generator_new();
  JsonNode* root = json_builder_get_root(builder);
  json_generator_set_root(generator, root);
  json_generator_set_pretty(generator, TRUE);
  gchar* text = json_generator_to_data(generator, nullptr);
  std::string json = std::string(text) + "\n";
  g_free(text);
  // The generator took its own copy of the tree, so this reference is still ours to drop.
  json_node_unref(root);
  g_object_unref(generator);
  g_object_unref(builder);
  return json;
}

bool WriteStatsFile(const std::string& json, const std::string& path, std::string* error) {
  GError* gerror = nullptr;
  // A failure sets |gerror|, which belongs to this function: its text is copied before it is
  // freed.
  if (!g_file_set_contents(path.c_str(), json.data(), static_cast<gssize>(json.size()), &gerror)) {
    *error = "cannot write the stats file " + path + ": " + gerror->message;
    g_error_free(gerror);
    return false;
  }
  return true;
}

}  // namespace duvazedi
