// WAVE files as bytes: the header the writer produces, what outside readers
// make of it, reading headers back, and damaged input.
#include <gtest/gtest.h>

#include <sstream>

#include "audio/scWaveStorage.h"
#include "audio/scWaveUtils.h"
#include "riff/Riff.h"
#include "tests/unit/audio/WaveTestUtil.h"

using namespace tessaview::audio;
using tessaview::riff::ByteWriter;
using tessaview::riff::FileStream;
using tessaview::riff::FourCC;
using tessaview::riff::GetLE32;
using tessaview::riff::MemoryStream;
using tessaview::riff::SeekOrigin;
using wavetest::Pcm;

namespace {

// The expected header of a catalogue file, field by field.
std::vector<uint8_t> ExpectedHeader(const TWaveFormatEx& f, uint32_t dataSize) {
  ByteWriter w;
  w.Bytes("RIFF", 4);
  // The RIFF size counts everything after its own 8 bytes: 4 for "WAVE", 8 + 18 for the fmt chunk
  // and 8 for the data header make 38, plus the data and a pad byte when the data is odd. For
  // 11025 data bytes that is 38 + 11025 + 1 = 11064.
  w.U32(38 + dataSize + (dataSize & 1));
  w.Bytes("WAVEfmt ", 8);
  // An 18-byte fmt body: format tag, channels, rate, byte rate, block align, bits, and a cbSize of
  // 0.
  w.U32(18);
  w.U16(1);
  w.U16(f.nChannels);
  w.U32(f.nSamplesPerSec);
  // Byte rate is rate × channels × bits / 8; for 22050 Hz stereo 16-bit that is 22050 × 2 × 16 / 8
  // = 88200.
  w.U32(f.nSamplesPerSec * f.nChannels * f.wBitsPerSample / 8);
  w.U16(static_cast<uint16_t>(f.nChannels * f.wBitsPerSample / 8));
  w.U16(f.wBitsPerSample);
  w.U16(0);
  w.Bytes("data", 4);
  w.U32(dataSize);
  return w.Data();
}

// The value of the line "name : value" (or "name=value") of a tool's report.
std::string Field(const std::string& text, const std::string& name) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // rfind at position 0 only matches lines that begin with the name.
    if (line.rfind(name, 0) != 0) continue;
    size_t at = line.find_first_not_of(" \t", name.size());
    // The next non-blank character must be ':' or '=', so a line whose first word merely starts
    // with the name is skipped.
    if (at == std::string::npos || (line[at] != ':' && line[at] != '=')) continue;
    at = line.find_first_not_of(" \t", at + 1);
    // The value has its leading blanks removed, and is empty when nothing follows the separator.
    return at == std::string::npos ? std::string() : line.substr(at);
  }
  // A marker instead of an empty string, so a failed expectation shows which field the tool did
  // not report.
  return "<missing " + name + ">";
}

// A WAVE file from raw parts, for headers our writer would never produce.
struct RawWave {
  std::vector<uint8_t> fmt = Pcm(1, 8000, 16).Bytes();
  std::vector<uint8_t> data = wavetest::Words({1, 2, 3});
  bool withData = true;
  std::vector<uint8_t> Build() const {
    ByteWriter body;
    body.Bytes("WAVEfmt ", 8);
    body.U32(static_cast<uint32_t>(fmt.size()));
    body.Bytes(fmt.data(), fmt.size());
    // Chunks are word-aligned: an odd fmt body gets a pad byte that its size field does not count.
    if (fmt.size() & 1) body.U8(0);
    if (withData) {
      body.Bytes("data", 4);
      body.U32(static_cast<uint32_t>(data.size()));
      body.Bytes(data.data(), data.size());
    }
    ByteWriter file;
    file.Bytes("RIFF", 4);
    // The RIFF size is the whole body, "WAVE" included.
    file.U32(static_cast<uint32_t>(body.Size()));
    file.Bytes(body.Data().data(), body.Size());
    return file.Data();
  }
};

}  // namespace

TEST(WaveFile, EveryCatalogueFormatWritesTheTabledHeaderAndOutsideReadersAgree) {
  wavetest::ScratchDir dir;
  for (int n = 1; n <= 20; ++n) {
    const auto pcm = static_cast<TPCMFormat>(n);
    const TWaveFormatEx f = *PCMAudioFormat(pcm);
    SCOPED_TRACE(GetWaveAudioFormat(f));
    const std::string path = dir.File("f" + std::to_string(n) + ".wav");
    // Each format's tone has a Length of 250, which both tools must report as 0.25 seconds.
    const auto samples = wavetest::Tone(f, 440, 0.5, 250);
    {
      std::error_code ec;
      TWaveStreamAdapter wave(FileStream::Open(path, FileStream::Mode::Create, ec));
      ASSERT_TRUE(wave.BeginRewritePCM(pcm));
      // In pieces, as a recorder delivers them.
      for (size_t at = 0; at < samples.size(); at += 1000) {
        int32_t n = static_cast<int32_t>(std::min<size_t>(1000, samples.size() - at));
        ASSERT_EQ(wave.Write(samples.data() + at, n), n);
      }
      ASSERT_TRUE(wave.EndRewrite());
      EXPECT_EQ(wave.PCMFormat(), pcm);
      EXPECT_EQ(wave.Length(), 250u);
    }
    std::error_code ec;
    auto file = FileStream::Open(path, FileStream::Mode::Read, ec);
    ASSERT_TRUE(file);
    std::vector<uint8_t> bytes(static_cast<size_t>(file->Size()));
    ASSERT_TRUE(file->ReadExact(bytes.data(), bytes.size()));
    // The file is the 46-byte header, the data, and one pad byte when the data length is odd.
    ASSERT_EQ(bytes.size(), 46 + samples.size() + (samples.size() & 1));  // pad byte
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 46), ExpectedHeader(f, samples.size()));
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), bytes.begin() + 46));

    const std::string sox = wavetest::Shell("sox --i " + path + " 2>&1");
    EXPECT_EQ(Field(sox, "Channels"), std::to_string(f.nChannels)) << sox;
    EXPECT_EQ(Field(sox, "Sample Rate"), std::to_string(f.nSamplesPerSec));
    EXPECT_EQ(Field(sox, "Precision"), std::to_string(f.wBitsPerSample) + "-bit");
    EXPECT_EQ(Field(sox, "Duration").substr(0, 11), "00:00:00.25");
    const std::string probe = wavetest::Shell(
        "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,bits_per_sample,duration "
        "-of default=nw=1 " +
        path + " 2>&1");
    // 8-bit WAVE samples are unsigned, and wider ones are signed little-endian, so ffprobe names
    // the codecs differently.
    EXPECT_EQ(Field(probe, "codec_name"), f.wBitsPerSample == 8 ? "pcm_u8" : "pcm_s16le") << probe;
    EXPECT_EQ(Field(probe, "sample_rate"), std::to_string(f.nSamplesPerSec));
    EXPECT_EQ(Field(probe, "channels"), std::to_string(f.nChannels));
    EXPECT_EQ(Field(probe, "bits_per_sample"), std::to_string(f.wBitsPerSample));
    EXPECT_NEAR(std::stod(Field(probe, "duration")), 0.25, 1e-3);
    int status = -1;
    // Decoding to raw and counting the bytes must give exactly the data written, so the pad byte
    // is not taken as audio.
    const std::string decoded = wavetest::Shell("sox " + path + " -t raw - 2>&1 | wc -c", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::stoul(decoded), samples.size());
  }
}

TEST(WaveFile, OddDataKeepsItsPadByteSoTheRiffSizeStaysTrue) {
  wavetest::ScratchDir dir;
  const std::string path = dir.File("odd.wav");
  // 11025 one-byte samples make an odd data size, which needs a pad byte.
  std::vector<uint8_t> samples(11025, 140);
  {
    std::error_code ec;
    TWaveStreamAdapter wave(FileStream::Open(path, FileStream::Mode::Create, ec));
    ASSERT_TRUE(wave.BeginRewritePCM(TPCMFormat::Mono8bit11025Hz));
    ASSERT_EQ(wave.Write(samples.data(), 11025), 11025);
    ASSERT_TRUE(wave.EndRewrite());
    EXPECT_EQ(wave.DataSize(), 11025u);
  }
  std::error_code ec;
  auto file = FileStream::Open(path, FileStream::Mode::Read, ec);
  // 46 + 11025 + 1 = 11072.
  ASSERT_EQ(file->Size(), 11072);  // 46 + 11025 + pad
  uint8_t h[46];
  ASSERT_TRUE(file->ReadExact(h, 46));
  EXPECT_EQ(GetLE32(h + 4), 11064u);
  EXPECT_EQ(GetLE32(h + 42), 11025u);
  // The RIFF size plus its 8-byte chunk header must equal the file length exactly: 11064 + 8 =
  // 11072.
  EXPECT_EQ(GetLE32(h + 4) + 8, file->Size());
  EXPECT_EQ(
      Field(wavetest::Shell("ffprobe -v error -show_entries stream=duration -of default=nw=1 " + path), "duration"),
      "1.000000");
  // With "-n" sox writes no output, so any text here would be a complaint about the file.
  EXPECT_EQ(wavetest::Shell("sox " + path + " -n 2>&1"), "");  // no warnings about the header
}

TEST(WaveFile, ExtraFormatBytesMoveTheData) {
  TWaveFormatEx f = Pcm(1, 8000, 16);
  f.extra = {7, 9};
  MemoryStream m;
  TWaveStreamAdapter wave(m);
  ASSERT_TRUE(wave.BeginRewrite(f));
  EXPECT_EQ(wave.Write("\x01\x02", 2), 2);
  ASSERT_TRUE(wave.EndRewrite());
  const auto& b = m.Bytes();
  ASSERT_EQ(b.size(), 50u);
  // The fmt size grows from 18 to 20 for two extra bytes; the RIFF size becomes 4 + (8 + 20) + (8
  // + 2) = 42.
  EXPECT_EQ(GetLE32(&b[16]), 20u);
  EXPECT_EQ(GetLE32(&b[4]), 42u);
  EXPECT_EQ(GetLE32(&b[40]), FourCC("data"));
  // The data header moves to 12 + 8 + 20 = 40, and the samples follow it at 48.
  EXPECT_EQ(wave.DataOffset(), 48u);
  ASSERT_TRUE(wave.WaveFormat());
  EXPECT_EQ(*wave.WaveFormat(), f);
}

TEST(WaveFile, ReadingHeadersBack) {
  // A 16-byte fmt chunk reads with cbSize 0.
  RawWave shortFmt;
  // With a 16-byte fmt body the data header sits at 36 and its samples at 44; the three words are
  // 6 bytes.
  shortFmt.fmt.resize(16);
  MemoryStream m(shortFmt.Build());
  auto io = mmioStreamOpen(m);
  ASSERT_TRUE(io);
  io->Seek(5, SeekOrigin::Begin);
  PWaveFormatEx format;
  uint32_t size = 0, offset = 0;
  // GetWaveAudioInfo reads from the start of the stream and puts the handle back where it was, at
  // 5.
  ASSERT_TRUE(GetWaveAudioInfo(*io, format, size, offset));
  EXPECT_EQ(io->Tell(), 5);
  ASSERT_TRUE(format);
  EXPECT_EQ(*format, Pcm(1, 8000, 16));
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(offset, 44u);

  RawWave twelve;
  twelve.fmt.resize(12);
  RawWave noData;
  noData.withData = false;
  RawWave fourteen;  // the shortest fmt accepted: no bits field
  fourteen.fmt.resize(14);
  struct Case {
    std::vector<uint8_t> bytes;
    bool ok;
  } cases[] = {{twelve.Build(), false}, {noData.Build(), false}, {fourteen.Build(), true}};
  for (auto& c : cases) {
    MemoryStream s(c.bytes);
    auto h = mmioStreamOpen(s);
    h->Seek(3, SeekOrigin::Begin);
    // The format is set beforehand so that a failure is seen to clear it.
    format = std::make_unique<TWaveFormatEx>();
    EXPECT_EQ(GetWaveAudioInfo(*h, format, size, offset), c.ok);
    EXPECT_EQ(format != nullptr, c.ok);
    EXPECT_EQ(h->Tell(), 3);
  }

  MemoryStream empty;
  format = std::make_unique<TWaveFormatEx>();
  // An empty stream fails, clears the format, and is not grown by the attempt.
  EXPECT_FALSE(GetStreamWaveAudioInfo(empty, format, size, offset));
  EXPECT_FALSE(format);
  EXPECT_EQ(empty.Size(), 0);
}

// Two handles on one MemoryStream each keep their own position, and moving the stream itself moves
// neither.
TEST(WaveFile, HandlesKeepTheirOwnPositions) {
  MemoryStream m(std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7});
  auto a = mmioStreamOpen(m), b = mmioStreamOpen(m);
  uint8_t x = 0;
  a->Seek(6, SeekOrigin::Begin);
  b->Seek(2, SeekOrigin::Begin);
  m.Seek(0, SeekOrigin::End);
  ASSERT_EQ(a->Read(&x, 1), 1u);
  EXPECT_EQ(x, 6);
  ASSERT_EQ(b->Read(&x, 1), 1u);
  EXPECT_EQ(x, 2);
  // After reading at 6, handle a is at 7, and 7 − 2 = 5.
  EXPECT_EQ(a->Seek(-2, SeekOrigin::Current), 5);
  EXPECT_EQ(b->Seek(-1, SeekOrigin::End), 7);
  // 5 − 9 is before the start: the seek answers −1 and leaves the position at 5.
  EXPECT_EQ(a->Seek(-9, SeekOrigin::Current), -1);
  EXPECT_EQ(a->Tell(), 5);
  uint8_t y = 42;
  // Writing at 7 overwrites the stream's last byte and moves only b, to 8.
  ASSERT_EQ(b->Write(&y, 1), 1u);
  EXPECT_EQ(m.Bytes()[7], 42);
  EXPECT_EQ(b->Tell(), 8);
}

TEST(WaveFile, DamagedInputIsRejectedOrReadWithinBounds) {
  MemoryStream good;
  {
    TWaveStreamAdapter w(good);
    w.BeginRewrite(Pcm(2, 8000, 16));
    auto tone = wavetest::Tone(Pcm(2, 8000, 16), 300, 0.5, 10);
    w.Write(tone.data(), static_cast<int32_t>(tone.size()));
    w.EndRewrite();
  }
  const std::vector<uint8_t> base = good.Bytes();
  std::vector<std::vector<uint8_t>> inputs;
  // Every truncation up to 59 bytes, then one every 37 bytes to the end.
  for (size_t n = 0; n < base.size(); n += (n < 60 ? 1 : 37)) inputs.emplace_back(base.begin(), base.begin() + n);
  auto with = [&](size_t at, uint32_t value) {
    auto b = base;
    tessaview::riff::PutLE32(b.data() + at, value);
    return b;
  };
  // Sizes of zero, small odd values, the largest signed value and values near 32-bit wrap-around.
  for (uint32_t v : {0u, 1u, 3u, 17u, 0x7FFFFFFFu, 0xFFFFFFF0u, 0xFFFFFFFFu}) {
    inputs.push_back(with(4, v));   // RIFF size
    inputs.push_back(with(16, v));  // fmt size
    inputs.push_back(with(42, v));  // data size
  }
  inputs.push_back(with(8, FourCC("AVI ")));
  auto cbHuge = base;
  // cbSize sits at 36, the last 2 bytes of the 18-byte fmt body that starts at 20.
  cbHuge[36] = cbHuge[37] = 0xFF;  // cbSize 65535 inside an 18-byte chunk
  inputs.push_back(cbHuge);
  auto zeroFormat = base;
  // Clears the whole fmt body, bytes 20 to 37.
  std::fill(zeroFormat.begin() + 20, zeroFormat.begin() + 38, 0);
  inputs.push_back(zeroFormat);

  for (const auto& bytes : inputs) {
    SCOPED_TRACE(bytes.size());
    MemoryStream m(bytes);
    TWaveStreamAdapter wave(m);
    if (wave.Valid()) {
      // The sum is taken in 64 bits, so a 32-bit size near its maximum cannot wrap and pass.
      EXPECT_LE(uint64_t{wave.DataOffset()} + wave.DataSize(), bytes.size());
      ASSERT_TRUE(wave.WaveFormat());
      EXPECT_LE(wave.WaveFormat()->cbSize(), 2u);  // never more than the file holds
    }
    // None of these may read outside the stream, whatever they answer.
    wave.PeakLevel();
    wave.AudioFormat();
    wave.Length();
    wave.Invert();
    wave.ChangeVolume(30);
    MemoryStream copyStream(bytes);
    TWaveStreamAdapter copy(copyStream);
    wave.Equals(copy);
    wave.Crop();
  }

  // A file whose RIFF size counts a pad byte it no longer has still reads.
  std::vector<uint8_t> padLost(base.begin(), base.begin() + 46 + 159);
  tessaview::riff::PutLE32(padLost.data() + 42, 159);
  // The RIFF size still counts the pad byte: 38 + 159 + 1 = 198, one more than the 205-byte file
  // holds after its first 8 bytes.
  tessaview::riff::PutLE32(padLost.data() + 4, 38 + 159 + 1);
  MemoryStream m(padLost);
  TWaveStreamAdapter wave(m);
  EXPECT_TRUE(wave.Valid());
  EXPECT_EQ(wave.DataSize(), 159u);
}
