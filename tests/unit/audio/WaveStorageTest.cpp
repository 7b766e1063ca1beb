// The wave stream adapter: writing, reading, the header cache and its events,
// whole-stream operations, editing and conversion.
#include <gtest/gtest.h>

#include <functional>

#include "audio/scWaveStorage.h"
#include "riff/Riff.h"
#include "tests/unit/audio/WaveTestUtil.h"

using namespace tessaview::audio;
using tessaview::riff::FileStream;
using tessaview::riff::GetLE32;
using tessaview::riff::MemoryStream;
using tessaview::riff::SeekOrigin;
using wavetest::Pcm;

namespace {

// With 2-byte samples at 8000 Hz, sample i of a ramp sits at data byte 2*i and millisecond t
// begins at sample 8*t. The edit cases below use this to turn ms arguments into ramp values.
const TWaveFormatEx kM16 = *PCMAudioFormat(TPCMFormat::Mono16bit8000Hz);  // 16 bytes per ms

// Samples 0, 1, 2, ... so that every sample says where it came from.
std::vector<int> Ramp(int begin, int end) {
  // Half-open range, so Ramp(2, 5) is {2, 3, 4}, and begin >= end yields an empty vector.
  std::vector<int> v;
  for (int i = begin; i < end; ++i) v.push_back(i);
  return v;
}
// Takes the left side by value and appends to that copy, so a chained sum like Ramp(0, 8) + {-1,
// -2} + Ramp(8, 8000) builds an expected sequence without touching any operand.
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Encodes each value as a little-endian 16-bit sample: 300 becomes 0x2C, 0x01, and negatives wrap
// through uint16_t, so -1 becomes 0xFF, 0xFF. Bits above 16 are dropped.
std::vector<uint8_t> Bytes16(const std::vector<int>& samples) {
  std::vector<uint8_t> b;
  for (int s : samples) {
    b.push_back(static_cast<uint8_t>(s));
    b.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
  }
  return b;
}

// Replaces the whole content of w with format f and data in one rewrite. With empty data, Write is
// skipped, leaving a header with a zero data size. A failed ASSERT here returns from this helper
// only, not from the calling test.
void WriteWave(TWaveStreamAdapter& w, const TWaveFormatEx& f, const std::vector<uint8_t>& data) {
  ASSERT_TRUE(w.BeginRewrite(f));
  if (!data.empty()) {
    ASSERT_EQ(w.Write(data.data(), static_cast<int32_t>(data.size())), static_cast<int32_t>(data.size()));
  }
  ASSERT_TRUE(w.EndRewrite());
}

// Reads the data chunk from position 0 in one call sized by DataSize. EXPECT stands in for ASSERT
// because gtest's fatal assertions need a void function. An empty data chunk returns at once
// without BeginRead.
std::vector<uint8_t> ReadData(TWaveStreamAdapter& w) {
  std::vector<uint8_t> b(w.DataSize());
  if (b.empty()) return b;
  EXPECT_TRUE(w.BeginRead());
  EXPECT_EQ(w.Read(b.data(), static_cast<int32_t>(b.size())), static_cast<int32_t>(b.size()));
  EXPECT_TRUE(w.EndRead());
  return b;
}

// A stream that reports its own destruction.
class TracedStream : public tessaview::riff::Stream {
 public:
  explicit TracedStream(bool& gone) : gone_(gone) {}
  ~TracedStream() override { gone_ = true; }
  size_t Read(void* buffer, size_t count) override { return m_.Read(buffer, count); }
  size_t Write(const void* buffer, size_t count) override { return m_.Write(buffer, count); }
  int64_t Seek(int64_t offset, SeekOrigin origin) override { return m_.Seek(offset, origin); }
  int64_t Size() override { return m_.Size(); }
  bool SetSize(int64_t size) override { return m_.SetSize(size); }

 private:
  MemoryStream m_;
  bool& gone_;
};

// Keeps the first bytes and only counts the rest, for files of many GiB.
class CountingStream : public tessaview::riff::Stream {
 public:
  size_t Read(void* buffer, size_t count) override {
    // Returns at most the bytes between the position and the size, and 0 at or past the end.
    // Positions below kHead come from head_, and later ones read as zero.
    size_t n = pos_ < size_ ? static_cast<size_t>(std::min<int64_t>(count, size_ - pos_)) : 0;
    for (size_t i = 0; i < n; ++i) static_cast<uint8_t*>(buffer)[i] = pos_ + i < kHead ? head_[pos_ + i] : 0;
    pos_ += static_cast<int64_t>(n);
    return n;
  }
  size_t Write(const void* buffer, size_t count) override {
    // Only bytes landing in the first kHead positions are stored, yet the position and size
    // advance by the full count and the whole count is reported written, so gigabytes cost no
    // memory.
    for (size_t i = 0; i < count && pos_ + static_cast<int64_t>(i) < kHead; ++i) {
      head_[pos_ + i] = static_cast<const uint8_t*>(buffer)[i];
    }
    pos_ += static_cast<int64_t>(count);
    size_ = std::max(size_, pos_);
    return count;
  }
  int64_t Seek(int64_t offset, SeekOrigin origin) override {
    // The target is relative to 0, the position or the size. A negative target returns -1 and
    // leaves the position alone, while targets past the size are accepted.
    int64_t t = (origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? pos_ : size_) + offset;
    if (t < 0) return -1;
    return pos_ = t;
  }
  int64_t Size() override { return size_; }
  bool SetSize(int64_t size) override {
    size_ = size;
    pos_ = std::min(pos_, size);
    return true;
  }
  const uint8_t* Head() const { return head_; }

 private:
  // 64 bytes cover the 46-byte header, including the RIFF size at offset 4 and the data size at
  // offset 42 that the large-file test reads back.
  static constexpr int64_t kHead = 64;
  uint8_t head_[kHead] = {};
  int64_t pos_ = 0, size_ = 0;
};

}  // namespace

TEST(WaveStream, NewAdapterOverAnEmptyStream) {
  MemoryStream m;
  TWaveStreamAdapter w(m);
  EXPECT_FALSE(w.Valid());
  EXPECT_TRUE(w.Empty());
  EXPECT_EQ(w.DataSize(), 0u);
  EXPECT_EQ(w.DataOffset(), 0u);
  EXPECT_EQ(w.Length(), 0u);
  EXPECT_EQ(w.BitRate(), 0u);
  EXPECT_EQ(w.PCMFormat(), TPCMFormat::nonePCM);
  EXPECT_EQ(w.AudioFormat(), "");
  EXPECT_EQ(w.WaveFormat(), nullptr);
  EXPECT_EQ(w.PeakLevel(), -1);
  EXPECT_EQ(w.Position(), -1);
  EXPECT_EQ(w.State(), TWaveStreamState::wssReady);
  EXPECT_FALSE(w.BeginRead());
  EXPECT_FALSE(w.Invert());
}

TEST(WaveStream, WritingCompletesTheHeader) {
  MemoryStream m;
  TWaveStreamAdapter w(m);
  ASSERT_TRUE(w.BeginRewritePCM(TPCMFormat::Mono16bit8000Hz));
  EXPECT_EQ(w.State(), TWaveStreamState::wssWriting);
  // BeginRewritePCM writes the full 46-byte header at once, before any data.
  EXPECT_EQ(m.Size(), 46);
  EXPECT_EQ(GetLE32(&m.Bytes()[4]), 0u);  // sizes stay 0 until the end
  ASSERT_TRUE(w.EndRewrite());
  ASSERT_EQ(m.Size(), 46);
  // The 46 bytes are 12 for the RIFF header, 8 + 18 for the fmt chunk and 8 for the data chunk
  // header. The RIFF size is 46 - 8 = 38, offset 16 holds the fmt size 18, and offset 42 holds the
  // data size.
  EXPECT_EQ(GetLE32(&m.Bytes()[4]), 38u);
  EXPECT_EQ(GetLE32(&m.Bytes()[16]), 18u);
  EXPECT_EQ(GetLE32(&m.Bytes()[42]), 0u);
  EXPECT_TRUE(w.Valid());
  EXPECT_EQ(w.DataSize(), 0u);

  const auto tone = wavetest::Tone(kM16, 1000, 1.0, 1000);
  // 16000 bytes are 1000 ms at 16 bytes per ms, which Length confirms below.
  ASSERT_EQ(tone.size(), 16000u);
  ASSERT_TRUE(w.BeginRewrite(kM16));
  EXPECT_EQ(w.Position(), 0);
  // Twenty writes of 800 bytes, 50 ms each. Position counts data bytes written so far, not stream
  // bytes.
  for (size_t at = 0; at < tone.size(); at += 800) {
    ASSERT_EQ(w.Write(tone.data() + at, 800), 800);
    EXPECT_EQ(w.Position(), static_cast<int32_t>(at + 800));
  }
  // Refusals while writing.
  EXPECT_FALSE(w.BeginRewrite(kM16));
  EXPECT_FALSE(w.BeginRead());
  EXPECT_FALSE(w.EndRead());
  EXPECT_EQ(w.Read(nullptr, 1), -1);
  ASSERT_TRUE(w.EndRewrite());
  // Once ended, a second EndRewrite fails, and Write and Read both return -1.
  EXPECT_FALSE(w.EndRewrite());
  EXPECT_EQ(w.Write(tone.data(), 1), -1);
  EXPECT_EQ(w.Read(nullptr, 1), -1);
  // 16046 = 46 + 16000, and the RIFF size is 16046 - 8. BitRate 128 is 16000 bytes/s * 8 / 1000.
  EXPECT_EQ(m.Size(), 16046);
  EXPECT_EQ(GetLE32(&m.Bytes()[4]), 16038u);
  EXPECT_EQ(w.Length(), 1000u);
  EXPECT_EQ(w.BitRate(), 128u);
  EXPECT_EQ(w.PCMFormat(), TPCMFormat::Mono16bit8000Hz);
  EXPECT_EQ(w.AudioFormat(), "PCM: 8.000 kHz, 16 Bit, Mono");
  EXPECT_EQ(w.PeakLevel(), 100);
  EXPECT_FALSE(w.BeginRewritePCM(TPCMFormat::nonePCM));
}

TEST(WaveStream, DestroyingCompletesTheFileAndFreesOnlyAnOwnedStream) {
  MemoryStream m;
  {
    TWaveStreamAdapter w(m);
    ASSERT_TRUE(w.BeginRewritePCM(TPCMFormat::Mono8bit11025Hz));
    // Three bytes at one byte per sample. The adapter then goes out of scope without EndRewrite.
    ASSERT_EQ(w.Write("abc", 3), 3);
  }
  // A second adapter over a copy of the bytes shows that the destructor completed the header.
  MemoryStream reference(m.Bytes());
  TWaveStreamAdapter check(reference);
  EXPECT_EQ(check.DataSize(), 3u);
  // The RIFF size is 38 + 4 rather than 38 + 3 because the odd 3-byte data chunk gets one pad
  // byte, as RIFF chunks are word-aligned. The RIFF size counts the pad byte while DataSize stays
  // 3.
  EXPECT_EQ(GetLE32(&m.Bytes()[4]), 38u + 4);

  // An adapter built from a unique_ptr destroys the stream with itself. One built from a reference
  // leaves the stream to the caller.
  bool gone = false;
  { TWaveStreamAdapter owner(std::make_unique<TracedStream>(gone)); }
  EXPECT_TRUE(gone);
  gone = false;
  TracedStream kept(gone);
  { TWaveStreamAdapter user(kept); }
  EXPECT_FALSE(gone);
  std::unique_ptr<tessaview::riff::Stream> back;
  {
    TWaveStreamAdapter owner(std::make_unique<TracedStream>(gone));
    EXPECT_EQ(owner.Ownership(), TStreamOwnership::soOwned);
    // ReleaseStream hands the stream back and turns the adapter into a reference user, so the
    // stream outlives the adapter and dies only with back.
    back = owner.ReleaseStream();
    EXPECT_EQ(owner.Ownership(), TStreamOwnership::soReference);
  }
  EXPECT_FALSE(gone);
  back.reset();
  EXPECT_TRUE(gone);
}

TEST(WaveStream, EventsFollowTheHeaderCache) {
  MemoryStream m;
  TWaveStreamAdapter w(m);
  int changing = 0, change = 0;
  w.SetOnChanging([&](TWaveStreamAdapter& sender) {
    EXPECT_EQ(&sender, &w);
    ++changing;
  });
  w.SetOnChange([&](TWaveStreamAdapter&) { ++change; });

  WriteWave(w, kM16, Bytes16(Ramp(0, 10)));  // fresh adapter: nothing read yet, no OnChanging
  EXPECT_EQ(changing, 0);
  EXPECT_EQ(change, 1);
  // The first write filled the header cache, so this rewrite drops a filled cache and fires
  // OnChanging. Each finished write fires OnChange.
  WriteWave(w, kM16, Bytes16(Ramp(0, 20)));
  EXPECT_EQ(changing, 1);
  EXPECT_EQ(change, 2);
  // Both answers come from the cache filled by the last write, so OnChange stays at 2.
  w.Valid();
  w.DataSize();
  EXPECT_EQ(change, 2);  // cached
  // Refresh drops the cache without OnChanging. The next query reads the header again, and that
  // read fires OnChange.
  w.Refresh();
  EXPECT_EQ(changing, 1);
  w.Valid();
  EXPECT_EQ(change, 3);

  MemoryStream other(m.Bytes());
  // Loading replaces the content, firing one OnChanging for the dropped cache and one OnChange for
  // the new one.
  w.LoadFromStream(other);
  EXPECT_EQ(changing, 2);
  EXPECT_EQ(change, 4);
  w.Clear();
  EXPECT_EQ(changing, 3);
  EXPECT_EQ(change, 5);
  EXPECT_TRUE(w.Empty());
  w.Clear();  // nothing re-read in between: OnChanging once
  EXPECT_EQ(changing, 3);
  EXPECT_EQ(change, 6);
}

TEST(WaveStream, ReadingBack) {
  MemoryStream m;
  TWaveStreamAdapter w(m);
  WriteWave(w, kM16, Bytes16(Ramp(0, 4)));
  m.Seek(0, SeekOrigin::End);
  m.Write("tail", 4);  // a chunk-less tail after the data
  // The stream was extended directly, so Refresh drops the cached header before reading.
  w.Refresh();
  ASSERT_TRUE(w.BeginRead());
  // While a read is open, a second BeginRead and any rewrite are refused.
  EXPECT_FALSE(w.BeginRead());
  EXPECT_FALSE(w.BeginRewrite(kM16));
  EXPECT_EQ(w.Position(), 0);
  uint8_t b[16] = {};
  EXPECT_EQ(w.Read(b, 4), 4);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 4), Bytes16({0, 1}));
  // Positions are byte offsets into the data chunk, so 6 is sample 3.
  w.SetPosition(6);
  EXPECT_EQ(w.Position(), 6);
  EXPECT_EQ(w.Read(b, 16), 6);  // reads run on past the data
  // The read returns the two bytes of sample 3, then the four tail bytes. It stops at the end of
  // the stream, not at the end of the data.
  EXPECT_EQ(std::vector<uint8_t>(b, b + 6), (std::vector<uint8_t>{3, 0, 't', 'a', 'i', 'l'}));
  EXPECT_TRUE(w.EndRead());
  EXPECT_FALSE(w.EndRead());
  // Outside a read, Position is -1 and SetPosition has no effect.
  EXPECT_EQ(w.Position(), -1);
  w.SetPosition(3);
  EXPECT_EQ(w.Position(), -1);

  // Crop cuts the stream after the data chunk at 46 + 8 bytes, dropping the tail, and the wave
  // stays valid.
  w.Crop();
  EXPECT_EQ(m.Size(), 46 + 8);
  EXPECT_TRUE(w.Valid());
  MemoryStream junk(std::vector<uint8_t>(10, 1));
  TWaveStreamAdapter invalid(junk);
  // Over bytes that are not a wave, Crop empties the stream.
  invalid.Crop();
  EXPECT_EQ(junk.Size(), 0);
}

TEST(WaveStream, WholeStreamCopiesAndComparison) {
  wavetest::ScratchDir dir;
  MemoryStream m;
  TWaveStreamAdapter a(m);
  WriteWave(a, kM16, Bytes16(Ramp(0, 100)));

  a.SaveToFile(dir.File("a.wav"));
  std::error_code ec;
  // b writes to a new file stream that it owns. LoadFromFile copies the bytes of a.wav into it,
  // and Equals holds in both directions.
  TWaveStreamAdapter b(FileStream::Open(dir.File("b.wav"), FileStream::Mode::Create, ec));
  b.LoadFromFile(dir.File("a.wav"));
  EXPECT_TRUE(b.Equals(a));
  EXPECT_TRUE(a.Equals(b));
  EXPECT_THROW(b.LoadFromFile(dir.File("missing.wav")), std::system_error);

  MemoryStream cm;
  TWaveStreamAdapter c(cm);
  // Assign copies the whole stream of b, so cm ends up identical to m byte for byte.
  c.Assign(b);
  EXPECT_TRUE(c.Equals(a));
  EXPECT_EQ(cm.Bytes(), m.Bytes());
  MemoryStream saved;
  saved.Write("xy", 2);
  // The saved copy follows the two bytes already written, which stay in place.
  c.SaveToStream(saved);
  EXPECT_EQ(std::vector<uint8_t>(saved.Bytes().begin() + 2, saved.Bytes().end()), m.Bytes());

  // Different samples, sizes or formats are not equal.
  MemoryStream dm;
  TWaveStreamAdapter d(dm);
  // Same size and format, but every sample is one higher: SameFormat holds and Equals does not.
  WriteWave(d, kM16, Bytes16(Ramp(1, 101)));
  EXPECT_FALSE(d.Equals(a));
  EXPECT_TRUE(d.SameFormat(a));
  WriteWave(d, kM16, Bytes16(Ramp(0, 99)));
  EXPECT_FALSE(d.Equals(a));
  // Another format with the same 200 data bytes: neither SameFormat nor Equals holds.
  WriteWave(d, Pcm(1, 16000, 8), Bytes16(Ramp(0, 100)));
  EXPECT_FALSE(d.SameFormat(a));
  EXPECT_FALSE(d.Equals(a));
  EXPECT_FALSE(d.SameWaveFormat(nullptr));

  // A source with fewer bytes after its position than its size.
  MemoryStream src(m.Bytes());
  src.Seek(10, SeekOrigin::Begin);
  EXPECT_THROW(d.LoadFromStream(src), std::runtime_error);
}

// Range edits on a 1000 ms ramp of 8000 samples, over both kinds of stream.
class WaveEdit : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The parameter picks a file in the scratch directory or memory as the backing stream, so each
    // edit runs over both.
    if (GetParam()) {
      std::error_code ec;
      owned_ = FileStream::Open(dir_.File("edit.wav"), FileStream::Mode::Create, ec);
      ASSERT_TRUE(owned_);
    } else {
      owned_ = std::make_unique<MemoryStream>();
    }
    wave_ = std::make_unique<TWaveStreamAdapter>(*owned_);
    WriteWave(*wave_, kM16, Bytes16(Ramp(0, 8000)));
  }
  // Another adapter over memory holding `samples`.
  std::unique_ptr<TWaveStreamAdapter> Other(const std::vector<int>& samples, const TWaveFormatEx& f = kM16) {
    // The adapter owns its MemoryStream, so the returned pointer carries everything the other wave
    // needs.
    auto w = std::make_unique<TWaveStreamAdapter>(std::make_unique<MemoryStream>());
    WriteWave(*w, f, Bytes16(samples));
    return w;
  }

  wavetest::ScratchDir dir_;
  // Members are destroyed in reverse order, so wave_ goes before the stream it borrows, and the
  // file stream before dir_.
  std::unique_ptr<tessaview::riff::Stream> owned_;
  std::unique_ptr<TWaveStreamAdapter> wave_;
};

TEST_P(WaveEdit, RangeOperations) {
  TWaveStreamAdapter& w = *wave_;
  const std::vector<int> all = Ramp(0, 8000), none;
  // Times are in ms, 8 samples each. Delete(250, 500) removes samples 2000..5999. Delete(900,
  // 5000) runs past the end and keeps 7200. Sub(100, 200) keeps 800..2399. Copy(other, 2, 3) takes
  // the samples 16..39 of the other wave. A false result need not mean untouched: "Delete all" and
  // "TrimEnd beyond" return false yet leave no samples.
  struct Case {
    const char* name;
    std::function<bool()> op;
    bool result;
    std::vector<int> samples;
  } cases[] = {
      {"Delete middle", [&] { return w.Delete(250, 500); }, true, Ramp(0, 2000) + Ramp(6000, 8000)},
      {"Delete past end", [&] { return w.Delete(900, 5000); }, true, Ramp(0, 7200)},
      {"Delete all", [&] { return w.Delete(0, 1000); }, false, none},
      {"Delete at length", [&] { return w.Delete(1000, 10); }, false, all},
      {"Delete nothing", [&] { return w.Delete(10, 0); }, false, all},
      {"Sub", [&] { return w.Sub(100, 200); }, true, Ramp(800, 2400)},
      {"Sub past end", [&] { return w.Sub(900, 500); }, true, Ramp(7200, 8000)},
      {"TrimStart", [&] { return w.TrimStart(300); }, true, Ramp(2400, 8000)},
      {"TrimEnd", [&] { return w.TrimEnd(300); }, true, Ramp(0, 5600)},
      {"TrimEnd beyond", [&] { return w.TrimEnd(5000); }, false, none},
      {"InsertSilence", [&] { return w.InsertSilence(500, 100); }, true,
       Ramp(0, 4000) + std::vector<int>(800, 0) + Ramp(4000, 8000)},
      {"InsertSilence at end", [&] { return w.InsertSilence(3000, 1); }, true, all + std::vector<int>(8, 0)},
      {"Insert",
       [&] {
         // The temporary from Other lives to the end of the full expression, so it outlives the
         // call. At 1 ms, the two samples land after sample 7.
         return w.Insert(1, *Other({-1, -2}));
       },
       true, Ramp(0, 8) + std::vector<int>{-1, -2} + Ramp(8, 8000)},
      {"Insert other format",
       [&] {
         return w.Insert(1, *Other({-1, -2}, Pcm(2, 8000, 16)));
       },
       false, all},
      {"Copy", [&] { return w.Copy(*Other(Ramp(100, 200)), 2, 3); }, true, Ramp(116, 140)},
      {"Copy past source", [&] { return w.Copy(*Other(Ramp(100, 200)), 13, 3); }, false, all},
      {"Copy from itself", [&] { return w.Copy(w, 999, 100); }, true, Ramp(7992, 8000)},
      {"Concat",
       [&] {
         // The second argument is a gap in ms filled with silence: 1 ms puts 8 zero samples
         // between -5 and the ramp. w here serves as both a source and the target.
         auto b = Other({-5});
         TWaveStreamAdapter* list[] = {b.get(), &w};
         return w.Concat(list, 1);
       },
       true, std::vector<int>{-5} + std::vector<int>(8, 0) + all},
      {"Concat twice itself",
       [&] {
         TWaveStreamAdapter* list[] = {&w, &w};
         return w.Concat(list, 0);
       },
       true, all + all},
      {"Concat mixed formats",
       [&] {
         auto b = Other({-5}, Pcm(1, 11025, 16));
         TWaveStreamAdapter* list[] = {&w, b.get()};
         return w.Concat(list, 0);
       },
       false, all},
      {"Concat with an empty one",
       [&] {
         // A source with no data refuses the whole concatenation, leaving w as it was.
         auto b = Other({});
         TWaveStreamAdapter* list[] = {&w, b.get()};
         return w.Concat(list, 0);
       },
       false, all},
      {"Mix",
       [&] {
         // Each output sample is the sum halved toward zero: (1000 + 0) / 2 = 500, (1000 + 1) / 2
         // = 500, and (-1000 + 2) / 2 = -499. Past the three samples of b, only the ramp of w
         // counts, giving i / 2, and the output takes the longer length.
         auto b = Other({1000, 1000, -1000});
         TWaveStreamAdapter* list[] = {b.get(), &w};
         return w.Mix(list);
       },
       true,
       std::vector<int>{500, 500, -499} +
           [] {
             std::vector<int> half;
             for (int i = 3; i < 8000; ++i) half.push_back(i / 2);
             return half;
           }()},
      {"Mix mixed formats",
       [&] {
         auto b = Other({1}, Pcm(2, 8000, 16));
         TWaveStreamAdapter* list[] = {&w, b.get()};
         return w.Mix(list);
       },
       false, all},
      {"Invert", [&] { return w.Invert() && w.Invert(); }, true, all},
      {"ChangeVolume", [&] { return w.ChangeVolume(-50); }, true,
       [] {
         std::vector<int> v;
         // Expected i - i / 2, so 7 becomes 4 and 6 becomes 3: -50 halves each sample with halves
         // rounded up.
         for (int i = 0; i < 8000; ++i) v.push_back(i - i / 2);
         return v;
       }()},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a fresh 8000-sample ramp, and even refused edits must leave a valid
    // mono 16-bit wave.
    WriteWave(w, kM16, Bytes16(all));
    EXPECT_EQ(c.op(), c.result);
    EXPECT_TRUE(w.Valid());
    EXPECT_EQ(ReadData(w), Bytes16(c.samples));
    EXPECT_EQ(w.PCMFormat(), TPCMFormat::Mono16bit8000Hz);
  }
  // An empty source list is refused by both Concat and Mix.
  EXPECT_FALSE(w.Concat({}, 0));
  EXPECT_FALSE(w.Mix({}));
}

TEST_P(WaveEdit, InvertReversesAndSilenceIsTheMidValue) {
  TWaveStreamAdapter& w = *wave_;
  // Invert reverses the sample order, so the ramp 0..7999 comes back as 7999..0.
  ASSERT_TRUE(w.Invert());
  std::vector<int> reversed;
  for (int i = 7999; i >= 0; --i) reversed.push_back(i);
  EXPECT_EQ(ReadData(w), Bytes16(reversed));

  WriteWave(w, Pcm(1, 8000, 8), {1, 2});
  ASSERT_TRUE(w.InsertSilence(0, 1));
  // For 8-bit data, silence is the mid value 128. 1 ms at 8000 Hz is 8 bytes of it, ahead of the
  // original 1 and 2.
  EXPECT_EQ(ReadData(w), (std::vector<uint8_t>{128, 128, 128, 128, 128, 128, 128, 128, 1, 2}));
}

INSTANTIATE_TEST_SUITE_P(Streams, WaveEdit, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

TEST(WaveConvert, ToneKeepsFrequencyAndLevel) {
  struct Case {
    TPCMFormat from, to;
  } cases[] = {
      {TPCMFormat::Stereo16bit44100Hz, TPCMFormat::Mono8Bit8000Hz},
      {TPCMFormat::Mono8Bit8000Hz, TPCMFormat::Stereo16bit48000Hz},
      {TPCMFormat::Mono16bit22050Hz, TPCMFormat::Stereo16bit11025Hz},
      {TPCMFormat::Stereo16bit48000Hz, TPCMFormat::Stereo16bit44100Hz},
      {TPCMFormat::Stereo8bit11025Hz, TPCMFormat::Mono8bit22050Hz},
  };
  for (const Case& c : cases) {
    const TWaveFormatEx from = *PCMAudioFormat(c.from), to = *PCMAudioFormat(c.to);
    SCOPED_TRACE(GetWaveAudioFormat(from) + " -> " + GetWaveAudioFormat(to));
    MemoryStream m;
    TWaveStreamAdapter w(m);
    WriteWave(w, from, wavetest::Tone(from, 1000, 0.5, 500));
    ASSERT_TRUE(w.ConvertToPCM(c.to));
    EXPECT_EQ(w.PCMFormat(), c.to);
    // Resampling may shift the length by a few samples, hence 2 ms of slack.
    EXPECT_NEAR(w.Length(), 500, 2);
    const auto data = ReadData(w);
    for (int ch = 0; ch < to.nChannels; ++ch) {
      // The trim below removes nSamplesPerSec / 50 samples, which is 20 ms, from each end, e.g.
      // 882 at 44100 Hz.
      auto x = wavetest::Channel(to, data, ch);
      // Leave out the resampler's edges.
      x = std::vector<double>(x.begin() + to.nSamplesPerSec / 50, x.end() - to.nSamplesPerSec / 50);
      // A level of about 0.5 at 1000 Hz and almost nothing at 1100 Hz shows that each channel kept
      // the level and frequency of the tone.
      EXPECT_NEAR(wavetest::Amplitude(x, 1000, to.nSamplesPerSec), 0.5, 0.02) << "channel " << ch;
      EXPECT_LT(wavetest::Amplitude(x, 1100, to.nSamplesPerSec), 0.02);
    }
  }
}

TEST(WaveConvert, SameFormatIsLeftAloneAndRefusalsChangeNothing) {
  MemoryStream m;
  TWaveStreamAdapter w(m);
  WriteWave(w, kM16, Bytes16(Ramp(0, 80)));
  const auto before = m.Bytes();
  int changing = 0;
  w.SetOnChanging([&](TWaveStreamAdapter&) { ++changing; });
  // Converting to the format already stored succeeds without touching the stream or firing
  // OnChanging.
  EXPECT_TRUE(w.ConvertToPCM(TPCMFormat::Mono16bit8000Hz));
  EXPECT_FALSE(w.ConvertToPCM(TPCMFormat::nonePCM));
  // A 24-bit target and the Pcm(..., 85) target are refused, and none of the four calls changes a
  // byte.
  EXPECT_FALSE(w.ConvertTo(Pcm(1, 8000, 24)));
  EXPECT_FALSE(w.ConvertTo(Pcm(1, 8000, 8, 85)));
  EXPECT_EQ(changing, 0);
  EXPECT_EQ(m.Bytes(), before);

  WriteWave(w, Pcm(1, 8000, 8, 85), {1, 2, 3, 4});
  // With that format stored, conversion, Invert and InsertSilence all fail, and the data bytes
  // stay as written.
  EXPECT_FALSE(w.ConvertToPCM(TPCMFormat::Mono16bit8000Hz));
  EXPECT_FALSE(w.Invert());
  EXPECT_FALSE(w.InsertSilence(0, 1));
  EXPECT_EQ(ReadData(w), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST(WaveConvert, ALawFromAnOutsideWriterGoesThroughIntermediatePcm) {
  wavetest::ScratchDir dir;
  const std::string path = dir.File("alaw.wav");
  int status = -1;
  // sox writes the A-law file, and its exit status must be 0 before the adapter is tested.
  wavetest::Shell("sox -n -r 8000 -c 1 -e a-law -b 8 " + path + " synth 0.5 sine 1000 gain -6 2>&1", &status);
  ASSERT_EQ(status, 0);
  MemoryStream m;
  TWaveStreamAdapter w(m);
  w.LoadFromFile(path);
  ASSERT_TRUE(w.Valid());
  EXPECT_EQ(w.AudioFormat(), "A-Law: 8.000 kHz, 8 Bit, Mono");
  EXPECT_EQ(w.Length(), 500u);
  ASSERT_TRUE(w.ConvertToPCM(TPCMFormat::Stereo16bit44100Hz));
  EXPECT_NEAR(w.Length(), 500, 2);
  const TWaveFormatEx to = *w.WaveFormat();
  // Channel 1 is the second of the two stereo channels. 1000 samples, about 23 ms at 44100 Hz, are
  // trimmed from each end before the amplitude check.
  auto x = wavetest::Channel(to, ReadData(w), 1);
  x = std::vector<double>(x.begin() + 1000, x.end() - 1000);
  EXPECT_NEAR(wavetest::Amplitude(x, 1000, 44100), 0.5, 0.02);
}

TEST(WaveStream, DataStopsShortOfWhatARiffSizeCanCount) {
  CountingStream s;
  TWaveStreamAdapter w(s);
  ASSERT_TRUE(w.BeginRewritePCM(TPCMFormat::Stereo16bit48000Hz));
  // 16 MiB blocks are written until the adapter accepts nothing more.
  std::vector<uint8_t> block(1 << 24);
  int64_t total = 0;
  int32_t n;
  while ((n = w.Write(block.data(), static_cast<int32_t>(block.size()))) > 0) total += n;
  // The limit is reported as 0 bytes written, not as -1.
  EXPECT_EQ(n, 0);
  ASSERT_TRUE(w.EndRewrite());
  // The RIFF size stops at 0xFFFFFFFE, so the data is 0xFFFFFFFE - 38 = 4294967256 bytes, a
  // multiple of the 4-byte stereo 16-bit frame. The last block is cut short to fit.
  EXPECT_EQ(total, int64_t{0xFFFFFFFE} - 38);
  EXPECT_EQ(GetLE32(s.Head() + 4), 0xFFFFFFFEu);
  EXPECT_EQ(GetLE32(s.Head() + 42), static_cast<uint32_t>(total));
  EXPECT_EQ(w.DataSize(), static_cast<uint32_t>(total));
  // The stream holds the 8-byte RIFF header plus the RIFF size.
  EXPECT_EQ(s.Size(), 8 + int64_t{0xFFFFFFFE});
}
