/*
 * Checks how a DIB's colour table is read and written. ReadDibColorTable takes the entries that
 * biClrUsed promises (256 when it is zero or above 256), starting biSize bytes into the block. It
 * must refuse a block that ends early, a header shorter than its fields, and a size that would
 * wrap. WriteDibColorTable must write exactly DibColorTableBytes(bits) bytes of Palette8 and
 * nothing past them. FormatBlock builds the blocks, with a table whose entries can be checked back
 * by index.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "engine/avi/Dib.h"

using namespace tessaview::engine;

namespace {

// A format block: the header with biSize and biClrUsed as given, then
// `entries` colour-table entries 0x00000000, 0x00010203, 0x00020406, ...
std::vector<uint8_t> FormatBlock(uint32_t biSize, uint32_t clrUsed, uint32_t entries) {
  vfw::BITMAPINFOHEADER h;
  FillDIBHeader(h, 4, 4, 8);
  h.biSize = biSize;
  h.biClrUsed = clrUsed;
  // The 0xEE filler stays in any header bytes past the 40 that WriteTo fills, as with biSize 44.
  std::vector<uint8_t> block(biSize + 4 * entries, 0xEE);
  h.WriteTo(block.data());
  for (uint32_t i = 0; i < entries; ++i) {
    uint8_t* e = block.data() + biSize + 4 * i;
    // The bytes go blue, green, red, reserved, so entry i reads back as red i, green 2i, blue 3i.
    e[0] = static_cast<uint8_t>(3 * i), e[1] = static_cast<uint8_t>(2 * i), e[2] = static_cast<uint8_t>(i), e[3] = 0;
  }
  return block;
}

}  // namespace

TEST(DibColorTable, ReadsTheEntriesTheHeaderPromises) {
  struct Case {
    const char* what;
    uint32_t biSize, clrUsed, entries;
    size_t cut;  // bytes taken off the block's end
    bool ok;
    uint32_t count;
  } cases[] = {
      {"no count: 256", 40, 0, 256, 0, true, 256},
      {"a short table", 40, 16, 16, 0, true, 16},
      {"a count past 256: 256", 40, 300, 256, 0, true, 256},
      {"a longer header first", 44, 2, 2, 0, true, 2},
      {"the block ends inside the table", 40, 16, 16, 1, false, 16},
      {"a header shorter than its fields", 39, 2, 2, 0, false, 2},
      {"a header size that would wrap the end", 0xFFFFFFFCu, 2, 0, 0, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A block for the wrapping biSize cannot be built, so a plain 40-byte header with no table is
    // used, and biSize is overridden below.
    std::vector<uint8_t> block =
        c.biSize > 1024 ? FormatBlock(40, c.clrUsed, 0) : FormatBlock(c.biSize, c.clrUsed, c.entries);
    vfw::BITMAPINFOHEADER h;
    ASSERT_TRUE(h.ReadFrom(block.data(), block.size()));
    // ReadFrom parsed the real header; only now does the case's biSize reach ReadDibColorTable.
    h.biSize = c.biSize;
    std::array<uint32_t, 256> colours{};
    uint32_t count = 0;
    EXPECT_EQ(ReadDibColorTable(block.data(), block.size() - c.cut, h, colours, count), c.ok);
    // The count is checked even on failure: a refused read still reports the promised count, e.g.
    // 16 when the block ends one byte inside a 16-entry table.
    EXPECT_EQ(count, c.count);
    if (c.ok) {
      for (uint32_t i = 0; i < count; ++i)
        ASSERT_EQ(colours[i], ((i & 0xFF) << 16 | ((2 * i) & 0xFF) << 8 | ((3 * i) & 0xFF))) << i;
    }
  }
}

TEST(DibColorTable, WritesThePaletteOfTheDepth) {
  for (int32_t bits : {1, 4, 8, 16, 24, 32}) {
    SCOPED_TRACE(bits);
    // 1024 bytes hold the largest table of 256 entries; the 4 extra 0xEE bytes catch any write
    // past it.
    std::vector<uint8_t> out(1024 + 4, 0xEE);
    WriteDibColorTable(out.data(), bits);
    const uint32_t written = DibColorTableBytes(bits);
    for (uint32_t i = 0; i < written / 4; ++i) {
      const uint8_t* e = out.data() + 4 * i;
      ASSERT_EQ(static_cast<uint32_t>(e[0] | e[1] << 8 | e[2] << 16 | e[3] << 24), Palette8()[i]) << i;
    }
    // Every byte past the table must still be 0xEE, so depths whose table size is 0 must write
    // nothing.
    for (size_t i = written; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << "byte " << i << " past the table";
  }
}
