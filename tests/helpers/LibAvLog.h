#pragma once
// Test side of libavcodec's log: what it says at warning level or worse is a
// test failure, and counted.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>

extern "C" {
#include <libavutil/log.h>
}

namespace tessaview::tests {

// Counts (and fails the test on) what libavcodec says at warning level or
// worse while it lives.
class TLogCounter {
 public:
  TLogCounter() {
    count_ = 0;
    av_log_set_callback([](void*, int level, const char* fmt, va_list args) {
      if (level > AV_LOG_WARNING) return;
      ++count_;
      char text[512];
      std::vsnprintf(text, sizeof text, fmt, args);
      ADD_FAILURE() << "libavcodec said: " << text;
    });
  }
  ~TLogCounter() { av_log_set_callback(av_log_default_callback); }
  TLogCounter(const TLogCounter&) = delete;
  TLogCounter& operator=(const TLogCounter&) = delete;
  static int Count() { return count_; }

 private:
  static inline int count_ = 0;
};

}  // namespace tessaview::tests
