#include "vdm/web_proxy.h"

#include "tools/ginutils/forwarded.h"
#include "tools/plog/plog.h"

namespace vdm {

DeviceLookup LookupIn(devices::DeviceManager& store) {
  // The lookup keeps a reference to the store, not a copy.
  return [&store](const std::string& device_key) -> std::pair<uint32_t, errors::Error> {
    const auto [device, error] = store.GetDevice(device_key);
    return {device.HttpPort, error};
  };
}

void doDevProxy(server::Context& context, const DeviceLookup& lookup) {
  const std::string uuid = context.Param("devid");
  const auto [port, error] = lookup(uuid);
  // A port of 0 is handled like an unknown device.
  if (error || port == 0) {
    plog::Level(plog::warning, "Device proxy: unknown device %q", uuid);
    context.JSON(404, R"({"code":"PAGE_NOT_FOUND","message":"404 page not found"})");
    return;
  }
  const std::string target = gofmt::Sprintf("127.0.0.1:%d", port);
  server::ProxyOrder order;
  // The path after the device key is captured now. The rewrite then sends only that path, under
  // the device's own host.
  order.rewrite = [uuid, target, any = context.Param("any")](const server::Request& in, server::OutgoingRequest& out) {
    out.header.Set("X-Forwarded-For", server::ClientIP(in));
    ginutils::SetForwardedHost(out.header, in.host);
    ginutils::SetForwardedProto(out.header, ginutils::RequestScheme(in));
    ginutils::SetForwardedPrefix(out.header, "/dev/" + uuid);
    out.host = target;
    out.url_host = target;
    out.path = any;  // the query stays as it came
  };
  // A connection or relay failure is logged with the device and target, and answered with a bare
  // 502.
  order.on_error = [uuid, target](const std::string& failure) {
    plog::Level(plog::warning, "Device proxy %s (%s): %v", uuid, target, failure);
    server::Response response;
    response.status = 502;
    return response;
  };
  context.Proxy(std::move(order));
}

}  // namespace vdm
