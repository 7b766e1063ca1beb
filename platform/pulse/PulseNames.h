#pragma once
// Names shown for the server's sources and sinks.  Pure code.
#include <cstddef>
#include <string>
#include <vector>

namespace tessaview::platform::pulse {

// The readable names of a list of devices, told apart: a description that
// several devices share gets each device's own (unique) name in brackets,
// and a name that still repeats a number.  Each is at most `maxLength`
// bytes (the description shortened at a character's boundary), so names
// cut to that length elsewhere stay apart.
std::vector<std::string> UniqueNames(const std::vector<std::string>& descriptions,
                                     const std::vector<std::string>& deviceNames, size_t maxLength = 64);

}  // namespace tessaview::platform::pulse
