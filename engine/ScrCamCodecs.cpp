// TScreenCamera: the compressor catalogue for the current frame format, the
// compressors' about and configuration dialogs; and TRecordSession's choice
// of the compressor at the start of an attempt (with the size fitting) and
// its question after an attempt that failed while compressing.
#include "engine/ScrCamCodecs.h"

#include "engine/ScrCam.h"
#include "engine/ScrCamSession.h"
#include "engine/codecs/scVfwCodec.h"

namespace tessaview::engine {

namespace {

constexpr const char* kDefaultCodecName = "MS Video Codec";
constexpr const char* kAskNoCompressor = "You didn't selected a compressor, use default compressor?";
constexpr const char* kAskCompressorFailed =
    "Error: Not recording AVI file using current compressor.\r\nUse default compressor?";
constexpr const char* kAskCannotFit =
    "Error: This compressor cann`t work if the dimensions is adjusted slightly\r\nUse default compressor?";
// Highest compressor index asked for, as the catalogue's table allows.
constexpr uint32_t kMaxCompressorIndex = 50;

}  // namespace

// Worked example: value 641, b 4, max 1920 gives r 1 and up 644; with max 642 the 644 would pass
// it, so the result is 640. A b of 0 or 1, or a remainder of 0 or less (a negative value), returns
// the value as it is.
int32_t FitToMultiple(int32_t value, int32_t b, int32_t max) {
  if (b <= 1) return value;
  const int32_t r = value % b;
  if (r <= 0) return value;
  const int32_t up = value + (b - r);
  return up > max ? value - r : up;
}

// --- Catalogue (UI thread) ------------------------------------------------------

std::vector<std::string> TScreenCamera::RefreshCodecList() {
  // The test frame is grabbed at the current rectangle and settings; when none comes back, the
  // catalogue is replaced by an empty one.
  TPackedFrame* frame = FFrames.TestFrame(FFrames.GrabSettings(Settings()));
  std::vector<vfw::ICINFO> found;
  if (frame) {
    const vfw::BITMAPINFOHEADER header = frame->BottomUpHeader();
    // Driver indices 0 to 50 are all tried, and an index with no driver is skipped rather than
    // ending the scan.
    for (uint32_t i = 0; i <= kMaxCompressorIndex; ++i) {
      vfw::ICINFO entry;
      if (!vfw::ICInfo(vfw::ICTYPE_VIDEO, i, entry)) continue;
      vfw::HIC hic = vfw::ICOpen(entry.fccType, entry.fccHandler, vfw::ICMODE_QUERY);
      if (!hic) continue;
      // Only compressors that accept this frame's header are kept, with their full info filled in;
      // every handle opened here is closed, whether it was accepted or not.
      if (vfw::ICCompressQuery(hic, &header, nullptr) == vfw::ICERR_OK) {
        vfw::ICGetInfo(hic, entry);
        found.push_back(std::move(entry));
      }
      vfw::ICClose(hic);
    }
    FFrames.Free(frame);
  }
  std::vector<std::string> list;
  for (const auto& e : found) list.push_back(e.szDescription);
  // Info and names are replaced together under one lock, so list[k] is always the description of
  // info[k] and both share one index.
  auto c = Codec().FCompressors.Lock();
  c->info = std::move(found);
  c->list = list;
  return list;
}

std::vector<std::string> TScreenCamera::VideoCodecsList() { return RefreshCodecList(); }

// Returns the index of an entry already holding this handler; otherwise it appends the first
// driver with that handler, without a format query. It returns -1 when no driver matches or the
// matching one does not open.
int32_t TScreenCamera::AddToCatalogue(uint32_t fccHandler) {
  {
    auto c = Codec().FCompressors.Lock();
    for (size_t k = 0; k < c->info.size(); ++k)
      if (c->info[k].fccHandler == fccHandler) return static_cast<int32_t>(k);
  }
  for (uint32_t i = 0; i <= kMaxCompressorIndex; ++i) {
    vfw::ICINFO entry;
    if (!vfw::ICInfo(vfw::ICTYPE_VIDEO, i, entry) || entry.fccHandler != fccHandler) continue;
    vfw::HIC hic = vfw::ICOpen(entry.fccType, entry.fccHandler, vfw::ICMODE_QUERY);
    if (!hic) return -1;
    vfw::ICGetInfo(hic, entry);
    auto c = Codec().FCompressors.Lock();
    c->list.push_back(entry.szDescription);
    c->info.push_back(std::move(entry));
    return static_cast<int32_t>(c->info.size() - 1);
  }
  return -1;
}

int32_t TScreenCamera::VideoCompressorCount() const {
  return static_cast<int32_t>(Codec().FCompressors.Lock()->info.size());
}

bool TScreenCamera::VideoCompressorInfo(int32_t index, vfw::ICINFO& info) const { return Codec().Entry(index, info); }

// Copies the entry under the lock; a negative index (such as -1 for no selection) or one past the
// end gives false and leaves info untouched.
bool TCompressorChoice::Entry(int32_t index, vfw::ICINFO& info) const {
  auto c = FCompressors.Lock();
  if (index < 0 || static_cast<size_t>(index) >= c->info.size()) return false;
  info = c->info[static_cast<size_t>(index)];
  return true;
}

// Opens catalogue entry `index` in query mode; null for an index past the
// valid entries or a compressor that no longer opens.
static vfw::HIC OpenEntry(const vfw::ICINFO* entry) {
  return entry ? vfw::ICOpen(entry->fccType, entry->fccHandler, vfw::ICMODE_QUERY) : nullptr;
}

// Both flags stay false unless the entry exists and opens; the handle is closed after the two
// queries.
void TScreenCamera::CompressorHasFeatures(uint8_t Compressor, bool& HasAbout, bool& hasConfig) {
  HasAbout = false;
  hasConfig = false;
  vfw::ICINFO entry;
  if (!VideoCompressorInfo(Compressor, entry)) return;
  vfw::HIC hic = OpenEntry(&entry);
  if (!hic) return;
  HasAbout = vfw::ICQueryAbout(hic);
  hasConfig = vfw::ICQueryConfigure(hic);
  vfw::ICClose(hic);
}

void TScreenCamera::CompressorAbout(uint8_t Compressor) {
  vfw::ICINFO entry;
  if (!VideoCompressorInfo(Compressor, entry)) return;
  if (vfw::HIC hic = OpenEntry(&entry)) vfw::ICAbout(hic, &svc_.dialogs);
}

void TScreenCamera::CompressorConfigure(uint8_t Compressor) {
  vfw::ICINFO entry;
  if (!VideoCompressorInfo(Compressor, entry)) return;
  if (vfw::HIC hic = OpenEntry(&entry)) vfw::ICConfigure(hic, &svc_.dialogs);
}

// The catalogue list shows each entry's description, but this returns its short name; it is empty
// when the selection is not a valid index.
std::string TScreenCamera::SelectedCompressorName() const {
  vfw::ICINFO entry;
  return VideoCompressorInfo(SelectedCompressor(), entry) ? entry.szName : std::string();
}

// --- Choice and failure question (recording thread) -----------------------------

void TCompressorChoice::UseDefault() {
  // The handler, the name and the flag are stored one after another, not as one step, so a reader
  // on another thread may briefly see only some of them.
  CompfccHandler.store(FourCC);
  *StrCodec.Lock() = kDefaultCodecName;
  FSelCodecRepeat.store(true);
}

std::string TRecordSession::SelectedCompressorName() const {
  vfw::ICINFO entry;
  return ports_.codec.Entry(settings_.SelectedCompressor, entry) ? entry.szName : std::string();
}

// Returns true when recording can go on, with either the selected or the default compressor, and
// false after GiveUp. An unset selection (-1) and an entry that is missing or no longer opens both
// lead to a yes/no question.
bool TRecordSession::ChooseCompressor() {
  const int32_t selected = settings_.SelectedCompressor;
  if (selected == -1) {
    if (ports_.dialogs.AskYesNo("Notice", kAskNoCompressor)) {
      ports_.codec.UseDefault();
      return true;
    }
    GiveUp("User aborted!", {.preview = TGiveUpPreview::ClearAndHide});
    return false;
  }
  vfw::ICINFO entry;
  vfw::HIC hic = ports_.codec.Entry(selected, entry) ? OpenEntry(&entry) : nullptr;
  if (!hic) {
    if (ports_.dialogs.AskYesNo("Notice", kAskCompressorFailed)) {
      ports_.codec.UseDefault();
      return true;
    }
    GiveUp("User aborted!", {.preview = TGiveUpPreview::ClearAndHide});
    return false;
  }
  // The fit loop: widen (or, at the desktop's edge, narrow) the rectangle to
  // multiples of 2, 4 and 8 until the compressor takes the frame.
  int32_t b = 1;
  for (;;) {
    const vfw::BITMAPINFOHEADER header = TestFrameHeader();
    if (vfw::ICCompressQuery(hic, &header, nullptr) == vfw::ICERR_OK) break;
    b *= 2;
    if (b > 8) break;
    ports_.frames.Area().SetScreenWidth(
        FitToMultiple(ports_.frames.Area().ScreenWidth(), b, ports_.frames.DesktopWidth()));
    ports_.frames.Area().SetScreenHeight(
        FitToMultiple(ports_.frames.Area().ScreenHeight(), b, ports_.frames.DesktopHeight()));
    // The frame is grabbed again so the next header carries the fitted size; if that fails,
    // recording ends without asking.
    if (!RegrabTestFrame()) {
      vfw::ICClose(hic);
      GiveUp("Error capturing a frame from screen.", {});
      return false;
    }
  }
  // b is 8 or less only when the loop stopped on an accepted query; the fitted rectangle is kept.
  if (b <= 8) {
    ports_.codec.CompfccHandler.store(entry.fccHandler);
    *ports_.codec.StrCodec.Lock() = entry.szName;
    vfw::ICClose(hic);
    return true;
  }
  // The handle is closed only after the answer, and in both branches.
  const bool yes = ports_.dialogs.AskYesNo("Notice", kAskCannotFit);
  vfw::ICClose(hic);
  if (yes) {
    ports_.codec.UseDefault();
    return true;
  }
  GiveUp("User aborted!", {.preview = TGiveUpPreview::ClearAndHide});
  return false;
}

// Yes switches to the default compressor, sets the stop mode to cancel and asks for another
// attempt; no ends the recording and also forgets the default compressor.
TRecordSession::TOutcome TRecordSession::CompressorFailureQuestion() {
  if (ports_.dialogs.AskYesNo("Notice", kAskCompressorFailed)) {
    ports_.codec.UseDefault();
    ports_.flags.FStopMode.store(StopCancel);
    return Retry;
  }
  GiveUp("User aborted!", {.preview = TGiveUpPreview::ClearAndHide, .forgetDefaultCompressor = true});
  return GaveUp;
}

}  // namespace tessaview::engine
