#pragma once
// The `registry` tag of a record field, kept beside the record's field
// description.
//
// A record lists its fields once with BOOST_DESCRIBE_STRUCT; a field that
// needs a tag gets it with WINREGISTRY_TAG right after that description:
//
//   struct Device { std::string UUID; std::string Name; ... };
//   BOOST_DESCRIBE_STRUCT(Device, (), (UUID, Name, ...))
//   }  // namespace devices
//   WINREGISTRY_TAG(&devices::Device::UUID, "-");
//
// The tag text is "name,option,option": the name (empty for the field's own
// name) or "-" for a field that is never stored, then the options
// "omitempty" and "embed". A base class of a record is an embedded field
// named after its type; WINREGISTRY_BASE_TAG tags it. Pure constants, any
// thread.
#include <string_view>
#include <utility>

namespace winregistry {

// The tag of one field, by member pointer. Empty unless specialised.
template <auto Member>
inline constexpr std::string_view kFieldTag{};
// The tag of an embedded base record, by derived and base type.
template <class Derived, class Base>
inline constexpr std::string_view kBaseTag{};

// The options after the tag's name: comma-separated words compared exactly.
class tagOptions {
 public:
  constexpr explicit tagOptions(std::string_view options = {}) : options_(options) {}
  constexpr bool Contains(std::string_view option) const {
    std::string_view rest = options_;
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      const std::string_view word = rest.substr(0, comma);
      if (word == option) return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    return false;
  }

 private:
  std::string_view options_;
};

// Splits a tag into its name and its options.
constexpr std::pair<std::string_view, tagOptions> parseTag(std::string_view tag) {
  const size_t comma = tag.find(',');
  if (comma == std::string_view::npos) return {tag, tagOptions()};
  return {tag.substr(0, comma), tagOptions(tag.substr(comma + 1))};
}

}  // namespace winregistry

// Use at global scope, after the record's namespace is closed.
#define WINREGISTRY_TAG(member, tag) \
  template <>                        \
  inline constexpr std::string_view winregistry::kFieldTag<member> { tag }
#define WINREGISTRY_BASE_TAG(derived, base, tag) \
  template <>                                    \
  inline constexpr std::string_view winregistry::kBaseTag<derived, base> { tag }
