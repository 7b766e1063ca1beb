// Format catalogue, display texts, arithmetic, peak levels and sample routines.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "audio/scWaveUtils.h"
#include "tests/unit/audio/WaveTestUtil.h"

using namespace tessaview::audio;

using wavetest::Pcm;
using wavetest::Words;

TEST(WaveFormats, CatalogueRowsAndRecognition) {
  struct Row {
    TPCMFormat value;
    uint16_t channels;
    uint32_t rate;
    uint16_t bits;
  };
  const Row rows[] = {
      {TPCMFormat::Mono8Bit8000Hz, 1, 8000, 8},     {TPCMFormat::Stereo8bit8000Hz, 2, 8000, 8},
      {TPCMFormat::Mono16bit8000Hz, 1, 8000, 16},   {TPCMFormat::Stereo16bit8000Hz, 2, 8000, 16},
      {TPCMFormat::Mono8bit11025Hz, 1, 11025, 8},   {TPCMFormat::Stereo8bit11025Hz, 2, 11025, 8},
      {TPCMFormat::Mono16bit11025Hz, 1, 11025, 16}, {TPCMFormat::Stereo16bit11025Hz, 2, 11025, 16},
      {TPCMFormat::Mono8bit22050Hz, 1, 22050, 8},   {TPCMFormat::Stereo8bit22050Hz, 2, 22050, 8},
      {TPCMFormat::Mono16bit22050Hz, 1, 22050, 16}, {TPCMFormat::Stereo16bit22050Hz, 2, 22050, 16},
      {TPCMFormat::Mono8bit44100Hz, 1, 44100, 8},   {TPCMFormat::Stereo8bit44100Hz, 2, 44100, 8},
      {TPCMFormat::Mono16bit44100Hz, 1, 44100, 16}, {TPCMFormat::Stereo16bit44100Hz, 2, 44100, 16},
      {TPCMFormat::Mono8bit48000Hz, 1, 48000, 8},   {TPCMFormat::Stereo8bit48000Hz, 2, 48000, 8},
      {TPCMFormat::Mono16bit48000Hz, 1, 48000, 16}, {TPCMFormat::Stereo16bit48000Hz, 2, 48000, 16},
  };
  // The table covers the whole catalogue: five rates, and at each rate mono and stereo at 8 and 16
  // bits, which makes 20 rows.
  ASSERT_EQ(std::size(rows), 20u);
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(i + 1);
    // The enum numbering follows the table order, so the row at index i has the value i + 1; for
    // example, Mono8Bit8000Hz is 1 and Stereo16bit48000Hz is 20.
    EXPECT_EQ(static_cast<size_t>(r.value), i + 1);
    TWaveFormatEx f;
    SetPCMAudioFormat(f, r.value);
    // SetPCMAudioFormat must fill in block align and byte rate the way Pcm derives them; for
    // stereo 16-bit at 44100 Hz that is 2 * 16 / 8 = 4 bytes a frame and 4 * 44100 = 176400 bytes
    // a second.
    EXPECT_EQ(f, Pcm(r.channels, r.rate, r.bits));
    EXPECT_EQ(f.cbSize(), 0);
    EXPECT_EQ(GetPCMFormat(f), r.value);
  }

  TWaveFormatEx untouched = Pcm(2, 96000, 24);
  // nonePCM leaves the record exactly as it was, even one that holds a format outside the
  // catalogue.
  SetPCMAudioFormat(untouched, TPCMFormat::nonePCM);
  EXPECT_EQ(untouched, Pcm(2, 96000, 24));

  EXPECT_EQ(Pcm(2, 44100, 16).nAvgBytesPerSec, 176400u);
  EXPECT_EQ(GetPCMFormat(Pcm(1, 96000, 16)), TPCMFormat::nonePCM);
  EXPECT_EQ(GetPCMFormat(Pcm(2, 44100, 24)), TPCMFormat::nonePCM);
  // Recognition reads only the tag, channels, rate and bits, so a wrong block align, a wrong byte
  // rate and extra bytes still give Stereo8bit22050Hz.
  TWaveFormatEx oddBlock = Pcm(2, 22050, 8);
  oddBlock.nBlockAlign = 7;
  oddBlock.nAvgBytesPerSec = 1;
  oddBlock.extra = {1, 2};
  EXPECT_EQ(GetPCMFormat(oddBlock), TPCMFormat::Stereo8bit22050Hz);
  TWaveFormatEx notPcm = Pcm(1, 8000, 8);
  // Tag 6 is not PCM, so the result is nonePCM even though every other field matches
  // Mono8Bit8000Hz.
  notPcm.wFormatTag = 6;
  EXPECT_EQ(GetPCMFormat(notPcm), TPCMFormat::nonePCM);
}

TEST(WaveFormats, DisplayTexts) {
  TWaveFormatEx alaw = Pcm(2, 11025, 8);
  alaw.wFormatTag = 6;
  // With an unknown tag and 0 bits, the text has neither a name prefix nor a bit field. The rate
  // is shown in kHz with three decimals, so 22050 reads as 22.050.
  TWaveFormatEx tag99 = Pcm(1, 22050, 0);
  tag99.wFormatTag = 99;
  TWaveFormatEx mp3NoBits = Pcm(2, 44100, 0);
  mp3NoBits.wFormatTag = 85;
  TWaveFormatEx zeroChannels = Pcm(0, 8000, 16);
  TWaveFormatEx mp3Surround = Pcm(6, 48000, 0);
  mp3Surround.wFormatTag = 85;
  struct Case {
    TWaveFormatEx format;
    const char* text;
  } cases[] = {
      {*PCMAudioFormat(TPCMFormat::Mono8Bit8000Hz), "PCM: 8.000 kHz, 8 Bit, Mono"},
      {*PCMAudioFormat(TPCMFormat::Stereo16bit44100Hz), "PCM: 44.100 kHz, 16 Bit, Stereo"},
      {Pcm(6, 48000, 16), "PCM: 48.000 kHz, 16 Bit, 6 Ch"},
      {zeroChannels, "PCM: 8.000 kHz, 16 Bit, 0 Ch"},
      {tag99, "22.050 kHz, Mono"},
      {mp3NoBits, "MPEG Layer-3: 44.100 kHz, Stereo"},
      {mp3Surround, "MPEG Layer-3: 48.000 kHz, 6 Ch"},
      {alaw, "A-Law: 11.025 kHz, 8 Bit, Stereo"},
  };
  for (const Case& c : cases) EXPECT_EQ(GetWaveAudioFormat(c.format), c.text);

  // Tags missing from the name table, such as 0, 9 and 0xFFFE, give an empty name.
  const std::pair<uint16_t, const char*> tags[] = {
      {1, "PCM"},
      {2, "Microsoft ADPCM"},
      {3, "PCM IEEE"},
      {4, "VSELP"},
      {5, "CSVD"},
      {6, "A-Law"},
      {7, "u-Law"},
      {8, "DTS"},
      {17, "IMA ADPCM"},
      {49, "GSM 6.10"},
      {67, "Microsoft G.723.1"},
      {80, "MPEG"},
      {85, "MPEG Layer-3"},
      {0, ""},
      {9, ""},
      {0xFFFE, ""},
  };
  for (auto [tag, name] : tags) EXPECT_EQ(GetFormatTagName(tag), name) << tag;
}

TEST(WaveFormats, MulDivRoundsHalvesAwayFromZero) {
  struct Case {
    int64_t a, b, c, result;
  } cases[] = {
      {5, 1, 2, 3},   {-5, 1, 2, -3},
      {5, -1, 2, -3}, {-5, -1, 2, 3},
      {7, 1, 2, 4},   {4, 1, 3, 1},
      {5, 1, 3, 2},   {3, 44100, 1000, 132},
      {1, 1, 0, -1},  {int64_t{0xFFFFFFFF}, 1000, 8000, 536870912},  // past 32 bits in the middle
  };
  for (const Case& c : cases) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.result) << c.a << "*" << c.b << "/" << c.c;
}

TEST(WaveFormats, LengthsRatesAndBufferSizes) {
  const TWaveFormatEx m16k8 = *PCMAudioFormat(TPCMFormat::Mono16bit8000Hz);
  const TWaveFormatEx m8k11 = *PCMAudioFormat(TPCMFormat::Mono8bit11025Hz);
  const TWaveFormatEx s16k44 = *PCMAudioFormat(TPCMFormat::Stereo16bit44100Hz);
  TWaveFormatEx noRate = m16k8;
  noRate.nAvgBytesPerSec = 0;

  // Length in milliseconds is bytes * 1000 / byte rate: 16000 bytes at 16000 bytes a second is
  // 1000 ms. A byte rate of 0 gives 0.
  EXPECT_EQ(GetWaveAudioLength(m16k8, 16000), 1000u);
  EXPECT_EQ(GetWaveAudioLength(m16k8, 15), 1u);  // 0.9375 ms rounds up
  EXPECT_EQ(GetWaveAudioLength(noRate, 16000), 0u);
  // 4294967295 bytes at 176400 bytes a second is 24347887.16 ms, which is expected as 24347887;
  // together with 15 bytes giving 1, the results fit rounding to the nearest millisecond.
  EXPECT_EQ(GetWaveAudioLength(s16k44, 0xFFFFFFFF), 24347887u);

  // The bit rate is in kbit/s, rounded to nearest: 176400 * 8 / 1000 = 1411.2 gives 1411, 11025 *
  // 8 / 1000 = 88.2 gives 88, and 44100 * 8 / 1000 = 352.8 gives 353.
  EXPECT_EQ(GetWaveAudioBitRate(s16k44), 1411u);
  EXPECT_EQ(GetWaveAudioBitRate(m8k11), 88u);
  EXPECT_EQ(GetWaveAudioBitRate(*PCMAudioFormat(TPCMFormat::Stereo8bit22050Hz)), 353u);

  struct Sizes {
    const TWaveFormatEx* format;
    uint32_t ms, buffer, data;
  } sizes[] = {
      {&m16k8, 1000, 16000, 16000}, {&m8k11, 1000, 11025, 11025}, {&s16k44, 3, 532, 528},
      {&m8k11, 1, 11, 11},          {&s16k44, 0, 0, 0},           {&m16k8, 1, 16, 16},
  };
  for (const Sizes& s : sizes) {
    EXPECT_EQ(CalcWaveBufferSize(*s.format, s.ms), s.buffer) << s.ms;
    EXPECT_EQ(CalcWaveDataSize(*s.format, s.ms), s.data) << s.ms;
  }
}

// The level is a percentage of full scale measured on the positive side of the mid value.
// Below-mid samples count as nothing, so quiet8, which holds 0, and negative16 both give 0. 255 -
// 128 = 127 gives 100, 191 - 128 = 63 gives 49, and 16384 of 32767 gives 50. Non-PCM and 24-bit
// formats give -1.
TEST(WaveFormats, PeakLevels) {
  const TWaveFormatEx u8 = Pcm(1, 8000, 8), s16 = Pcm(2, 8000, 16), w24 = Pcm(1, 8000, 24);
  TWaveFormatEx alaw = u8;
  alaw.wFormatTag = 6;
  const std::vector<uint8_t> quiet8 = {0, 50, 128, 127}, loud8 = {128, 255, 3}, half8 = {191};
  const std::vector<uint8_t> full16 = Words({-32768, 32767}), negative16 = Words({-5, -32768}),
                             half16 = Words({100, 16384, -20000}), oddTail = {0x00, 0x40, 0xFF};
  struct Case {
    const std::vector<uint8_t>* data;
    const TWaveFormatEx* format;
    int32_t level;
  } cases[] = {
      {&quiet8, &u8, 0},
      {&loud8, &u8, 100},
      {&half8, &u8, 49},
      {nullptr, &u8, 0},
      {&full16, &s16, 100},
      {&negative16, &s16, 0},
      {&half16, &s16, 50},
      {nullptr, &s16, 0},
      {&oddTail, &s16, 50},  // the lone last byte is
                             // no sample
      {&loud8, &alaw, -1},
      {&loud8, &w24, -1},
  };
  for (const Case& c : cases) {
    // A null block has length 0 and must give level 0 rather than be read.
    const void* p = c.data ? c.data->data() : nullptr;
    uint32_t n = c.data ? static_cast<uint32_t>(c.data->size()) : 0;
    EXPECT_EQ(GetWaveAudioPeakLevel(p, n, *c.format), c.level) << (c.data ? c.data->size() : 0);
  }
}

TEST(WaveFormats, RecordBytesRoundTrip) {
  TWaveFormatEx f = Pcm(2, 44100, 16);
  f.extra = {0xAB, 0xCD};
  std::vector<uint8_t> b = f.Bytes();
  // The record is the 18-byte fixed part plus cbSize extra bytes, so 2 extra bytes make 20. cbSize
  // sits at offset 16 and equals the size of extra.
  ASSERT_EQ(b.size(), 20u);
  EXPECT_EQ(tessaview::riff::GetLE16(&b[16]), 2u);
  EXPECT_EQ(TWaveFormatEx::FromBytes(b.data(), b.size()), f);
  // A 16-byte record reads with cbSize 0; a cbSize larger than the bytes at
  // hand is cut to them; fewer than 14 bytes are no record.
  auto shortRecord = TWaveFormatEx::FromBytes(b.data(), 16);
  ASSERT_TRUE(shortRecord);
  EXPECT_EQ(shortRecord->cbSize(), 0);
  EXPECT_EQ(shortRecord->wBitsPerSample, 16);
  // A cbSize of 200 with only 2 bytes after the fixed part keeps just those 2 bytes as extra.
  b[16] = 200;
  EXPECT_EQ(TWaveFormatEx::FromBytes(b.data(), b.size())->extra, (std::vector<uint8_t>{0xAB, 0xCD}));
  EXPECT_FALSE(TWaveFormatEx::FromBytes(b.data(), 13));
}

// Volume scales each sample's distance from the mid value by 1 + percent / 100, then clamps. For 8
// bits: 200 is 72 above mid, and at 50% becomes 108 above, giving 236; 28 is 100 below, and at
// -50% becomes 50 below, giving 78. -100% gives the mid value, and 0% changes nothing.
TEST(WaveSamples, VolumeSilenceAndReverse) {
  const TWaveFormatEx u8 = Pcm(1, 8000, 8), s16 = Pcm(1, 8000, 16);
  struct Volume8 {
    uint8_t in;
    int32_t percent;
    uint8_t out;
  } v8[] = {
      {200, 50, 236},  {100, 50, 86}, {128, 500, 128},  {255, 100, 255}, {0, 100, 0},
      {228, -50, 178}, {28, -50, 78}, {200, -100, 128}, {200, 0, 200},
  };
  for (const Volume8& c : v8) {
    uint8_t b = c.in;
    ASSERT_TRUE(ChangeWaveAudioVolume(&b, 1, u8, c.percent));
    EXPECT_EQ(b, c.out) << int{c.in} << " " << c.percent;
  }
  // For 16 bits, 30000 * 1.5 clamps to 32767, and -30000 * 1.5 clamps to -32767, not -32768. 1001
  // at -50% is 500.5, which rounds away from zero to 501. A percent of 2000000000 must still
  // clamp.
  struct Volume16 {
    int16_t in;
    int32_t percent;
    int16_t out;
  } v16[] = {
      {30000, 50, 32767}, {-30000, 50, -32767}, {1000, 100, 2000},      {1001, -50, 501},
      {-1001, -50, -501}, {-32768, 0, -32768},  {3, 2000000000, 32767}, {-3, 2000000000, -32767},
  };
  for (const Volume16& c : v16) {
    auto b = Words({c.in});
    ASSERT_TRUE(ChangeWaveAudioVolume(b.data(), 2, s16, c.percent));
    EXPECT_EQ(b, Words({c.out})) << c.in << " " << c.percent;
  }

  std::vector<uint8_t> silence8(5, 9), silence16(5, 9);
  ASSERT_TRUE(SilenceWaveAudio(silence8.data(), 5, u8));
  ASSERT_TRUE(SilenceWaveAudio(silence16.data(), 5, s16));
  EXPECT_EQ(silence8, std::vector<uint8_t>(5, 128));
  // 8-bit silence is the mid value 128. 16-bit silence is 0, and all 5 bytes are written,
  // including the odd last byte.
  EXPECT_EQ(silence16, std::vector<uint8_t>(5, 0));

  // Frames are reversed, channels keep their places; twice restores.
  auto stereo = Words({1, -1, 2, -2, 3, -3});
  // 12 bytes of stereo 16-bit are three 4-byte frames.
  ASSERT_TRUE(InvertWaveAudio(stereo.data(), 12, Pcm(2, 8000, 16)));
  EXPECT_EQ(stereo, Words({3, -3, 2, -2, 1, -1}));
  std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7};
  // With 7 bytes of 2-byte frames, the three whole frames are reversed and the lone seventh byte
  // stays where it is.
  ASSERT_TRUE(InvertWaveAudio(bytes.data(), 7, Pcm(2, 8000, 8)));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{5, 6, 3, 4, 1, 2, 7}));
  ASSERT_TRUE(InvertWaveAudio(bytes.data(), 7, Pcm(2, 8000, 8)));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7}));

  // Only 8 and 16-bit PCM is touched.
  TWaveFormatEx alaw = u8;
  alaw.wFormatTag = 6;
  // Both formats are refused by all three routines, and the data must come back unchanged.
  for (const TWaveFormatEx& format : {alaw, Pcm(1, 8000, 24)}) {
    std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6};
    EXPECT_FALSE(InvertWaveAudio(data.data(), 6, format));
    EXPECT_FALSE(ChangeWaveAudioVolume(data.data(), 6, format, 50));
    EXPECT_FALSE(SilenceWaveAudio(data.data(), 6, format));
    EXPECT_EQ(data, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  }
}

TEST(WaveSamples, MixAveragesOverAllSources) {
  auto a = Words({1000, -1000, 7});
  auto b = Words({3000, 1001});
  TRawWave waves[] = {{a.data(), 6}, {b.data(), 4}};
  std::vector<uint8_t> out(6);
  // Each output sample is the sum over both sources divided by 2, truncated toward zero: (1000 +
  // 3000) / 2 = 2000, (-1000 + 1001) / 2 gives 0, and (7 + 0) / 2 gives 3.
  ASSERT_TRUE(MixWaveAudio(waves, 2, Pcm(1, 8000, 16), 6, out.data()));
  EXPECT_EQ(out, Words({2000, 0, 3}));  // the run-out source adds silence; truncated toward zero

  // 8 bits: a source that has run out counts as the mid value.
  std::vector<uint8_t> c = {128, 255, 0}, d = {128};
  TRawWave bytes[] = {{c.data(), 3}, {d.data(), 1}};
  std::vector<uint8_t> out8(3);
  ASSERT_TRUE(MixWaveAudio(bytes, 2, Pcm(1, 8000, 8), 3, out8.data()));
  // Measured from 128: (127 + 0) / 2 gives 63, so 191; (-128 + 0) / 2 gives -64, so 64.
  EXPECT_EQ(out8, (std::vector<uint8_t>{128, 191, 64}));

  TWaveFormatEx alaw = Pcm(1, 8000, 8);
  alaw.wFormatTag = 6;
  EXPECT_FALSE(MixWaveAudio(bytes, 2, alaw, 3, out8.data()));
}
