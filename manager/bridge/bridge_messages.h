#pragma once
// The messages of the bridge's socket (JSON text frames).
//
// Page to manager, a call of a bound name:
//   {"call": "<name>", "id": "<sequence id>", "args": [<arguments>]}
// Manager to page:
//   {"id": "<sequence id>", "status": <0 resolves, else rejects>, "result": <JSON>}
//   {"eval": "<script>"}    {"navigate": "<url>"}    {"title": "<text>"}
#include <string>
#include <string_view>
#include <variant>

namespace bridge {

struct PageCall {
  std::string name;
  std::string seq;
  std::string args;  // the text of one JSON array
};

// The call, or what is wrong with the message.
std::variant<PageCall, std::string> ParsePageCall(std::string_view text);

// `result` must be JSON text; when it is not, the reply rejects the call
// with a text that says so.
std::string ReplyMessage(const std::string& seq, int status, const std::string& result);
std::string EvalMessage(const std::string& script);
std::string NavigateMessage(const std::string& url);
std::string TitleMessage(const std::string& title);

}  // namespace bridge
