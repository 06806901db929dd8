#pragma once
// Bound calls: turns an ordinary C++ function (a lambda, a function pointer,
// a std::function) into the handler that answers a page's call of a bound
// name (webview::BoundCallHandler).
//
//   window.Bind("go_getDeviceAt", MakeHandler([&](int index) { return store.GetDeviceAt(index); }));
//
// The page's arguments arrive as the text of one JSON array:
//  - Argument count: a function with a fixed parameter list takes exactly
//    as many elements as it has parameters; a function whose last parameter
//    is Variadic<T> takes at least the others, and the remaining elements
//    become that parameter's values. Otherwise the call fails with
//    "function arguments mismatch".
//  - Each element is decoded into a fresh value of its parameter's type:
//    bool, integers (whole numbers that fit), floating point, std::string,
//    nlohmann::json (anything), std::vector<T> (an array), and records
//    described with BOOST_DESCRIBE_STRUCT (an object; members matched to
//    fields by name, unknown members ignored, missing ones keep the zero
//    value). JSON null leaves the zero value. A mismatch fails the call with
//    the decoder's text, "json: cannot unmarshal <kind> into value of type
//    <type>"; a request that is not JSON fails with the parser's text, and
//    one whose arrays and objects nest deeper than 1000 levels fails before
//    it is parsed.
//  - Results: no result (void) succeeds with null; errors::Error fails with
//    its text when set and succeeds with null when empty; any other type
//    succeeds with its JSON form (std::optional: empty is null; records as
//    objects keyed by field names); std::pair<T, errors::Error> fails with
//    the error's text when set (the value is dropped), else succeeds with
//    the value.
//  - Reply: success is status 0 with the JSON text of the value; failure is
//    status -1 with the error text as a JSON string. A value that cannot be
//    encoded (a non-finite number) fails with the encoder's text.
//
// The cases that a dynamically typed binder refuses at run time are refused
// here by the compiler, because C++ knows a function's results before the
// call: a value that is not callable ("only functions can be bound"), more
// than two results, here a std::tuple of three or more ("function may only
// return a value or a value+error"), and a pair whose second member is not
// errors::Error ("second return value must be an error"). Bindable<F> tells
// whether F passes these checks.
//
// Threads: the handler runs where it is called (the window thread) and
// calls the function there; it holds no lock.
#include <boost/describe.hpp>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/errors.h"
#include "tools/records/json_fields.h"
#include "tools/winregistry/type_name.h"
#include "webview/window.h"

namespace webview {

// The last parameter of a function that takes any number of trailing
// arguments, each decoded as a T.
template <class T>
struct Variadic {
  std::vector<T> values;
};

// "function arguments mismatch".
const errors::Error& ErrArgumentsMismatch();

namespace bound {

// The parameter and result types of a callable.
template <class F, class = void>
struct Signature {};
template <class R, class... A>
struct Signature<R (*)(A...), void> {
  using Result = R;
  using Params = std::tuple<std::remove_cvref_t<A>...>;
};
template <class R, class... A>
struct Signature<R (*)(A...) noexcept, void> : Signature<R (*)(A...)> {};
template <class R, class... A>
struct Signature<R(A...), void> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...), void> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const, void> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) noexcept, void> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const noexcept, void> : Signature<R (*)(A...)> {};
template <class F>
struct Signature<F, std::void_t<decltype(&F::operator())>> : Signature<decltype(&F::operator())> {};

// How many results a result type stands for, and its parts.
template <class R>
struct Results {
  static constexpr int kCount = 1;
};
template <>
struct Results<void> {
  static constexpr int kCount = 0;
};
template <class A, class B>
struct Results<std::pair<A, B>> {
  static constexpr int kCount = 2;
  using First = A;
  using Second = B;
};
template <class... T>
struct Results<std::tuple<T...>> {
  static constexpr int kCount = sizeof...(T);
};
template <class A, class B>
struct Results<std::tuple<A, B>> : Results<std::pair<A, B>> {};

template <class F>
concept Function = requires { typename Signature<std::remove_cvref_t<F>>::Result; };

template <class R>
concept AtMostTwoResults = Results<R>::kCount <= 2;

template <class R>
concept SecondIsError = Results<R>::kCount != 2 || std::same_as<typename Results<R>::Second, errors::Error>;

template <class T>
struct IsVariadic : std::false_type {};
template <class T>
struct IsVariadic<Variadic<T>> : std::true_type {};

template <class Params>
constexpr bool LastIsVariadic() {
  constexpr std::size_t n = std::tuple_size_v<Params>;
  if constexpr (n == 0) {
    return false;
  } else {
    return IsVariadic<std::tuple_element_t<n - 1, Params>>::value;
  }
}

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
concept Record = boost::describe::has_describe_members<T>::value;

template <class>
inline constexpr bool kUnsupported = false;

// The kind of a JSON value as the decoder names it: "bool", "number",
// "string", "array", "object", "null".
std::string Kind(const nlohmann::json& value);
// "json: cannot unmarshal <kind> into value of type <type>".
errors::Error TypeError(std::string_view kind, std::string_view type);
// Parses the request as one JSON array.
errors::Error ParseRequest(const std::string& request, nlohmann::json& args);
// The replies.
BindReply Fail(const errors::Error& err);
BindReply Succeed(const nlohmann::ordered_json& value);

template <class T>
errors::Error Decode(const nlohmann::json& in, T& out) {
  if (in.is_null()) return {};
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    out = in;
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!in.is_boolean()) return TypeError(Kind(in), "bool");
    out = in.get<bool>();
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    const std::string type = winregistry::TypeString<T>();
    if (!in.is_number()) return TypeError(Kind(in), type);
    if (in.is_number_unsigned()) {
      const uint64_t v = in.get<uint64_t>();
      if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) return TypeError("number " + in.dump(), type);
      out = static_cast<T>(v);
      return {};
    }
    if (in.is_number_integer()) {
      const int64_t v = in.get<int64_t>();
      if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          (v > 0 && static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max()))) {
        return TypeError("number " + in.dump(), type);
      }
      out = static_cast<T>(v);
      return {};
    }
    return TypeError("number " + in.dump(), type);  // a fraction or exponent is no whole number here
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!in.is_number()) return TypeError(Kind(in), winregistry::TypeString<T>());
    out = in.get<T>();
    return {};
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!in.is_string()) return TypeError(Kind(in), "string");
    out = in.get<std::string>();
    return {};
  } else if constexpr (IsVector<T>::value) {
    if (!in.is_array()) return TypeError(Kind(in), winregistry::TypeString<T>());
    out.assign(in.size(), typename T::value_type{});
    for (std::size_t i = 0; i < in.size(); ++i) {
      if (errors::Error err = Decode(in[i], out[i])) return err;
    }
    return {};
  } else if constexpr (Record<T>) {
    return records::FromJson(in, out, winregistry::TypeString<T>());
  } else {
    static_assert(kUnsupported<T>, "a parameter type that no JSON value decodes into");
  }
}

template <class T>
nlohmann::ordered_json Encode(const T& value) {
  if constexpr (std::is_same_v<T, nlohmann::ordered_json>) {
    return value;
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return nlohmann::ordered_json(value);
  } else if constexpr (IsOptional<T>::value) {
    return value ? Encode(*value) : nlohmann::ordered_json(nullptr);
  } else if constexpr (IsVector<T>::value) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& element : value) out.push_back(Encode(element));
    return out;
  } else if constexpr (Record<T>) {
    return records::ToJson(value);
  } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
    return nlohmann::ordered_json(value);
  } else {
    static_assert(kUnsupported<T>, "a result type without a JSON form");
  }
}

// Decodes the arguments into the parameters; the last one gathers the
// remaining arguments when it is Variadic.
template <class Params, std::size_t... I>
errors::Error DecodeAll(const nlohmann::json& args, Params& params, std::index_sequence<I...>) {
  constexpr std::size_t n = sizeof...(I);
  errors::Error err;
  [[maybe_unused]] const auto one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
    if (err) return;
    auto& param = std::get<K>(params);
    using P = std::remove_cvref_t<decltype(param)>;
    if constexpr (IsVariadic<P>::value) {
      static_assert(K + 1 == n, "only the last parameter may be variadic");
      for (std::size_t i = K; i < args.size() && !err; ++i) {
        param.values.emplace_back();
        err = Decode(args[i], param.values.back());
      }
    } else {
      err = Decode(args[K], param);
    }
  };
  (one(std::integral_constant<std::size_t, I>{}), ...);
  return err;
}

}  // namespace bound

// Whether MakeHandler accepts F (see the top of this file).
template <class F>
concept Bindable = bound::Function<F> &&
                   bound::AtMostTwoResults<typename bound::Signature<std::remove_cvref_t<F>>::Result> &&
                   bound::SecondIsError<typename bound::Signature<std::remove_cvref_t<F>>::Result>;

template <class F>
BoundCallHandler MakeHandler(F function) {
  static_assert(bound::Function<F>, "only functions can be bound");
  using Sig = bound::Signature<std::remove_cvref_t<F>>;
  using Result = typename Sig::Result;
  using Params = typename Sig::Params;
  static_assert(bound::AtMostTwoResults<Result>, "function may only return a value or a value+error");
  static_assert(bound::SecondIsError<Result>, "second return value must be an error");
  static_assert(std::is_default_constructible_v<Params>, "parameters must have a zero value to decode into");

  return [function = std::move(function)](const std::string&, const std::string& request) mutable -> BindReply {
    nlohmann::json args;
    if (errors::Error err = bound::ParseRequest(request, args)) return bound::Fail(err);
    constexpr std::size_t n = std::tuple_size_v<Params>;
    constexpr bool variadic = bound::LastIsVariadic<Params>();
    if constexpr (variadic) {
      if (args.size() < n - 1) return bound::Fail(ErrArgumentsMismatch());
    } else {
      if (args.size() != n) return bound::Fail(ErrArgumentsMismatch());
    }
    Params params{};
    if (errors::Error err = bound::DecodeAll(args, params, std::make_index_sequence<n>{})) return bound::Fail(err);

    constexpr int count = bound::Results<Result>::kCount;
    if constexpr (count == 0) {
      std::apply(function, std::move(params));
      return bound::Succeed(nullptr);
    } else if constexpr (std::is_same_v<Result, errors::Error>) {
      const errors::Error err = std::apply(function, std::move(params));
      return err ? bound::Fail(err) : bound::Succeed(nullptr);
    } else if constexpr (count == 1) {
      return bound::Succeed(bound::Encode(std::apply(function, std::move(params))));
    } else {
      auto result = std::apply(function, std::move(params));
      const errors::Error& err = std::get<1>(result);
      return err ? bound::Fail(err) : bound::Succeed(bound::Encode(std::get<0>(result)));
    }
  };
}

}  // namespace webview
