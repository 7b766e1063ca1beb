#pragma once
// tessaview-cli --recover: a kept or killed recording's temporary files saved
// into an output file, with Ctrl+C, SIGTERM and SIGHUP still heard.
#include <string>

namespace tessaview::cli {

// The exit status of a recovery that saved only part of the recording (the
// message says what is missing).
inline constexpr int kExitRecoveredInPart = 4;

// Saves `video` (and the sound beside it) into `output`, by default the
// output it was meant for.  SIGINT, SIGTERM and SIGHUP must be blocked in
// the calling thread (and every other): a thread of its own waits for them,
// ends the save (nothing is written) and, should the recovery not end
// within a few seconds of the signal, the program.  Main thread.
int RecoverFromCommandLine(const std::string& video, std::string output);

}  // namespace tessaview::cli
