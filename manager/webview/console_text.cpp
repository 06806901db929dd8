/*
 * Turns the JSON values from the page's console calls into log text by recursing over each value's
 * type. Null, booleans, numbers and strings print directly, while arrays and objects print their
 * elements through the same function. The vector overload wraps its values into one JSON array, so
 * several console arguments print as "[a b c]".
 */
#include "webview/console_text.h"

#include "tools/gofmt/gofmt.h"

namespace webview {

std::string ConsoleText(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "<nil>";
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    // Integers also go through double, so an integer beyond 2^53 may print rounded.
    case nlohmann::json::value_t::number_float:
      // The page's numbers are doubles; they print as such.
      return gofmt::Sprintf("%v", value.get<double>());
    case nlohmann::json::value_t::string:
      return value.get<std::string>();
    case nlohmann::json::value_t::array: {
      std::string out = "[";
      for (std::size_t i = 0; i < value.size(); ++i) {
        // Elements are separated by single spaces, not commas; [1,"a"] prints as "[1 a]".
        if (i > 0) out += ' ';
        out += ConsoleText(value[i]);
      }
      return out + "]";
    }
    case nlohmann::json::value_t::object: {
      // nlohmann::json keeps the members sorted by key.
      std::string out = "map[";
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ' ';
        first = false;
        out += key + ":" + ConsoleText(member);
      }
      return out + "]";
    }
    default:
      // Only the binary and discarded kinds reach here, and they print as the library's dump.
      return value.dump();
  }
}

std::string ConsoleText(const std::vector<nlohmann::json>& values) {
  return ConsoleText(nlohmann::json(values));
}

}  // namespace webview
