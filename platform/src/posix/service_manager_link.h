#pragma once
// How the service calls of this process reach the arvix-scm stand-in:
// shared by the client calls and the service's dispatcher.
#include <cstdint>
#include <string>

namespace platform::service {

// Makes sure the manager of the system root answers, starting it when
// nobody listens. 0, or 1053 when it did not come up within 10 s. With
// `await_boot` it also waits (up to the manager's start time-out) until the
// services that the manager starts as at boot have left start-pending, as
// on a machine whose services are up before anyone controls them; a
// service's own dispatcher must not wait for that.
uint32_t EnsureManager(bool await_boot);

// Sends one command and waits at most `timeout_ms` for the reply; starts
// the manager once when it is not reached. Keeps the manager's explanation
// of a failure for LastServiceErrorDetail().
uint32_t AskManager(const std::string& command, std::string* answer, int timeout_ms);

}  // namespace platform::service
