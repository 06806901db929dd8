/*
 * Grants the session user access to a path through the platform layer, turning a non-empty failure
 * text into an error.
 */
#include "platform/folder_access.h"
#include "tools/windowstools/windowstools.h"

namespace windowstools {

errors::Error Add_DACL_CurrentUser(const std::string& path, std::uint32_t access) {
  std::string failure = platform::GrantSessionUserAccess(path, access);
  if (failure.empty()) return {};
  return errors::New(std::move(failure));
}

}  // namespace windowstools
