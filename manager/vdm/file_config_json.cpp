/*
 * Turns the two configuration records into JSON text and back. Encoding fills an ordered object,
 * so members come out in declared order, then escapes HTML characters in the dumped text. Decoding
 * parses without exceptions and finds each section and field through a lookup that falls back to
 * ignoring case. Each field goes through a typed reader that leaves it untouched on a wrong type.
 * One Mismatches record is passed through every reader, so later fields are still read while only
 * the first mismatch is returned.
 */
#include "vdm/file_config_json.h"

#include <cctype>
#include <limits>

#include <nlohmann/json.hpp>

#include "tools/gofmt/gofmt.h"

namespace vdm {
namespace {

using ordered = nlohmann::ordered_json;

// The JSON key of each field.
constexpr const char* kWndPosKeys[] = {"left", "top", "width", "height", "maximize"};

// The HTML-sensitive characters are written escaped, so that the file's text
// is safe to paste into a page. Keys hold none of them and numbers and flags
// cannot, so every one found is inside a string.
std::string EscapeHtmlCharacters(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else out += c;
  }
  return out;
}

// The member of `object` named `key`: exactly, or else the first that
// matches ignoring ASCII case.
const nlohmann::json* Member(const nlohmann::json& object, std::string_view key) {
  if (auto it = object.find(key); it != object.end()) return &*it;
  // The fallback scans in the object's iteration order, which for nlohmann::json is sorted by key
  // bytes. With "MAIN" and "Main" present and no "main", "MAIN" is returned.
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& name = it.key();
    if (name.size() != key.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(name[i])) == std::tolower(static_cast<unsigned char>(key[i]));
    }
    if (same) return &*it;
  }
  return nullptr;
}

// Records the first mismatch only, as a decoder that reads on does.
struct Mismatches {
  errors::Error first;
  void Note(std::string_view field, const nlohmann::json& value, const char* type) {
    // Once set, later mismatches are dropped. With "left":"far" and then "maximize":1, the error
    // reads "json: cannot read string into field main.left of type int".
    if (first) return;
    first = errors::New(gofmt::Sprintf("json: cannot read %s into field %s of type %s",
                                       value.type_name(), field, type));
  }
};

void ReadInt(const nlohmann::json* value, std::string_view field, int& out, Mismatches& mismatches) {
  // Absent and null members are not mismatches; the field keeps its current value.
  if (value == nullptr || value->is_null()) return;
  // Floats such as 1.5 and booleans fail here and become mismatches. 3000000000 passes this test
  // but fails the range check, while -5 fits.
  if (value->is_number_integer()) {
    // Unsigned values above the signed range do not fit either.
    const bool fits = value->is_number_unsigned()
                          ? value->get<unsigned long long>() <= std::numeric_limits<int>::max()
                          : value->get<long long>() >= std::numeric_limits<int>::min() &&
                                value->get<long long>() <= std::numeric_limits<int>::max();
    if (fits) {
      out = static_cast<int>(value->get<long long>());
      return;
    }
  }
  mismatches.Note(field, *value, "int");
}

void ReadBool(const nlohmann::json* value, std::string_view field, bool& out, Mismatches& mismatches) {
  if (value == nullptr || value->is_null()) return;
  // Only a JSON boolean counts: 1 or "true" is a mismatch, and Maximize keeps its value.
  if (value->is_boolean()) {
    out = value->get<bool>();
    return;
  }
  mismatches.Note(field, *value, "bool");
}

void ReadString(const nlohmann::json* value, std::string_view field, std::string& out, Mismatches& mismatches) {
  if (value == nullptr || value->is_null()) return;
  if (value->is_string()) {
    out = value->get<std::string>();
    return;
  }
  mismatches.Note(field, *value, "string");
}

// A member that must be an object; null or absent leaves the record alone.
const nlohmann::json* Section(const nlohmann::json& root, std::string_view key, const char* type,
                              Mismatches& mismatches) {
  const nlohmann::json* section = Member(root, key);
  // A null or absent section reads nothing and is no error. An array or number in its place
  // records a mismatch under the section's key and the given type name.
  if (section == nullptr || section->is_null()) return nullptr;
  if (!section->is_object()) {
    mismatches.Note(key, *section, type);
    return nullptr;
  }
  return section;
}

}  // namespace

std::string EncodeFileConfig(const WndPos& main, const UserParameters& parameters) {
  ordered root = ordered::object();
  ordered geometry = ordered::object();
  geometry[kWndPosKeys[0]] = main.Left;
  geometry[kWndPosKeys[1]] = main.Top;
  geometry[kWndPosKeys[2]] = main.Width;
  geometry[kWndPosKeys[3]] = main.Height;
  geometry[kWndPosKeys[4]] = main.Maximize;
  ordered settings = ordered::object();
  settings["Theme"] = parameters.Theme;
  settings["RefreshRate"] = parameters.RefreshRate;
  root["main"] = std::move(geometry);
  root["parameters"] = std::move(settings);
  // Indent 1 with '\t' gives one tab per level, and ensure_ascii false keeps non-ASCII characters
  // as they are. Invalid UTF-8 is replaced with U+FFFD instead of throwing. No trailing newline is
  // added.
  return EscapeHtmlCharacters(root.dump(1, '\t', false, nlohmann::json::error_handler_t::replace));
}

errors::Error DecodeFileConfig(std::string_view text, WndPos& main, UserParameters& parameters) {
  // With exceptions off, malformed or empty text yields a discarded value, and both records stay
  // untouched.
  nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
  if (root.is_discarded()) return errors::New("invalid JSON: the configuration file cannot be parsed");
  Mismatches mismatches;
  // The literal text null decodes to nothing, with no error.
  if (root.is_null()) return {};
  if (!root.is_object()) {
    // A top-level array, string or number is a mismatch, and no section is read.
    mismatches.Note("FileConfig", root, "vdm.FileConfig");
    return mismatches.first;
  }
  if (const nlohmann::json* geometry = Section(root, "main", "vdm.WndPos", mismatches)) {
    ReadInt(Member(*geometry, "left"), "main.left", main.Left, mismatches);
    ReadInt(Member(*geometry, "top"), "main.top", main.Top, mismatches);
    ReadInt(Member(*geometry, "width"), "main.width", main.Width, mismatches);
    ReadInt(Member(*geometry, "height"), "main.height", main.Height, mismatches);
    ReadBool(Member(*geometry, "maximize"), "main.maximize", main.Maximize, mismatches);
  }
  if (const nlohmann::json* settings = Section(root, "parameters", "vdm.UserParameters", mismatches)) {
    ReadString(Member(*settings, "Theme"), "parameters.Theme", parameters.Theme, mismatches);
    ReadInt(Member(*settings, "RefreshRate"), "parameters.RefreshRate", parameters.RefreshRate, mismatches);
  }
  return mismatches.first;
}

}  // namespace vdm
