/*
 * Implements the case-insensitive field list with linear scans in arrival order, so Get returns
 * the first match and every lookup costs one comparison per field.
 */
#include "server/header.h"

#include <algorithm>

namespace server {

bool EqualFold(std::string_view a, std::string_view b) noexcept {
  // Folding never changes a length, so sizes that differ can never match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only ASCII A to Z are folded; any other byte, non-ASCII included, must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string Header::Get(std::string_view name) const {
  for (const auto& [n, v] : fields_) {
    if (EqualFold(n, name)) return v;
  }
  return {};
}

std::vector<std::string> Header::Values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [n, v] : fields_) {
    if (EqualFold(n, name)) values.push_back(v);
  }
  return values;
}

bool Header::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const Field& f) { return EqualFold(f.first, name); });
}

void Header::Set(std::string_view name, std::string_view value) {
  auto first = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return EqualFold(f.first, name); });
  if (first == fields_.end()) {
    fields_.emplace_back(std::string(name), std::string(value));
    return;
  }
  first->second = std::string(value);
  // Later duplicates are removed and the first keeps its place and its name's spelling: [A: 1, B:
  // 2, a: 3] with Set("a", "x") becomes [A: x, B: 2].
  fields_.erase(std::remove_if(std::next(first), fields_.end(), [&](const Field& f) { return EqualFold(f.first, name); }),
                fields_.end());
}

void Header::Add(std::string_view name, std::string_view value) {
  // Appends even when the name already exists.
  fields_.emplace_back(std::string(name), std::string(value));
}

void Header::Del(std::string_view name) {
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(), [&](const Field& f) { return EqualFold(f.first, name); }),
                fields_.end());
}

}  // namespace server
