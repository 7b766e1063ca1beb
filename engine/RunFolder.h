#pragma once
// Where recordings live before the final save, and what a killed or failed
// recording leaves behind.
//
// Layout under the private per-user folder (PrivateTempFolder):
//   run-XXXXXX/   one program run's temporary files; ".lock" inside is held
//                 (flock) for the run's life, so a folder whose lock can be
//                 taken belongs to a program that is gone.
//   kept-XXXXXX/  a recording whose final save failed, moved out of its run
//                 folder so that the next recording does not overwrite it.
// Either may hold "tmpVideoStream.avi", "tmpAudioStream.wav" and "output"
// (the output file name the recording was meant for).
#include <memory>
#include <string>
#include <vector>

namespace tessaview::engine {

// The private per-user folder for recordings on their way to the output:
// "$XDG_CACHE_HOME/tessaview" (else "$HOME/.cache/tessaview"), a disk that
// can hold a recording; when neither can be had, "tessaview-<uid>" under
// $TMPDIR, else /var/tmp, else /tmp.  Created with mode 0700 and accepted
// only when it is a real directory (not a symbolic link) owned by this user
// whose mode lets no one else in.  Ends with "/"; empty when no such folder
// can be had.
std::string PrivateTempFolder();

// The folder part of a file name, up to and including the last '/'; "./"
// when the name has none.
std::string FolderOf(const std::string& fileName);
// `path` names a directory (following links).
bool IsFolder(const std::string& path);

inline constexpr const char* kTempVideoName = "tmpVideoStream.avi";
inline constexpr const char* kTempAudioName = "tmpAudioStream.wav";
inline constexpr const char* kOutputNoteName = "output";

// One run's folder, "run-XXXXXX" under `base`, locked while the object
// lives.  The destructor removes the lock and the folder when nothing else
// is left in it.
class TRunFolder {
 public:
  // Null when the folder cannot be made.
  static std::unique_ptr<TRunFolder> Make(const std::string& base);
  ~TRunFolder();
  TRunFolder(const TRunFolder&) = delete;
  TRunFolder& operator=(const TRunFolder&) = delete;
  // Ends with "/".
  const std::string& Path() const { return path_; }

 private:
  TRunFolder(std::string path, int lockFd) : path_(std::move(path)), lockFd_(lockFd) {}
  std::string path_;
  int lockFd_;
};

// A recording left behind by a program that is gone (killed) or kept after
// a failed save.
struct TLeftover {
  std::string folder;  // ends with "/"
  std::string video;   // the temporary AVI file
  std::string output;  // the output it was meant for; empty when unknown
};

// Looks at the run and kept folders under `base`: those of a program still
// running are left alone; those holding a temporary AVI file with at least
// one recovered frame are returned; every other one (nothing recorded) is
// removed.
std::vector<TLeftover> FindLeftovers(const std::string& base);

// Removes a leftover's known files and then its folder, when that is empty.
void RemoveLeftover(const std::string& folder);

// Moves the temporary files of `folder` into a new "kept-XXXXXX" folder
// beside it, with the output name noted; the new folder ("/" at the end), or
// `folder` itself when they cannot be moved (they then stay where they are).
std::string KeepRecording(const std::string& folder, const std::string& output);

// The output noted beside a temporary AVI file; empty when none is.
std::string LeftoverOutput(const std::string& video);

// Saves a kept or killed recording into `output`: the temporary AVI file
// `video` read by scanning (see AviReader::Recover) and, when it is one of
// ours, the sound file beside it.  The output is replaced only by a complete
// file (ReplaceFile) and is refused while another recorder holds its lock.
// On success a leftover folder of ours is removed.  `report` says what was
// saved, or why nothing was.
bool RecoverRecording(const std::string& video, const std::string& output, std::string& report);

// The command that turns a leftover into an output file.
std::string RecoverCommand(const std::string& video, const std::string& output);

// Held from the start of a recording until its final save: a second
// recorder into the same output file cannot take it.  The lock is a file
// ".<name>.lock" beside the output, removed on release.
class TOutputLock {
 public:
  // Null when another recorder holds it (`busy` set) or the lock file cannot
  // be made (`busy` clear).
  static std::unique_ptr<TOutputLock> Take(const std::string& output, bool& busy);
  ~TOutputLock();
  TOutputLock(const TOutputLock&) = delete;
  TOutputLock& operator=(const TOutputLock&) = delete;

 private:
  TOutputLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_;
};

// Writes the file through a new file beside it: `write` gets the new file's
// name and returns true when it wrote it completely; the new file is then
// pushed to the disk and renamed over `path`, so `path` is either its old
// self or the complete new file.  On failure the new file is removed and
// `path` is untouched.  `renameFailed` tells a failed rename apart.
template <class Write>
bool ReplaceFile(const std::string& path, Write write, bool& renameFailed);
// The name of the new file beside `path`.
std::string ReplacementName(const std::string& path);
// Pushes a written file to the disk; then the rename, and the folder.
bool CommitReplacement(const std::string& partial, const std::string& path, bool& renameFailed);
void DiscardReplacement(const std::string& partial);
// Moves a complete file over `path` (pushed to the disk first, then the
// rename, then the folder).  On failure (another file system, for one)
// `file` stays where it is and `path` is untouched.
bool MoveIntoPlace(const std::string& file, const std::string& path);

template <class Write>
bool ReplaceFile(const std::string& path, Write write, bool& renameFailed) {
  renameFailed = false;
  const std::string partial = ReplacementName(path);
  DiscardReplacement(partial);
  if (!write(partial)) {
    DiscardReplacement(partial);
    return false;
  }
  return CommitReplacement(partial, path, renameFailed);
}

}  // namespace tessaview::engine
