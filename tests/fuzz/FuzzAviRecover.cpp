// The recovery scan (a killed recording's file: sizes not filled in, cut
// anywhere, half-written chunks) on arbitrary bytes: it gives a code or the
// chunks it found, and reading them never crashes or reads past a buffer.
#include <memory>
#include <vector>

#include "engine/avi/AviReader.h"
#include "tests/fuzz/ReadStreams.h"

using namespace tessaview::engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<avi::AviReader> reader;
  auto source = std::make_unique<tessaview::riff::MemoryStream>(std::vector<uint8_t>(data, data + size));
  if (avi::AviReader::Recover(std::move(source), reader) != vfw::AVIERR_OK) return 0;
  tessaview::fuzz::ReadStreams(*reader);
  return 0;
}
