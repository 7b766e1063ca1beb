#pragma once
// A patch of the screen that turns white at the moment a click plays into the
// test sound server's sink "tv_null" (whose monitor is the recorded source):
// a recording that keeps picture and sound together shows the flash and
// holds the click at the same time.
#include <pulse/simple.h>
#include <time.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaview::tests {

// A top-level patch (override-redirect, so no window manager moves it) that
// turns white on FlashWithClick() and black again on Dark(), and a sound
// stream that plays silence and, on demand, a click.
class FlashAndClick {
 public:
  static constexpr int kPatch = 64;
  static constexpr int kRate = 44100;  // the click's stream: mono, 16 bits

  explicit FlashAndClick(int x = 0, int y = 0) {
    c_ = xcb_connect(nullptr, nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    white_ = screen->white_pixel;
    black_ = screen->black_pixel;
    window_ = xcb_generate_id(c_);
    uint32_t values[] = {black_, 1};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, static_cast<int16_t>(x), static_cast<int16_t>(y),
                      kPatch, kPatch, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c_, window_);
    Sync();
    pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
    pa_buffer_attr attr{static_cast<uint32_t>(-1), kRate * 2 / 100, static_cast<uint32_t>(-1),
                        static_cast<uint32_t>(-1), static_cast<uint32_t>(-1)};  // 10 ms queued
    int error = 0;
    sound_ = pa_simple_new(nullptr, "Tessaview sync test", PA_STREAM_PLAYBACK, "tv_null", "click", &spec, nullptr,
                           &attr, &error);
    feeder_ = std::thread([this] { Feed(); });
  }
  ~FlashAndClick() {
    stop_ = true;
    feeder_.join();
    if (sound_) pa_simple_free(sound_);
    xcb_disconnect(c_);
  }
  FlashAndClick(const FlashAndClick&) = delete;
  FlashAndClick& operator=(const FlashAndClick&) = delete;
  bool Ready() const { return sound_ != nullptr && !xcb_connection_has_error(c_); }

  // Plays a click and shows the flash when the click reaches the speaker.
  // Returns how much later than the click the flash was shown (ms, the
  // clock after the server confirmed the paint): under load this helper's
  // own threads wake late, and that lateness is not the recorder's.
  double FlashWithClick() {
    double playsAt = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      clickPlaysAt_ = 0;
      click_ = true;
      cv_.wait(lock, [&] { return clickPlaysAt_ != 0 || stop_; });
      playsAt = clickPlaysAt_;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>((playsAt - NowMs()) * 1000)));
    Paint(white_);
    return NowMs() - playsAt;
  }
  void Dark() { Paint(black_); }

 private:
  void Paint(uint32_t pixel) {
    xcb_change_window_attributes(c_, window_, XCB_CW_BACK_PIXEL, &pixel);
    xcb_clear_area(c_, 0, window_, 0, 0, kPatch, kPatch);
    Sync();
  }
  void Sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
  static double NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
  }
  // Keeps the stream playing silence in 5 ms steps; a click is 20 ms of a
  // loud square wave.  Once its first step is written, the moment it will
  // play is the stream's latency (the time until the last written sample
  // plays) less that step.
  void Feed() {
    std::vector<int16_t> chunk(kRate / 200);
    int clickLeft = 0;
    while (!stop_) {
      const bool first = click_.exchange(false);
      if (first) clickLeft = 4;
      for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = clickLeft > 0 ? ((i / 20) % 2 ? 30000 : -30000) : 0;
      if (clickLeft > 0) --clickLeft;
      int error = 0;
      if (pa_simple_write(sound_, chunk.data(), chunk.size() * 2, &error) < 0) break;
      if (first) {
        const pa_usec_t latency = pa_simple_get_latency(sound_, &error);
        std::lock_guard<std::mutex> lock(mutex_);
        clickPlaysAt_ = NowMs() + static_cast<double>(latency) / 1000.0 - 5.0;
        cv_.notify_all();
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    cv_.notify_all();
  }

  xcb_connection_t* c_;
  xcb_window_t window_;
  uint32_t white_, black_;
  pa_simple* sound_ = nullptr;
  std::thread feeder_;
  std::atomic<bool> stop_{false}, click_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  double clickPlaysAt_ = 0;  // clock ms; guarded by mutex_
};

}  // namespace tessaview::tests
