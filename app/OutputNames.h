#pragma once
// Automatic output file names.
#include <string>

namespace tessaview::app {

// BaseName + Extension when `SkipPlainName` is false and no such file exists;
// otherwise the first BaseName + n + Extension (n = 1, 2, ...) that names no
// file.  A directory of that name does not count as a file, so it is
// returned as well (opening it fails later with the engine's error).
std::string MakeUniqueFileName(const std::string& BaseName, const std::string& Extension, bool SkipPlainName);

// The folder that receives the automatic recordings, with a trailing "/":
// the user's videos folder (XDG), else the home folder; created if missing.
// Needs a QCoreApplication.
std::string RecordingsFolder();

// The first "ScreenRecord<n>.avi" in RecordingsFolder() whose number no
// file of any output type has (ScreenRecord<n>.mp4 and so on).
std::string NextRecordName();

}  // namespace tessaview::app
