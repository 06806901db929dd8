#pragma once
// The fields of an HTTP message in arrival order, looked up by name without
// regard to letter case, as a handler and a reverse proxy need them. A name
// may occur more than once; Get returns the first value, Values all of them.
// A plain value: not thread-safe, copy it to share.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace server {

class Header {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of `name`, empty when absent.
  std::string Get(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every field of `name` by one with `value`, at the place of the
  // first one (or at the end).
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  // Room for `count` fields without growing.
  void Reserve(size_t count) { fields_.reserve(count); }

  const std::vector<Field>& Fields() const noexcept { return fields_; }

 private:
  std::vector<Field> fields_;
};

// ASCII comparison without regard to letter case.
bool EqualFold(std::string_view a, std::string_view b) noexcept;

}  // namespace server
