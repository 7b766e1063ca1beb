#pragma once
// The frame grabber: one video frame from the screen.  Copy of the capture
// rectangle (inverted on request), the cursor drawn over it, the owner's
// overlay, the colour depth and the effects, then the preview picture and/or
// the packed DIB that the AVI stream takes.  Row sizes, colours and row
// packing are engine/avi/Dib.h's.
//
// No X11 or Qt here: the pixels come from a platform::Screen.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/avi/Dib.h"
#include "engine/avi/scVfw.h"
#include "platform/Image.h"
#include "platform/Screen.h"

namespace tessaview::engine {

namespace grab {
class TFramePool;
struct TFrameJob;
}  // namespace grab

enum TCaptureMode : uint8_t { PreviewOnly = 0, FrameOnly = 1, PreviewAndFrame = 2 };

// Failure texts of the packing step (reported through TGrabSettings::onPackError).
inline constexpr const char* kDibAllocError = "Unable to allocate memory for image";
inline constexpr const char* kDibBitsError = "Error retrieving image bits";

// The packed DIB of one frame in one block: the 40-byte BITMAPINFOHEADER, the
// colour table when bits <= 8, then the rows padded to 4 bytes, bottom-up
// (top-down, with a negative biHeight, for TGrabSettings::topDown).  Lent by
// TFrameGrabber::CaptureScreenFrame until FreeDIB; whoever takes the bytes
// (the AVI writer, a compressor queue) copies or writes them before the frame
// is given back, or keeps LentRows.  A top-down frame may show the screen's
// own rows (RowsLent): then the block holds no pixels.
class TPackedFrame {
 public:
  const vfw::BITMAPINFOHEADER& Header() const { return header_; }
  // Header() with a positive biHeight: the format of the same picture
  // stored bottom-up, which is what compressors are asked about.
  vfw::BITMAPINFOHEADER BottomUpHeader() const {
    vfw::BITMAPINFOHEADER h = header_;
    if (h.biHeight < 0) h.biHeight = -h.biHeight;
    return h;
  }
  // The whole block (header, colour table, pixels unless RowsLent).
  const uint8_t* Data() const { return block_.get(); }
  size_t Size() const { return size_; }
  // Header + colour table: the stream format.
  size_t FormatSize() const { return formatSize_; }
  // The pixel rows (biSizeImage bytes).
  uint8_t* Bits() { return rows_ ? rows_->data : block_.get() + formatSize_; }
  const uint8_t* Bits() const { return rows_ ? rows_->data : block_.get() + formatSize_; }
  // The rows are the screen's own memory, lent until the last copy of
  // LentRows goes (FreeDIB drops the frame's): top-down, 32 bits with the X
  // byte as the screen holds it.
  bool RowsLent() const { return rows_ != nullptr; }
  const std::shared_ptr<platform::ImageView>& LentRows() const { return rows_; }
  size_t BitsSize() const { return size_ - formatSize_; }
  // The picture equals the previous frame's and the frame holds no pixels
  // (Bits() shows nothing of it): only where TGrabSettings::allowUnchanged
  // let it be so.
  bool Unchanged() const { return unchanged_; }
  // The places (from the rectangle's top-left, rows counted from the top)
  // outside which the picture equals that of the previous tracked frame;
  // null when that is not known (every place may differ).  Known only for a
  // tracked frame made in a kept frame that showed the same rectangle at the
  // same depth and row order.
  const platform::RectList* ChangedPlaces() const { return changedKnown_ ? &changed_ : nullptr; }

 private:
  friend class grab::TFramePool;
  vfw::BITMAPINFOHEADER header_;
  // Only grows, and is not cleared: reuse costs no allocation, and the
  // pixel part of a frame that lends the screen's rows is never touched.
  std::unique_ptr<uint8_t[]> block_;
  size_t capacity_ = 0;
  size_t size_ = 0;
  size_t formatSize_ = 0;
  std::shared_ptr<platform::ImageView> rows_;  // the screen's rows, when lent
  bool lent_ = false;
  bool unchanged_ = false;
  bool changedKnown_ = false;
  platform::RectList changed_;
};

// A preview picture (32-bit, top-down) whose canvas lock is only ever tried
// by the grabber, so a picture held by the UI thread costs one preview copy
// instead of blocking the recording.  Whoever reads `image` holds the lock.
class TBitmap {
 public:
  platform::Image image;
  bool TryLock() { return lock_.try_lock(); }
  void Lock() { lock_.lock(); }
  void Unlock() { lock_.unlock(); }

 private:
  std::mutex lock_;
};

// What the grabber reads from the camera, per call.
struct TGrabSettings {
  bool recordCursor = true;
  bool overlayDrawing = false;       // OvelayDrawing
  bool effectToOverlayDraw = false;  // EffectToOvelayDraw
  int bits = 32;                     // 8, 16, 24 or 32
  // OnOverlay: draws into the frame being built (32-bit, origin at the
  // rectangle's top-left), on the grabbing thread.  Must not call back into
  // the grabber.
  std::function<void(platform::ImageView surface, int32_t width, int32_t height)> onOverlay;
  // The effect step on the working image, already at `bits` per pixel (rows
  // top-down, width * bits/8 pixel bytes per row).  Leave it empty when no
  // effect is enabled: the frame then skips the working copy.
  std::function<void(platform::ImageView working)> effectStep;
  // The rotation when UseRotateImage is enabled, on the 32-bit frame after
  // the effects; the frame keeps its width and height.  Empty: none.
  std::function<void(platform::ImageView frame)> rotationStep;
  // The camera's reaction to a packing failure (its cancel action, OnError
  // with the text, StopCancel, RecordState false, OnStop).  Raised on the
  // grabbing thread after the grabber has let go of its own state.
  std::function<void(const std::string& text)> onPackError;
  // 32-bit frames come top-down (negative biHeight), for a stream that
  // takes them so: as the screen's own rows when the screen lends them
  // (TPackedFrame::RowsLent), else packed.  Other depths stay bottom-up.
  bool topDown = false;
  // Change tracking, for the one caller that writes frames in turn (the
  // record loop): each frame asks the screen what changed since the
  // previous tracked frame.  Other callers leave it off and do not disturb
  // that record.  Where the screen names the places that changed, a frame
  // without overlay, effects or turn is made in a frame the grabber keeps,
  // copying only those places (and where the cursor was) from the screen;
  // a kept frame is lent as the screen's rows are.
  bool trackChanges = false;
  // With trackChanges: a frame in which nothing can differ from the
  // previous tracked frame (the screen says nothing changed in the
  // rectangle; the same rectangle, depth, inversion, row order and cursor;
  // no overlay, no effects or turn, which may change with time; no preview)
  // comes back Unchanged, without grabbing or packing.  The caller sets it
  // only while the previous tracked frame is the last one it wrote.
  bool allowUnchanged = false;
};

// Makes frames from a screen.  Thread-safe: calls from the recording thread
// and the UI thread are served one at a time.  Allocates only while frames
// grow; a running recording reuses its buffers and at most two lent frames
// (the test frame and the loop frame), and the screen's memory lent with
// them goes back to the screen when their last holder lets go.
class TFrameGrabber {
 public:
  explicit TFrameGrabber(platform::Screen& screen);
  ~TFrameGrabber();
  TFrameGrabber(const TFrameGrabber&) = delete;
  TFrameGrabber& operator=(const TFrameGrabber&) = delete;

  // The packed frame (lent until FreeDIB) or null; always null in
  // PreviewOnly mode.  `preview` is filled in PreviewOnly and PreviewAndFrame
  // modes when its lock can be had at once (else it keeps its old pixels);
  // FrameOnly leaves it alone.  When the screen cannot be read the frame
  // comes back black and onPackError gets kDibBitsError; when its memory
  // cannot be had, null and kDibAllocError.
  TPackedFrame* CaptureScreenFrame(TCaptureMode mode, TBitmap* preview, int32_t left, int32_t top, int32_t width,
                                   int32_t height, bool invert, const TGrabSettings& s);
  // Gives a frame back and clears the reference; null is fine.
  void FreeDIB(TPackedFrame*& frame);
  // The screen's layout serial (platform::Screen::LayoutSerial), asked
  // between frames, never during one.
  uint64_t LayoutSerial();

 private:
  struct Work;
  // The stages of one frame (engine/ScrCamGrabStages.h), under mutex_.
  TPackedFrame* MakeFrame(const grab::TFrameJob& job, const char*& error);
  platform::Screen& screen_;
  std::mutex mutex_;  // one frame at a time: the screen and the buffers below
  std::unique_ptr<Work> work_;
};

}  // namespace tessaview::engine
