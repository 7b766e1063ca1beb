// Writes a starting corpus for fuzz_avi_reader and fuzz_avi_recover into the
// folder given: small AVI files (plain, with empty positions and sound,
// OpenDML), each also as it stood before it was finished (a killed
// recording's file), and a WAV file.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/avi/AviWriter.h"

using namespace tessaview::engine;
using tessaview::riff::FileStream;

namespace {

// Copies the file as it stands.
bool Snapshot(const std::string& from, const std::string& to) {
  // Both files are opened before either is checked, so if one open fails the other is still closed
  // below; ok then starts false and the loop never runs.
  FILE* in = std::fopen(from.c_str(), "rb");
  FILE* out = std::fopen(to.c_str(), "wb");
  bool ok = in && out;
  char buffer[4096];
  // Copies 4096-byte blocks until fread gives nothing; a short write sets ok to false, which ends
  // the loop.
  for (size_t n; ok && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) ok = std::fwrite(buffer, 1, n, out) == n;
  if (in) std::fclose(in);
  // Buffered bytes reach the file only at fclose, so its result counts too: a failed close fails
  // the copy.
  if (out) ok = std::fclose(out) == 0 && ok;
  return ok;
}

// Writes a 4×2, 8-bit video of six frames at 10 a second, with a sound stream when asked.
// segmentLimit goes to the writer's options: main passes 1 << 30 for the plain files and 400 for
// odml.avi.
bool WriteAvi(const std::string& path, int64_t segmentLimit, bool withSound) {
  std::error_code ec;
  auto sink = FileStream::Open(path, FileStream::Mode::Create, ec);
  if (!sink) return false;
  avi::AviWriter w(std::move(sink), avi::WriterOptions{segmentLimit, 4});
  vfw::BITMAPINFOHEADER h;
  h.biWidth = 4;
  h.biHeight = 2;
  h.biBitCount = 8;
  h.biClrUsed = 2;
  h.biSizeImage = 8;
  // The format is the header followed by 8 bytes of 0x40, which is room for the biClrUsed = 2
  // palette entries of 4 bytes each.
  std::vector<uint8_t> format(vfw::BITMAPINFOHEADER::kBytes + 8, 0x40);
  h.WriteTo(format.data());
  vfw::AVISTREAMINFO info;
  info.fccType = vfw::streamtypeVIDEO;
  info.dwScale = 1;
  info.dwRate = 10;
  info.szName = "seed";
  int v = 0, a = 0;
  // AddStream fills v (and a below) with the new stream's number, which the later SetFormat and
  // Write calls name.
  w.AddStream(info, v);
  w.SetFormat(v, format.data(), static_cast<int32_t>(format.size()));
  const uint8_t wave[16] = {1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0};
  if (withSound) {
    vfw::AVISTREAMINFO sound;
    sound.fccType = vfw::streamtypeAUDIO;
    // dwRate / dwScale gives 16000 / 2 = 8000 blocks a second, each dwSampleSize = 2 bytes.
    sound.dwScale = sound.dwSampleSize = 2;
    sound.dwRate = 16000;
    w.AddStream(sound, a);
    w.SetFormat(a, wave, sizeof wave);
  }
  const uint8_t pixels[8] = {0, 1, 1, 0, 1, 0, 0, 1};
  const uint8_t pcm[40] = {};
  for (int i = 0; i < 6; ++i) {
    // Frame i goes to position i * 2, so positions 1, 3, 5, ... stay empty. i % 3 is 0 only for i
    // = 0 and 3, so those two frames are key frames.
    w.Write(v, i * 2, 1, pixels, sizeof pixels, i % 3 ? 0 : vfw::AVIIF_KEYFRAME, nullptr, nullptr);
    // Each video write is followed by a 40-byte chunk of zero sound bytes.
    if (withSound) w.Write(a, -1, 0, pcm, sizeof pcm, 0, nullptr, nullptr);
  }
  // Every chunk is on the medium once written: this is what a kill leaves.
  if (!Snapshot(path, path + ".killed")) return false;
  // Finish runs only after the snapshot, so path ends up holding the finished file and path +
  // ".killed" the unfinished one.
  return w.Finish() == vfw::AVIERR_OK;
}

bool WriteWav(const std::string& path) {
  const uint8_t wav[] = {'R', 'I', 'F', 'F', 44, 0, 0,    0,    'W', 'A', 'V',  'E',  'f', 'm', 't', ' ', 16, 0,
                         0,   0,   1,   0,   1,  0, 0x40, 0x1F, 0,   0,   0x80, 0x3E, 0,   0,   2,   0,   16, 0,
                         'd', 'a', 't', 'a', 8,  0, 0,    0,    1,   2,   3,    4,    5,   6,   7,   8};
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(wav, 1, sizeof wav, f) == sizeof wav;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  // && stops at the first seed that fails, so the seeds after it are not written.
  bool ok = WriteAvi(dir + "/plain.avi", int64_t{1} << 30, false) &&
            WriteAvi(dir + "/sound.avi", int64_t{1} << 30, true) && WriteAvi(dir + "/odml.avi", 400, true) &&
            WriteWav(dir + "/sound.wav");
  if (!ok) std::fprintf(stderr, "could not write the seeds into %s\n", dir.c_str());
  return ok ? 0 : 1;
}
