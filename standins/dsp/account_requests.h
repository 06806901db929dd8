#pragma once
// The account request of the host ("_auth"), sent through ProcessJson:
//   {"_auth":{"init":{"setup_account":{"user":"admin","secret_clear":"..."},
//                     "setup_is_admin":true[,"unlogged_access":"v"]}}}
//     sets the account up (the password is hashed, never kept in clear);
//   {"_auth":{"init":{"setup_account":null}}}
//     removes the account: the device is open to everyone again.
// Answered with {"init":{"account":user or null,"admin":flag,
// "unlogged_access":"v" or ""}} (the caller wraps it under "_auth").
//
// Slow (password hashing): not for a web server's I/O thread.
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace dsp {

class AccountStore;

// A request that does not have the form above; nothing was changed.
struct AccountRequestError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// Throws AccountRequestError for a malformed request and std::runtime_error
// when the account cannot be stored or removed.
nlohmann::json HandleAccountRequest(AccountStore& accounts, const nlohmann::json& argument);

}  // namespace dsp
