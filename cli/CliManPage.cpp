/*
 * Writes the two manual pages in roff. CliManPage reads UsageText line by line and sorts each
 * line. The usage line becomes the synopsis, and headings followed by option lines become
 * subsections of one OPTIONS section, while other headings become upper-case sections. Option
 * lines with their continuation lines become tagged paragraphs, and the remaining lines become
 * plain paragraphs. It depends on UsageText's layout, above all on the help column, so the two
 * must change together. DesktopManPage is fixed text and shares only the Header.
 */
#include "cli/CliManPage.h"

#include <sstream>
#include <vector>

#include "cli/CliOptions.h"

namespace tessaview::cli {

namespace {

// Text as roff shows it: backslashes and minus signs escaped, and a line
// that would start with a control character guarded.
std::string Roff(const std::string& text) {
  // Escaping comes first, then the guard: "--help" becomes \-\-help, and a line starting with '.'
  // or a quote gets \& in front so roff does not read it as a request.
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string Header(const std::string& name, const std::string& version) {
  // The section is 1, the date field is empty, and the source is "Tessaview" followed by the
  // version.
  return ".TH " + name + " 1 \"\" \"Tessaview " + version + "\" \"User Commands\"\n";
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

std::string Trimmed(const std::string& s) {
  // Strips spaces only, not tabs; an empty or all-space string gives an empty string.
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

}  // namespace

std::string CliManPage(const std::string& version) {
  // The help's layout: the usage line, paragraphs, then headings ("Name:")
  // over option lines ("  --option ARG" padded to the help column, or on a
  // line of its own, the help after it) and help lines indented to the
  // column, or over indented or plain paragraphs.
  constexpr size_t kHelpAt = 2 + 25;
  std::vector<std::string> lines;
  {
    std::istringstream in(UsageText());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  std::string out = Header("TESSAVIEW\\-CLI", version);
  out += ".SH NAME\ntessaview\\-cli \\- record the screen, a window or a region into a video file\n";
  out += ".SH SYNOPSIS\n";
  size_t i = 0;
  if (!lines.empty() && StartsWith(lines[0], "Usage: tessaview-cli")) {
    // Offset 20 is the length of "Usage: tessaview-cli", leaving "[options] [--] OUTPUT.avi" for
    // the synopsis.
    out += ".B tessaview\\-cli\n" + Roff(Trimmed(lines[0].substr(20))) + "\n";
    i = 1;
  }
  out += ".SH DESCRIPTION\n";
  bool inOptions = false, paragraph = false;
  bool afterHeading = true;  // a paragraph right under a heading needs no break
  for (; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty()) {
      paragraph = false;
      continue;
    }
    if (line[0] != ' ' && line.back() == ':') {
      // A heading: over options when the next line is one.
      const std::string name = line.substr(0, line.size() - 1);
      // A heading such as "Region:" over "  --region full" becomes .SS Region, and the first such
      // heading opens OPTIONS. A heading such as "Wayland:" over prose becomes .SH WAYLAND.
      const bool options = i + 1 < lines.size() && StartsWith(lines[i + 1], "  -");
      if (options && !inOptions) out += ".SH OPTIONS\n";
      inOptions = inOptions || options;
      if (options) {
        out += ".SS " + Roff(name) + "\n";
      } else {
        std::string upper;
        for (char c : name) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        out += ".SH " + Roff(upper) + "\n";
      }
      paragraph = false;
      afterHeading = true;
      continue;
    }
    if (StartsWith(line, "  -")) {
      std::string usage = line, help;
      // The help is split off at offset 27 only when the character before it is a space, meaning
      // the usage was padded. A usage that filled its own line keeps the whole line, and its help
      // comes from the indented lines below.
      if (line.size() > kHelpAt && line[kHelpAt - 1] == ' ') {
        usage = line.substr(0, kHelpAt);
        help = line.substr(kHelpAt);
      }
      // Continuation lines start with 27 spaces and are joined with single spaces.
      while (i + 1 < lines.size() && StartsWith(lines[i + 1], std::string(kHelpAt, ' '))) {
        help += (help.empty() ? "" : " ") + Trimmed(lines[++i]);
      }
      out += ".TP\n.B " + Roff(Trimmed(usage)) + "\n" + Roff(Trimmed(help)) + "\n";
      paragraph = false;
      afterHeading = false;
      continue;
    }
    // A .PP goes only between two paragraphs; the first paragraph after a heading or an option
    // needs none.
    if (!paragraph && !afterHeading) out += ".PP\n";
    out += Roff(Trimmed(line)) + "\n";
    paragraph = true;
    afterHeading = false;
  }
  out += ".SH SEE ALSO\n.BR tessaview (1)\n";
  return out;
}

std::string DesktopManPage(const std::string& version) {
  return Header("TESSAVIEW", version) +
         ".SH NAME\n"
         "tessaview \\- record the screen, a window or a region into a video file\n"
         ".SH SYNOPSIS\n"
         ".B tessaview\n"
         ".SH DESCRIPTION\n"
         "The desktop program: a small window whose five buttons open the Region, Video, Audio, Output and\n"
         "General settings, with Start and Pause below them and the recording's state on its status line.\n"
         "The region is the whole screen, a rectangle that follows the mouse pointer, a window picked with\n"
         "the mouse, a rectangle drawn over the screen (Ctrl+left click confirms it) or fixed numbers.\n"
         ".PP\n"
         "While recording, Esc cancels, Alt+Backspace (or the start key chosen in the General settings)\n"
         "stops and saves, and the Pause key pauses.  A recording that was killed before its save is\n"
         "offered for recovery at the next start.\n"
         ".SH FILES\n"
         ".TP\n"
         ".I ~/.config/tessaview/tessaview.conf\n"
         "the settings, read back at the next start (a value out of range goes back to its default, and\n"
         "the program says which)\n"
         ".SH SEE ALSO\n"
         ".BR tessaview\\-cli (1)\n";
}

}  // namespace tessaview::cli
