// tv-manpages DIR: writes tessaview-cli.1 and tessaview.1 into DIR (the
// build makes them for the installed files and the package).
#include <cstdio>
#include <fstream>
#include <string>

#include "cli/CliManPage.h"
#include "tv/Version.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tv-manpages DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = true;
  for (const auto& [name, text] : {std::pair{"/tessaview-cli.1", tessaview::cli::CliManPage(TV_VERSION)},
                                   std::pair{"/tessaview.1", tessaview::cli::DesktopManPage(TV_VERSION)}}) {
    std::ofstream out(dir + name, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      std::fprintf(stderr, "tv-manpages: cannot write %s%s\n", dir.c_str(), name);
      ok = false;
    }
  }
  return ok ? 0 : 1;
}
