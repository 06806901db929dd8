#include "vdm/file_config_ini.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include <ini.h>

namespace vdm {
namespace {

// The sections of a file in their order, each with its keys; a section
// that appears twice is one section, later keys replacing earlier ones.
struct ParsedIni {
  std::vector<std::string> order;
  std::map<std::string, std::map<std::string, std::string>> sections;
};

int Collect(void* user, const char* section, const char* name, const char* value) {
  auto* ini = static_cast<ParsedIni*>(user);
  // Keys before the first header belong to the default section.
  const std::string key = (section == nullptr || *section == '\0') ? "DEFAULT" : section;
  auto [it, added] = ini->sections.try_emplace(key);
  if (added) ini->order.push_back(key);
  if (name != nullptr) it->second[name] = value != nullptr ? value : "";
  return 1;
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

namespace {

// Hands the parser one line at a time. The parser's line buffer is short
// (200 bytes): a longer line is cut and its rest skipped, so that the tail
// of a long comment or value never reads as a line of its own.
struct LineSource {
  std::string_view rest;
};

char* NextLine(char* buffer, int size, void* stream) {
  auto* source = static_cast<LineSource*>(stream);
  if (source->rest.empty() || size < 2) return nullptr;
  const size_t end = source->rest.find('\n');
  const size_t line = end == std::string_view::npos ? source->rest.size() : end + 1;
  const size_t kept = std::min(line, static_cast<size_t>(size - 1));
  source->rest.copy(buffer, kept);
  buffer[kept] = '\0';
  source->rest.remove_prefix(line);
  return buffer;
}

}  // namespace

void ApplyOldIniText(const std::string& text, WndPos& main) {
  ParsedIni ini;
  LineSource source{text};
  // Nothing is applied unless the whole file parses.
  if (ini_parse_stream(&NextLine, &source, &Collect, &ini) != 0) return;
  Apply(ini, main);
}

}  // namespace vdm
