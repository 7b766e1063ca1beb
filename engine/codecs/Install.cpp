/*
 * Registers codecs::MakeCompressedStream as the compressed-stream factory, once only, however
 * often or concurrently InstallCompressors runs.
 */
#include <mutex>

#include "engine/codecs/CompressedStream.h"
#include "engine/codecs/scVfwCodec.h"

namespace tessaview::engine::vfw {

void InstallCompressors() {
  static std::once_flag once;
  std::call_once(once, [] { SetCompressedStreamFactory(codecs::MakeCompressedStream); });
}

}  // namespace tessaview::engine::vfw
