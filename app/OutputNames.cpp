/*
 * Builds file names that no existing file has, for recordings placed in the user's videos folder
 * or the home folder. Probing uses std::filesystem status, so directories and paths that cannot be
 * examined count as free.
 */
#include "app/OutputNames.h"

#include <QDir>
#include <QStandardPaths>
#include <filesystem>
#include <system_error>

#include "engine/mux/OutputType.h"

namespace tessaview::app {

namespace {
bool IsFile(const std::string& path) {
  std::error_code ec;
  // The error_code overload does not throw; any status error counts as no file.
  auto st = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(st) && !std::filesystem::is_directory(st);
}
}  // namespace

std::string MakeUniqueFileName(const std::string& BaseName, const std::string& Extension, bool SkipPlainName) {
  if (!SkipPlainName && !IsFile(BaseName + Extension)) return BaseName + Extension;
  // Counts up from 1 with no upper limit: "rec" and ".avi", with rec.avi and rec1.avi present,
  // yield rec2.avi.
  for (uint64_t n = 1;; ++n) {
    std::string candidate = BaseName + std::to_string(n) + Extension;
    if (!IsFile(candidate)) return candidate;
  }
}

std::string RecordingsFolder() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  // Falls back to home when Qt has no videos location or the folder cannot be created.
  if (folder.isEmpty() || !QDir().mkpath(folder)) folder = QDir::homePath();
  std::string path = QDir(folder).absolutePath().toStdString();
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

std::string NextRecordName() {
  // A number no file of any type has: the name stays free whichever type
  // the recording is saved as.
  const std::string base = RecordingsFolder() + "ScreenRecord";
  for (uint64_t n = 1;; ++n) {
    bool free = true;
    for (engine::mux::TOutputType t : engine::mux::AllOutputTypes())
      free = free && !IsFile(base + std::to_string(n) + engine::mux::Extension(t));
    if (free) return base + std::to_string(n) + ".avi";
  }
}

}  // namespace tessaview::app
