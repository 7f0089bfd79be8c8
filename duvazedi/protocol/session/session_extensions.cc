#include "duvazedi/protocol/session/session_extensions.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>

namespace duvazedi {
namespace protocol {

namespace {

// A decimal integer in [min, max], nothing else.
std::optional<int> ParseBounded(const std::string& text, int min, int max) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || errno != 0 || value < min || value > max) return std::nullopt;
  return static_cast<int>(value);
}

std::optional<int> MaxFps(const SessionExtension& extension) {
  auto it = extension.parameters.find(SessionExtensions::kMaxFpsParameter);
  if (it == extension.parameters.end()) return std::nullopt;
  return ParseBounded(it->second, 1, SessionExtensions::kMaxFramesPerSecond);
}

// How two sides' terms for one extension meet: the agreed extension, or nothing.
typedef std::optional<SessionExtension> (*Rule)(const SessionExtension& ours,
                                                const SessionExtension& theirs);

std::optional<SessionExtension> BothWantIt(const SessionExtension& ours, const SessionExtension&) {
  return SessionExtension{ours.name, {}};
}

std::optional<SessionExtension> LowerFrameRate(const SessionExtension& ours,
                                               const SessionExtension& theirs) {
  const std::optional<int> a = MaxFps(ours), b = MaxFps(theirs);
  if (!a || !b) return std::nullopt;
  return SessionExtension{
      ours.name, {{SessionExtensions::kMaxFpsParameter, std::to_string(std::min(*a, *b))}}};
}

const struct {
  const char* name;
  Rule rule;
} kRules[] = {
    {SessionExtensions::kCursor, &BothWantIt},        {SessionExtensions::kClipboard, &BothWantIt},
    {SessionExtensions::kMonitors, &BothWantIt},      {SessionExtensions::kWatchOnly, &BothWantIt},
    {SessionExtensions::kFrameRate, &LowerFrameRate},
};

Rule RuleFor(const std::string& name) {
  for (const auto& entry : kRules) {
    if (name == entry.name) return entry.rule;
  }
  return nullptr;
}

}  // namespace

void SessionExtensions::Add(const SessionExtension& extension) {
  for (SessionExtension& existing : list_) {
    if (existing.name == extension.name) {
      existing = extension;
      return;
    }
  }
  list_.push_back(extension);
}

void SessionExtensions::AddFrameRate(int max_fps) {
  Add({kFrameRate, {{kMaxFpsParameter, std::to_string(max_fps)}}});
}

const SessionExtension* SessionExtensions::Find(const std::string& name) const {
  for (const SessionExtension& extension : list_) {
    if (extension.name == name) return &extension;
  }
  return nullptr;
}

int SessionExtensions::max_fps() const {
  const SessionExtension* frame_rate = Find(kFrameRate);
  if (!frame_rate) return 0;
  return MaxFps(*frame_rate).value_or(0);
}

SessionExtensions SessionExtensions::SelectFrom(const SessionExtensions& other) const {
  SessionExtensions agreed;
  for (const SessionExtension& theirs : other.list_) {
    const SessionExtension* ours = Find(theirs.name);
    const Rule rule = RuleFor(theirs.name);
    if (!ours || !rule) continue;
    if (std::optional<SessionExtension> met = rule(*ours, theirs)) agreed.Add(*met);
  }
  return agreed;
}

}  // namespace protocol
}  // namespace duvazedi
