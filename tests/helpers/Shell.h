#pragma once
// Outside tools (ffprobe, ffmpeg, sox, pactl ...) run from tests.
#include <cstdio>
#include <string>

namespace tessaview::testing {

// Runs a shell command made only of test-controlled text and returns its
// standard output.  `status`, when given, gets pclose's result (-1 when the
// command could not be started).
inline std::string Shell(const std::string& command, int* status = nullptr) {
  std::string out;
  int rc = -1;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    rc = pclose(p);
  }
  if (status) *status = rc;
  return out;
}

}  // namespace tessaview::testing
