#pragma once
// The manager's printf-like formatting, with Go's verbs and default forms,
// over fmt. One formatter for every message of the manager (logs, errors,
// texts shown to the user), so that "%v" and "%q" mean the same everywhere.
//
//   gofmt::Sprintf("Can not load process %s: %v", name, err)
//
// Verbs: %v (default form), %+v (records with field names), %s, %q (quoted
// text, or a quoted character for integers), %d, %x, %X, %o, %b, %c, %t,
// %f, %e, %g, %w (an error's text, as %v) and %%. Flags "-", "+", "#", "0"
// and " ", a width and a precision work as in Go for the kinds they apply
// to. Default forms:
//  - text as is; bool "true"/"false"; numbers in decimal, floating point in
//    the shortest form that reads back;
//  - errors::Error: its text, "<nil>" for no error;
//  - a type with a `String()` member (or a formatter of fmt): that text;
//  - a record described with BOOST_DESCRIBE_STRUCT: "{" its fields in the
//    verb, separated by spaces, "}" (with %+v "{Name:value ...}");
//  - lists "[a b c]", maps "map[k:v k:v]", empty optionals and null
//    pointers "<nil>", other pointers 0x-hexadecimal.
// A verb that does not fit its argument prints "%!d(string=text)", a missing
// argument "%!d(MISSING)", arguments left over "%!(EXTRA type=value, ...)",
// as Go does. Arguments are only read while Sprintf runs. Thread-safe.
#include <array>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <fmt/format.h>

#include "tools/errors.h"

namespace gofmt {

// One verb with its flags, as parsed from the format.
struct Verb {
  char verb = 'v';
  bool minus = false;
  bool plus = false;
  bool sharp = false;
  bool zero = false;
  bool space = false;
  bool plus_v = false;  // %+v: records name their fields (the "+" is not a sign then)
  int width = -1;
  int precision = -1;
};

class Arg;

namespace detail {

// Appends text, integers and floating-point numbers under a verb; false when
// the verb does not apply (the caller then prints the bad-verb form).
bool PrintText(std::string& out, std::string_view text, const Verb& verb);
bool PrintBool(std::string& out, bool value, const Verb& verb);
bool PrintSigned(std::string& out, long long value, const Verb& verb);
bool PrintUnsigned(std::string& out, unsigned long long value, const Verb& verb);
bool PrintFloat(std::string& out, double value, const Verb& verb);
// Pads `out` from `start` to the verb's width (spaces, or zeros behind the
// sign for numbers with the "0" flag).
void Pad(std::string& out, std::size_t start, const Verb& verb, bool numeric);

std::string Format(std::string_view format, std::span<const Arg> args);

template <typename T>
concept TextLike = std::convertible_to<const T&, std::string_view>;

template <typename T>
concept HasString = requires(const T& value) {
  { value.String() } -> std::convertible_to<std::string>;
};

template <typename T>
concept Described = boost::describe::has_describe_members<T>::value;

template <typename T>
concept MapLike = std::ranges::range<T> && requires {
  typename T::key_type;
  typename T::mapped_type;
};

template <typename T>
concept ListLike = std::ranges::range<T> && !TextLike<T> && !MapLike<T>;

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The type's name in the bad-verb and EXTRA forms, in Go's words.
template <typename T>
const char* TypeName() {
  if constexpr (std::is_same_v<T, bool>) return "bool";
  else if constexpr (std::is_same_v<T, char>) return "uint8";
  else if constexpr (std::is_same_v<T, int>) return "int";
  else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
    return sizeof(T) == 8 ? "int64" : sizeof(T) == 2 ? "int16" : sizeof(T) == 1 ? "int8" : "int32";
  else if constexpr (std::is_integral_v<T>)
    return sizeof(T) == 8 ? "uint64" : sizeof(T) == 2 ? "uint16" : sizeof(T) == 1 ? "uint8" : "uint";
  else if constexpr (std::is_floating_point_v<T>) return sizeof(T) == 4 ? "float32" : "float64";
  else if constexpr (TextLike<T>) return "string";
  else if constexpr (std::is_same_v<T, errors::Error>) return "error";
  else if constexpr (Described<T>) return "struct";
  else if constexpr (MapLike<T>) return "map";
  else if constexpr (ListLike<T>) return "slice";
  else if constexpr (std::is_pointer_v<T>) return "pointer";
  else return "value";
}

template <typename T>
bool Print(std::string& out, const T& value, const Verb& verb);

// Prints "%!<verb>(<type>=<value in its default form>)".
template <typename T>
void PrintBadVerb(std::string& out, const T& value, const Verb& verb) {
  out += "%!";
  out += verb.verb;
  out += '(';
  out += TypeName<T>();
  out += '=';
  Print(out, value, Verb{});
  out += ')';
}

template <typename T>
bool PrintDescribed(std::string& out, const T& value, const Verb& verb) {
  out += '{';
  bool first = true;
  using Members = boost::describe::describe_members<T, boost::describe::mod_any_access |
                                                           boost::describe::mod_inherited>;
  boost::mp11::mp_for_each<Members>([&](auto member) {
    if (!first) out += ' ';
    first = false;
    if (verb.plus_v) {
      out += member.name;
      out += ':';
    }
    const auto& field = value.*member.pointer;
    if (!Print(out, field, verb)) PrintBadVerb(out, field, verb);
  });
  out += '}';
  return true;
}

// Appends `value` under `verb`; false when the verb does not apply to it.
template <typename T>
bool Print(std::string& out, const T& value, const Verb& verb) {
  if constexpr (std::is_same_v<T, bool>) {
    return PrintBool(out, value, verb);
  } else if constexpr (std::is_same_v<T, char>) {
    if (verb.verb == 'v' || verb.verb == 's') return PrintText(out, std::string_view(&value, 1), verb);
    return PrintUnsigned(out, static_cast<unsigned char>(value), verb);
  } else if constexpr (std::is_enum_v<T>) {
    return Print(out, static_cast<std::underlying_type_t<T>>(value), verb);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return PrintSigned(out, value, verb);
  } else if constexpr (std::is_integral_v<T>) {
    return PrintUnsigned(out, value, verb);
  } else if constexpr (std::is_floating_point_v<T>) {
    return PrintFloat(out, value, verb);
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    return PrintText(out, "<nil>", Verb{.verb = 's', .minus = verb.minus, .width = verb.width});
  } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
    if (value == nullptr) return PrintText(out, "<nil>", Verb{.verb = 's'});
    return PrintText(out, std::string_view(value), verb);
  } else if constexpr (TextLike<T>) {
    return PrintText(out, std::string_view(value), verb);
  } else if constexpr (std::is_same_v<T, errors::Error>) {
    const std::string_view text = value ? std::string_view(value.Text()) : "<nil>";
    return PrintText(out, text, verb.verb == 'w' ? Verb{.verb = 'v'} : verb);
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    return PrintText(out, value.string(), verb);
  } else if constexpr (HasString<T>) {
    return PrintText(out, std::string(value.String()), verb);
  } else if constexpr (Described<T>) {
    return PrintDescribed(out, value, verb);
  } else if constexpr (IsOptional<T>::value) {
    if (!value) return PrintText(out, "<nil>", Verb{.verb = 's'});
    return Print(out, *value, verb);
  } else if constexpr (MapLike<T>) {
    out += "map[";
    bool first = true;
    for (const auto& [key, mapped] : value) {
      if (!first) out += ' ';
      first = false;
      if (!Print(out, key, verb)) PrintBadVerb(out, key, verb);
      out += ':';
      if (!Print(out, mapped, verb)) PrintBadVerb(out, mapped, verb);
    }
    out += ']';
    return true;
  } else if constexpr (ListLike<T>) {
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ' ';
      first = false;
      if (!Print(out, element, verb)) PrintBadVerb(out, element, verb);
    }
    out += ']';
    return true;
  } else if constexpr (std::is_pointer_v<T>) {
    if (value == nullptr) return PrintText(out, "<nil>", Verb{.verb = 's'});
    if (verb.verb != 'v' && verb.verb != 'p') return false;
    out += fmt::format("{}", static_cast<const void*>(value));
    return true;
  } else if constexpr (fmt::is_formattable<T>::value) {
    return PrintText(out, fmt::format("{}", value), verb);
  } else {
    static_assert(sizeof(T) == 0, "gofmt cannot print this type");
    return false;
  }
}

}  // namespace detail

// One argument of Sprintf: a reference to the value and its printer.
class Arg {
 public:
  template <typename T>
  Arg(const T& value)  // NOLINT(google-explicit-constructor): built from any argument
      : value_(&value), print_(&PrintAs<T>), bad_verb_(&BadVerbAs<T>) {}

  // Appends the value under `verb`, or the bad-verb form when it does not
  // apply.
  void Print(std::string& out, const Verb& verb) const {
    if (!print_(out, value_, verb)) bad_verb_(out, value_, verb);
  }
  // "<type>=<value>" for the EXTRA form.
  void PrintExtra(std::string& out) const {
    std::string bad;
    bad_verb_(bad, value_, Verb{});
    out += bad.substr(4, bad.size() - 5);  // drop "%!v(" and ")"
  }

 private:
  template <typename T>
  static bool PrintAs(std::string& out, const void* value, const Verb& verb) {
    return detail::Print(out, *static_cast<const T*>(value), verb);
  }
  template <typename T>
  static void BadVerbAs(std::string& out, const void* value, const Verb& verb) {
    detail::PrintBadVerb(out, *static_cast<const T*>(value), verb);
  }

  const void* value_;
  bool (*print_)(std::string&, const void*, const Verb&);
  void (*bad_verb_)(std::string&, const void*, const Verb&);
};

template <typename... A>
std::string Sprintf(std::string_view format, const A&... args) {
  const std::array<Arg, sizeof...(A)> list{Arg(args)...};
  return detail::Format(format, list);
}

// The default form of one value, as "%v" prints it.
template <typename T>
std::string ToString(const T& value) {
  return Sprintf("%v", value);
}

}  // namespace gofmt
