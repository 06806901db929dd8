/*
 * Writes and reads the bridge socket's JSON text frames with nlohmann::json. ParsePageCall checks
 * a page's message and names the first problem it finds. ReplyMessage splices the handler's JSON
 * text into the reply unchanged once it has checked that the text parses. The remaining builders
 * wrap one string in a one-member object.
 */
#include "bridge/bridge_messages.h"

#include <nlohmann/json.hpp>

namespace bridge {
namespace {

using nlohmann::json;

std::string OneMember(const char* name, const std::string& value) {
  // Compact output; error_handler_t::replace puts U+FFFD in place of invalid UTF-8 instead of
  // throwing, so any byte string can be sent.
  return json{{name, value}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::variant<PageCall, std::string> ParsePageCall(std::string_view text) {
  // With exceptions off, bad input gives a discarded value instead of throwing.
  const json message = json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return std::string("a message is not a JSON object");
  const auto name = message.find("call");
  const auto id = message.find("id");
  const auto args = message.find("args");
  if (name == message.end() || !name->is_string()) return std::string("a call without a name");
  if (id == message.end() || !id->is_string()) return std::string("a call without a sequence id");
  if (args == message.end() || !args->is_array()) return std::string("a call without an argument list");
  // args is stored as the compact text of the array: [ 1 , "a" ] becomes [1,"a"].
  return PageCall{name->get<std::string>(), id->get<std::string>(), args->dump()};
}

std::string ReplyMessage(const std::string& seq, int status, const std::string& result) {
  std::string message = R"({"id":)" + json(seq).dump(-1, ' ', false, json::error_handler_t::replace);
  // json::accept only validates; a non-JSON result turns the reply into a rejection even when the
  // handler's status was 0.
  if (!json::accept(result)) {
    return message + R"(,"status":-1,"result":"the reply is not JSON text"})";
  }
  message += R"(,"status":)" + std::to_string(status) + R"(,"result":)";
  message += result;
  message += '}';
  return message;
}

std::string EvalMessage(const std::string& script) { return OneMember("eval", script); }
std::string NavigateMessage(const std::string& url) { return OneMember("navigate", url); }
std::string TitleMessage(const std::string& title) { return OneMember("title", title); }

}  // namespace bridge
