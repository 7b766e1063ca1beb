// The Debian package as a user gets it: built by CPack from this build,
// unpacked into a folder of its own (dpkg -x: the machine's own packages
// are left alone), and run from there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/e2e/E2ESupport.h"
#include "tv/Version.h"

using namespace tessaview::tests::e2e;
namespace fs = std::filesystem;

namespace {

// Removes the folder at the end of the test, whatever its outcome.
struct TempFolder {
  TempFolder() {
    char tmpl[] = "/tmp/tv-package.XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string path;
};

}  // namespace

TEST(Package, InstallsAndRecordsFromTheInstalledFiles) {
  TempFolder tmp;
  const std::string built =
      Shell("cpack --config '" TV_BINARY_DIR "/CPackConfig.cmake' -G DEB -B '" + tmp.path + "/out' 2>&1; echo rc=$?");
  ASSERT_NE(built.find("rc=0"), std::string::npos) << built;
  const auto debs = Glob(tmp.path + "/out/tessaview_*.deb");
  ASSERT_EQ(debs.size(), 1u) << built;
  const std::string deb = debs[0];
  EXPECT_NE(deb.find("tessaview_" TV_VERSION "_"), std::string::npos) << deb;

  // What it needs at run time is declared: the libraries the programs link
  // and Qt's platform plugins, which are loaded by name.
  const std::string depends = Shell("dpkg-deb -f '" + deb + "' Depends");
  for (const char* needed : {"libqt6widgets6", "libavcodec", "libpulse0", "libxcb", "qt6-qpa-plugins"})
    EXPECT_NE(depends.find(needed), std::string::npos) << needed << " in " << depends;

  const std::string root = tmp.path + "/root";
  ASSERT_EQ(Shell("dpkg-deb -x '" + deb + "' '" + root + "' 2>&1; echo rc=$?"), "rc=0\n");
  for (const char* file : {"/usr/bin/tessaview", "/usr/bin/tessaview-cli"})
    EXPECT_EQ(access((root + file).c_str(), X_OK), 0) << file;
  // The menu entry, the icon, the metainfo and both manual pages.
  EXPECT_EQ(Shell("desktop-file-validate '" + root + "/usr/share/applications/tessaview.desktop' 2>&1; echo rc=$?"),
            "rc=0\n");
  EXPECT_TRUE(fs::exists(root + "/usr/share/icons/hicolor/scalable/apps/tessaview.svg"));
  const std::string metainfo = root + "/usr/share/metainfo/org.tessaview.tessaview.metainfo.xml";
  const std::string validated = Shell("appstreamcli validate --no-net '" + metainfo + "' 2>&1; echo rc=$?");
  EXPECT_NE(validated.find("rc=0"), std::string::npos) << validated;
  for (const char* page : {"tessaview-cli.1", "tessaview.1"}) {
    const std::string file = root + "/usr/share/man/man1/" + page;
    ASSERT_TRUE(fs::exists(file)) << page;
    // groff reads the page without a warning and it says something.
    EXPECT_EQ(Shell("groff -man -ww -z '" + file + "' 2>&1"), "") << page;
    EXPECT_NE(Shell("man -l -P cat '" + file + "' 2>/dev/null").find("SYNOPSIS"), std::string::npos) << page;
  }

  // The installed command-line recorder: its help, and a recording of two
  // seconds that ffprobe reads.
  const std::string cli = root + "/usr/bin/tessaview-cli";
  EXPECT_EQ(Shell("'" + cli + "' --help 2>&1"), Shell("'" TV_BINARY_DIR "/cli/tessaview-cli' --help 2>&1"));
  const std::string out = tmp.path + "/two.avi";
  Child rec({cli, "--region", "rect", "0,0,320,240", "--no-frame", "--duration", "2", out}, tmp.path + "/cli.log");
  ASSERT_EQ(rec.Wait(), 0) << rec.Output();
  auto probe = Probe(out);
  EXPECT_EQ(probe["width"], "320");
  EXPECT_NEAR(std::atof(probe["duration"].c_str()), 2.0, 0.2) << rec.Output();
}
