/*
 * Runs the actions whose bits are set in the mask, always ports, then name, then password; any
 * other bits run nothing.
 */
#include "processing/registry_change.h"

#include "config/config.h"

namespace norvex {

void DispatchRegistryChange(uint32_t mask, const RegistryChangeActions& actions) {
  if ((mask & PortsChanged) != 0) actions.ports_changed();
  if ((mask & NameChanged) != 0) actions.name_changed();
  if ((mask & AdminPasswordChanged) != 0) actions.admin_password_changed();
}

}  // namespace norvex
