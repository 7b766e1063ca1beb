/*
 * Opens a screen cast through the portal and PipeWire and serves it as the platform's screen and
 * desktop, either for a whole run (WaylandScreen and WaylandDesktop over one WaylandSession) or
 * per recording through WaylandOnDemand. WaylandSession::Open builds the portal request, reuses
 * and stores the restore token, lays the streams out on one desktop and hands the PipeWire
 * descriptor to the capture. WaylandOnDemand owns at most one session and one asynchronous
 * attempt. The attempt's thread only runs the opener and posts the result; installing, joining and
 * closing all happen on the UI thread.
 */
#include "platform/wayland/WaylandScreen.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace tessaview::platform::wayland {

// Only absolute values of XDG_CONFIG_HOME or HOME count, and with neither the path is empty, which
// the load and save treat as no file. Example: XDG_CONFIG_HOME unset and HOME of /h give
// /h/.config/tessaview/screencast-restore-token.
std::string RestoreTokenPath() {
  std::string base;
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c == '/')
    base = c;
  else if (const char* h = std::getenv("HOME"); h && *h == '/')
    base = std::string(h) + "/.config";
  else
    return {};
  return base + "/tessaview/screencast-restore-token";
}

std::string LoadRestoreToken(const std::string& path) {
  if (path.empty()) return {};
  std::ifstream in(path);
  std::string token;
  // Only the first line is read; a missing or empty file, or a line over 512 characters, yields no
  // token.
  if (!std::getline(in, token) || token.size() > 512) return {};
  // Any space, control or non-ASCII byte rejects the whole token.
  for (char c : token)
    if (c < 0x21 || c > 0x7e) return {};
  return token;
}

bool SaveRestoreToken(const std::string& path, const std::string& token) {
  if (path.empty()) return false;
  // The folders up to the file, each made private when made here.
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string folder = path.substr(0, at);
    // The search starts at index 1 to skip the root; for /a/b/f the folders /a and /a/b are made
    // in that order, and one that already exists keeps its own mode.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // Written beside the target and renamed over it, so a reader never sees a half-written token and
  // a failed write leaves the old one in place.
  const std::string temp = path + ".new";
  {
    // The 077 mask makes the new file owner-only; the mask is process-wide, so it is put back
    // straight after the open.
    const mode_t old = umask(077);
    FILE* f = std::fopen(temp.c_str(), "w");
    umask(old);
    if (!f) return false;
    const bool ok = std::fprintf(f, "%s\n", token.c_str()) > 0;
    if (std::fclose(f) != 0 || !ok) {
      unlink(temp.c_str());
      return false;
    }
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

std::unique_ptr<WaylandSession> WaylandSession::Open(const Options& options, std::string& error) {
  ScreenCastRequest request;
  request.sources = options.window ? ScreenCastRequest::Window : ScreenCastRequest::Monitor;
  request.multiple = options.allMonitors;
  request.cursor = options.cursor;
  request.dialogSeconds = options.dialogSeconds;
  request.cancelFd = options.cancelFd;
  const std::string tokenFile = options.tokenFile.empty() ? RestoreTokenPath() : options.tokenFile;
  // A window is picked anew each time.
  if (!options.window) request.restoreToken = LoadRestoreToken(tokenFile);

  std::unique_ptr<WaylandSession> s(new WaylandSession());
  s->portal_ = ScreenCastPortal::Open(request, error);
  if (!s->portal_) return nullptr;
  // The token is saved before the cancel check below, and a failed save is ignored: the cast goes
  // on without it.
  if (!options.window && !s->portal_->RestoreToken().empty()) SaveRestoreToken(tokenFile, s->portal_->RestoreToken());
  if (options.cancelFd >= 0) {
    pollfd given{options.cancelFd, POLLIN, 0};
    // A zero timeout only tests whether the caller gave up while the portal answered; returning
    // null drops the session and its portal object.
    if (poll(&given, 1, 0) > 0) {
      error = "Given up before the screen cast's streams were connected.";
      return nullptr;
    }
  }

  // Streams the portal did not place sit side by side, left to right.
  std::vector<PipeWireCapture::Source> sources;
  // The cursor starts at the right edge of the portal-placed streams, and each unplaced stream is
  // put there at top 0 and moves it on by its width (a negative width counts as 0). Example:
  // placed streams ending at 3200 and an unplaced one 800 wide: it lands at left 3200, and the
  // edge moves to 4000.
  int32_t right = 0;
  for (const auto& p : s->portal_->Streams())
    if (p.positioned) right = std::max(right, p.rect.left + p.rect.width);
  for (const auto& p : s->portal_->Streams()) {
    PipeWireCapture::Source src{p.node, p.rect};
    if (!p.positioned) {
      src.place.left = right;
      src.place.top = 0;
      right += std::max(p.rect.width, 0);
    }
    sources.push_back(src);
  }
  // The descriptor passes to the capture; a null capture returns null, which drops the portal as
  // well.
  s->capture_ = PipeWireCapture::Open(s->portal_->TakePipeWireFd(), sources, options.firstPictureSeconds, error);
  if (!s->capture_) return nullptr;
  return s;
}

bool WaylandScreen::Grab(int32_t left, int32_t top, int32_t width, int32_t height, Image& out) {
  std::string why;
  if (session_.Capture().Grab(Rect{left, top, width, height}, out, why)) return true;
  // exchange lets only the first failed grab print its reason; later failures just return false.
  if (!saidEnded_.exchange(true)) std::fprintf(stderr, "tessaview: %s\n", why.c_str());
  return false;
}

bool WaylandScreen::GetCursor(CursorImage& out) {
  // When the compositor draws the pointer into the picture itself, the capture is not asked for a
  // cursor.
  return session_.CursorAsMetadata() && session_.Capture().Cursor(out);
}

std::vector<Rect> WaylandDesktop::Monitors() { return session_.Capture().Places(); }

Rect WaylandDesktop::VirtualDesktop() { return Enclosing(Monitors()); }

// Seeding with the first rectangle rather than (0, 0) keeps the result tight when no monitor
// touches the origin. Example: {0, 0, 1920, 1080} and {-1280, 0, 1280, 1024} give {-1280, 0, 3200,
// 1080}.
Rect Enclosing(const std::vector<Rect>& all) {
  if (all.empty()) return {};
  int32_t l = all[0].left, t = all[0].top, r = l + all[0].width, b = t + all[0].height;
  for (const Rect& m : all) {
    l = std::min(l, m.left);
    t = std::min(t, m.top);
    r = std::max(r, m.left + m.width);
    b = std::max(b, m.top + m.height);
  }
  return Rect{l, t, r - l, b - t};
}

bool WaylandDesktop::CursorPos(int32_t& x, int32_t& y) { return session_.Capture().CursorPos(x, y); }

WaylandOnDemand::WaylandOnDemand(std::function<std::vector<Rect>()> fallbackMonitors, Opener open)
    : fallback_(std::move(fallbackMonitors)), open_(std::move(open)) {
  if (!open_) open_ = [](const WaylandSession::Options& o, std::string& e) { return WaylandSession::Open(o, e); };
}

// The alive flag goes first, so a Finish the thread posted, which captures this, returns
// untouched; then the attempt is cancelled, its thread joined and any cast closed.
WaylandOnDemand::~WaylandOnDemand() {
  alive_.reset();  // a posted end of an opening finds nothing to do
  CancelOpen();
  EndAttempt();
  Close();
}

WaylandOnDemand::Attempt::~Attempt() {
  // The eventfd lives as long as the attempt, so the opener can poll it until the thread ends.
  if (cancel >= 0) close(cancel);
}

// Synchronous: any async opening is given up and its thread joined first, which waits until that
// opener returns.
bool WaylandOnDemand::Open(const WaylandSession::Options& options, std::string& error) {
  CancelOpen();
  EndAttempt();
  Close();
  std::unique_ptr<WaylandSession> s = open_(options, error);
  if (!s) return false;
  Install(std::move(s));
  return true;
}

void WaylandOnDemand::Install(std::unique_ptr<WaylandSession> s) {
  session_ = std::move(s);
  // The views hold references to the session, so they are built after it and torn down before it
  // in Close.
  screenOf_ = std::make_unique<WaylandScreen>(*session_);
  desktopOf_ = std::make_unique<WaylandDesktop>(*session_);
  *lastMonitors_.Lock() = desktopOf_->Monitors();
}

bool WaylandOnDemand::OpenAsync(const WaylandSession::Options& options, UiThread& ui,
                                std::function<void(bool, const std::string&)> done) {
  // Only a live attempt refuses; a cancelled one is joined by EndAttempt here, which waits for its
  // opener to return.
  if (Opening()) return false;
  EndAttempt();
  Close();
  auto a = std::make_shared<Attempt>();
  a->cancel = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Without the eventfd no thread starts, yet the call returns true and done still runs on the UI
  // thread with the reason.
  if (a->cancel < 0) {
    const std::string why = std::string("Cannot wait for the screen cast: ") + std::strerror(errno) + ".";
    ui.Post([done, why] { done(false, why); });
    return true;
  }
  WaylandSession::Options o = options;
  // The opener sees this eventfd through the request and gives up once CancelOpen writes to it.
  o.cancelFd = a->cancel;
  attempt_ = a;
  std::weak_ptr<bool> alive = alive_;
  // The thread holds the attempt until it ends; the owner holds it until it
  // has joined the thread, so the last reference never goes on the thread.
  a->thread = std::thread([this, a, o, open = open_, &ui, alive, done = std::move(done)] {
    // The thread writes only the attempt's session and error; the UI thread reads them after the
    // post arrives.
    a->session = open(o, a->error);
    ui.Post([this, a, alive, done] {
      // alive locks only while the owner exists; otherwise this would dangle.
      if (alive.lock()) Finish(a, done);
    });
  });
  return true;
}

void WaylandOnDemand::Finish(const std::shared_ptr<Attempt>& a,
                             const std::function<void(bool, const std::string&)>& done) {
  if (a != attempt_) return;  // given up and already waited for
  // The thread has already posted, so the join waits only for its last steps.
  if (a->thread.joinable()) a->thread.join();
  attempt_.reset();
  // A cast that opened after the cancel is closed here, and done never runs.
  if (a->cancelled) {
    a->session.reset();
    return;
  }
  if (!a->session) {
    done(false, a->error);
    return;
  }
  Install(std::move(a->session));
  done(true, std::string());
}

void WaylandOnDemand::CancelOpen() {
  // The attempt stays in attempt_ after a cancel, so its thread is still joined later by
  // EndAttempt or Finish.
  if (!attempt_ || attempt_->cancelled) return;
  attempt_->cancelled = true;
  // Writing 1 makes the eventfd readable, which the opener watches for; a failed write is ignored.
  const uint64_t one = 1;
  (void)!write(attempt_->cancel, &one, sizeof one);
}

void WaylandOnDemand::EndAttempt() {
  if (!attempt_) return;
  if (attempt_->thread.joinable()) attempt_->thread.join();
  attempt_.reset();
}

void WaylandOnDemand::Close() {
  // Views first, since each holds a reference to the session.
  desktopOf_.reset();
  screenOf_.reset();
  session_.reset();
}

bool WaylandOnDemand::OnDemandScreen::Grab(int32_t left, int32_t top, int32_t width, int32_t height, Image& out) {
  if (owner_.screenOf_) return owner_.screenOf_->Grab(left, top, width, height, out);
  // No recording runs: a picture for the compressors' test, black.
  out.Resize(width, height);
  // Zero in every 32-bit pixel at the size asked for, so grabs succeed between casts.
  std::fill_n(out.Pixels(), static_cast<size_t>(out.Width()) * static_cast<size_t>(out.Height()), 0u);
  return true;
}

bool WaylandOnDemand::OnDemandScreen::GetCursor(CursorImage& out) {
  return owner_.screenOf_ && owner_.screenOf_->GetCursor(out);
}

std::vector<Rect> WaylandOnDemand::OnDemandDesktop::Monitors() {
  if (owner_.desktopOf_) {
    std::vector<Rect> now = owner_.desktopOf_->Monitors();
    // Only a non-empty list replaces the remembered one, so a momentary empty layout does not lose
    // the last known monitors; it is still returned.
    if (!now.empty()) *owner_.lastMonitors_.Lock() = now;
    return now;
  }
  // Between casts: the last cast's monitors, else the fallback's before the first cast, else none.
  if (std::vector<Rect> last = *owner_.lastMonitors_.Lock(); !last.empty()) return last;
  return owner_.fallback_ ? owner_.fallback_() : std::vector<Rect>{};
}

Rect WaylandOnDemand::OnDemandDesktop::VirtualDesktop() { return Enclosing(Monitors()); }

bool WaylandOnDemand::OnDemandDesktop::CursorPos(int32_t& x, int32_t& y) {
  return owner_.desktopOf_ && owner_.desktopOf_->CursorPos(x, y);
}

}  // namespace tessaview::platform::wayland
