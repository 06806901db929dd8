// The driver's control file (CreateFile, overlapped ReadFile / WriteFile,
// CancelIoEx) and handle notifications on Windows: not done yet. Open and
// Register answer ERROR_NOT_SUPPORTED, so no DeviceFile ever exists and an
// instance that finds a device interface stops with that code. The
// README's Windows section lists this.
#include "platform/device_file.h"

#include "platform/error_codes.h"

namespace platform {

uint32_t DeviceFile::Open(std::wstring_view, std::shared_ptr<DeviceFile>* out) {
  if (out != nullptr) out->reset();
  return kErrorNotSupported;
}

// Never constructed (Open never succeeds); defined for the linker only.
DeviceFile::~DeviceFile() = default;
uint32_t DeviceFile::StartTransfer(IoDirection, void*, uint32_t) { return kErrorInvalidHandle; }
uint32_t DeviceFile::WaitTransfer(uint32_t*) { return kErrorInvalidHandle; }
void DeviceFile::CancelIo() noexcept {}
void DeviceFile::Close() noexcept { closed_.store(true); }

uint32_t HandleNotification::Register(const DeviceFile&, Callback, std::unique_ptr<HandleNotification>* out) {
  if (out != nullptr) out->reset();
  return kErrorNotSupported;
}

HandleNotification::~HandleNotification() = default;

}  // namespace platform
