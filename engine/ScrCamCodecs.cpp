// TScreenCamera: the compressor choice at the start of an attempt and the
// question after a failed attempt.  Recording thread.
#include "engine/ScrCam.h"

namespace tessaview::engine {

// The compressor catalogue is empty until compressors are installed: a
// selected index then never opens, and the answer to the question decides
// between the default compressor and giving up.
bool TScreenCamera::ChooseCompressor(Attempt& a) {
  auto useDefault = [&] {
    CompfccHandler.store(FourCC);
    *StrCodec.Lock() = "MS Video Codec";
    FSelCodecRepeat.store(true);
  };
  const char* question =
      SelectedCompressor() == -1
          ? "You didn't selected a compressor, use default compressor?"
          : "Error: Not recording AVI file using current compressor.\r\nUse default compressor?";
  if (svc_.dialogs.AskYesNo("Notice", question)) {
    useDefault();
    return true;
  }
  GiveUpC(a, "User aborted!");
  return false;
}

int32_t TScreenCamera::CompressorFailureQuestion(Attempt&) {
  if (svc_.dialogs.AskYesNo("Notice",
                            "Error: Not recording AVI file using current compressor.\r\nUse default compressor?")) {
    CompfccHandler.store(FourCC);
    *StrCodec.Lock() = "MS Video Codec";
    FStopMode.store(StopCancel);
    FSelCodecRepeat.store(true);
    return -1;
  }
  GiveUpD("User aborted!");
  return 0;
}

}  // namespace tessaview::engine
