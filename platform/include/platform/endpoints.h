#pragma once
// Audio endpoints and their property stores (the MMDevice API:
// IMMDeviceEnumerator, IMMDevice::OpenPropertyStore, IPropertyStore,
// IMMNotificationClient).
//
// Endpoints are the children of the virtual audio devices, created by the
// driver when it starts a device. Their ids have the system's form
// "{0.0.0.00000000}.{guid}" (render) and "{0.0.1.00000000}.{guid}"
// (capture); their property stores are registry keys, so a property set by
// one process is seen by every other (there is no separate commit).
//
// All functions are thread-safe and return Windows error codes (a COM
// failure without one is returned as its HRESULT). Callers need not
// initialise COM: on Windows each call enters the multithreaded apartment
// on the calling thread for its own duration (a thread already in an
// apartment stays in it), and a notification registration keeps a thread
// of its own in that apartment while it lives. On Linux there is no COM.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/guid.h"

namespace platform::endpoints {

struct PropertyKey {
  Guid fmtid;
  uint32_t pid = 0;
};

// PKEY_Device_FriendlyName.
inline constexpr PropertyKey kFriendlyName{
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 2};

enum class Flow { kRender, kCapture, kAll };

struct Endpoint {
  std::wstring id;
  Flow flow = Flow::kRender;
};

// EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE): render endpoints first,
// then capture endpoints.
uint32_t EnumerateActiveEndpoints(Flow flow, std::vector<Endpoint>* out);

// IPropertyStore of one endpoint, opened for reading or for reading and
// writing (STGM_READ / STGM_READWRITE).
class PropertyStore {
 public:
  // ERROR_NOT_FOUND for an unknown endpoint id.
  static uint32_t Open(std::wstring_view endpoint_id, bool writable, PropertyStore* out);

  // ERROR_NOT_FOUND when the property has no value.
  uint32_t GetString(const PropertyKey& key, std::wstring* value) const;
  // ERROR_ACCESS_DENIED on a store opened for reading.
  uint32_t SetString(const PropertyKey& key, std::wstring_view value);

 private:
  // Where the store is: its registry key on Linux, the endpoint id on
  // Windows (each call opens the endpoint's store anew, so a store is never
  // tied to one thread's apartment).
  std::wstring location_;
  bool writable_ = false;
};

// The registry value name under which a property is stored:
// "{a45c254e-df1c-4efd-8020-67d146a850e0},2".
std::wstring PropertyValueName(const PropertyKey& key);

// IMMNotificationClient: the five notifications, each called on the
// registration's own thread. The default implementations do nothing.
class NotificationClient {
 public:
  virtual ~NotificationClient() = default;
  virtual void OnDeviceStateChanged(const std::wstring& endpoint_id, uint32_t new_state) {}
  virtual void OnDeviceAdded(const std::wstring& endpoint_id) {}
  virtual void OnDeviceRemoved(const std::wstring& endpoint_id) {}
  virtual void OnDefaultDeviceChanged(Flow flow, const std::wstring& endpoint_id) {}
  virtual void OnPropertyValueChanged(const std::wstring& endpoint_id, const PropertyKey& key) {}
};

// RegisterEndpointNotificationCallback on an enumerator: while it lives, the
// client hears endpoints that are added, removed or change state (found by
// watching the endpoint records). The client must outlive the
// registration. Destruction unregisters and waits for a notification in
// progress; it must not run inside a notification.
class NotificationRegistration {
 public:
  static uint32_t Register(NotificationClient* client, std::unique_ptr<NotificationRegistration>* out);
  ~NotificationRegistration();
  NotificationRegistration(const NotificationRegistration&) = delete;
  NotificationRegistration& operator=(const NotificationRegistration&) = delete;

  class Impl;

 private:
  explicit NotificationRegistration(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::endpoints
