// `make install` into a fresh prefix: both programs, the menu entry and the
// icon land where a desktop looks for them, and the entry is valid.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/e2e/E2ESupport.h"
#include "tv/Version.h"

using namespace tessaview::tests::e2e;
namespace fs = std::filesystem;

TEST(Install, BothProgramsTheMenuEntryAndTheIcon) {
  char tmpl[] = "/tmp/tv-install.XXXXXX";
  const std::string prefix = mkdtemp(tmpl);
  const std::string said =
      Shell("'" TV_CMAKE "' --install '" TV_BINARY_DIR "' --prefix '" + prefix + "' 2>&1; echo rc=$?");
  EXPECT_NE(said.find("rc=0"), std::string::npos) << said;
  for (const char* program : {"/bin/tessaview", "/bin/tessaview-cli"})
    EXPECT_EQ(access((prefix + program).c_str(), X_OK), 0) << program;
  const std::string entry = prefix + "/share/applications/tessaview.desktop";
  EXPECT_TRUE(fs::exists(entry));
  EXPECT_TRUE(fs::exists(prefix + "/share/icons/hicolor/scalable/apps/tessaview.svg"));
  EXPECT_EQ(Shell("desktop-file-validate '" + entry + "' 2>&1; echo rc=$?"), "rc=0\n");
  // The installed command-line recorder runs from its new place.
  EXPECT_NE(Shell("'" + prefix + "/bin/tessaview-cli' --help 2>&1").find("tessaview-cli"), std::string::npos);
  std::error_code ec;
  fs::remove_all(prefix, ec);
}

// One version everywhere: the command line says the version the window's
// caption and About box carry ("Tessaview 1.0").
TEST(Install, TheCommandLineSaysTheWindowsVersion) {
  EXPECT_STREQ("Tessaview " TV_VERSION, "Tessaview 1.0");
  EXPECT_EQ(Shell("'" TV_BINARY_DIR "/cli/tessaview-cli' --version 2>&1"), "tessaview-cli " TV_VERSION "\n");
}
