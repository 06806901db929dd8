#pragma once
// What a change of a device's instance key means to its running processing
// instance: the change mask of CConfigInstance::Load decides which of the
// three actions run, always in the order ports, name, password (a new name
// is applied after a web server restart, and the account after the name).
//
// Thread: the instance's registry watcher, under the instance mutex.
#include <cstdint>
#include <functional>

namespace norvex {

struct RegistryChangeActions {
  std::function<void()> ports_changed;
  std::function<void()> name_changed;
  std::function<void()> admin_password_changed;
};

void DispatchRegistryChange(uint32_t mask, const RegistryChangeActions& actions);

}  // namespace norvex
