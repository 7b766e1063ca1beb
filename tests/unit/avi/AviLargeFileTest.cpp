// A recording past 1 GiB stays one valid file (OpenDML), for outside
// readers and for ours.
#include <gtest/gtest.h>

#include "tests/unit/avi/AviTestSupport.h"

using namespace tessaview::engine::vfw;
using namespace tessaview::avitest;

TEST(AviLargeFile, PastOneGibibyteEveryFrameIsFoundByFfprobeAndByOurReader) {
  // A 1920 x 1080 frame at 32 bits is 8294400 bytes, so 140 frames are 1161216000 bytes, past 1 <<
  // 30 = 1073741824.
  constexpr int kWidth = 1920, kHeight = 1080, kFrames = 140;  // about 1.16 GB
  TempFile file("large.avi");
  std::vector<uint8_t> format, pixels;
  MakeDib(kWidth, kHeight, 32, format, pixels);
  {
    PAVIFILE avi;
    ASSERT_EQ(AVIFileOpenW(avi, file.Path(), OF_WRITE | OF_CREATE), AVIERR_OK);
    PAVISTREAM video;
    ASSERT_EQ(AVIFileCreateStream(avi, video, VideoInfo(kWidth, kHeight, 30, 1, static_cast<uint32_t>(pixels.size()))),
              AVIERR_OK);
    ASSERT_EQ(AVIStreamSetFormat(video, 0, format.data(), static_cast<int32_t>(format.size())), AVIERR_OK);
    for (int i = 0; i < kFrames; ++i) {
      // The first byte carries the frame number, so the frames read back at 0, 70 and 139 can be
      // told apart.
      pixels[0] = static_cast<uint8_t>(i);
      ASSERT_EQ(AVIStreamWrite(video, i, 1, pixels.data(), static_cast<int32_t>(pixels.size()), AVIIF_KEYFRAME),
                AVIERR_OK);
    }
  }
  // The writer closes the file when the block's scope ends, so the size is checked only after
  // that.
  ASSERT_GT(std::filesystem::file_size(file.Path()), uint64_t{1} << 30);

  auto p = Probe(file.Path(), "-count_packets");
  // The outside tool must count every packet as well as the frame count held in the headers.
  EXPECT_EQ(p["streams.stream.0.nb_read_packets"], std::to_string(kFrames));
  EXPECT_EQ(p["streams.stream.0.nb_frames"], std::to_string(kFrames));

  PAVIFILE in;
  ASSERT_EQ(AVIFileOpenW(in, file.Path(), OF_READ), AVIERR_OK);
  PAVISTREAM video;
  ASSERT_EQ(AVIFileGetStream(in, video, 0, 0), AVIERR_OK);
  ASSERT_EQ(AVIStreamLength(video), kFrames);
  std::vector<uint8_t> frame(pixels.size());
  for (int i : {0, kFrames / 2, kFrames - 1}) {
    int32_t bytes = 0, samples = 0;
    ASSERT_EQ(AVIStreamRead(video, i, 1, frame.data(), static_cast<int32_t>(frame.size()), &bytes, &samples),
              AVIERR_OK);
    EXPECT_EQ(bytes, static_cast<int32_t>(pixels.size()));
    EXPECT_EQ(frame[0], i);
  }
}
