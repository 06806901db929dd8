#include "vdm/file_config_ini.h"

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace vdm {
namespace {

// The sections of a file in their order, each with its keys; a section
// that appears twice is one section, later keys replacing earlier ones.
struct ParsedIni {
  std::vector<std::string> order;
  std::map<std::string, std::map<std::string, std::string>> sections;

  void Add(const std::string& section, const std::string& name, const std::string& value) {
    // Keys before the first header belong to the default section.
    const std::string key = section.empty() ? "DEFAULT" : section;
    auto [it, added] = sections.try_emplace(key);
    if (added) order.push_back(key);
    it->second[name] = value;
  }
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The position of the first of `stops` in `text`, or of a ';' that follows
// whitespace (an inline comment); text.size() when there is neither.
std::size_t FindStopOrComment(std::string_view text, std::string_view stops) {
  bool after_space = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (stops.find(c) != std::string_view::npos || (after_space && c == ';')) return i;
    after_space = IsSpace(c);
  }
  return text.size();
}

// Reads the INI text: "[section]" headers, "name = value" or "name: value"
// lines, comments from ';' or '#' at a line's start and from ';' after
// whitespace, an indented line continuing the previous value, any line
// length. False when a line is neither (the whole text is then refused).
bool ParseIni(std::string_view text, ParsedIni& ini) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  bool ok = true;
  std::string section;
  std::string previous_name;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view raw = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

    const bool indented = !raw.empty() && IsSpace(raw.front());
    const std::string_view line = Trim(raw);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (!previous_name.empty() && indented) {
      ini.Add(section, previous_name, std::string(Trim(line.substr(0, FindStopOrComment(line, "")))));
      continue;
    }
    if (line.front() == '[') {
      const std::string_view rest = line.substr(1);
      const std::size_t close = FindStopOrComment(rest, "]");
      if (close == rest.size() || rest[close] != ']') {
        ok = false;
        continue;
      }
      section = std::string(rest.substr(0, close));
      previous_name.clear();
      continue;
    }
    const std::size_t delimiter = FindStopOrComment(line, "=:");
    if (delimiter == line.size() || (line[delimiter] != '=' && line[delimiter] != ':')) {
      ok = false;
      continue;
    }
    std::string_view value = Trim(line.substr(delimiter + 1));
    value = Trim(value.substr(0, FindStopOrComment(value, "")));
    previous_name = std::string(Trim(line.substr(0, delimiter)));
    ini.Add(section, previous_name, std::string(value));
  }
  return ok;
}

std::optional<int> ParseDecimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<bool> ParseBool(std::string_view text) {
  for (std::string_view word : {"1", "t", "T", "true", "TRUE", "True", "yes", "YES", "Yes", "y", "Y", "on", "ON", "On"}) {
    if (text == word) return true;
  }
  for (std::string_view word : {"0", "f", "F", "false", "FALSE", "False", "no", "NO", "No", "n", "N", "off", "OFF", "Off"}) {
    if (text == word) return false;
  }
  return std::nullopt;
}

void Apply(const ParsedIni& ini, WndPos& main) {
  for (const std::string& name : ini.order) {
    if (name == "DEFAULT" || name != "main") continue;
    const auto& keys = ini.sections.at(name);
    const std::pair<const char*, int*> numbers[] = {
        {"width", &main.Width}, {"height", &main.Height}, {"left", &main.Left}, {"top", &main.Top}};
    for (const auto& [key, field] : numbers) {
      const auto it = keys.find(key);
      if (it == keys.end()) continue;
      if (const std::optional<int> value = ParseDecimal(it->second); value && *value >= 0) *field = *value;
    }
    if (const auto it = keys.find("maximize"); it != keys.end()) {
      if (const std::optional<bool> value = ParseBool(it->second)) main.Maximize = *value;
    }
    return;
  }
}

}  // namespace

void ApplyOldIni(const std::string& path, WndPos& main) {
  // Only a regular file: a link to a device or a pipe would never end.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return;
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return;
  std::string text;
  try {
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return;
  }
  if (in.bad()) return;
  ApplyOldIniText(text, main);
}

void ApplyOldIniText(const std::string& text, WndPos& main) {
  ParsedIni ini;
  // Nothing is applied unless the whole text parses.
  if (!ParseIni(text, ini)) return;
  Apply(ini, main);
}

}  // namespace vdm
