/*
 * Builds the JSON account request for a device's admin password by joining fixed fragments around
 * the escaped password, and sends it through the library wrapper.
 */
#include "processing/admin_account.h"

namespace norvex {

std::string MakeAdminAccountRequest(const std::wstring& password, bool allow_unlogged_viewing) {
  if (password.empty()) return R"({"_auth":{"init":{"setup_account":null}}})";
  std::string request = R"({"_auth":{"init":{"setup_account":{"user":"admin","secret_clear":")";
  request += EscapeJsonText(password);
  request += R"("},"setup_is_admin":true)";
  if (allow_unlogged_viewing) request += R"(,"unlogged_access":"v")";
  // The three closing braces end init, _auth and the outer object; setup_is_admin and
  // unlogged_access sit inside init.
  request += "}}}";
  return request;
}

void ApplyAdminPassword(const library::CInstance& wrapper, const std::wstring& password,
                        bool allow_unlogged_viewing) {
  wrapper.SendJsonRequest(MakeAdminAccountRequest(password, allow_unlogged_viewing));
}

}  // namespace norvex
