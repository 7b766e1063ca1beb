#include "platform/pulse/PulseNames.h"

#include <map>

namespace tessaview::platform::pulse {
namespace {

// `text` cut to at most `length` bytes, not inside a UTF-8 character.
std::string Cut(const std::string& text, size_t length) {
  if (text.size() <= length) return text;
  while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  return text.substr(0, length);
}

// `base` with `suffix`, at most `maxLength` bytes: the base gives way.
std::string WithSuffix(const std::string& base, const std::string& suffix, size_t maxLength) {
  if (suffix.size() >= maxLength) return Cut(suffix, maxLength);
  std::string cut = Cut(base, maxLength - suffix.size());
  while (!cut.empty() && cut.back() == ' ') cut.pop_back();
  return cut + suffix;
}

}  // namespace

std::vector<std::string> UniqueNames(const std::vector<std::string>& descriptions,
                                     const std::vector<std::string>& deviceNames, size_t maxLength) {
  std::vector<std::string> shown;
  std::map<std::string, int> uses;
  for (const std::string& d : descriptions) ++uses[Cut(d, maxLength)];
  for (size_t i = 0; i < descriptions.size(); ++i) {
    const std::string plain = Cut(descriptions[i], maxLength);
    const std::string device = i < deviceNames.size() ? deviceNames[i] : std::string();
    shown.push_back(uses[plain] > 1 && !device.empty() ? WithSuffix(descriptions[i], " (" + device + ")", maxLength)
                                                       : plain);
  }
  // Whatever still repeats (names cut short, no device names) is numbered
  // from the second on.
  std::map<std::string, int> seen;
  for (const std::string& s : shown) ++seen[s];
  std::map<std::string, int> counted;
  for (std::string& s : shown) {
    if (seen[s] < 2) continue;
    const int n = ++counted[s];
    if (n == 1) continue;
    const std::string base = s;
    for (int k = n;; ++k) {
      std::string candidate = WithSuffix(base, " (" + std::to_string(k) + ")", maxLength);
      if (!seen.count(candidate)) {
        s = candidate;
        seen[s] = 1;
        break;
      }
    }
  }
  return shown;
}

}  // namespace tessaview::platform::pulse
