/*
 * Splits a compiler-spelled qualified name into its innermost namespace and its bare name,
 * ignoring separators inside template arguments.
 */
#include "tools/winregistry/type_name.h"

namespace winregistry::detail {

std::pair<std::string, std::string> SplitQualified(std::string_view name) {
  // Only separators outside template arguments count.
  size_t last = std::string_view::npos, before = std::string_view::npos;
  int depth = 0;
  // `before` keeps the previous separator, so the package is the segment between the last two
  // top-level separators. For "a::b::Name<x::y>" the separators sit at 1 and 4, giving "b" and
  // "Name<x::y>".
  for (size_t i = 0; i + 1 < name.size(); ++i) {
    if (name[i] == '<') ++depth;
    if (name[i] == '>') --depth;
    if (depth == 0 && name[i] == ':' && name[i + 1] == ':') {
      before = last;
      last = i;
      ++i;
    }
  }
  // A name with no top-level separator gets an empty package, which TypeString prints as the bare
  // name.
  if (last == std::string_view::npos) return {"", std::string(name)};
  const size_t package_start = before == std::string_view::npos ? 0 : before + 2;
  return {std::string(name.substr(package_start, last - package_start)), std::string(name.substr(last + 2))};
}

}  // namespace winregistry::detail
