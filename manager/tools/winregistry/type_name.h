#pragma once
// Type names as the marshaller's messages print them, in the Go notation
// that the manager's messages use: "uint32", "string", "[]string",
// "map[string]pkg.Record", "*pkg.Record", and for a record "pkg.Name" with
// the innermost namespace as the package (TypeString) or the bare "Name"
// (TypeName, empty for unnamed types such as lists). Pure, any thread.
#include <complex>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "tools/winregistry/kinds.h"

namespace winregistry {
namespace detail {

// The qualified C++ name of T as the compiler spells it.
template <class T>
std::string_view CompilerName() {
  const std::string_view f = __PRETTY_FUNCTION__;
  const size_t start = f.find("T = ");
  if (start == std::string_view::npos) return f;
  std::string_view rest = f.substr(start + 4);
  int depth = 0;
  for (size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == '<' || c == '(' || c == '[') ++depth;
    if (c == '>' || c == ')') --depth;
    if (c == ']' && depth-- == 0) return rest.substr(0, i);
    if (c == ';' && depth == 0) return rest.substr(0, i);
  }
  return rest;
}

// "a::b::Name<x::y>" -> {"b", "Name<x::y>"}.
std::pair<std::string, std::string> SplitQualified(std::string_view name);

}  // namespace detail

template <class T>
std::string TypeString();

// Go's Type.Name(): the bare name of a named type, empty for unnamed ones.
template <class T>
std::string TypeName() {
  if constexpr (std::is_same_v<T, bool>) return "bool";
  else if constexpr (std::is_same_v<T, std::string>) return "string";
  else if constexpr (std::is_integral_v<T>) {
    return std::string(std::is_signed_v<T> ? "int" : "uint") + std::to_string(sizeof(T) * 8);
  } else if constexpr (std::is_floating_point_v<T>) return "float" + std::to_string(sizeof(T) * 8);
  else if constexpr (Pointer<T> || List<T> || MapTraits<T>::kIs) return "";
  else return detail::SplitQualified(detail::CompilerName<T>()).second;
}

// Go's Type.String().
template <class T>
std::string TypeString() {
  if constexpr (Pointer<T>) return "*" + TypeString<typename PointerTraits<T>::Pointee>();
  else if constexpr (List<T>) {
    using E = typename ListTraits<T>::Element;
    if constexpr (ListTraits<T>::kResizable) return "[]" + TypeString<E>();
    else return "[" + std::to_string(sizeof(T) / sizeof(E)) + "]" + TypeString<E>();
  } else if constexpr (MapTraits<T>::kIs) {
    return "map[" + TypeString<typename MapTraits<T>::KeyType>() + "]" +
           TypeString<typename MapTraits<T>::Value>();
  } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
    return TypeName<T>();
  } else if constexpr (std::is_same_v<T, std::complex<float>>) return "complex64";
  else if constexpr (std::is_same_v<T, std::complex<double>>) return "complex128";
  else {
    auto [package, name] = detail::SplitQualified(detail::CompilerName<T>());
    return package.empty() ? name : package + "." + name;
  }
}

}  // namespace winregistry
