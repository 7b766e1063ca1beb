#pragma once
// Helpers for the AVI tests: temporary files, the outside readers
// (ffprobe/ffmpeg), an asymmetric coloured test picture as DIB bytes, and
// small WAV files.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/avi/scVfw.h"
#include "riff/Riff.h"
#include "tests/helpers/Shell.h"

namespace tessaview::avitest {

namespace vfw = engine::vfw;

// A file name in the temporary folder, removed when the object goes.
class TempFile {
 public:
  explicit TempFile(const std::string& name)
      : path_(std::filesystem::temp_directory_path() / ("tv_avi_" + std::to_string(getpid()) + "_" + name)) {
    std::filesystem::remove(path_);
  }
  ~TempFile() {
    if (getenv("TV_KEEP")) return;
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& Path() const { return path_.native(); }

 private:
  std::filesystem::path path_;
};

// Runs an outside tool on our file; its standard output, or "" when it failed.
inline std::string RunTool(const std::string& command) {
  int status = -1;
  std::string out = testing::Shell(command, &status);
  return status == 0 ? out : std::string();
}

// ffprobe's view of a file as key=value pairs ("streams.stream.0.codec_name").
inline std::map<std::string, std::string> Probe(const std::string& path, const std::string& extra = "") {
  std::string text = RunTool("ffprobe -v error -of flat -show_streams -show_format " + extra + " '" + path + "'");
  std::map<std::string, std::string> values;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    values[line.substr(0, eq)] = value;
  }
  return values;
}

// The first video frame as ffmpeg decodes it, top row first, RGB.
inline std::string DecodeFirstFrameRgb(const std::string& path) {
  return RunTool("ffmpeg -v error -i '" + path + "' -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
}

using Rgb = std::array<uint8_t, 3>;

// Eight clean colours: exact in 5-bit channels and in an 8-bit palette.
inline constexpr std::array<Rgb, 8> kPalette = {
    {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {0, 255, 255}, {255, 0, 255}, {255, 255, 255}, {0, 0, 0}}};

// Picture seen top-down: neither a vertical nor a horizontal flip nor a
// channel swap leaves it unchanged.
inline int PaletteIndex(int x, int y) { return (x + 3 * y) % 8; }

inline std::string ExpectedRgb(int width, int height) {
  std::string out;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (uint8_t c : kPalette[PaletteIndex(x, y)]) out.push_back(static_cast<char>(c));
  return out;
}

inline uint32_t RowBytes(int width, int bits) { return ((static_cast<uint32_t>(width) * bits + 31) / 32) * 4; }

// A DIB of the test picture: header, colour table at 8 bits, bottom-up
// rows padded to 4 bytes.  `format` gets header + table, `pixels` the rows.
inline void MakeDib(int width, int height, int bits, std::vector<uint8_t>& format, std::vector<uint8_t>& pixels) {
  vfw::BITMAPINFOHEADER h;
  h.biWidth = width;
  h.biHeight = height;
  h.biBitCount = static_cast<uint16_t>(bits);
  h.biSizeImage = RowBytes(width, bits) * height;
  h.biClrUsed = bits == 8 ? 8 : 0;
  format.assign(vfw::BITMAPINFOHEADER::kBytes + h.biClrUsed * 4, 0);
  h.WriteTo(format.data());
  for (uint32_t i = 0; i < h.biClrUsed; ++i) {
    uint8_t* e = format.data() + vfw::BITMAPINFOHEADER::kBytes + i * 4;
    e[0] = kPalette[i][2], e[1] = kPalette[i][1], e[2] = kPalette[i][0];
  }
  pixels.assign(h.biSizeImage, 0);
  for (int row = 0; row < height; ++row) {
    uint8_t* p = pixels.data() + row * RowBytes(width, bits);
    int y = height - 1 - row;
    for (int x = 0; x < width; ++x) {
      const Rgb& c = kPalette[PaletteIndex(x, y)];
      switch (bits) {
        case 32: p[x * 4] = c[2], p[x * 4 + 1] = c[1], p[x * 4 + 2] = c[0]; break;
        case 24: p[x * 3] = c[2], p[x * 3 + 1] = c[1], p[x * 3 + 2] = c[0]; break;
        case 16:
          riff::PutLE16(p + x * 2, static_cast<uint16_t>((c[0] >> 3) << 10 | (c[1] >> 3) << 5 | c[2] >> 3));
          break;
        case 8: p[x] = static_cast<uint8_t>(PaletteIndex(x, y)); break;
      }
    }
  }
}

inline vfw::AVISTREAMINFO VideoInfo(int width, int height, uint32_t rate, uint32_t scale, uint32_t bufferSize) {
  vfw::AVISTREAMINFO info;
  info.fccType = vfw::streamtypeVIDEO;
  info.dwFlags = 12;
  info.dwScale = scale;
  info.dwRate = rate;
  info.dwSuggestedBufferSize = bufferSize;
  info.rcFrame = {0, 0, width, height};
  return info;
}

// 16-bit PCM WAVEFORMAT bytes.
inline std::vector<uint8_t> PcmFormat(uint16_t channels, uint32_t rate) {
  riff::ByteWriter w;
  w.U16(1);
  w.U16(channels);
  w.U32(rate);
  w.U32(rate * channels * 2);
  w.U16(static_cast<uint16_t>(channels * 2));
  w.U16(16);
  return w.Data();
}

inline vfw::AVISTREAMINFO AudioInfo(uint16_t channels, uint32_t rate) {
  vfw::AVISTREAMINFO info;
  info.fccType = vfw::streamtypeAUDIO;
  info.dwScale = channels * 2u;
  info.dwRate = rate * channels * 2u;
  info.dwSampleSize = channels * 2u;
  return info;
}

// A RIFF WAVE file of `samples` blocks of 16-bit PCM (a ramp).
inline std::vector<uint8_t> WavBytes(uint16_t channels, uint32_t rate, uint32_t samples) {
  std::vector<uint8_t> fmt = PcmFormat(channels, rate);
  std::vector<uint8_t> data(samples * channels * 2u);
  for (size_t i = 0; i + 1 < data.size(); i += 2) riff::PutLE16(&data[i], static_cast<uint16_t>(i * 7));
  riff::ByteWriter w;
  w.U32(riff::kRIFF);
  w.U32(static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + data.size()));
  w.U32(riff::FourCC("WAVE"));
  w.U32(riff::FourCC("fmt "));
  w.U32(static_cast<uint32_t>(fmt.size()));
  w.Bytes(fmt.data(), fmt.size());
  w.U32(riff::FourCC("data"));
  w.U32(static_cast<uint32_t>(data.size()));
  w.Bytes(data.data(), data.size());
  return w.Data();
}

inline bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // An empty vector's data() may be null, which fwrite must not be given.
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace tessaview::avitest
