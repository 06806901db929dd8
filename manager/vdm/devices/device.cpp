#include "vdm/devices/device.h"

#include "tools/records/copy_fields.h"
#include "tools/records/json_fields.h"

namespace devices {

std::pair<WebDevice, errors::Error> ToWebDevice(const Device& device) {
  WebDevice web;
  records::CopyFields(device, web);
  return {std::move(web), {}};
}

std::pair<Device, errors::Error> FromWebDevice(const WebDevice& web) {
  Device device;
  records::CopyFields(web, device);
  return {std::move(device), {}};
}

std::string MarshalJSON(const WebDevice& web) { return records::ToJson(web).dump(); }

errors::Error UnmarshalJSON(std::string_view json, WebDevice& web) {
  const nlohmann::json parsed = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return errors::New("invalid JSON for a device");
  return records::FromJson(parsed, web, "WebDevice");
}

std::string Describe(const Device& device) {
  WebDevice shown;
  records::CopyFields(device, shown);
  return records::ToJson(shown).dump();
}

}  // namespace devices
