/*
 * Reads a Windows-style driver INF file with the inih parser into an InfPackage. OnEntry collects
 * every key=value into a map keyed by the case-folded section name, and keeps each section's
 * entries in file order. Section and Value then look names up without regard to case, Substitute
 * expands %name% from [Strings], and ReadInf takes the [Version] fields and follows [Manufacturer]
 * to the models sections. Each failure stores its reason in a thread-local string that
 * LastInfError returns. ParseDriverVer turns a DriverVer value into a tuple whose element order
 * lets plain array comparison order packages by date, then by version.
 */
#include "inf_file.h"

#include <ini.h>

#include <map>
#include <utility>

#include "platform/error_codes.h"
#include "platform/text.h"

namespace platform::setup {
namespace {

// Being thread_local, each thread sees only the reason for its own last failure. ReadInf clears it
// on entry, so after a success it is empty.
thread_local std::string g_last_inf_error;

// Keeps the reason for the thread's last failure (LastInfError).
uint32_t Failed(uint32_t code, std::string* detail) {
  g_last_inf_error = *detail;
  return code;
}

using Entries = std::vector<std::pair<std::wstring, std::wstring>>;
using Sections = std::map<std::wstring, Entries>;  // by folded section name

// Strips spaces, tabs, CR and LF at both ends, so L"  a b \r" gives L"a b". Text made only of
// those characters yields an empty string.
std::wstring Trim(std::wstring_view text) {
  const size_t first = text.find_first_not_of(L" \t\r\n");
  if (first == std::wstring_view::npos) return {};
  const size_t last = text.find_last_not_of(L" \t\r\n");
  return std::wstring(text.substr(first, last - first + 1));
}

std::wstring Unquote(std::wstring text) {
  text = Trim(text);
  // Removes only one pair of matching outer quotes, after trimming. A lone quote such as L"\""
  // (size 1) is left as it is.
  if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"') text = text.substr(1, text.size() - 2);
  return text;
}

// inih calls this once per key, in file order. Duplicate keys are appended, so Value later returns
// the first one. Returning nonzero tells inih to carry on.
int OnEntry(void* user, const char* section, const char* name, const char* value) {
  auto* sections = static_cast<Sections*>(user);
  (*sections)[FoldCase(FromUtf8(section))].emplace_back(Trim(FromUtf8(name)), Trim(FromUtf8(value)));
  return 1;
}

const Entries* Section(const Sections& sections, std::wstring_view name) {
  const auto it = sections.find(FoldCase(name));
  return it == sections.end() ? nullptr : &it->second;
}

std::wstring Value(const Sections& sections, std::wstring_view section, std::wstring_view key) {
  if (const Entries* entries = Section(sections, section)) {
    for (const auto& [k, v] : *entries) {
      // Keys match regardless of case. A missing section and a missing key both yield an empty
      // string, which callers cannot tell apart from an empty value.
      if (FoldCase(k) == FoldCase(key)) return v;
    }
  }
  return {};
}

// Replaces %name% by the [Strings] entry of that name; "%%" is a percent.
std::wstring Substitute(const Sections& sections, std::wstring_view text) {
  std::wstring out;
  // With Maker="X", "a%Maker%b" gives "aXb", and "%%" gives "%". An unknown or empty-valued name
  // such as "%Nope%" is copied with its percents, and a '%' with no closing one copies the rest
  // unchanged.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'%') {
      out += text[i];
      continue;
    }
    const size_t end = text.find(L'%', i + 1);
    if (end == std::wstring_view::npos) {
      out += text.substr(i);
      break;
    }
    const std::wstring_view name = text.substr(i + 1, end - i - 1);
    if (name.empty()) {
      out += L'%';
    } else {
      const std::wstring value = Value(sections, L"Strings", name);
      out += value.empty() ? std::wstring(text.substr(i, end - i + 1)) : Unquote(value);
    }
    // Skips past the closing percent so that it is not read as the start of the next name.
    i = end;
  }
  return out;
}

// Splits at every comma and trims each part. Empty parts are kept, and the result always has at
// least one element: L"a, ,b" gives {L"a", L"", L"b"} and L"" gives {L""}.
std::vector<std::wstring> SplitCommas(std::wstring_view text) {
  std::vector<std::wstring> parts;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(L',', start);
    parts.push_back(Trim(text.substr(start, comma == std::wstring_view::npos ? std::wstring_view::npos : comma - start)));
    if (comma == std::wstring_view::npos) return parts;
    start = comma + 1;
  }
}

}  // namespace

namespace {

// A decimal number of 1 to `max_digits` digits, nothing else (no sign, no
// blanks), no greater than `max`.
bool ParseDecimal(std::wstring_view text, size_t max_digits, uint32_t max, uint32_t* value) {
  // The digit limit keeps the 64-bit accumulator far from overflow, so an over-long number such as
  // "99999999999" fails here before the max check.
  if (text.empty() || text.size() > max_digits) return false;
  uint64_t result = 0;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    result = result * 10 + static_cast<uint64_t>(c - L'0');
  }
  if (result > max) return false;
  *value = static_cast<uint32_t>(result);
  return true;
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 and 2023 are not.
bool IsLeapYear(uint32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

uint32_t DaysInMonth(uint32_t month, uint32_t year) {
  static constexpr uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must be 1..12; ParseDriverVer ensures this before calling.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

bool ParseDriverVer(std::wstring_view text, std::array<uint32_t, 7>* out) {
  // "MM/DD/YYYY,a.b.c.d"; the version part may have fewer than four numbers,
  // each a 16-bit value as in a Windows file version.
  const std::vector<std::wstring> parts = SplitCommas(text);
  if (parts.empty() || parts.size() > 2) return false;
  const std::wstring_view date = parts[0];
  const size_t slash1 = date.find(L'/');
  const size_t slash2 = slash1 == std::wstring_view::npos ? slash1 : date.find(L'/', slash1 + 1);
  // Both slashes must be present; a date with one slash or none fails here.
  if (slash2 == std::wstring_view::npos) return false;
  uint32_t month = 0, day = 0, year = 0;
  if (!ParseDecimal(date.substr(0, slash1), 2, 12, &month) ||
      !ParseDecimal(date.substr(slash1 + 1, slash2 - slash1 - 1), 2, 31, &day) ||
      !ParseDecimal(date.substr(slash2 + 1), 4, 9999, &year)) {
    return false;
  }
  // The short-circuit order matters: month < 1 is tested before DaysInMonth indexes its table with
  // month - 1. For example, "02/29/2023" fails because February 2023 has 28 days.
  if (month < 1 || day < 1 || year < 1980 || day > DaysInMonth(month, year)) return false;
  std::array<uint32_t, 7> result = {year, month, day, 0, 0, 0, 0};
  if (parts.size() == 2) {
    const std::wstring_view version = parts[1];
    size_t index = 3;
    size_t start = 0;
    for (;;) {
      if (index == 7) return false;  // more than four numbers
      const size_t dot = version.find(L'.', start);
      const std::wstring_view number =
          version.substr(start, dot == std::wstring_view::npos ? std::wstring_view::npos : dot - start);
      // Each part has 1 to 5 digits and is at most 65535. An empty part, from "1..2" or a trailing
      // dot, fails here.
      if (!ParseDecimal(number, 5, 65535, &result[index++])) return false;
      if (dot == std::wstring_view::npos) break;
      start = dot + 1;
    }
  }
  *out = result;
  return true;
}

std::string LastInfError() { return g_last_inf_error; }
void SetLastInfError(const std::string& text) { g_last_inf_error = text; }

uint32_t ReadInf(const std::filesystem::path& path, InfPackage* out, std::string* detail) {
  *out = InfPackage{};
  detail->clear();
  g_last_inf_error.clear();
  Sections sections;
  // inih returns 0 on success, -1 when the file cannot be opened, or the line number of the first
  // parse error.
  const int rc = ini_parse(path.c_str(), OnEntry, &sections);
  if (rc == -1) {
    *detail = "cannot open " + path.string();
    return Failed(kErrorFileNotFound, detail);
  }
  if (rc != 0) {
    *detail = path.string() + " line " + std::to_string(rc) + ": syntax error";
    return Failed(kErrorInvalidData, detail);
  }
  // Class is unquoted before substitution, so a quoted %name% still expands. The package is
  // refused unless both Class and a parsable ClassGuid are present.
  out->class_name = Substitute(sections, Unquote(Value(sections, L"Version", L"Class")));
  const auto guid = ParseGuid(Unquote(Value(sections, L"Version", L"ClassGuid")));
  if (out->class_name.empty() || !guid) {
    *detail = path.string() + ": [Version] needs Class and ClassGuid";
    return Failed(kErrorNoAssociatedClass, detail);
  }
  out->class_guid = *guid;
  out->driver_ver = Unquote(Value(sections, L"Version", L"DriverVer"));
  out->provider = Substitute(sections, Unquote(Value(sections, L"Version", L"Provider")));
  // [Manufacturer] names the models sections: "name=Models,NTamd64" means
  // [Models.NTamd64] where present, else [Models].
  if (const Entries* manufacturers = Section(sections, L"Manufacturer")) {
    for (const auto& [name, value] : *manufacturers) {
      const std::vector<std::wstring> parts = SplitCommas(value);
      const Entries* models = nullptr;
      // Decorations are tried in their listed order and the first existing section wins. Only when
      // none exists is the plain section used, and a manufacturer with neither is skipped.
      for (size_t i = 1; i < parts.size() && models == nullptr; ++i)
        models = Section(sections, parts[0] + L"." + parts[i]);
      if (models == nullptr) models = Section(sections, parts[0]);
      if (models == nullptr) continue;
      for (const auto& [description, install] : *models) {
        const std::vector<std::wstring> fields = SplitCommas(install);
        // A model line needs an install section name and at least one hardware id. Description and
        // host come only from the first such line, while non-empty hardware ids accumulate across
        // every model of every manufacturer.
        if (fields.size() < 2) continue;
        if (out->description.empty()) out->description = Unquote(Substitute(sections, description));
        if (out->host_program.empty()) out->host_program = Unquote(Value(sections, fields[0], L"DriverHost"));
        for (size_t i = 1; i < fields.size(); ++i) {
          if (!fields[i].empty()) out->hardware_ids.push_back(fields[i]);
        }
      }
    }
  }
  return kErrorSuccess;
}

}  // namespace platform::setup
