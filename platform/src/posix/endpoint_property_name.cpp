/*
 * Builds a registry value name from a property key: the lowercase format id, a comma, then the
 * property number.
 */
#include "platform/endpoints.h"

namespace platform::endpoints {

std::wstring PropertyValueName(const PropertyKey& key) {
  return GuidToString(key.fmtid, GuidCase::kLower) + L"," + std::to_wstring(key.pid);
}

}  // namespace platform::endpoints
