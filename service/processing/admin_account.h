#pragma once
// The administration account of a device, handed to its library instance
// as an account request ("_auth").
//
// Called on the device's threads (the instance thread when a cycle starts,
// the registry watcher when the password changes). The library's answer is
// not examined.
#include <string>

#include "processing/library_instance.h"

namespace norvex {

// The request text: the account "admin" with the password in clear (as a
// JSON string), administrator rights, and viewing without login when
// `allow_unlogged_viewing`; for an empty password the request that sets up
// no account.
std::string MakeAdminAccountRequest(const std::wstring& password, bool allow_unlogged_viewing);

// Sends the request through a fresh client of the wrapper's library
// instance. std::bad_alloc when the library gives no client.
void ApplyAdminPassword(const library::CInstance& wrapper, const std::wstring& password,
                        bool allow_unlogged_viewing);

}  // namespace norvex
