/*
 * Reads and extends proxy forwarding headers. FirstElementEnd and FindParam track double quotes,
 * so a quoted "," or ";" splits neither elements nor pairs. FindParam looks only inside the first
 * element. The readers prefer the first value of a named X-Forwarded header over a Forwarded
 * parameter. The setters read that upstream value before writing, so an earlier proxy's statement
 * wins over this hop's own.
 */
#include "tools/ginutils/forwarded.h"

#include <optional>

namespace ginutils {
namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view Trim(std::string_view text, std::string_view set = kBlanks) {
  const auto first = text.find_first_not_of(set);
  // All blanks or empty input gives an empty view. Without this check, substr would start at npos,
  // past the end.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(set);
  return text.substr(first, last - first + 1);
}

// Where the first element of a "Forwarded" value ends: its first "," outside
// double quotes (npos when there is none).
size_t FirstElementEnd(std::string_view value) {
  bool quoted = false;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // Inside quotes, a backslash skips the next character, so an escaped quote does not end the
    // quoted text.
    if (quoted && c == '\\' && i + 1 < value.size()) {
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      return i;
    }
  }
  return std::string_view::npos;
}

// The parameter's value, nullopt when the first element has no such pair.
std::optional<std::string> FindParam(std::string_view header_value, std::string_view param_name) {
  const std::string_view element = header_value.substr(0, FirstElementEnd(header_value));
  size_t start = 0;
  // The <= lets the last pair, which has no ";" after it, still be read. For "a=1;b=2" the pairs
  // are [0,3) and [4,7), then start becomes 8 and the loop ends.
  while (start <= element.size()) {
    // Pairs are separated by ";" outside quotes.
    size_t end = start;
    bool quoted = false;
    for (; end < element.size(); ++end) {
      if (element[end] == '"') quoted = !quoted;
      if (element[end] == ';' && !quoted) break;
    }
    const std::string_view pair = element.substr(start, end - start);
    const auto equals = pair.find('=');
    if (equals != std::string_view::npos && server::EqualFold(Trim(pair.substr(0, equals)), param_name)) {
      // Quotes are trimmed as a set from both ends, so a value of "a:1" in quotes comes back as
      // a:1.
      return std::string(Trim(pair.substr(equals + 1), " \t\""));
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::string FirstForwardedValue(std::string_view header_value) {
  // With no ",", find gives npos and substr keeps the whole value.
  return std::string(Trim(header_value.substr(0, header_value.find(','))));
}

std::string ForwardedParam(std::string_view header_value, std::string_view param_name) {
  return FindParam(header_value, param_name).value_or(std::string());
}

std::string UpstreamForwarded(const server::Header& header, std::string_view header_name,
                              std::string_view param_name) {
  std::string value = FirstForwardedValue(header.Get(header_name));
  if (!value.empty()) return value;
  return ForwardedParam(header.Get("Forwarded"), param_name);
}

std::string RequestScheme(const server::Request& request) {
  std::string scheme = UpstreamForwarded(request.header, "X-Forwarded-Proto", "proto");
  if (!scheme.empty()) return scheme;
  return request.tls ? "https" : "http";
}

void SetForwardedParam(server::Header& header, std::string_view name, std::string_view value) {
  const std::string current = header.Get("Forwarded");
  // An existing parameter of the same name is left as it is, so a value from an earlier hop is
  // never replaced.
  if (value.empty() || FindParam(current, name)) return;
  std::string pair(name);
  pair += '=';
  // value.front() is only reached after find_first_of found a character, so value is not empty
  // here.
  if (value.find_first_of(":[]") != std::string_view::npos && value.front() != '"') {
    pair += '"';
    pair += value;
    pair += '"';
  } else {
    pair += value;
  }
  if (!header.Has("Forwarded")) {
    header.Set("Forwarded", pair);
    return;
  }
  // The new pair goes at the end of the first element. For "for=a, proto=https" the comma is at 5,
  // and the result is "for=a;proto=http, proto=https".
  const size_t comma = FirstElementEnd(current);
  if (comma == std::string::npos) {
    header.Set("Forwarded", std::string(Trim(current)) + ";" + pair);
  } else {
    header.Set("Forwarded", std::string(Trim(std::string_view(current).substr(0, comma))) + ";" + pair + "," +
                                current.substr(comma + 1));
  }
}

void SetForwardedHost(server::Header& header, std::string_view host) {
  // Reading before writing lets an upstream X-Forwarded-Host or Forwarded host win over `host`.
  std::string value = UpstreamForwarded(header, "X-Forwarded-Host", "host");
  if (value.empty()) value = host;
  header.Set("X-Forwarded-Host", value);
  SetForwardedParam(header, "host", value);
}

void SetForwardedProto(server::Header& header, std::string_view scheme) {
  std::string value = UpstreamForwarded(header, "X-Forwarded-Proto", "proto");
  if (value.empty()) value = scheme;
  header.Set("X-Forwarded-Proto", value);
  SetForwardedParam(header, "proto", value);
}

void SetForwardedPrefix(server::Header& header, std::string_view prefix) {
  // Only one trailing "/" is removed, so "/dev/key/" becomes "/dev/key".
  if (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  std::string result(prefix);
  // An empty prefix sets the header to empty and drops any earlier prefix.
  if (!result.empty()) {
    std::string existing = header.Get("X-Forwarded-Prefix");
    if (!existing.empty() && existing.back() == '/') existing.pop_back();
    // An earlier "/outer/" becomes "/outer", so joining it with "/dev/key" gives "/outer/dev/key"
    // with a single slash.
    if (!existing.empty()) result = existing + result;
  }
  header.Set("X-Forwarded-Prefix", result);
}

}  // namespace ginutils
