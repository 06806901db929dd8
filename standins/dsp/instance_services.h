#pragma once
// What a processing instance offers beside its audio: the device's account
// with the sessions of its web page.
//
// The services of an instance are created on first use (the account is
// read from the instance's save folder then) and kept beside the instance,
// found by its address. ExitProcess and TerminateProcess forget them after
// the instance's web servers have stopped; whoever still holds the shared
// pointer (a web server that is stopping) keeps them alive until it lets go.
// Safe from any thread.
#include <memory>

#include "account_store.h"

namespace dsp {

class Instance;

struct InstanceServices {
  explicit InstanceServices(const Instance& instance);
  AccountStore accounts;
};

std::shared_ptr<InstanceServices> ServicesOf(const Instance& instance);
void ForgetServicesOf(const Instance* instance) noexcept;

}  // namespace dsp
