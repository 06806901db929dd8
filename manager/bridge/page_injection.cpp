/*
 * Builds the bridge's script block and splices it into a served page. ScriptElement escapes the
 * code so it stays inside one <script> element. InjectAtHeadStart finds where the block goes with
 * EndOfStartTag, which scans the '<' positions using the case-folding StartsWithFold.
 */
#include "bridge/page_injection.h"

#include <cctype>

namespace bridge {
namespace {

// Lower-cases only the text side, so `prefix` must be written in lower case.
bool StartsWithFold(std::string_view text, size_t at, std::string_view prefix) {
  if (text.size() - at < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != prefix[i]) return false;
  }
  return true;
}

// The end (just past '>') of the first start tag named `name`, or npos.
size_t EndOfStartTag(std::string_view html, std::string_view name) {
  for (size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    if (!StartsWithFold(html, at + 1, name)) continue;
    const size_t after = at + 1 + name.size();
    if (after >= html.size()) return std::string_view::npos;
    const char next = html[after];
    // Requires a name boundary, so '<header>' is skipped when looking for 'head'.
    if (next != '>' && next != '/' && !std::isspace(static_cast<unsigned char>(next))) continue;
    const size_t close = html.find('>', after);
    return close == std::string_view::npos ? close : close + 1;
  }
  return std::string_view::npos;
}

}  // namespace

std::string ScriptElement(std::string_view code) {
  std::string out = "<script>";
  out.reserve(code.size() + 20);
  for (size_t i = 0; i < code.size(); ++i) {
    // '</script' becomes '<\/script': the backslash is written, then the '/' is skipped, so the
    // loop resumes at 'script'.
    if (code[i] == '<' && StartsWithFold(code, i + 1, "/script")) {
      out += "<\\/";
      ++i;  // the '/' is written above
      continue;
    }
    if (code[i] == '<' && code.substr(i + 1, 3) == "!--") {
      out += "<\\!";
      ++i;
      continue;
    }
    out += code[i];
  }
  out += "</script>";
  return out;
}

std::string InjectAtHeadStart(std::string_view html, std::string_view block) {
  size_t at = EndOfStartTag(html, "head");
  if (at == std::string_view::npos) at = EndOfStartTag(html, "html");
  if (at == std::string_view::npos) {
    at = 0;
    // Moves past a leading doctype so the block does not come before it; with no '>' at all the
    // block goes at 0.
    if (StartsWithFold(html, 0, "<!doctype")) {
      const size_t close = html.find('>');
      if (close != std::string_view::npos) at = close + 1;
    }
  }
  std::string out;
  out.reserve(html.size() + block.size());
  out.append(html.substr(0, at));
  out.append(block);
  out.append(html.substr(at));
  return out;
}

}  // namespace bridge
