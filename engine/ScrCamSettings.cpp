/*
 * Builds the text that says why a value outside a setting's inclusive range was refused, naming
 * the range and the value kept instead.
 */
#include "engine/ScrCamSettings.h"

namespace tessaview::engine {

std::optional<std::string> RefusalText(const TSettingRange& range, int32_t value, int32_t kept) {
  // Both bounds are inclusive, so the lowest and highest values themselves are taken and give no
  // text.
  if (value >= range.lowest && value <= range.highest) return std::nullopt;
  return std::string(range.name) + " " + std::to_string(value) + " is refused: it takes " +
         std::to_string(range.lowest) + " to " + std::to_string(range.highest) + "; it stays " + std::to_string(kept) +
         ".";
}

}  // namespace tessaview::engine
