/*
 * Thin wrappers that send device conversions and JSON through the reflective records helpers,
 * which walk the described fields of Device and WebDevice by name.
 */
#include "vdm/devices/device.h"

#include "tools/records/copy_fields.h"
#include "tools/records/json_fields.h"

namespace devices {

std::pair<WebDevice, errors::Error> ToWebDevice(const Device& device) {
  return records::Converted<WebDevice>(device);
}

std::pair<Device, errors::Error> FromWebDevice(const WebDevice& web) { return records::Converted<Device>(web); }

std::string MarshalJSON(const WebDevice& web) { return records::ToJsonText(web); }

errors::Error UnmarshalJSON(std::string_view json, WebDevice& web) {
  return records::FromJsonText(json, web, "WebDevice");
}

// Goes through the web form, so the password appears as "" or the hidden marker.
std::string Describe(const Device& device) { return MarshalJSON(ToWebDevice(device).first); }

}  // namespace devices
