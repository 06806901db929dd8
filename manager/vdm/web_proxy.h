#pragma once
// The device proxy: every request below "/dev/<device key>/" goes to that
// device's web server on 127.0.0.1 and the device's HTTP port, with the
// forwarding fields that tell the device where the page really came from,
// and WebSocket upgrades (the live link) passed through.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "server/context.h"
#include "tools/errors.h"
#include "vdm/devices/device_manager.h"

namespace vdm {

// What the proxy asks of the device store: the device's HTTP port, or an
// error when the store does not know the device. Called on a connection's
// thread; it must be safe to call from several at once.
using DeviceLookup = std::function<std::pair<uint32_t, errors::Error>(const std::string& device_key)>;

// The lookup in the device store (GetDevice); the store must outlive every
// use of the lookup.
DeviceLookup LookupIn(devices::DeviceManager& store);

// The handler of "/dev/:devid/*any". An unknown device or one without a
// port gets 404 with {"code":"PAGE_NOT_FOUND","message":"404 page not
// found"} and a warning; a device whose server cannot be reached, 502 and a
// warning.
void doDevProxy(server::Context& context, const DeviceLookup& lookup);

}  // namespace vdm
