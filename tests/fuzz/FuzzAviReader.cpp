// The AVI/WAV reader on arbitrary bytes: opening and reading every stream
// must give a code or data, never a crash or a read past a buffer.
#include <memory>
#include <vector>

#include "engine/avi/AviReader.h"
#include "tests/fuzz/ReadStreams.h"

using namespace tessaview::engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<avi::AviReader> reader;
  auto source = std::make_unique<tessaview::riff::MemoryStream>(std::vector<uint8_t>(data, data + size));
  if (avi::AviReader::Open(std::move(source), reader) != vfw::AVIERR_OK) return 0;
  tessaview::fuzz::ReadStreams(*reader);
  return 0;
}
