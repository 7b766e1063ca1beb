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
#include <functional>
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

// Why the temporary file `tempFile` could not be created (errno `error`):
// the file's own cause, or, where there is no file name because no private
// folder could be had, why not.
std::string TempFileProblem(const std::string& tempFile, int error);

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
  // Why its temporary files cannot be read as they are (a damaged AVI
  // file); empty when at least one frame can be recovered.  Such a leftover
  // is kept all the same: --recover may still save its sound, or tell more.
  std::string problem;
};

// Looks at the run and kept folders under `base`: those of a program still
// running are left alone; those holding a temporary AVI file with at least
// one recovered frame, or anything that cannot be read (see
// TLeftover::problem), or sound, are returned; only those in which nothing
// was recorded (no temporary file, or files that hold no frame and no
// sound) are removed.
std::vector<TLeftover> FindLeftovers(const std::string& base);

// Removes a leftover's known files and then its folder, when that is empty.
void RemoveLeftover(const std::string& folder);

// Moves the temporary files of `folder` into a new "kept-XXXXXX" folder
// beside it, with the output name noted; the new folder ("/" at the end), or
// `folder` itself when they cannot be moved (they then stay where they are).
std::string KeepRecording(const std::string& folder, const std::string& output);

// The output noted beside a temporary AVI file; empty when none is.
std::string LeftoverOutput(const std::string& video);

// Notes in `folder` the output a recording is meant for, and whether sound
// is recorded beside it (so that a recovery can tell a missing sound file).
void NoteOutput(const std::string& folder, const std::string& output, bool sound);

// What a recovery did.
struct TRecovery {
  bool saved = false;      // the output was written
  bool partial = false;    // ... without all of the recording: the report says what is missing
  bool cancelled = false;  // `cancelled` answered true: nothing was written
  std::string report;      // what was saved, or why nothing was
};

// Saves a kept or killed recording into `output`: the temporary AVI file
// `video` read by scanning (see AviReader::Recover) and, when it is one of
// ours, the sound file beside it.  Refused at once: a file that is not a
// regular file (a named pipe would block), and an output that is the
// recording itself or lies in the leftover folder.  The output is replaced
// only by a complete file (ReplaceFile) and is refused while another
// recorder holds its lock.  A leftover folder of ours is removed only once
// the output is complete and on the disk, and only when everything in it was
// read: after a partial recovery (damage passed over, the sound missing or
// damaged) it stays, and the report says so.  `cancelled` is asked as the
// save goes on (any thread may make it true).
TRecovery RecoverLeftover(const std::string& video, const std::string& output,
                          const std::function<bool()>& cancelled = {});
// RecoverLeftover's `saved`, with its report.
bool RecoverRecording(const std::string& video, const std::string& output, std::string& report);

// The command that turns a leftover into an output file.
std::string RecoverCommand(const std::string& video, const std::string& output);

// Held from the start of a recording until its final save: a second
// recorder into the same output file cannot take it.  The lock is a file
// beside the output (LockName), removed on release.  Only a regular file of
// this user is taken for the lock: a symbolic link or another user's file
// at its name (planted in a shared folder) is refused.
class TOutputLock {
 public:
  // Null when another recorder holds it (`busy` set) or the lock file cannot
  // be used (`busy` clear; `problem` says why, naming the file; empty where
  // the file system has no locks, and the recording may go on unlocked).
  static std::unique_ptr<TOutputLock> Take(const std::string& output, bool& busy, std::string& problem);
  static std::unique_ptr<TOutputLock> Take(const std::string& output, bool& busy);
  ~TOutputLock();
  TOutputLock(const TOutputLock&) = delete;
  TOutputLock& operator=(const TOutputLock&) = delete;

 private:
  TOutputLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_;
};

// The lock file's name for `output`: ".<name>.lock" beside it; a name too
// long for the folder keeps as much of the output's name as fits and a hash
// of the whole name (every recorder of the same output computes the same).
std::string LockName(const std::string& output);

// Why `output` cannot be a recording's output because something other than
// a regular file is at its name (a named pipe, a device, a socket; a link is
// followed), naming it; empty when nothing or a regular file is there.
std::string SpecialFileProblem(const std::string& output);

// Why the folder of `path` cannot be one to write in (named, with "Not exist
// file path." before it by the caller): it does not exist, is not a folder
// (a file, a named pipe), or cannot be reached.
std::string FolderProblemText(const std::string& path);

// Why writing `path` failed (errno `error` of the failed write, 0 when
// unknown), naming it: its folder gone, not a folder, on a read-only disk or
// not ours to write in as it is now, else what `error` says, else that it
// could not be written.
std::string WriteProblemText(const std::string& path, int error);

// Why `output` cannot be a recording's output because of its name's length
// (the lock and the new file beside it are made to fit whatever name the
// folder takes); empty when it can.
std::string OutputNameProblem(const std::string& output);

// The longest file name the folder of `path` takes (255 where it cannot be
// asked).
size_t NameMax(const std::string& path);

// `count` letters and digits from the kernel's random source: a name no one
// else can predict.
std::string RandomName(size_t count);

// Creates `path` as a new regular file (O_CREAT|O_EXCL|O_NOFOLLOW): an
// existing file or a link at the name is never opened.  The descriptor, or
// -1 with errno set.
int CreateNewFile(const std::string& path, unsigned mode);

// The cause of a failed file operation on `path` (errno `error`), as a
// sentence naming the file: a folder, a symbolic link, another user's file,
// a permission, no room, a name too long.
std::string FileProblemText(const std::string& path, int error);

// Writes the file through a new file beside it: `write` gets the new file's
// name (ReplacementName; the file exists, created new and empty) and returns
// true when it wrote it completely; the new file is then pushed to the disk
// and renamed over `path`, then the folder is pushed, so `path` is either
// its old self or the complete new file.  On failure the new file is removed
// and `path` is untouched.  `renameFailed` tells a failed rename apart;
// `problem` names the cause when the new file could not be made, was
// replaced behind our back or could not be renamed (empty when `write`
// failed).
template <class Write>
bool ReplaceFile(const std::string& path, Write write, bool& renameFailed, std::string& problem);
template <class Write>
bool ReplaceFile(const std::string& path, Write write, bool& renameFailed) {
  std::string problem;
  return ReplaceFile(path, write, renameFailed, problem);
}
// A new name beside `path`, ".<name>.<random>.part", no longer than the
// folder takes.
std::string ReplacementName(const std::string& path);

// The new file of a replacement while it is written: created new at an
// unpredictable name and held open, so that the commit can tell when the name
// no longer holds the file we made.
class TReplacement {
 public:
  // Fails (Made() false, `problem` set) when no new file can be made beside `path`.
  TReplacement(const std::string& path, std::string& problem);
  ~TReplacement();
  TReplacement(const TReplacement&) = delete;
  TReplacement& operator=(const TReplacement&) = delete;
  bool Made() const { return fd_ >= 0; }
  const std::string& Name() const { return partial_; }
  // The written file to the disk, renamed over the path, the folder to the
  // disk.  False (and the new file removed) on failure.
  bool Commit(bool& renameFailed, std::string& problem);

 private:
  bool StillOurs() const;
  std::string path_, partial_;
  int fd_ = -1;
  bool committed_ = false;
};

// Removes the new files of the replacements still being written (the
// program is about to end without finishing them).  Any thread.
void DiscardUnfinishedReplacements();

// Moves a complete file over `path` (pushed to the disk first, then the
// rename, then the folder).  On failure (another file system, for one)
// `file` stays where it is and `path` is untouched.
bool MoveIntoPlace(const std::string& file, const std::string& path);

template <class Write>
bool ReplaceFile(const std::string& path, Write write, bool& renameFailed, std::string& problem) {
  renameFailed = false;
  problem.clear();
  TReplacement partial(path, problem);
  if (!partial.Made()) return false;
  if (!write(partial.Name())) return false;
  return partial.Commit(renameFailed, problem);
}

}  // namespace tessaview::engine
