#pragma once
// The configuration of one virtual device, as stored in its instance key
// (Device) and as exchanged with the user interface (WebDevice).
//
// Device is saved by the registry marshaller: Name, AdminPassword, Groups
// as REG_SZ and HttpPort as REG_DWORD, in this order; UUID is the device
// key, the name of the instance key, and never stored. WebDevice has the
// same fields and travels as JSON keyed by the field names; its password is
// "" or the hidden marker, never the secret. Plain values, any thread.
#include <cstdint>
#include <string>

#include <boost/describe.hpp>
#include <nlohmann/json.hpp>

#include "tools/crypto/crypto.h"
#include "tools/errors.h"
#include "tools/winregistry/password_field.h"
#include "tools/winregistry/tag.h"

namespace devices {

struct Device {
  std::string UUID;
  std::string Name;
  crypto::PasswordEncrypted AdminPassword;
  std::string Groups;
  uint32_t HttpPort = 0;
  bool operator==(const Device&) const = default;
};
BOOST_DESCRIBE_STRUCT(Device, (), (UUID, Name, AdminPassword, Groups, HttpPort))

struct WebDevice {
  std::string UUID;
  std::string Name;
  crypto::WebPasswordEncryptedHidden AdminPassword;
  std::string Groups;
  uint32_t HttpPort = 0;
  bool operator==(const WebDevice&) const = default;
};
BOOST_DESCRIBE_STRUCT(WebDevice, (), (UUID, Name, AdminPassword, Groups, HttpPort))

// Field-by-field conversions; the password's stored text goes over
// unchanged. They cannot fail in this form; the error is kept for the
// callers that pass it on.
std::pair<WebDevice, errors::Error> ToWebDevice(const Device& device);
std::pair<Device, errors::Error> FromWebDevice(const WebDevice& web);

// JSON keyed by the field names ("UUID", "Name", "AdminPassword", "Groups",
// "HttpPort"); reading keeps the fields whose keys are absent.
std::string MarshalJSON(const WebDevice& web);
errors::Error UnmarshalJSON(std::string_view json, WebDevice& web);

// A readable form for logs: the fields by name, the password hidden.
std::string Describe(const Device& device);

}  // namespace devices

WINREGISTRY_TAG(&devices::Device::UUID, "-");
WINREGISTRY_TAG(&devices::WebDevice::UUID, "-");
