#include "webview/bound_call.h"

#include "tools/gofmt/gofmt.h"

namespace webview {

const errors::Error& ErrArgumentsMismatch() {
  static const errors::Error err = errors::New("function arguments mismatch");
  return err;
}

namespace bound {
namespace {

// The message of a parser exception without its "[json.exception...] " tag.
std::string ParserText(const nlohmann::json::exception& e) {
  std::string_view text = e.what();
  if (!text.empty() && text.front() == '[') {
    const std::size_t end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

// The first non-finite number in `value`; its Go-like spelling, or empty.
std::string NonFinite(const nlohmann::ordered_json& value) {
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
    return "";
  }
  if (value.is_structured()) {
    for (const auto& element : value) {
      std::string found = NonFinite(element);
      if (!found.empty()) return found;
    }
  }
  return "";
}

// How deep a request's arrays and objects may nest. Decoding, copying and
// printing a value recurse once per level on the window thread's stack; the
// page's own records nest a few levels.
constexpr int kMaxDepth = 1000;

// Whether the arrays and objects of the JSON text `text` nest deeper than
// kMaxDepth (brackets inside strings do not count).
bool TooDeep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::string Kind(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      return "bool";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return "number";
    default:
      return value.type_name();
  }
}

errors::Error TypeError(std::string_view kind, std::string_view type) {
  return errors::New("json: cannot unmarshal " + std::string(kind) + " into value of type " + std::string(type));
}

errors::Error ParseRequest(const std::string& request, nlohmann::json& args) {
  if (TooDeep(request)) return errors::New(gofmt::Sprintf("json: arguments nest deeper than %d levels", kMaxDepth));
  try {
    args = nlohmann::json::parse(request);
  } catch (const nlohmann::json::exception& e) {
    return errors::New(ParserText(e));
  }
  if (!args.is_array()) return TypeError(Kind(args), "[]json.RawMessage");
  return {};
}

BindReply Fail(const errors::Error& err) {
  return {-1, nlohmann::json(err.Text()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

BindReply Succeed(const nlohmann::ordered_json& value) {
  const std::string bad = NonFinite(value);
  if (!bad.empty()) return Fail(errors::New("json: unsupported value: " + bad));
  return {0, value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

}  // namespace bound
}  // namespace webview
