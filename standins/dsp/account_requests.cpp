/*
 * Handles an "_auth" request: checks the JSON shape, then either removes the device account
 * (setup_account null) or sets it up in the AccountStore, and returns a reply in the same "init"
 * form describing the resulting account. Any malformed input throws AccountRequestError before the
 * store is touched.
 */
#include "account_requests.h"

#include <string>

#include "account_store.h"
#include "dsp_log.h"

namespace dsp {
using nlohmann::json;

json HandleAccountRequest(AccountStore& accounts, const json& argument) {
  // Exactly one key, "init"; extra keys are rejected.
  if (!argument.is_object() || argument.size() != 1 || !argument.contains("init")) {
    throw AccountRequestError("\"_auth\" expects {\"init\": {...}}");
  }
  const json& init = argument["init"];
  if (!init.is_object() || !init.contains("setup_account")) {
    throw AccountRequestError("\"init\" needs \"setup_account\"");
  }
  const json& account = init["setup_account"];
  // Null is tested before the object check, so null means removal rather than an error.
  if (account.is_null()) {
    accounts.Remove();
    Log(kInfo, "device account removed");
    return {{"init", {{"account", nullptr}, {"admin", false}, {"unlogged_access", ""}}}};
  }
  if (!account.is_object() || !account.contains("user") || !account["user"].is_string() ||
      !account.contains("secret_clear") || !account["secret_clear"].is_string()) {
    throw AccountRequestError("\"setup_account\" needs the texts \"user\" and \"secret_clear\", or null");
  }
  const std::string user = account["user"].get<std::string>();
  // A reference into `argument`, valid only while the request lives; the secret appears in neither
  // the log nor the reply.
  const std::string& secret = account["secret_clear"].get_ref<const std::string&>();
  if (user.empty()) throw AccountRequestError("the user name is empty");
  if (secret.empty()) {
    throw AccountRequestError("the password is empty; \"setup_account\": null removes the account");
  }
  // Without "setup_is_admin" the account is an administrator.
  bool admin = true;
  if (auto it = init.find("setup_is_admin"); it != init.end()) {
    if (!it->is_boolean()) throw AccountRequestError("\"setup_is_admin\" expects true or false");
    admin = it->get<bool>();
  }
  bool unlogged_viewing = false;
  if (auto it = init.find("unlogged_access"); it != init.end()) {
    // Only "v" or "" are accepted; "" leaves viewing without login off.
    if (!it->is_string() || (*it != "v" && *it != "")) {
      throw AccountRequestError("\"unlogged_access\" expects \"v\" (viewing) or \"\"");
    }
    unlogged_viewing = *it == "v";
  }
  accounts.Setup(user, secret, admin, unlogged_viewing);
  Log(kInfo, "device account \"%s\" set up%s", user.c_str(), unlogged_viewing ? ", viewing without login" : "");
  return {{"init", {{"account", user}, {"admin", admin}, {"unlogged_access", unlogged_viewing ? "v" : ""}}}};
}

}  // namespace dsp
