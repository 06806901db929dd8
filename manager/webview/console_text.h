#pragma once
// The log form of the values a page writes through its console functions:
// JSON values printed the way the manager's "%v" prints the decoded values
// (text as is, numbers in their shortest form, null as "<nil>", lists
// "[a b]", objects "map[k:v]" with the keys sorted). Pure, any thread.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace webview {

std::string ConsoleText(const nlohmann::json& value);
std::string ConsoleText(const std::vector<nlohmann::json>& values);

}  // namespace webview
