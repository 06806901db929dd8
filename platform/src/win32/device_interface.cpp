/*
 * Lists the symbolic links of the present interfaces of a device class, sorted, through
 * Configuration Manager, or through SetupAPI where the size query fails, and builds a link from an
 * instance id. InterfaceNotification registers for arrivals and removals, either with
 * Configuration Manager or, where ConfigManager reports no notifications, through a
 * DeviceChangeWindow. Both routes end in Impl::Announce, which serialises callbacks under one
 * mutex. It reports each case-folded link once until its removal. Destroying the Impl unregisters
 * and then ends the window.
 */
#include "platform/device_interface.h"

#include <windows.h>
#include <cfgmgr32.h>
#include <dbt.h>
#include <setupapi.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>

#include "config_manager.h"
#include "device_change_window.h"
#include "native_guid.h"
#include "platform/error_codes.h"
#include "platform/text.h"

namespace platform {
namespace {

// Every built link starts with this.
constexpr std::wstring_view kLinkPrefix = L"\\\\?\\";

// The same list through SetupAPI, for systems whose Configuration Manager
// does not list interfaces (Wine answers CM_Get_Device_Interface_List_Size
// with a failure).
uint32_t ListThroughSetupApi(GUID guid, std::vector<std::wstring>* links) {
  // DIGCF_PRESENT matches the PRESENT flag of the Configuration Manager route.
  HDEVINFO set = ::SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return ::GetLastError();
  uint32_t rc = kErrorSuccess;
  // Enumerates by index until ERROR_NO_MORE_ITEMS. Any other failure ends the loop and is
  // returned, and the links already found stay in place.
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    if (!::SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &data)) {
      if (::GetLastError() != ERROR_NO_MORE_ITEMS) rc = ::GetLastError();
      break;
    }
    // The first detail call has no buffer; its failure is expected and only fills needed.
    DWORD needed = 0;
    ::SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &needed, nullptr);
    // Too small to hold even the fixed header, so there is no path to read.
    if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
    std::vector<uint8_t> buffer(needed);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    // cbSize is the fixed structure size, not the buffer size, as SetupAPI requires.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (::SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed, nullptr, nullptr))
      links->push_back(detail->DevicePath);
  }
  ::SetupDiDestroyDeviceInfoList(set);
  return rc;
}

}  // namespace

// Each backslash of the id becomes '#': "ROOT\X\0000" gives "\\?\ROOT#X#0000#" followed by the
// class GUID in lower case.
std::wstring InterfaceSymbolicLink(std::wstring_view instance_id, const Guid& interface_class) {
  std::wstring link(kLinkPrefix);
  for (const wchar_t c : instance_id) link += c == L'\\' ? L'#' : c;
  return link + L"#" + GuidToString(interface_class, GuidCase::kLower);
}

uint32_t ListPresentInterfaces(const Guid& interface_class, std::vector<std::wstring>* links) {
  // Cleared first, so a caller's leftovers never survive, even on failure.
  links->clear();
  GUID guid = ToNativeGuid(interface_class);
  for (;;) {
    ULONG length = 0;
    CONFIGRET cr = ::CM_Get_Device_Interface_List_SizeW(&length, &guid, nullptr, CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
    if (cr != CR_SUCCESS) {
      const uint32_t rc = ListThroughSetupApi(guid, links);
      std::sort(links->begin(), links->end());
      // A successful fallback reports success. A failed one returns the Configuration Manager
      // error that started the fallback, while keeping the links it did find.
      return rc == kErrorSuccess ? rc : ConfigManagerError(cr);
    }
    // The length counts the list's terminating nulls, and the zero fill stops parsing at the first
    // empty string.
    std::wstring buffer(length, L'\0');
    cr = ::CM_Get_Device_Interface_ListW(&guid, nullptr, buffer.data(), length, CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
    // An interface that arrived between the two calls needs a larger list.
    if (cr == CR_BUFFER_SMALL) continue;
    if (cr != CR_SUCCESS) return ConfigManagerError(cr);
    // Walks the double-null list: "A\0B\0\0" yields "A" and "B". The npos check stops at a last
    // string with no terminator.
    for (size_t at = 0; at < buffer.size() && buffer[at] != L'\0';) {
      const size_t end = buffer.find(L'\0', at);
      links->push_back(buffer.substr(at, end - at));
      if (end == std::wstring::npos) break;
      at = end + 1;
    }
    // Sorting makes the order independent of the system's enumeration.
    std::sort(links->begin(), links->end());
    return kErrorSuccess;
  }
}

// The system calls back on threads of its pool (or, through the window
// fallback, on the registration's own thread); the mutex makes the calls
// one at a time, as the interface promises.
class InterfaceNotification::Impl {
 public:
  explicit Impl(Callback callback) : callback_(std::move(callback)) {}
  ~Impl() {
    // handle_ is null on the window route or after a failed registration, so only a real handle is
    // unregistered.
    if (handle_ != nullptr) ConfigManager::Get().unregister_notification(handle_);
    window_.reset();
  }

  // The key is case-folded, so the same link in another case arrives only once. A removal always
  // reaches the callback, even for a link never announced, and clears it so a later arrival is
  // reported again.
  void Announce(bool arrival, const std::wstring& link) {
    std::lock_guard lock(mutex_);
    const std::wstring key = FoldCase(link);
    try {
      if (arrival) {
        // A path is announced once until its removal.
        if (present_.insert(key).second) callback_(InterfaceAction::kArrival, link);
      } else {
        present_.erase(key);
        callback_(InterfaceAction::kRemoval, link);
      }
    } catch (...) {
      // A callback must not throw into the system's thread.
    }
  }

  static DWORD CALLBACK OnEvent(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action,
                                PCM_NOTIFY_EVENT_DATA data, DWORD) {
    // The context is the Impl pointer passed to register_notification. Other filter types and
    // actions are ignored.
    auto* self = static_cast<Impl*>(context);
    if (data == nullptr || data->FilterType != CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE) return ERROR_SUCCESS;
    if (action == CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL || action == CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL) {
      self->Announce(action == CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL, data->u.DeviceInterface.SymbolicLink);
    }
    return ERROR_SUCCESS;
  }

  // Where Configuration Manager notifications are missing (systems before
  // Windows 8, and Wine), the same events come as WM_DEVICECHANGE to a
  // message-only window on a thread of the registration.
  uint32_t StartWindow(const Guid& interface_class) {
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = ToNativeGuid(interface_class);
    window_ = std::make_unique<DeviceChangeWindow>();
    // The cast to the interface structure is made only after the device type is checked.
    return window_->Start(reinterpret_cast<const DEV_BROADCAST_HDR&>(filter),
                          [this](WPARAM event, const DEV_BROADCAST_HDR& header) {
                            if ((event == DBT_DEVICEARRIVAL || event == DBT_DEVICEREMOVECOMPLETE) &&
                                header.dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
                              const auto& device = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W&>(header);
                              Announce(event == DBT_DEVICEARRIVAL, device.dbcc_name);
                            }
                            return TRUE;
                          });
  }

  // Public so that Register can have register_notification fill it.
  HCMNOTIFICATION handle_ = nullptr;

 private:
  std::mutex mutex_;
  // Case-folded links announced as arrived and not yet removed.
  std::set<std::wstring> present_;
  Callback callback_;
  std::unique_ptr<DeviceChangeWindow> window_;
};

InterfaceNotification::InterfaceNotification(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

InterfaceNotification::~InterfaceNotification() = default;

uint32_t InterfaceNotification::Register(const Guid& interface_class, Callback callback,
                                         std::unique_ptr<InterfaceNotification>* out) {
  // Reset first, so any failure leaves the caller with null.
  out->reset();
  auto impl = std::make_unique<Impl>(std::move(callback));
  const ConfigManager& calls = ConfigManager::Get();
  if (!calls.HasNotifications()) {
    if (const uint32_t rc = impl->StartWindow(interface_class)) return rc;
    out->reset(new InterfaceNotification(std::move(impl)));
    return kErrorSuccess;
  }
  CM_NOTIFY_FILTER filter{};
  filter.cbSize = sizeof filter;
  filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
  filter.u.DeviceInterface.ClassGuid = ToNativeGuid(interface_class);
  // The Impl stays on the heap when its unique_ptr moves, so the context pointer outlives the
  // move.
  const CONFIGRET cr = calls.register_notification(&filter, impl.get(), &Impl::OnEvent, &impl->handle_);
  if (cr != CR_SUCCESS) {
    // Cleared so the destructor never unregisters a handle that was not made.
    impl->handle_ = nullptr;
    return ConfigManagerError(cr);
  }
  out->reset(new InterfaceNotification(std::move(impl)));
  return kErrorSuccess;
}

}  // namespace platform
