// Audio endpoints and their property stores (MMDevice API) on Windows: not
// done yet. Every call answers ERROR_NOT_SUPPORTED, so the service logs that
// it cannot name the endpoints of a device instead of pretending it did.
// The README's Windows section lists this.
#include "platform/endpoints.h"

#include "platform/error_codes.h"

namespace platform::endpoints {

uint32_t EnumerateActiveEndpoints(Flow, std::vector<Endpoint>* out) {
  if (out != nullptr) out->clear();
  return kErrorNotSupported;
}

uint32_t PropertyStore::Open(std::wstring_view, bool, PropertyStore*) { return kErrorNotSupported; }
uint32_t PropertyStore::GetString(const PropertyKey&, std::wstring*) const { return kErrorNotSupported; }
uint32_t PropertyStore::SetString(const PropertyKey&, std::wstring_view) { return kErrorNotSupported; }

uint32_t NotificationRegistration::Register(NotificationClient*, std::unique_ptr<NotificationRegistration>* out) {
  if (out != nullptr) out->reset();
  return kErrorNotSupported;
}

// Never constructed (Register never succeeds); defined for the linker only.
class NotificationRegistration::Impl {};
NotificationRegistration::~NotificationRegistration() = default;

}  // namespace platform::endpoints
