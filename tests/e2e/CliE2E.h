#pragma once
// The fixture of the tessaview-cli end-to-end tests: the program's path and
// a scratch folder per test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tessaview::tests::e2e {

inline const std::string kCli = TV_BINARY_DIR "/cli/tessaview-cli";

struct CliE2E : ::testing::Test {
  void SetUp() override {
    char tmpl[] = "/tmp/tv-cli-e2e.XXXXXX";
    dir = std::string(mkdtemp(tmpl)) + "/";
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  bool Exists(const std::string& f) {
    struct stat st {};
    return stat(f.c_str(), &st) == 0;
  }
  std::string dir;
};

}  // namespace tessaview::tests::e2e
