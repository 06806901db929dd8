#pragma once
// One client connection of the driver host: a handle on a device, a
// notification registration, a command connection or a watcher of the host.
// Owned by the host's event loop; devices keep plain pointers to the
// connections that belong to them and forget them in OnClosed.
#include <cstdint>
#include <memory>
#include <vector>

#include "audio_ring.h"
#include "platform/device_wire.h"
#include "platform/local_socket.h"

namespace vad {

class VirtualDevice;

struct Connection {
  enum class Role {
    kUnopened,     // connected to a device socket, nothing asked yet
    kControl,      // the exclusive control handle (the service's channel)
    kRender,       // an application playing into the device
    kCapture,      // an application recording from the device
    kSubscriber,   // a handle notification registration
    kHostCommand,  // a command on the host socket, waiting for its answer
    kHostWatch,    // a watcher that only wants to see the host end
  };

  platform::LocalSocket socket;
  Role role = Role::kUnopened;
  VirtualDevice* device = nullptr;
  uint32_t handle_id = 0;
  // Set when a send failed (the client does not read or is gone): the host
  // closes the connection after the current event.
  bool broken = false;

  // The one request a handle may have pending (handles issue one at a time).
  // Its direction is kept apart from its data: a request that ends in any
  // way (completed or cancelled) leaves nothing behind that the next one
  // could be taken for.
  bool pending = false;
  bool pending_write = false;
  uint32_t pending_seq = 0;
  uint32_t pending_bytes = 0;
  std::vector<uint8_t> pending_data;  // a write's bytes, capacity reserved once
  // A recorder's own copy of the recording side, so that every recorder
  // hears everything.
  std::unique_ptr<AudioRing> ring;

  // Sends without ever blocking the host: a client whose queue is full is
  // cut off rather than allowed to stall every device.
  void Send(const platform::wire::Header& header, const void* payload = nullptr, size_t bytes = 0) {
    if (broken) return;
    if (socket.Send(header, payload, bytes, true) != 0) broken = true;
  }
  void Complete(uint32_t seq, uint32_t status, uint32_t bytes, const void* payload = nullptr) {
    pending = false;
    pending_write = false;
    pending_data.clear();  // keeps the capacity: nothing is freed or allocated
    Send(platform::wire::Header{platform::wire::kComplete, seq, status, bytes}, payload, payload ? bytes : 0);
  }
};

}  // namespace vad
