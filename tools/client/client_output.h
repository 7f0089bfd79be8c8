// What a headless visit leaves behind: the last picture as a PNG and the measurements as
// JSON.
#ifndef TOOLS_CLIENT_CLIENT_OUTPUT_H_
#define TOOLS_CLIENT_CLIENT_OUTPUT_H_

#include <string>

#include "tools/client/client_result.h"
#include "tools/client/zevodederi_client.h"

namespace duvazedi {

class Decoder;

// The part |shown| of the picture |decoder| holds (all of it when |shown| is empty or
// covers it), written atomically. False with |error| when there is none
// or it cannot be written.
bool WriteSnapshot(const Decoder* decoder, const ScreenRect& shown, const std::string& path,
                   std::string* error);

// {"result", "exit_status", "message", "frames", "bytes", "packets", "seconds", "fps",
//  "kbps", "setup_ms", "first_frame_ms", "route", "codec", "width", "height", "events_sent",
//  "decode_errors", "latency": {"samples", "p50_ms", "p95_ms"}}, written atomically.
std::string StatsJson(const ZevodederiClient::Stats& stats, ClientResult result,
                      const std::string& message);
bool WriteStatsFile(const std::string& json, const std::string& path, std::string* error);

}  // namespace duvazedi

#endif  // TOOLS_CLIENT_CLIENT_OUTPUT_H_
