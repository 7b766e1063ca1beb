/*
 * Keeps recordings on disk between a crash and a later recovery, and writes outputs so a
 * half-written file never takes an output's name. TRunFolder::Make creates a run-XXXXXX folder
 * under the private temp folder and holds an flock on its .lock for the object's life.
 * FindLeftovers treats a run- folder as abandoned only when that lock can be taken, and sorts
 * leftover folders into recoverable, kept with a reason, or removed. RecoverLeftover reads the
 * temporary video and sound through AviReader, holds a TOutputLock on the output, and saves via
 * ReplaceFile. TReplacement writes to a hidden .part name, then fsyncs, renames and syncs the
 * folder; unfinished .part names sit in a shared set for DiscardUnfinishedReplacements.
 */
#include "engine/RunFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <stdexcept>

#include "engine/ScrCamTypes.h"
#include "engine/avi/AviHandles.h"
#include "engine/avi/AviReader.h"
#include "engine/avi/scVfw.h"
#include "engine/mux/MediaSave.h"
#include "platform/Guarded.h"
#include "riff/Stream.h"

namespace tessaview::engine {

// Keeps the trailing slash, e.g. "/a/b.avi" gives "/a/"; a bare name gives "./".
std::string FolderOf(const std::string& fileName) {
  const size_t slash = fileName.rfind('/');
  return slash == std::string::npos ? std::string("./") : fileName.substr(0, slash + 1);
}

// Follows symbolic links, so a link to a folder counts as a folder.
bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// At most `max` bytes of `name`, not ending inside a UTF-8 sequence.
std::string Prefix(const std::string& name, size_t max) {
  // Walks back while the byte at n is a UTF-8 continuation byte (10xxxxxx), so the cut falls
  // before a lead byte; e.g. a two-byte "é" at bytes 0..1 with max 1 gives "".
  if (name.size() <= max) return name;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return name.substr(0, n);
}

// FNV-1a, 64 bits, as 16 hex digits: the same for every recorder.
std::string NameHash(const std::string& text) {
  // The 64-bit FNV offset basis and prime; the multiply wraps modulo 2^64 because h is uint64_t.
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  // 16 hex digits plus the terminating null.
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirPart(const std::string& path) {
  const size_t slash = path.rfind('/');
  // Unlike FolderOf, gives "" when there is no slash, so callers can prepend it to a bare name
  // unchanged.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

void SyncFolderOf(const std::string& path) {
  // fsync on the folder makes its entries (new or renamed names) durable; "." stands for a bare
  // name, and failures are ignored.
  const std::string dir = DirPart(path).empty() ? std::string(".") : DirPart(path);
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
}

// A folder whose lock file is missing may be one that is being made: it is
// taken for abandoned only when older than this.
constexpr time_t kUnlockedGraceSeconds = 60;

// `dir` (no "/" at the end), made or accepted only when it is ours and
// private; "" otherwise.
std::string PrivateFolderAt(const std::string& dir, std::string* why = nullptr) {
  // Only the first reason is kept in why, so a later failing candidate does not overwrite the
  // cause named for the first folder tried.
  auto fail = [&](const std::string& text) {
    if (why && why->empty()) *why = text;
    return std::string();
  };
  // Relative or empty paths are refused without a reason.
  if (dir.empty() || dir[0] != '/') return {};
  // EEXIST is accepted: an existing folder is then checked below rather than trusted.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(FileProblemText(dir, errno));
  // Open without following a planted link and check what we got.
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // ENOTDIR is reported as ELOOP, so FileProblemText speaks of a symbolic link.
  if (fd < 0) return fail(FileProblemText(dir, errno == ENOTDIR ? ELOOP : errno));
  struct stat st {};
  // Ownership is checked against the real user id of this process.
  bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid();
  if (!ok) {
    close(fd);
    return fail("\"" + dir + "\" belongs to another user.");
  }
  // Group or other permission bits are cleared; if fchmod fails the folder is rejected.
  if ((st.st_mode & 077) != 0) ok = fchmod(fd, 0700) == 0;
  close(fd);
  // Success returns the folder with a trailing '/'.
  return ok ? dir + "/" : fail("\"" + dir + "\" lets other users in and cannot be made private.");
}

// Makes `dir` and its missing parents (mode 0700 for the ones made).
void MakeFolders(const std::string& dir) {
  // Searching from index 1 skips the leading '/' of an absolute path, so no mkdir of ""; errors,
  // including existing folders, are ignored here and PrivateFolderAt checks the result.
  for (size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1))
    mkdir(dir.substr(0, slash).c_str(), 0700);
  mkdir(dir.c_str(), 0700);
}

std::string Trimmed(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

bool Exists(const std::string& path) {
  struct stat st {};
  // lstat, so a dangling link still counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

// Line `index` (from 0) of a note; empty when it has none.
std::string ReadNoteLine(const std::string& path, int index) {
  std::string line;
  // O_NONBLOCK keeps a named pipe from blocking the open; fstat then rejects anything not a
  // regular file under 64 KiB before the ifstream reads it.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return line;
  struct stat st {};
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < 65536;
  close(fd);
  if (!regular) return line;
  std::ifstream in(path);
  // Reads index + 1 lines; a note with fewer lines gives "".
  for (int i = 0; i <= index; ++i)
    if (!std::getline(in, line)) return {};
  return line;
}

std::string ReadNote(const std::string& path) { return ReadNoteLine(path, 0); }

void WriteNote(const std::string& path, const std::string& text) {
  // The old note is removed first because CreateNewFile opens with O_EXCL and would fail on an
  // existing file.
  unlink(path.c_str());
  int fd = CreateNewFile(path, 0600);
  if (fd < 0) return;
  const std::string line = text + "\n";
  [[maybe_unused]] ssize_t n = write(fd, line.data(), line.size());
  close(fd);
}

// True when the run folder's program is gone: its lock can be taken, or it
// has none and is not new.
bool Abandoned(const std::string& folder) {
  // folder ends in '/', so this is the .lock inside it.
  const std::string lock = folder + ".lock";
  int fd = open(lock.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    struct stat st {};
    // With no lock file, only ENOENT counts, and the folder must be older than the grace period:
    // mtime 100 s ago means abandoned, 30 s ago means possibly still being made.
    return errno == ENOENT && stat(folder.c_str(), &st) == 0 && time(nullptr) - st.st_mtime > kUnlockedGraceSeconds;
  }
  // A non-blocking exclusive flock succeeds only when no other open file holds it; closing fd
  // releases it again.
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

// The size of a file; -1 when there is none.
int64_t FileSize(const std::string& path) {
  struct stat st {};
  // lstat, so a symbolic link reports the link's own size.
  return lstat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Opens a temporary file for reading by scanning, refusing at once what is
// not a regular file (a named pipe would block the open).  AVIERR_OK, or
// the error with `why` naming the cause.
vfw::HRESULT OpenLeftoverFile(const std::string& path, std::unique_ptr<avi::AviReader>& reader, std::string& why) {
  // Opened only to inspect the file type; riff::FileStream reopens it by path below.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    why = FileProblemText(path, errno);
    return vfw::AVIERR_FILEOPEN;
  }
  struct stat st {};
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  if (!regular) {
    why = "\"" + path + "\" is not a regular file.";
    return vfw::AVIERR_FILEOPEN;
  }
  std::error_code error;
  auto source = riff::FileStream::Open(path, riff::FileStream::Mode::Read, error);
  if (!source) {
    why = FileProblemText(path, error.value());
    return vfw::AVIERR_FILEOPEN;
  }
  // Recover returns AVIERR_NODATA when the file holds nothing; any other error gets the reason in
  // why.
  const vfw::HRESULT hr = avi::AviReader::Recover(std::move(source), reader);
  if (hr == vfw::AVIERR_NODATA)
    why = "\"" + path + "\" holds nothing recorded.";
  else if (hr != vfw::AVIERR_OK)
    why = "\"" + path + "\" cannot be read: " + OpenStreamErrorText(hr);
  return hr;
}

// Whether the sound file beside a temporary AVI file holds sound.
bool HoldsSound(const std::string& wave) {
  std::unique_ptr<avi::AviReader> reader;
  std::string why;
  // A missing or empty wave file is ruled out by size without opening it.
  return FileSize(wave) > 0 && OpenLeftoverFile(wave, reader, why) == vfw::AVIERR_OK;
}

std::string Quoted(const std::string& text) {
  // Empty text is not plain, so it becomes ''; a quote inside is written '\'' , e.g. it's becomes
  // 'it'\''s'.
  bool plain = !text.empty();
  for (char c : text)
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '-' || c == '_' || c == '+'))
      plain = false;
  if (plain) return text;
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

namespace {

// The private folder, or why none can be had (`why`, naming the first folder
// tried).
std::string FindPrivateTempFolder(std::string* why) {
  // The candidates in order: $XDG_CACHE_HOME/tessaview, else $HOME/.cache/tessaview, then
  // tessaview-<uid> under $TMPDIR, /var/tmp and /tmp; only absolute values are used.
  std::string cache;
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  if (xdg && xdg[0] == '/') {
    cache = Trimmed(xdg);
  } else if (home && home[0] == '/') {
    cache = Trimmed(home) + "/.cache";
  }
  if (!cache.empty()) {
    // Creates missing parents of the cache folder, mode 0700, before the private folder is made
    // inside it.
    MakeFolders(cache);
    std::string dir = PrivateFolderAt(cache + "/tessaview", why);
    if (!dir.empty()) return dir;
  }
  const std::string user = "/tessaview-" + std::to_string(getuid());
  const char* tmp = std::getenv("TMPDIR");
  for (const char* base : {tmp, "/var/tmp", "/tmp"}) {
    if (!base || base[0] != '/') continue;
    std::string dir = PrivateFolderAt(Trimmed(base) + user, why);
    if (!dir.empty()) return dir;
  }
  return {};
}

}  // namespace

std::string PrivateTempFolder() { return FindPrivateTempFolder(nullptr); }

std::string TempFileProblem(const std::string& tempFile, int error) {
  if (!tempFile.empty()) return FileProblemText(tempFile, error);
  std::string why;
  // When a private folder can be had now, the earlier failure gets a general message instead of a
  // cause.
  if (!FindPrivateTempFolder(&why).empty()) return "The temporary files' folder could not be made.";
  return "No private folder for the temporary files could be made: " + why;
}

// --- Run folders ------------------------------------------------------------------

std::unique_ptr<TRunFolder> TRunFolder::Make(const std::string& base) {
  // mkdtemp replaces the XXXXXX and makes the folder with mode 0700.
  if (base.empty()) return nullptr;
  std::string name = Trimmed(base) + "/run-XXXXXX";
  if (!mkdtemp(name.data())) return nullptr;
  const std::string path = name + "/";
  // The lock is created exclusively and flocked for the object's lifetime; Abandoned tests exactly
  // this lock.
  int fd = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // On failure the partly made folder is taken down again, so no unlocked run- folder remains.
  if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (fd >= 0) close(fd);
    unlink((path + ".lock").c_str());
    rmdir(name.c_str());
    return nullptr;
  }
  // The new folder's name on the disk, so that a power cut leaves its
  // recording where a recovery looks.
  SyncFolderOf(Trimmed(base) + "/");
  return std::unique_ptr<TRunFolder>(new TRunFolder(path, fd));
}

// rmdir fails while the folder still holds files, which leaves such a folder for FindLeftovers.
TRunFolder::~TRunFolder() {
  unlink((path_ + ".lock").c_str());
  close(lockFd_);
  rmdir(path_.c_str());
}

// --- Leftovers ----------------------------------------------------------------------

void RemoveLeftover(const std::string& folder) {
  // Only these four names are removed; rmdir then fails silently if anything else remains in the
  // folder.
  for (const char* name : {kTempVideoName, kTempAudioName, kOutputNoteName, ".lock"}) unlink((folder + name).c_str());
  rmdir(folder.c_str());
}

std::vector<TLeftover> FindLeftovers(const std::string& base) {
  std::vector<TLeftover> found;
  if (base.empty()) return found;
  const std::string root = Trimmed(base) + "/";
  std::vector<std::string> names;
  // Names are collected and the listing closed before any folder is inspected or removed.
  if (DIR* d = opendir(root.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.rfind("run-", 0) == 0 || name.rfind("kept-", 0) == 0) names.push_back(name);
    }
    closedir(d);
  }
  for (const std::string& name : names) {
    const std::string folder = root + name + "/";
    struct stat st {};
    // lstat on the name without a trailing slash, so a symbolic link named run- or kept- is
    // skipped.
    if (lstat((root + name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // run- folders count only when abandoned; kept- folders always count.
    if (name[0] == 'r' && !Abandoned(folder)) continue;
    const std::string video = folder + kTempVideoName;
    std::unique_ptr<avi::AviReader> reader;
    std::string why;
    // A missing or empty video is treated as AVIERR_NODATA without opening it.
    const vfw::HRESULT hr = FileSize(video) > 0 ? OpenLeftoverFile(video, reader, why) : vfw::AVIERR_NODATA;
    bool frames = false;
    // frames becomes true when any video stream has at least one sample.
    for (int i = 0; hr == vfw::AVIERR_OK && i < reader->StreamCount(); ++i)
      frames = frames || (reader->Info(i).fccType == vfw::streamtypeVIDEO && reader->Length(i) > 0);
    const std::string output = ReadNote(folder + kOutputNoteName);
    // Four outcomes: frames to recover; a damaged file kept with its reason; sound without picture
    // kept; otherwise the folder is removed.
    if (frames) {
      found.push_back({folder, video, output, {}});
    } else if (hr != vfw::AVIERR_NODATA && hr != vfw::AVIERR_OK) {
      // Damaged, not empty: kept, and said.
      found.push_back({folder, video, output, why});
    } else if (HoldsSound(folder + kTempAudioName)) {
      found.push_back({folder, video, output, "it holds sound but no picture"});
    } else {
      RemoveLeftover(folder);
    }
  }
  return found;
}

// Moves the video, and sound if present, into a new kept-XXXXXX sibling folder and returns it; on
// any failure the original folder is returned.
std::string KeepRecording(const std::string& folder, const std::string& output) {
  const std::string from = Trimmed(folder);
  const size_t slash = from.rfind('/');
  if (slash == std::string::npos) return folder;
  std::string kept = from.substr(0, slash) + "/kept-XXXXXX";
  if (!mkdtemp(kept.data())) return folder;
  kept += "/";
  // If the video cannot be moved, the empty new folder is removed and nothing else changes.
  if (rename((folder + kTempVideoName).c_str(), (kept + kTempVideoName).c_str()) != 0) {
    rmdir(kept.c_str());
    return folder;
  }
  // Computed before the sound file is moved: sound is recorded when the file exists or the old
  // note already said so.
  const bool sound = Exists(folder + kTempAudioName) || ReadNoteLine(folder + kOutputNoteName, 1) == "sound";
  if (Exists(folder + kTempAudioName)) rename((folder + kTempAudioName).c_str(), (kept + kTempAudioName).c_str());
  NoteOutput(kept, output, sound);
  return kept;
}

void NoteOutput(const std::string& folder, const std::string& output, bool sound) {
  WriteNote(folder + kOutputNoteName, output + (sound ? "\nsound" : ""));
}

std::string LeftoverOutput(const std::string& video) {
  const size_t slash = video.rfind('/');
  // With no slash, npos + 1 wraps to 0, so the whole name is compared.
  if (video.substr(slash + 1) != kTempVideoName) return {};
  return ReadNote(video.substr(0, slash + 1) + kOutputNoteName);
}

namespace {

std::string Seconds1(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

// The streams of a reader, as the save takes them.
vfw::PAVISTREAM StreamOf(std::unique_ptr<avi::AviReader> reader, uint32_t type, int32_t& length, double& seconds) {
  int index = -1;
  for (int i = 0; i < reader->StreamCount() && index < 0; ++i)
    if (reader->Info(i).fccType == type) index = i;
  // With no stream of the type, null is returned and the reader is destroyed.
  if (index < 0) return nullptr;
  const vfw::AVISTREAMINFO& info = reader->Info(index);
  length = reader->Length(index);
  // Duration is dwLength * dwScale / dwRate, e.g. 300 * 1 / 30 = 10 s; 0 when the rate is 0.
  seconds = info.dwRate ? static_cast<double>(info.dwLength) * info.dwScale / info.dwRate : 0;
  // The reader moves into a shared guarded holder, so the returned stream keeps it open.
  return std::make_shared<avi::ReaderStream>(
      std::make_shared<platform::Guarded<std::unique_ptr<avi::AviReader>>>(std::move(reader)), index);
}

bool SameFolder(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  // Compares device and inode, so different spellings of the same folder match.
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && SameFile(sa, sb);
}

}  // namespace

TRecovery RecoverLeftover(const std::string& video, const std::string& output, const std::function<bool()>& cancelled) {
  TRecovery r;
  const std::string folder = FolderOf(video);
  const bool ours = BaseName(video) == kTempVideoName;
  const std::string wave = folder + kTempAudioName;
  auto refuse = [&](const std::string& why) {
    r.report = why;
    return r;
  };
  // The output must not be what is read, nor lie where the leftover is
  // cleared away once saved.
  struct stat out {
  }, in{};
  // Writing onto the file being read would destroy the source before it is read.
  if (stat(output.c_str(), &out) == 0 && stat(video.c_str(), &in) == 0 && SameFile(out, in))
    return refuse("The output \"" + output + "\" is the recording to be recovered: choose another output file.");
  // Only for our own leftovers, whose folder is removed after a full recovery.
  if (ours && SameFolder(FolderOf(output), folder))
    return refuse("The output \"" + output + "\" lies in the leftover folder " + folder +
                  ", which is cleared once the recording is saved: choose an output file elsewhere.");
  if (ours && stat(output.c_str(), &out) == 0 && stat(wave.c_str(), &in) == 0 && SameFile(out, in))
    return refuse("The output \"" + output + "\" is the recording's sound file: choose another output file.");
  if (IsFolder(output))
    return refuse("The output \"" + output + "\" is a folder: give the name of a file to record into.");
  if (const std::string tooLong = OutputNameProblem(output); !tooLong.empty()) return refuse(tooLong);

  std::unique_ptr<avi::AviReader> reader;
  std::string why;
  vfw::HRESULT hr = OpenLeftoverFile(video, reader, why);
  vfw::PAVISTREAM streams[2];
  int32_t frames = 0, soundBlocks = 0;
  double pictureSeconds = 0, soundSeconds = 0;
  int64_t skipped = 0;
  int damaged = 0;
  if (hr == vfw::AVIERR_OK) {
    skipped = reader->SkippedBytes();
    damaged = reader->DamagedPlaces();
    // reader is moved from here, so the skipped and damaged counts must be read first.
    streams[0] = StreamOf(std::move(reader), vfw::streamtypeVIDEO, frames, pictureSeconds);
  }
  if (!streams[0] || frames <= 0) {
    // The cause shown is "no frame was written", the error's text, or why, in that order of
    // preference.
    return refuse(video + " holds no recording that can be recovered (" +
                  (hr == vfw::AVIERR_NODATA || hr == vfw::AVIERR_OK ? std::string("no frame was written")
                   : why.empty()                                    ? OpenStreamErrorText(hr)
                                                                    : why) +
                  ")" + (ours ? "; it stays in " + folder : std::string()));
  }
  // Slot 0 is the video; a usable sound stream goes into slot 1 and raises count to 2.
  int32_t count = 1;
  std::vector<std::string> missing;  // what a partial recovery leaves out
  if (damaged > 0)
    missing.push_back(std::to_string(damaged) + " damaged place" + (damaged > 1 ? "s" : "") + " in " + video +
                      " passed over (" + std::to_string(skipped) + " bytes)");
  if (ours) {
    const bool soundNoted = ReadNoteLine(folder + kOutputNoteName, 1) == "sound";
    struct stat st {};
    if (lstat(wave.c_str(), &st) != 0) {
      if (soundNoted) missing.push_back("the sound file " + wave + " is missing");
    } else {
      std::unique_ptr<avi::AviReader> sound;
      hr = OpenLeftoverFile(wave, sound, why);
      if (hr == vfw::AVIERR_OK)
        streams[count] = StreamOf(std::move(sound), vfw::streamtypeAUDIO, soundBlocks, soundSeconds);
      if (streams[count]) {
        ++count;
      } else if (soundNoted || hr != vfw::AVIERR_NODATA) {
        missing.push_back("the sound was not saved: " + (why.empty() ? wave + " holds no sound stream" : why));
      }
    }
  }
  bool busy = false;
  std::string problem;
  // A null lock with an empty problem (flock failing other than EWOULDBLOCK) lets the save go on
  // without a lock.
  auto lock = TOutputLock::Take(output, busy, problem);
  if (busy) return refuse("another recording is being made into " + output + ": choose another output file");
  if (!lock && !problem.empty()) return refuse(problem);
  bool renameFailed = false;
  hr = vfw::AVIERR_OK;
  // The type the output's name asks for: a file to send is coded with the
  // default quality where its picture is not copied.
  const mux::TOutputType type = mux::OutputTypeOf(output);
  std::string sendProblem;
  int writeError = 0;  // errno of a failed write
  // Returns 1 whenever the cancelled callback reports true, 0 otherwise.
  const auto progress = [&](int32_t) { return cancelled && cancelled() ? 1 : 0; };
  const bool saved = ReplaceFile(
      output,
      [&](const std::string& partial) {
        // errno is reset so writeError reflects only what failed during this save.
        errno = 0;
        hr = type == mux::TOutputType::Avi
                 ? vfw::AVISaveVW(partial, nullptr, progress, count, streams, nullptr)
                 : mux::SaveForSending(partial, type, progress, count, streams, {}, sendProblem);
        if (hr != vfw::AVIERR_OK) writeError = errno;
        return hr == vfw::AVIERR_OK;
      },
      renameFailed, problem);
  // The send problem is shown only when ReplaceFile reported none.
  if (problem.empty()) problem = sendProblem;
  for (auto& st : streams) vfw::AVIStreamRelease(st);
  // Cancellation is reported separately from failure and sets r.cancelled.
  if (!saved && hr == vfw::AVIERR_USERABORT) {
    r.cancelled = true;
    return refuse("cancelled; nothing was saved (" + output + " was not written)");
  }
  if (!saved) {
    // Without another cause, WriteProblemText looks at the folder, the disk and errno.
    if (problem.empty() && !renameFailed) problem = WriteProblemText(output, writeError);
    return refuse((renameFailed ? std::string("Can not delete existing video file.")
                                : SaveErrorText(hr == vfw::AVIERR_OK ? vfw::AVIERR_FILEWRITE : hr)) +
                  (problem.empty() ? std::string() : " " + problem) + " " + output +
                  " was not written; the recording stays in " + video);
  }
  r.saved = true;
  r.partial = !missing.empty();
  r.report = "Recovered " + output + " (" + std::to_string(frames) + " frames" +
             (count > 1 ? std::string(", ") + Seconds1(soundSeconds) + " s of sound" : std::string()) + ")";
  if (r.partial) {
    r.report += "; only in part: ";
    for (size_t i = 0; i < missing.size(); ++i) {
      std::string item = missing[i];
      while (!item.empty() && item.back() == '.') item.pop_back();
      r.report += (i ? "; " : "") + item;
    }
    if (ours) r.report += ". The temporary files stay in " + folder;
    return r;
  }
  // Our own leftover folder has served its purpose: the output is complete
  // and on the disk, and everything in the folder is in it.
  const std::string trimmed = Trimmed(folder);
  const std::string name = trimmed.substr(trimmed.rfind('/') + 1);
  // kept- folders are removed; a run- folder only when abandoned, so a live recorder's folder
  // stays.
  if (ours && (name.rfind("kept-", 0) == 0 || (name.rfind("run-", 0) == 0 && Abandoned(folder))))
    RemoveLeftover(folder);
  return r;
}

// Recovery without a cancel callback.
bool RecoverRecording(const std::string& video, const std::string& output, std::string& report) {
  TRecovery r = RecoverLeftover(video, output);
  report = r.report;
  return r.saved;
}

std::string RecoverCommand(const std::string& video, const std::string& output) {
  // OUT.avi stands in when no output is given.
  return "tessaview-cli --recover " + Quoted(video) + " " + (output.empty() ? "OUT.avi" : Quoted(output));
}

// --- Names and causes --------------------------------------------------------------------

size_t NameMax(const std::string& path) {
  // pathconf on the folder; 255 when the limit is indeterminate or the call fails.
  const long max = pathconf(FolderOf(path).c_str(), _PC_NAME_MAX);
  return max > 0 ? static_cast<size_t>(max) : 255;
}

std::string RandomName(size_t count) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::vector<unsigned char> bytes(count);
  size_t got = 0;
  while (got < count) {
    // EINTR is retried; any other error or a zero return throws.
    const ssize_t n = getrandom(bytes.data() + got, count - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("no random source");
    got += static_cast<size_t>(n);
  }
  std::string name;
  // Each random byte maps to one of the 62 letters and digits.
  for (unsigned char b : bytes) name += kLetters[b % (sizeof kLetters - 1)];
  return name;
}

int CreateNewFile(const std::string& path, unsigned mode) {
  // O_EXCL with O_NOFOLLOW: an existing file or link at the name is never opened; the caller gets
  // -1 with errno set.
  return open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, static_cast<mode_t>(mode));
}

std::string FileProblemText(const std::string& path, int error) {
  const std::string quoted = "\"" + path + "\"";
  struct stat st {};
  const bool exists = lstat(path.c_str(), &st) == 0;
  switch (error) {
    case EISDIR: return quoted + " is a folder.";
    case ELOOP: return quoted + " is a symbolic link; it is not followed.";
    case EACCES:
    case EPERM:
      // Uses the effective user id, so another user's existing file gets its own message.
      if (exists && st.st_uid != geteuid())
        return quoted + " belongs to another user, and its folder does not let us replace it.";
      return "Permission denied: " + quoted + " cannot be written in its folder.";
    case ENOSPC:
    case EDQUOT: return "No room left on the disk for " + quoted + ".";
    case ENAMETOOLONG: return "The name " + quoted + " is too long for its folder.";
    case EROFS: return quoted + " is on a disk that is read only.";
    case ENOENT: return "The folder of " + quoted + " does not exist.";
    case EEXIST: return quoted + " exists already and is not ours to write.";
    case ENOTDIR: return "A part of the folder of " + quoted + " is not a folder.";
    default: return quoted + ": " + std::strerror(error) + ".";
  }
}

namespace {

// What a file that is not a regular one is, for messages.
const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISREG(mode)) return "a file";
  return "not a regular file";
}

}  // namespace

std::string SpecialFileProblem(const std::string& output) {
  struct stat st {};
  // No message for a missing, regular or folder output; folders are refused elsewhere.
  if (stat(output.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return {};
  return "The output \"" + output + "\" is " + KindOf(st.st_mode) +
         ", not a regular file: give the name of a regular file to record into.";
}

std::string FolderProblemText(const std::string& path) {
  const std::string folder = FolderOf(path);
  // Without its last '/', so that a file at the name is seen as such.
  std::string bare = folder;
  while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
  struct stat st {};
  if (stat(bare.c_str(), &st) != 0) {
    const int error = errno;
    if (error == ENOENT) return "The folder \"" + folder + "\" does not exist.";
    if (error == ENOTDIR) return "A part of \"" + folder + "\" is not a folder.";
    return "The folder \"" + folder + "\" cannot be reached: " + std::strerror(error) + ".";
  }
  if (!S_ISDIR(st.st_mode)) return "\"" + folder + "\" is " + KindOf(st.st_mode) + ", not a folder.";
  return {};
}

std::string WriteProblemText(const std::string& path, int error) {
  if (std::string folder = FolderProblemText(path); !folder.empty()) return folder;
  struct statvfs fs {};
  // Checks in order: the folder exists, its disk is writable, we may write in it, then the save's
  // own errno.
  if (statvfs(FolderOf(path).c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY)) return FileProblemText(path, EROFS);
  if (access(FolderOf(path).c_str(), W_OK | X_OK) != 0) return FileProblemText(path, EACCES);
  // EINTR and EAGAIN say nothing useful and fall through to the general message.
  if (error != 0 && error != EINTR && error != EAGAIN) return FileProblemText(path, error);
  return "\"" + path + "\" could not be written.";
}

std::string OutputNameProblem(const std::string& output) {
  const size_t slash = output.rfind('/');
  // Length of the last component only, e.g. "/a/bc.avi" gives 6.
  const size_t length = output.size() - (slash == std::string::npos ? 0 : slash + 1);
  const size_t max = NameMax(output);
  if (length > max)
    return "The output name is too long: " + std::to_string(length) + " bytes, and the folder \"" + FolderOf(output) +
           "\" takes names of at most " + std::to_string(max) + " bytes.";
  // PATH_MAX counts the terminating null, hence the + 1.
  if (output.size() + 1 > PATH_MAX)
    return "The output's path is too long: " + std::to_string(output.size()) + " bytes, at most " +
           std::to_string(PATH_MAX - 1) + " can be opened.";
  return {};
}

std::string LockName(const std::string& output) {
  const std::string name = BaseName(output);
  const size_t max = NameMax(output);
  // The 6 added bytes are "." and ".lock". Otherwise the name is cut so "." + prefix + "." + hash
  // + ".lock" fits: with max 255 and a 250-byte name, the prefix is 232 bytes and the result
  // exactly 255.
  if (name.size() + 6 <= max) return DirPart(output) + "." + name + ".lock";
  // "." + prefix + "." + 16 hex + ".lock"
  return DirPart(output) + "." + Prefix(name, max > 23 ? max - 23 : 0) + "." + NameHash(name) + ".lock";
}

// --- The output lock -------------------------------------------------------------------

std::unique_ptr<TOutputLock> TOutputLock::Take(const std::string& output, bool& busy) {
  std::string problem;
  return Take(output, busy, problem);
}

std::unique_ptr<TOutputLock> TOutputLock::Take(const std::string& output, bool& busy, std::string& problem) {
  busy = false;
  problem.clear();
  const std::string path = LockName(output);
  auto refuse = [&](const std::string& why) {
    problem = "The lock file " + why +
              " Choose another output file, or remove it if no recording is being made into \"" + output + "\".";
    return nullptr;
  };
  // A lock file removed by its holder between our open and our lock is
  // not the one at the name any more: take the name's file again.  The
  // file is held open for reading only (flock needs no more), so the
  // output's disk has no file open for writing while the recording runs.
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Opens an existing lock first; on ENOENT it is created exclusively, and EEXIST means another
    // process made it meanwhile, so the loop retries.
    int fd = open(path.c_str(), O_RDONLY | kFlags);
    if (fd < 0 && errno == ENOENT) {
      fd = open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | kFlags, 0644);
      if (fd < 0 && errno == EEXIST) continue;
    }
    if (fd < 0) {
      const int error = errno;
      struct stat st {};
      // The cause is worked out after the failure: a link, another owner, then the errno text.
      if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return refuse("\"" + path + "\" is a symbolic link: it is not followed.");
      if (lstat(path.c_str(), &st) == 0 && st.st_uid != geteuid())
        return refuse("\"" + path + "\" belongs to another user.");
      problem = "The lock file for \"" + output + "\" cannot be made: " + FileProblemText(path, error);
      return nullptr;
    }
    struct stat held {};
    if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      close(fd);
      return refuse("\"" + path + "\" is " + (S_ISDIR(held.st_mode) ? "a folder." : "not a regular file."));
    }
    if (held.st_uid != geteuid()) {
      close(fd);
      return refuse("\"" + path + "\" belongs to another user.");
    }
    int locked = flock(fd, LOCK_EX | LOCK_NB);
    // EBADF from flock on a read-only descriptor triggers a retry on a read-write open of the same
    // file.
    if (locked != 0 && errno == EBADF) {
      // A network file system that locks only files open for writing.
      const int writable = open(path.c_str(), O_RDWR | kFlags);
      struct stat again {};
      if (writable >= 0 && fstat(writable, &again) == 0 && SameFile(held, again)) {
        close(fd);
        fd = writable;
        locked = flock(fd, LOCK_EX | LOCK_NB);
      } else if (writable >= 0) {
        close(writable);
        // close may change errno; it is reset so busy comes out false below.
        errno = EBADF;
      }
    }
    if (locked != 0) {
      // Only EWOULDBLOCK means another holder; other flock errors return null with no problem.
      busy = errno == EWOULDBLOCK;
      close(fd);
      return nullptr;
    }
    struct stat named {};
    // The lock counts only if the name still refers to the locked file; otherwise the holder
    // removed it and the loop retries.
    if (lstat(path.c_str(), &named) == 0 && SameFile(held, named))
      return std::unique_ptr<TOutputLock>(new TOutputLock(path, fd));
    close(fd);
  }
  problem = "The lock file \"" + path + "\" keeps changing: another program is at work in that folder.";
  return nullptr;
}

TOutputLock::~TOutputLock() {
  // Removed only while the name still holds our file.
  struct stat held {
  }, named{};
  if (fstat(fd_, &held) == 0 && lstat(path_.c_str(), &named) == 0 && SameFile(held, named)) unlink(path_.c_str());
  close(fd_);
}

// --- Replacing a file ---------------------------------------------------------------------

std::string ReplacementName(const std::string& path) {
  const size_t max = NameMax(path);
  // "." + name + "." + 12 random + ".part"
  constexpr size_t kAdded = 1 + 1 + 12 + 5;
  // 19 added bytes: with max 255, the base name is cut to at most 236 bytes.
  return DirPart(path) + "." + Prefix(BaseName(path), max > kAdded ? max - kAdded : 0) + "." + RandomName(12) + ".part";
}

namespace {

// The new files being written, for DiscardUnfinishedReplacements.
platform::Guarded<std::set<std::string>>& Unfinished() {
  // One set for the whole process, guarded for use from several threads.
  static platform::Guarded<std::set<std::string>> names;
  return names;
}

}  // namespace

void DiscardUnfinishedReplacements() {
  auto names = Unfinished().Lock();
  // Afterwards a live TReplacement's StillOurs is false: its destructor does not unlink again and
  // Commit refuses.
  for (const std::string& name : *names) unlink(name.c_str());
  names->clear();
}

TReplacement::TReplacement(const std::string& path, std::string& problem) : path_(path) {
  // A name already taken (by chance, or by someone who guessed it) is never
  // opened: another name is tried.
  for (int attempt = 0; attempt < 8 && fd_ < 0; ++attempt) {
    partial_ = ReplacementName(path);
    fd_ = CreateNewFile(partial_, 0666);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    // After 8 collisions errno is still EEXIST from the last attempt.
    problem = FileProblemText(partial_, errno);
    return;
  }
  // Registered only once the file exists, and removed again in the destructor.
  Unfinished().Lock()->insert(partial_);
}

TReplacement::~TReplacement() {
  if (fd_ < 0) return;
  Unfinished().Lock()->erase(partial_);
  // An uncommitted file is unlinked only if its name still holds our file.
  if (!committed_ && StillOurs()) unlink(partial_.c_str());
  close(fd_);
}

bool TReplacement::StillOurs() const {
  struct stat held {
  }, named{};
  // The name must be a regular file with the same device and inode as our descriptor.
  return fstat(fd_, &held) == 0 && lstat(partial_.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
         SameFile(held, named);
}

bool TReplacement::Commit(bool& renameFailed, std::string& problem) {
  renameFailed = false;
  if (fd_ < 0) return false;
  // Written, then to the disk, then renamed, then the folder to the disk.
  if (fsync(fd_) != 0) {
    problem = FileProblemText(partial_, errno);
    return false;
  }
  if (!StillOurs()) {
    problem = "\"" + partial_ + "\" was replaced by another program while it was written.";
    return false;
  }
  // rename replaces an existing output atomically; readers see the old file or the new one.
  if (rename(partial_.c_str(), path_.c_str()) != 0) {
    renameFailed = true;
    problem = FileProblemText(path_, errno);
    return false;
  }
  committed_ = true;
  SyncFolderOf(path_);
  return true;
}

// Syncs the file's data, renames it over path, then syncs the folder; a link at file is not
// opened, so false is returned.
bool MoveIntoPlace(const std::string& file, const std::string& path) {
  int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  const bool synced = fd >= 0 && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  if (!synced || rename(file.c_str(), path.c_str()) != 0) return false;
  SyncFolderOf(path);
  return true;
}

}  // namespace tessaview::engine
