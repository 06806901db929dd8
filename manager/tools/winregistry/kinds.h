#pragma once
// How the marshaller classifies a field's C++ type into the kinds that
// decide its registry form.
//
//   record        a type described with BOOST_DESCRIBE_STRUCT (or _CLASS)
//   text type     a type with MarshalText() and UnmarshalText(string_view):
//                 it converts itself to and from text (Go's TextMarshaler)
//   string type   a type that is stored as plain text (Go's named string
//                 types); opted in with a StringType specialisation
//   list          std::vector<T> (and std::array<T, N>, written only)
//   map           std::map<K, V>
//   pointer       std::unique_ptr<T> or std::shared_ptr<T>, followed once
#include <array>
#include <boost/describe.hpp>
#include <concepts>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tools/errors.h"

namespace winregistry {

// Opt-in for types stored as plain text. A specialisation provides
//   static std::string& Text(T&);  static const std::string& Text(const T&);
template <class T>
struct StringType {
  static constexpr bool kIs = false;
};

template <class T>
concept Record = boost::describe::has_describe_members<T>::value;

template <class T>
concept TextType = requires(const T& c, T& m, std::string_view s) {
  c.MarshalText();
  { m.UnmarshalText(s) } -> std::same_as<errors::Error>;
};

template <class T>
concept StringLike = std::same_as<T, std::string> || requires { requires StringType<T>::kIs; };

template <class T>
concept Signed = std::signed_integral<T>;
template <class T>
concept Unsigned = std::unsigned_integral<T> && !std::same_as<T, bool>;
template <class T>
concept Float = std::floating_point<T>;

template <class T>
struct PointerTraits {
  static constexpr bool kIs = false;
};
template <class T>
struct PointerTraits<std::unique_ptr<T>> {
  static constexpr bool kIs = true;
  using Pointee = T;
  static std::unique_ptr<T> Make() { return std::make_unique<T>(); }
};
template <class T>
struct PointerTraits<std::shared_ptr<T>> {
  static constexpr bool kIs = true;
  using Pointee = T;
  static std::shared_ptr<T> Make() { return std::make_shared<T>(); }
};
template <class T>
concept Pointer = PointerTraits<T>::kIs;

template <class T>
struct ListTraits {
  static constexpr bool kIs = false;
};
template <class T, class A>
struct ListTraits<std::vector<T, A>> {
  static constexpr bool kIs = true;
  static constexpr bool kResizable = true;
  using Element = T;
};
template <class T, size_t N>
struct ListTraits<std::array<T, N>> {
  static constexpr bool kIs = true;
  static constexpr bool kResizable = false;
  using Element = T;
};
template <class T>
concept List = ListTraits<T>::kIs;

// A record, or a pointer to one: what a map may hold.
template <class T>
struct RecordOf {
  using Type = T;
};
template <class T>
  requires Pointer<T>
struct RecordOf<T> {
  using Type = typename PointerTraits<T>::Pointee;
};

template <class T>
struct MapTraits {
  static constexpr bool kIs = false;
};
template <class K, class V, class C, class A>
struct MapTraits<std::map<K, V, C, A>> {
  static constexpr bool kIs = true;
  using KeyType = K;
  using Value = V;
};
template <class T>
concept Map = MapTraits<T>::kIs && Record<typename RecordOf<typename MapTraits<T>::Value>::Type>;

// The text of a text type; nullopt when its conversion fails. MarshalText
// may return the text, or the text and an error.
template <TextType T>
std::optional<std::string> MarshalTextOf(const T& value) {
  auto result = value.MarshalText();
  if constexpr (requires { result.second; }) {
    if (result.second) return std::nullopt;
    return std::string(std::move(result.first));
  } else {
    return std::string(std::move(result));
  }
}

}  // namespace winregistry
