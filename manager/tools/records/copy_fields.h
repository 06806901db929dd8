#pragma once
// Copies the fields of one record into another by field name, for records
// described with BOOST_DESCRIBE_STRUCT (the stored and the web forms of the
// configuration records). A field of the target without a namesake in the
// source keeps its value. Fields of the same type are assigned; a password
// carries its stored text over unchanged between its stored form and its
// web form. Pure, any thread.
#include <boost/describe.hpp>
#include <boost/mp11/algorithm.hpp>
#include <string_view>
#include <type_traits>
#include <utility>

#include "tools/errors.h"

namespace records {

namespace detail {
constexpr bool SameName(const char* a, const char* b) {
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}

template <class From, class To>
void CopyValue(const From& from, To& to) {
  if constexpr (std::is_assignable_v<To&, const From&>) {
    to = from;
  } else if constexpr (requires { to.text = from.text; }) {
    to.text = from.text;
  } else {
    static_assert(std::is_assignable_v<To&, const From&>, "fields of the same name must convert");
  }
}
}  // namespace detail

template <class From, class To>
void CopyFields(const From& from, To& to) {
  using namespace boost::describe;
  boost::mp11::mp_for_each<describe_members<To, mod_public>>([&](auto target) {
    boost::mp11::mp_for_each<describe_members<From, mod_public>>([&](auto source) {
      using T = decltype(target);
      using S = decltype(source);
      if constexpr (detail::SameName(T::name, S::name)) {
        detail::CopyValue(from.*S::pointer, to.*T::pointer);
      }
    });
  });
}

// A new To with the fields of `from`. The error is always empty: a copy by
// name cannot fail here, but callers keep Go's (value, error) shape.
template <class To, class From>
std::pair<To, errors::Error> Converted(const From& from) {
  To to;
  CopyFields(from, to);
  return {std::move(to), errors::Error()};
}

}  // namespace records
