/*
 * Tests the RIFF chunk writer and reader over an in-memory stream, and the file stream beneath
 * them. RiffWriter opens lists and chunks, fills in their size fields when each one ends, and pads
 * odd data to an even length. ReadChunkHeader and FindChunk walk those chunks within a byte limit.
 * The file-stream tests check that failed opens and short writes are reported, and that an open
 * writer keeps other writers out while readers still get in.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "riff/Riff.h"
#include "riff/Stream.h"

using namespace tessaview::riff;

TEST(Riff, FourCCPacksLowByteFirst) {
  // The first character goes into the lowest byte, so the hex constant reads the characters
  // backwards.
  EXPECT_EQ(MakeFourCC('M', 'S', 'V', 'C'), 0x4356534Du);
  EXPECT_EQ(FourCC("RIFF"), kRIFF);
}

TEST(Riff, NestedChunksGetBackPatchedSizesAndEvenPadding) {
  MemoryStream m;
  RiffWriter w(m);
  w.BeginList(kRIFF, FourCC("TEST"));
  w.BeginChunk(FourCC("odd "));
  w.WriteBytes("abc", 3);
  EXPECT_EQ(w.EndChunk(), 3u);
  w.WriteChunk(FourCC("even"), "wxyz", 4);
  w.EndChunk();
  ASSERT_TRUE(w.Ok());

  const auto& b = m.Bytes();
  // 12-byte RIFF header, the odd chunk's 8-byte header, 3 data bytes and a pad byte, then the even
  // chunk's 8-byte header and 4 bytes: 36 in all.
  ASSERT_EQ(b.size(), 12u + 8 + 4 + 8 + 4);
  EXPECT_EQ(GetLE32(&b[4]), b.size() - 8);  // RIFF size
  EXPECT_EQ(GetLE32(&b[16]), 3u);           // odd chunk keeps its true size
  EXPECT_EQ(b[23], 0);                      // pad byte
  EXPECT_EQ(GetLE32(&b[24]), FourCC("even"));

  ChunkHeader riff, even;
  ASSERT_TRUE(ReadChunkHeader(m, 0, m.Size(), riff));
  // The search starts after the 12-byte RIFF header and stops at the list's end; the even chunk's
  // header sits at 24, so its data starts at 32.
  ASSERT_TRUE(FindChunk(m, 12, riff.Next(), FourCC("even"), 0, even));
  EXPECT_EQ(even.dataPos, 32);
}

TEST(Riff, OddChunksAreFollowedByAZeroPadByteOnEveryWritingPath) {
  // The stream already holds other bytes where the pad goes, so a pad that
  // is skipped over instead of written shows.  The size field keeps the
  // true size, the next chunk begins at the even offset, and a reader walks
  // over the pad to it.
  enum class How { Whole, InPieces, LastInAList };
  for (How how : {How::Whole, How::InPieces, How::LastInAList}) {
    for (uint32_t size : {0u, 1u, 2u, 3u, 7u}) {
      SCOPED_TRACE("way " + std::to_string(static_cast<int>(how)) + ", " + std::to_string(size) + " bytes");
      MemoryStream m(std::vector<uint8_t>(64, 0xEE));
      RiffWriter w(m);
      const char data[] = "abcdefg";
      const int64_t at = how == How::LastInAList ? 12 : 0;  // the chunk's header
      // Chunk data takes an even number of bytes: 3 becomes 4, while 0 stays 0.
      const int64_t padded = size + (size & 1);
      // The list header takes bytes 0 to 11, which is why the chunk sits at 12 in this case.
      if (how == How::LastInAList) w.BeginList(kLIST, FourCC("list"));
      if (how == How::Whole) {
        w.WriteChunk(FourCC("data"), data, size);
      } else {
        w.BeginChunk(FourCC("data"));
        // Splits the data into two writes: 3 then 4 bytes for size 7, and two empty writes for
        // size 0.
        w.WriteBytes(data, size / 2);
        w.WriteBytes(data + size / 2, size - size / 2);
        EXPECT_EQ(w.EndChunk(), size);
      }
      if (how == How::LastInAList) {
        // The list size counts its 4-byte form type, the chunk's header and its padded data: for 3
        // bytes, 4 + 8 + 4 = 16.
        EXPECT_EQ(w.EndChunk(), 4 + 8 + padded);
      }
      w.WriteChunk(FourCC("next"), "wxyz", 4);
      ASSERT_TRUE(w.Ok());
      const auto& b = m.Bytes();
      const int64_t end = w.Position();
      // The stream ends after the data chunk and the 12-byte next chunk; for 3 bytes in a list, 12
      // + 8 + 4 + 12 = 36.
      ASSERT_EQ(end, at + 8 + padded + 12);
      EXPECT_EQ(GetLE32(&b[at + 4]), size);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[at + 8]), size), std::string(data, size));
      if (size & 1) {
        EXPECT_EQ(b[at + 8 + size], 0) << "pad byte";
      }
      EXPECT_EQ(GetLE32(&b[at + 8 + padded]), FourCC("next"));
      if (how == How::LastInAList) {
        EXPECT_EQ(GetLE32(&b[4]), 4 + 8 + padded);
      }
      ChunkHeader chunk, next;
      ASSERT_TRUE(ReadChunkHeader(m, at, end, chunk));
      EXPECT_EQ(chunk.Next(), at + 8 + padded);
      ASSERT_TRUE(FindChunk(m, 0, end, FourCC("next"), 0, next));
      EXPECT_EQ(next.dataPos, at + 8 + padded + 8);
    }
  }
}

TEST(Riff, ReaderRefusesChunksThatPassTheirLimit) {
  MemoryStream m;
  RiffWriter w(m);
  w.WriteChunk(FourCC("data"), "12345678", 8);
  ChunkHeader h;
  // The chunk spans bytes 0 to 15, so a limit of 15 cuts its data short; at offset 10, the 8-byte
  // header alone would need bytes up to 18.
  EXPECT_FALSE(ReadChunkHeader(m, 0, 15, h));   // data would pass the limit
  EXPECT_FALSE(ReadChunkHeader(m, 10, 16, h));  // header itself passes it
  uint8_t huge[4];
  PutLE32(huge, 0xFFFFFFF0u);
  // Overwrites the size field with a size far past the stream's end; both the header read and the
  // search are expected to refuse it.
  w.PatchAt(4, huge, 4);
  EXPECT_FALSE(ReadChunkHeader(m, 0, m.Size(), h));
  EXPECT_FALSE(FindChunk(m, 0, m.Size(), FourCC("data"), 0, h));
}

TEST(Stream, FileStreamReportsRefusedWritesAndMissingFiles) {
  std::error_code ec;
  EXPECT_EQ(FileStream::Open("/nonexistent/dir/x", FileStream::Mode::Create, ec), nullptr);
  EXPECT_TRUE(ec);

  auto path = std::filesystem::temp_directory_path() / "tv_riff_stream_test.bin";
  {
    auto f = FileStream::Open(path, FileStream::Mode::Create, ec);
    ASSERT_TRUE(f);
    RiffWriter w(*f);
    w.BeginList(kRIFF, FourCC("WAVE"));
    w.WriteChunk(FourCC("data"), "x", 1);
    w.EndChunk();
    EXPECT_TRUE(w.Ok());
    // List header 12, data chunk header 8, one data byte and its pad.
    EXPECT_EQ(f->Size(), 12 + 8 + 2);
  }
  auto r = FileStream::Open(path, FileStream::Mode::Read, ec);
  ASSERT_TRUE(r);
  ChunkHeader h;
  ASSERT_TRUE(ReadChunkHeader(*r, 0, r->Size(), h));
  // The 4-byte form type plus the 10-byte padded data chunk.
  EXPECT_EQ(h.size, 14u);
  std::filesystem::remove(path);

  if (std::filesystem::exists("/dev/full")) {
    // Writes to /dev/full fail for lack of space, so Write is expected to report fewer bytes than
    // it was given.
    auto full = FileStream::Open("/dev/full", FileStream::Mode::ReadWrite, ec);
    ASSERT_TRUE(full);
    std::vector<char> block(4 << 20, 'x');  // larger than the buffer: reaches the device
    EXPECT_LT(full->Write(block.data(), block.size()), block.size());
  }
}

TEST(Stream, AWriterKeepsOtherWritersOutUntilItCloses) {
  std::error_code ec;
  // The process id keeps test runs that happen at the same time from sharing the locked file.
  auto path = std::filesystem::temp_directory_path() / ("tv_riff_lock_" + std::to_string(getpid()) + ".bin");
  auto first = FileStream::Open(path, FileStream::Mode::Create, ec);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->WriteExact("keep", 4));
  ASSERT_TRUE(first->Flush());

  for (auto mode : {FileStream::Mode::Create, FileStream::Mode::ReadWrite}) {
    EXPECT_EQ(FileStream::Open(path, mode, ec), nullptr);
    EXPECT_EQ(ec, std::errc::device_or_resource_busy);
  }
  EXPECT_EQ(std::filesystem::file_size(path), 4u) << "a refused writer must not truncate";
  auto reader = FileStream::Open(path, FileStream::Mode::Read, ec);
  ASSERT_TRUE(reader) << "readers take no lock";

  first.reset();
  auto again = FileStream::Open(path, FileStream::Mode::Create, ec);
  ASSERT_TRUE(again);
  // Once the lock is released, Create opens the file and truncates it.
  EXPECT_EQ(again->Size(), 0);
  std::filesystem::remove(path);
}
