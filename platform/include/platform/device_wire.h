#pragma once
// The messages between device files (platform/device_file.h) and the driver
// host of the virtual audio driver, and where the host's sockets live.
//
// Every socket is a local SOCK_SEQPACKET socket, so each message arrives
// whole or not at all: a 16-byte Header, then `Header::length` payload bytes
// in the same message. Both sides run on one machine, so the fields are in
// host byte order.
//
// Below the system root:
//   devices/<symbolic link>   one socket per published control interface,
//                             named by the interface's symbolic link
//                             ("\\?\ROOT#MEDIA#0000#{ac4d81cc-...}"). Its
//                             appearance and disappearance are the interface
//                             arrival and removal.
//   vad/host.sock             the driver host's own control socket
//   vad/host.lock             held (flock) by the one running host
//   vad/host.log              the host's standard error
#include <cstdint>
#include <filesystem>

namespace platform::wire {

enum MessageType : uint32_t {
  // Client to host, on a device socket.
  kOpen = 1,     // payload: file name below the interface (UTF-8, "Control",
                 // "Render" or "Capture"). Answered by kReply; its seq is the
                 // new handle's id.
  kNotify = 2,   // seq: id of an open handle of this device. The connection
                 // then receives kEvent messages. Answered by kReply.
  kWrite = 3,    // seq: request number; payload: the bytes to write.
  kRead = 4,     // seq: request number; length: bytes wanted, no payload.
  kCancel = 5,   // seq: the request to cancel. Not answered by itself: the
                 // request completes with kErrorOperationAborted unless it has
                 // already completed.
  // Host to client.
  kReply = 6,    // status: Windows error code; payload: UTF-8 text (control
                 // commands only).
  kComplete = 7, // seq: the request; status: Windows error code; length: the
                 // bytes moved. A read's payload carries the bytes.
  kEvent = 8,    // status: a HandleEvent.
  // Client to host, on vad/host.sock: payload is a UTF-8 command line
  // ("ping", "start <instance id>", "remove <instance id>", "stop",
  // "watch"). Answered by kReply.
  kCommand = 9,
};

enum HandleEvent : uint32_t {
  kQueryRemove = 1,
  kQueryRemoveFailed = 2,
  kRemovePending = 3,
  kRemoveComplete = 4,
};

struct Header {
  uint32_t type = 0;
  uint32_t seq = 0;
  uint32_t status = 0;
  uint32_t length = 0;
};
static_assert(sizeof(Header) == 16);

// The largest transfer one request may carry (8192 stereo frames of 32-bit
// samples). Larger requests are refused with ERROR_INVALID_PARAMETER.
inline constexpr uint32_t kMaxTransferBytes = 65536;
// One frame: two 32-bit samples.
inline constexpr uint32_t kFrameBytes = 8;
inline constexpr uint32_t kSampleRate = 48000;

// The folders, from the current system root (platform/paths.h).
std::filesystem::path DevicesFolder();
std::filesystem::path DriverHostFolder();

}  // namespace platform::wire
