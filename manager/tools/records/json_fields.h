#pragma once
// Records as JSON objects keyed by their field names, in declaration order,
// for records described with BOOST_DESCRIBE_STRUCT. A field type with
// MarshalJSON / UnmarshalJSON (the web password) converts itself; other
// fields go through nlohmann-json. Reading a record leaves the fields whose
// keys are absent as they were and ignores unknown keys. Pure, any thread.
#include <boost/describe.hpp>
#include <boost/mp11/algorithm.hpp>
#include <nlohmann/json.hpp>
#include <limits>
#include <string>
#include <type_traits>

#include "tools/errors.h"

namespace records {

template <class R>
nlohmann::ordered_json ToJson(const R& record) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  boost::mp11::mp_for_each<boost::describe::describe_members<R, boost::describe::mod_public>>([&](auto field) {
    const auto& value = record.*field.pointer;
    if constexpr (requires { value.MarshalJSON(); }) {
      out[field.name] = nlohmann::ordered_json::parse(value.MarshalJSON());
    } else {
      out[field.name] = value;
    }
  });
  return out;
}

// The JSON text of a record. Text fields that are not valid UTF-8 are
// written with U+FFFD in place of the bad bytes rather than failing: a JSON
// form serves the page and the log, and neither may end in an exception.
template <class R>
std::string ToJsonText(const R& record) {
  return ToJson(record).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Reads the members of a JSON object into `record`. The first field that
// does not convert ends the read with an error; fields before it keep what
// was read.
template <class R>
errors::Error FromJson(const nlohmann::json& in, R& record, std::string_view record_name) {
  if (!in.is_object()) {
    return errors::New("json: cannot unmarshal " + std::string(in.type_name()) + " into value of type " +
                       std::string(record_name));
  }
  errors::Error err;
  boost::mp11::mp_for_each<boost::describe::describe_members<R, boost::describe::mod_public>>([&](auto field) {
    if (err) return;
    const auto found = in.find(field.name);
    if (found == in.end()) return;
    auto& value = record.*field.pointer;
    if constexpr (requires { value.UnmarshalJSON(std::string()); }) {
      err = value.UnmarshalJSON(found->dump());
    } else {
      using T = std::remove_reference_t<decltype(value)>;
      const auto refuse = [&] {
        err = errors::New("json: cannot unmarshal " + std::string(found->type_name()) + " into struct field " +
                          std::string(record_name) + "." + field.name);
      };
      if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        // Numbers must be whole and fit the field, as Go's decoder demands.
        if (found->is_number_unsigned()) {
          if (found->template get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<T>::max())) return refuse();
        } else if (found->is_number_integer()) {
          const int64_t v = found->template get<int64_t>();
          if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
              (v > 0 && static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max()))) {
            return refuse();
          }
        } else {
          return refuse();
        }
      }
      try {
        value = found->template get<T>();
      } catch (const nlohmann::json::exception&) {
        refuse();
      }
    }
  });
  return err;
}

// The same from JSON text; malformed text is an error too.
template <class R>
errors::Error FromJsonText(std::string_view json, R& record, std::string_view record_name) {
  const nlohmann::json parsed = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return errors::New("invalid JSON for " + std::string(record_name));
  return FromJson(parsed, record, record_name);
}

}  // namespace records
