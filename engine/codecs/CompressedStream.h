#pragma once
// The compressed stream: a video stream that compresses every frame written
// to it into a target stream.  Write puts the frame into one of a few input
// slots of the encoder (a flipped copy, or the conversion into the encoder's
// pixel format), queues it with its position and returns; an encoder worker
// drains the queue and compresses.  The compressed frames go into the target on the
// writing thread (at the next Write, and at Finish), each at its frame's
// position, flagged as a key frame when the encoder says so; the target and
// its file are thus only used by the thread that writes.  A full queue makes
// Write wait for room.  An error of the encoder or of the target is the
// result of the next Write, and of Finish.
//
// Positions, the stream header and the count of frames stay what the writer
// gives; only the format (the target's strf) becomes the encoder's.
#include "engine/avi/scVfw.h"
#include "engine/codecs/Catalogue.h"

namespace tessaview::engine::codecs {

// The factory behind vfw::AVIMakeCompressedStream (installed by
// vfw::InstallCompressors): AVIERR_NOCOMPRESSOR for a handler that is not
// in the catalogue.  The stream's format must be set (the DIB header and
// colour table, at position 0) before the first write.
vfw::HRESULT MakeCompressedStream(vfw::PAVISTREAM& compressed, const vfw::PAVISTREAM& target,
                                  const vfw::AVICOMPRESSOPTIONS& options);

// Compresses what is still queued, drains the encoder into the target and
// stops the worker; the first error met, else AVIERR_OK.  Streams that are
// not compressed streams answer AVIERR_OK.  Releasing the stream does the
// same without the answer.
vfw::HRESULT FinishCompressedStream(const vfw::PAVISTREAM& stream);

}  // namespace tessaview::engine::codecs
