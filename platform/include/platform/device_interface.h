#pragma once
// Device interfaces of a class: the present list (CM_Get_Device_Interface_List
// with CM_GET_DEVICE_INTERFACE_LIST_PRESENT) and arrival and removal
// notifications (CM_Register_Notification for an interface class).
//
// An interface is present while its driver publishes it: for the virtual
// audio driver, while a socket named by the interface's symbolic link sits
// in the devices folder and the driver host listens on it. Symbolic links
// have the system's form "\\?\" + instance id with "#" for "\" + "#{class}",
// the class GUID in lower case.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/guid.h"

namespace platform {

// The control interface class of the virtual audio driver.
inline constexpr Guid kControlInterfaceClass{
    0xAC4D81CC, 0x5790, 0x417E, {0x92, 0x79, 0x43, 0xF8, 0x39, 0xFA, 0xE5, 0x74}};

// "\\?\ROOT#MEDIA#0000#{ac4d81cc-5790-417e-9279-43f839fae574}" for the
// instance id ROOT\MEDIA\0000 and the class.
std::wstring InterfaceSymbolicLink(std::wstring_view instance_id, const Guid& interface_class);

// The symbolic links of the present interfaces of a class, in the order of
// their names. Starts the driver host first when devices are installed and
// no host runs (the system starts its drivers before anyone asks), so a
// program that starts after the host ended still finds its devices. 0 or an
// error code (the host could not be started: its error).
uint32_t ListPresentInterfaces(const Guid& interface_class, std::vector<std::wstring>* links);

enum class InterfaceAction { kArrival, kRemoval };

// One registration for the interfaces of a class. The callback runs on the
// registration's own thread, one call at a time, for every interface that
// appears or disappears after Register returned (an interface present
// before is not announced; list them with ListPresentInterfaces after
// registering, as Windows programs do). A path is announced as arrived at
// most once until its removal. When the driver host dies, its interfaces
// are announced as removed within a fraction of a second.
class InterfaceNotification {
 public:
  using Callback = std::function<void(InterfaceAction, const std::wstring& symbolic_link)>;

  // 0, or an error code when the devices folder cannot be watched.
  static uint32_t Register(const Guid& interface_class, Callback callback,
                           std::unique_ptr<InterfaceNotification>* out);

  // Unregisters: waits until a callback in progress has returned. Must not
  // be called from the callback itself.
  ~InterfaceNotification();
  InterfaceNotification(const InterfaceNotification&) = delete;
  InterfaceNotification& operator=(const InterfaceNotification&) = delete;

  class Impl;

 private:
  explicit InterfaceNotification(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
