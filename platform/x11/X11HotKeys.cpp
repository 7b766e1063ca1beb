/*
 * Global hot keys on X11: each registration grabs a key chord on the root window over a connection
 * of its own, and a reader thread turns matching presses into actions run on the UI thread. The
 * object and the reader share State by shared pointer, and posted tasks hold it weakly. Entries
 * sit under a lock used by both threads. Register and Unregister change grabs on the caller's
 * thread; the destructor stops and joins the reader before releasing every grab.
 */
#include "platform/x11/X11HotKeys.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <vector>

#include "platform/Guarded.h"
#include "platform/x11/X11Display.h"

namespace tessaview::platform::x11 {

namespace {

// Each chord is grabbed under all four combinations of the Lock and Mod2 bits, so it fires
// whichever of them is on.
constexpr uint16_t kLockCombos[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
// Only these bits count when a press is matched against a chord.
constexpr uint16_t kChordMask = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

xcb_keysym_t KeySym(Key key) {
  const int k = static_cast<int>(key);
  // F1 to F12, letters and digits map by their offset in Key onto consecutive keysyms, letters
  // onto the lowercase ones; keys not listed give 0.
  if (key >= Key::F1 && key <= Key::F12) return 0xffbe + (k - static_cast<int>(Key::F1));
  if (key >= Key::A && key <= Key::Z) return 'a' + (k - static_cast<int>(Key::A));
  if (key >= Key::Digit0 && key <= Key::Digit9) return '0' + (k - static_cast<int>(Key::Digit0));
  switch (key) {
    case Key::Escape: return 0xff1b;
    case Key::Return: return 0xff0d;
    case Key::Pause: return 0xff13;
    case Key::Backspace: return 0xff08;
    case Key::Tab: return 0xff09;
    case Key::Space: return 0x20;
    case Key::Insert: return 0xff63;
    case Key::Delete: return 0xffff;
    case Key::Home: return 0xff50;
    case Key::End: return 0xff57;
    case Key::PageUp: return 0xff55;
    case Key::PageDown: return 0xff56;
    case Key::Print: return 0xff61;
    case Key::ScrollLock: return 0xff14;
    default: return 0;
  }
}

// Alt becomes Mod1 and Super Mod4; other bits of m are dropped.
uint16_t XModifiers(uint32_t m) {
  uint16_t x = 0;
  if (m & ModShift) x |= XCB_MOD_MASK_SHIFT;
  if (m & ModControl) x |= XCB_MOD_MASK_CONTROL;
  if (m & ModAlt) x |= XCB_MOD_MASK_1;
  if (m & ModSuper) x |= XCB_MOD_MASK_4;
  return x;
}

}  // namespace

struct X11HotKeys::State {
  struct Entry {
    std::vector<xcb_keycode_t> codes;
    uint16_t modifiers = 0;
    std::function<void()> action;
  };
  std::unique_ptr<X11Display> display;
  UiThread* ui = nullptr;
  int wake = -1;  // eventfd: wakes the reader (work queued by others, shutdown)
  std::atomic<bool> stop{false};
  Guarded<std::map<int, Entry>> entries;
  // Ids start at 1, so 0 is free to mean failure.
  int nextId = 1;

  ~State() {
    if (wake >= 0) close(wake);
  }
  void Wake() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake, &one, sizeof one);
  }
  void Ungrab(const Entry& e) {
    xcb_connection_t* c = display->Connection();
    for (xcb_keycode_t code : e.codes)
      for (uint16_t lock : kLockCombos) xcb_ungrab_key(c, code, display->Root(), e.modifiers | lock);
    xcb_flush(c);
  }
};

// The connection is the object's own, and only the reader thread reads its events.
std::unique_ptr<X11HotKeys> X11HotKeys::Create(UiThread& ui, std::string& error, const char* display) {
  auto state = std::make_shared<State>();
  state->display = X11Display::Open(error, display);
  if (!state->display) return nullptr;
  state->ui = &ui;
  state->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->wake < 0) {
    error = "Cannot set up the global hot keys (no event descriptor).";
    return nullptr;
  }
  std::unique_ptr<X11HotKeys> keys(new X11HotKeys());
  keys->state_ = std::move(state);
  // The thread keeps its own reference, so the state outlives the thread's last use of it.
  keys->reader_ = std::thread([s = keys->state_] {
    xcb_connection_t* c = s->display->Connection();
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {s->wake, POLLIN, 0}};
    while (!s->stop.load()) {
      // xcb may already hold events that a poll on the socket would not report, so its queue is
      // drained before every wait.
      while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
        // The top bit marks events sent by another client; it is cleared so those count as presses
        // too.
        if ((ev->response_type & 0x7F) == XCB_KEY_PRESS) {
          auto* k = reinterpret_cast<xcb_key_press_event_t*>(ev);
          uint16_t chord = k->state & kChordMask;
          std::vector<int> hits;
          {
            // Only ids are gathered under the lock; actions run later on the UI thread, outside
            // it.
            auto entries = s->entries.Lock();
            for (auto& [id, e] : *entries)
              if (e.modifiers == chord && std::find(e.codes.begin(), e.codes.end(), k->detail) != e.codes.end())
                hits.push_back(id);
          }
          // The action is looked up again on the UI thread, so a key
          // unregistered (or an object gone) meanwhile does nothing.
          std::weak_ptr<State> weak = s;
          for (int id : hits)
            s->ui->Post([weak, id] {
              std::function<void()> action;
              if (auto st = weak.lock()) {
                auto entries = st->entries.Lock();
                auto it = entries->find(id);
                if (it != entries->end()) action = it->second.action;
              }
              if (action) action();
            });
        }
        free(ev);
      }
      if (xcb_connection_has_error(c)) break;
      // Blocks until the server sends something or the eventfd is written; an interrupted poll
      // just goes round again.
      if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) {
        uint64_t n;
        // Reading resets the eventfd so the next poll blocks again.
        [[maybe_unused]] ssize_t r = read(s->wake, &n, sizeof n);
      }
    }
  });
  return keys;
}

X11HotKeys::~X11HotKeys() {
  if (!state_) return;
  // stop is set before the wake, so the reader leaves on its next round; grabs are released only
  // after the join.
  state_->stop.store(true);
  state_->Wake();
  if (reader_.joinable()) reader_.join();
  auto entries = state_->entries.Lock();
  for (auto& [id, e] : *entries) state_->Ungrab(e);
  entries->clear();
}

int X11HotKeys::Register(uint32_t modifiers, Key key, std::function<void()> action) {
  xcb_connection_t* c = state_->display->Connection();
  State::Entry entry;
  entry.modifiers = XModifiers(modifiers);
  entry.action = std::move(action);
  {
    std::unique_ptr<xcb_key_symbols_t, void (*)(xcb_key_symbols_t*)> syms(xcb_key_symbols_alloc(c),
                                                                          xcb_key_symbols_free);
    if (!syms) return 0;
    XcbPtr<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(syms.get(), KeySym(key)));
    // A keysym may sit on several keycodes; the list ends at XCB_NO_SYMBOL and XcbPtr frees it.
    for (xcb_keycode_t* k = codes.get(); k && *k != XCB_NO_SYMBOL; ++k) entry.codes.push_back(*k);
  }
  // A key with no keycode on this keyboard cannot be grabbed: 0.
  if (entry.codes.empty()) return 0;

  // Checked grabs let every refusal, such as a chord another client holds, be collected before
  // deciding.
  std::vector<xcb_void_cookie_t> cookies;
  for (xcb_keycode_t code : entry.codes)
    for (uint16_t lock : kLockCombos)
      cookies.push_back(xcb_grab_key_checked(c, 1, state_->display->Root(), entry.modifiers | lock, code,
                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  bool refused = false;
  for (auto cookie : cookies) {
    XcbPtr<xcb_generic_error_t> e(xcb_request_check(c, cookie));
    if (e) refused = true;
  }
  // Replies read here may have queued key events the reader has not seen.
  state_->Wake();
  if (refused) {
    // Our own grabs of this chord are released; another client's stay its own.
    state_->Ungrab(entry);
    return 0;
  }
  // The entry goes in only after every grab succeeded, so the reader never matches a half-grabbed
  // chord.
  auto entries = state_->entries.Lock();
  int id = state_->nextId++;
  entries->emplace(id, std::move(entry));
  return id;
}

void X11HotKeys::Unregister(int id) {
  auto entries = state_->entries.Lock();
  auto it = entries->find(id);
  // An unknown or already removed id does nothing.
  if (it == entries->end()) return;
  state_->Ungrab(it->second);
  entries->erase(it);
}

}  // namespace tessaview::platform::x11
