// Features of a session beyond its three channels, negotiated beside them: the client
// offers the extensions it wants, each a name with parameters of its own, the host
// answers with those it accepts, and each side then acts only on what both agreed.
//
// A peer that does not know an extension never sees the difference: a host that does not
// know one ignores the offer (the description's unknown children are skipped), a client
// that does not offer one is never sent anything of it, and neither side fails a session
// over an extension it cannot read. So every extension is optional by design.
//
// Negotiation is symmetric: SelectFrom meets two sets name by name with each extension's
// own rule (both present; for "frame-rate" the lower "max-fps"). The host meets its own
// set with the client's offer and sends the result in session-accept; the client meets
// its offer with that answer, so a host cannot give it more than it asked for.
//
// To add an extension: a name constant below, its parameters in a comment, and its rule in
// kRules (session_extensions.cc). The rule is the only place that knows what it means.
#ifndef DUVAZEDI_PROTOCOL_SESSION_SESSION_EXTENSIONS_H_
#define DUVAZEDI_PROTOCOL_SESSION_SESSION_EXTENSIONS_H_

#include <map>
#include <string>
#include <vector>

namespace duvazedi {
namespace protocol {

// One extension: its name and its parameters (names and decimal or plain text values).
struct SessionExtension {
  std::string name;
  std::map<std::string, std::string> parameters;

  bool operator==(const SessionExtension& other) const {
    return name == other.name && parameters == other.parameters;
  }
};

class SessionExtensions {
 public:
  // The host sends the pointer's shapes and position on the control channel; the client
  // draws the pointer over the picture. No parameters.
  static constexpr char kCursor[] = "cursor";
  // Clipboard text both ways on the control channel: the client's, as without it, and the
  // host's, whenever the local user copies. No parameters.
  static constexpr char kClipboard[] = "clipboard";
  // The host sends how its screen is divided into monitors (MonitorLayout), at the start
  // and after every change, so that the client can show one of them. No parameters.
  static constexpr char kMonitors[] = "monitors";
  // The host says whether the helper may only watch (HostState), at the start and after
  // every change, so that the client can tell the helper why input does nothing.
  static constexpr char kWatchOnly[] = "watch-only";
  // The client takes up to "max-fps" frames a second (1 to kMaxFramesPerSecond) instead
  // of the host's default pacing.
  static constexpr char kFrameRate[] = "frame-rate";
  static constexpr char kMaxFpsParameter[] = "max-fps";
  static constexpr int kMaxFramesPerSecond = 60;

  // Peers offer at most this many; more are ignored (bounded work for a hostile offer).
  static constexpr size_t kMaxExtensions = 16;

  SessionExtensions() = default;

  // Adds (or replaces) the extension named |extension.name|.
  void Add(const SessionExtension& extension);
  void AddCursor() { Add({kCursor, {}}); }
  void AddFrameRate(int max_fps);

  bool Has(const std::string& name) const { return Find(name) != nullptr; }
  const SessionExtension* Find(const std::string& name) const;
  // The negotiated frame rate; 0 when "frame-rate" is absent or its parameter unusable.
  int max_fps() const;

  // In the order added (the offering side's order of preference).
  const std::vector<SessionExtension>& list() const { return list_; }
  bool empty() const { return list_.empty(); }

  // What both this side and |other| agree on, in |other|'s order: every extension named in
  // both that its rule accepts, with the parameters the rule settles on. Extensions no
  // rule knows are left out.
  SessionExtensions SelectFrom(const SessionExtensions& other) const;

  bool operator==(const SessionExtensions& other) const { return list_ == other.list_; }

 private:
  std::vector<SessionExtension> list_;
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_SESSION_SESSION_EXTENSIONS_H_
