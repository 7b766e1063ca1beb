#include "engine/RunFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "engine/ScrCamTypes.h"
#include "engine/avi/scVfw.h"

namespace tessaview::engine {

std::string FolderOf(const std::string& fileName) {
  const size_t slash = fileName.rfind('/');
  return slash == std::string::npos ? std::string("./") : fileName.substr(0, slash + 1);
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// A folder whose lock file is missing may be one that is being made: it is
// taken for abandoned only when older than this.
constexpr time_t kUnlockedGraceSeconds = 60;

// `dir` (no "/" at the end), made or accepted only when it is ours and
// private; "" otherwise.
std::string PrivateFolderAt(const std::string& dir) {
  if (dir.empty() || dir[0] != '/') return {};
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  // Open without following a planted link and check what we got.
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid();
  if (ok && (st.st_mode & 077) != 0) ok = fchmod(fd, 0700) == 0;
  close(fd);
  return ok ? dir + "/" : std::string();
}

// Makes `dir` and its missing parents (mode 0700 for the ones made).
void MakeFolders(const std::string& dir) {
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
  return lstat(path.c_str(), &st) == 0;
}

std::string ReadNote(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

void WriteNote(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  const std::string line = text + "\n";
  [[maybe_unused]] ssize_t n = write(fd, line.data(), line.size());
  close(fd);
}

// True when the run folder's program is gone: its lock can be taken, or it
// has none and is not new.
bool Abandoned(const std::string& folder) {
  const std::string lock = folder + ".lock";
  int fd = open(lock.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    struct stat st {};
    return errno == ENOENT && stat(folder.c_str(), &st) == 0 && time(nullptr) - st.st_mtime > kUnlockedGraceSeconds;
  }
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

bool HasRecording(const std::string& video) {
  vfw::PAVIFILE file;
  if (vfw::AVIFileOpenW(file, video, vfw::OF_READ | vfw::OF_RECOVER) != vfw::AVIERR_OK) return false;
  vfw::PAVISTREAM stream;
  const bool frames = vfw::AVIFileGetStream(file, stream, vfw::streamtypeVIDEO, 0) == vfw::AVIERR_OK &&
                      vfw::AVIStreamLength(stream) > 0;
  vfw::AVIStreamRelease(stream);
  vfw::AVIFileRelease(file);
  return frames;
}

std::string Quoted(const std::string& text) {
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

std::string PrivateTempFolder() {
  std::string cache;
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  if (xdg && xdg[0] == '/') {
    cache = Trimmed(xdg);
  } else if (home && home[0] == '/') {
    cache = Trimmed(home) + "/.cache";
  }
  if (!cache.empty()) {
    MakeFolders(cache);
    std::string dir = PrivateFolderAt(cache + "/tessaview");
    if (!dir.empty()) return dir;
  }
  const std::string user = "/tessaview-" + std::to_string(getuid());
  const char* tmp = std::getenv("TMPDIR");
  for (const char* base : {tmp, "/var/tmp", "/tmp"}) {
    if (!base || base[0] != '/') continue;
    std::string dir = PrivateFolderAt(Trimmed(base) + user);
    if (!dir.empty()) return dir;
  }
  return {};
}

// --- Run folders ------------------------------------------------------------------

std::unique_ptr<TRunFolder> TRunFolder::Make(const std::string& base) {
  if (base.empty()) return nullptr;
  std::string name = Trimmed(base) + "/run-XXXXXX";
  if (!mkdtemp(name.data())) return nullptr;
  const std::string path = name + "/";
  int fd = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (fd >= 0) close(fd);
    unlink((path + ".lock").c_str());
    rmdir(name.c_str());
    return nullptr;
  }
  return std::unique_ptr<TRunFolder>(new TRunFolder(path, fd));
}

TRunFolder::~TRunFolder() {
  unlink((path_ + ".lock").c_str());
  close(lockFd_);
  rmdir(path_.c_str());
}

// --- Leftovers ----------------------------------------------------------------------

void RemoveLeftover(const std::string& folder) {
  for (const char* name : {kTempVideoName, kTempAudioName, kOutputNoteName, ".lock"}) unlink((folder + name).c_str());
  rmdir(folder.c_str());
}

std::vector<TLeftover> FindLeftovers(const std::string& base) {
  std::vector<TLeftover> found;
  if (base.empty()) return found;
  const std::string root = Trimmed(base) + "/";
  std::vector<std::string> names;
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
    if (lstat((root + name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (name[0] == 'r' && !Abandoned(folder)) continue;
    const std::string video = folder + kTempVideoName;
    if (HasRecording(video)) {
      found.push_back({folder, video, ReadNote(folder + kOutputNoteName)});
    } else {
      RemoveLeftover(folder);
    }
  }
  return found;
}

std::string KeepRecording(const std::string& folder, const std::string& output) {
  const std::string from = Trimmed(folder);
  const size_t slash = from.rfind('/');
  if (slash == std::string::npos) return folder;
  std::string kept = from.substr(0, slash) + "/kept-XXXXXX";
  if (!mkdtemp(kept.data())) return folder;
  kept += "/";
  if (rename((folder + kTempVideoName).c_str(), (kept + kTempVideoName).c_str()) != 0) {
    rmdir(kept.c_str());
    return folder;
  }
  if (Exists(folder + kTempAudioName)) rename((folder + kTempAudioName).c_str(), (kept + kTempAudioName).c_str());
  WriteNote(kept + kOutputNoteName, output);
  return kept;
}

std::string LeftoverOutput(const std::string& video) {
  const size_t slash = video.rfind('/');
  if (video.substr(slash + 1) != kTempVideoName) return {};
  return ReadNote(video.substr(0, slash + 1) + kOutputNoteName);
}

bool RecoverRecording(const std::string& video, const std::string& output, std::string& report) {
  const size_t slash = video.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string("./") : video.substr(0, slash + 1);
  const bool ours = video.substr(slash + 1) == kTempVideoName;
  vfw::AVIFileInit();
  vfw::PAVIFILE file;
  vfw::PAVISTREAM streams[2];
  int32_t count = 0;
  auto release = [&] {
    for (auto& st : streams) vfw::AVIStreamRelease(st);
    vfw::AVIFileExit();
  };
  vfw::HRESULT hr = vfw::AVIFileOpenW(file, video, vfw::OF_READ | vfw::OF_RECOVER);
  if (hr == vfw::AVIERR_OK) hr = vfw::AVIFileGetStream(file, streams[0], vfw::streamtypeVIDEO, 0);
  vfw::AVIFileRelease(file);
  if (hr != vfw::AVIERR_OK) {
    report = video + " holds no recording that can be recovered (" +
             (hr == vfw::AVIERR_NODATA ? std::string("no frame was written") : OpenStreamErrorText(hr)) + ")";
    release();
    return false;
  }
  const int32_t frames = vfw::AVIStreamLength(streams[count++]);
  double soundSeconds = 0;
  if (ours && vfw::AVIFileOpenW(file, folder + kTempAudioName, vfw::OF_READ | vfw::OF_RECOVER) == vfw::AVIERR_OK) {
    if (vfw::AVIFileGetStream(file, streams[count], vfw::streamtypeAUDIO, 0) == vfw::AVIERR_OK) {
      vfw::AVISTREAMINFO info;
      vfw::AVIStreamInfo(streams[count], info);
      if (info.dwRate) soundSeconds = static_cast<double>(info.dwLength) * info.dwScale / info.dwRate;
      ++count;
    }
    vfw::AVIFileRelease(file);
  }
  bool busy = false;
  auto lock = TOutputLock::Take(output, busy);
  if (busy) {
    report = "another recording is being made into " + output + ": choose another output file";
    release();
    return false;
  }
  bool renameFailed = false;
  const bool saved = ReplaceFile(
      output,
      [&](const std::string& partial) {
        hr = vfw::AVISaveVW(partial, nullptr, nullptr, count, streams, nullptr);
        return hr == vfw::AVIERR_OK;
      },
      renameFailed);
  release();
  if (!saved) {
    report = (renameFailed ? std::string("Can not delete existing video file.")
                           : SaveErrorText(hr == vfw::AVIERR_OK ? vfw::AVIERR_FILEWRITE : hr)) +
             " " + output + " was not written; the recording stays in " + video;
    return false;
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", soundSeconds);
  report = "recovered " + output + " (" + std::to_string(frames) + " frames" +
           (count > 1 ? std::string(", ") + seconds + " s of sound" : std::string()) + ")";
  // Our own leftover folder has served its purpose.
  const std::string trimmed = Trimmed(folder);
  const std::string name = trimmed.substr(trimmed.rfind('/') + 1);
  if (ours && (name.rfind("kept-", 0) == 0 || (name.rfind("run-", 0) == 0 && Abandoned(folder))))
    RemoveLeftover(folder);
  return true;
}

std::string RecoverCommand(const std::string& video, const std::string& output) {
  return "tessaview-cli --recover " + Quoted(video) + " " + (output.empty() ? "OUT.avi" : Quoted(output));
}

// --- The output lock -------------------------------------------------------------------

std::unique_ptr<TOutputLock> TOutputLock::Take(const std::string& output, bool& busy) {
  busy = false;
  const size_t slash = output.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : output.substr(0, slash + 1);
  const std::string path = dir + "." + output.substr(slash == std::string::npos ? 0 : slash + 1) + ".lock";
  // A lock file removed by its holder between our open and our lock is
  // not the one at the name any more: take the name's file again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EACCES) fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      busy = errno == EWOULDBLOCK;
      close(fd);
      return nullptr;
    }
    struct stat held {
    }, named{};
    if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev)
      return std::unique_ptr<TOutputLock>(new TOutputLock(path, fd));
    close(fd);
  }
  return nullptr;
}

TOutputLock::~TOutputLock() {
  unlink(path_.c_str());
  close(fd_);
}

// --- Replacing a file ---------------------------------------------------------------------

std::string ReplacementName(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  return dir + "." + path.substr(slash == std::string::npos ? 0 : slash + 1) + "." + std::to_string(getpid()) + ".part";
}

namespace {

enum class TMove { Done, NotSynced, NotRenamed };

TMove SyncAndRename(const std::string& file, const std::string& path) {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  const bool synced = fd >= 0 && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  if (!synced) return TMove::NotSynced;
  if (rename(file.c_str(), path.c_str()) != 0) return TMove::NotRenamed;
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return TMove::Done;
}

}  // namespace

bool CommitReplacement(const std::string& partial, const std::string& path, bool& renameFailed) {
  const TMove moved = SyncAndRename(partial, path);
  renameFailed = moved == TMove::NotRenamed;
  if (moved != TMove::Done) DiscardReplacement(partial);
  return moved == TMove::Done;
}

bool MoveIntoPlace(const std::string& file, const std::string& path) {
  return SyncAndRename(file, path) == TMove::Done;
}

void DiscardReplacement(const std::string& partial) { unlink(partial.c_str()); }

}  // namespace tessaview::engine
