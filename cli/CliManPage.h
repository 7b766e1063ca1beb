#pragma once
// The manual pages of both programs, in roff (man(7)).  tessaview-cli's is
// made from its --help text (UsageText), so the two never disagree.  Pure.
#include <string>

namespace tessaview::cli {

// tessaview-cli(1): the synopsis, the description, every option with its
// help under the help's own headings, and the help's closing sections.
std::string CliManPage(const std::string& version);

// tessaview(1): a short page for the desktop program.
std::string DesktopManPage(const std::string& version);

}  // namespace tessaview::cli
