#include "platform/device_file.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/device_wire.h"
#include "platform/error_codes.h"
#include "platform/text.h"

namespace platform {
namespace {

// How long opening a handle or registering a notification waits for the
// driver's answer before it gives up.
constexpr int kAnswerTimeoutMs = 5000;

// Finds the socket for `link` in the devices folder: the exact name first,
// then a name that differs only in letter case.
uint32_t ConnectInterface(const std::wstring& link, std::string* socket_name, LocalSocket& out) {
  const auto folder = wire::DevicesFolder();
  *socket_name = ToUtf8(link);
  uint32_t rc = LocalSocket::Connect(folder, *socket_name, out);
  if (rc != kErrorFileNotFound) return rc;
  const std::wstring folded = FoldCase(link);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name == *socket_name || FoldCase(FromUtf8(name)) != folded) continue;
    *socket_name = name;
    return LocalSocket::Connect(folder, name, out);
  }
  return kErrorFileNotFound;
}

// Sends a request on a fresh connection and waits (bounded) for its reply.
uint32_t Handshake(const LocalSocket& socket, const wire::Header& request, const std::string& payload,
                   wire::Header* reply) {
  if (socket.Send(request, payload.data(), payload.size()) != 0) return kErrorFileNotFound;
  pollfd p{socket.NativeHandle(), POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, kAnswerTimeoutMs);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return kErrorWaitTimeout;
  const ReceiveResult r = socket.Receive(*reply, nullptr, 0, true);
  if (r.end || r.error != 0 || reply->type != wire::kReply) return kErrorFileNotFound;
  return reply->status;
}

}  // namespace

uint32_t DeviceFile::Open(std::wstring_view path, std::shared_ptr<DeviceFile>* out) {
  out->reset();
  constexpr std::wstring_view kPrefix = L"\\\\?\\";
  if (path.size() <= kPrefix.size() || path.substr(0, kPrefix.size()) != kPrefix) return kErrorInvalidName;
  const size_t split = path.find(L'\\', kPrefix.size());
  const std::wstring link(path.substr(0, split));
  const std::wstring file_name(split == std::wstring_view::npos ? std::wstring_view() : path.substr(split + 1));
  if (link.size() == kPrefix.size()) return kErrorInvalidName;

  std::shared_ptr<DeviceFile> file(new DeviceFile());
  file->path_.assign(path);
  if (!file->wake_.Valid()) return kErrorNotEnoughMemory;
  if (const uint32_t rc = ConnectInterface(link, &file->socket_name_, file->socket_); rc != 0) return rc;
  wire::Header request{wire::kOpen, 0, 0, 0};
  const std::string name = ToUtf8(file_name);
  request.length = static_cast<uint32_t>(name.size());
  wire::Header reply;
  if (const uint32_t rc = Handshake(file->socket_, request, name, &reply); rc != 0) return rc;
  file->handle_id_ = reply.seq;
  *out = std::move(file);
  return kErrorSuccess;
}

DeviceFile::~DeviceFile() { Close(); }

uint32_t DeviceFile::Fail(uint32_t code) noexcept {
  pending_.store(0);
  return code;
}

uint32_t DeviceFile::StartTransfer(IoDirection direction, void* buffer, uint32_t bytes) {
  if (closed_.load()) return kErrorInvalidHandle;
  if (pending_.load() != 0) return kErrorBusy;
  if (bytes == 0 || bytes > wire::kMaxTransferBytes) return kErrorInvalidParameter;
  if (++next_seq_ == 0) next_seq_ = 1;
  const uint32_t seq = next_seq_;
  direction_ = direction;
  buffer_ = buffer;
  bytes_ = bytes;
  pending_.store(seq);
  const bool write = direction == IoDirection::kWrite;
  const wire::Header request{write ? wire::kWrite : wire::kRead, seq, 0, bytes};
  for (;;) {
    // The driver learns of a cancelled request before the next one starts,
    // or it would still be busy with the old request when the new one
    // arrives. Like the request, the notice waits for room in the driver's
    // queue rather than being dropped.
    int err = 0;
    if (unannounced_cancel_ != 0) {
      err = socket_.Send(wire::Header{wire::kCancel, unannounced_cancel_, 0, 0}, nullptr, 0, true);
      if (err == 0) unannounced_cancel_ = 0;
    }
    if (err == 0) err = socket_.Send(request, write ? buffer : nullptr, write ? bytes : 0, true);
    if (err == 0) return kErrorIoPending;
    if (err != EAGAIN) return Fail(closed_.load() ? kErrorOperationAborted : kErrorDeviceRemoved);
    // The driver's queue is full: wait until it takes messages again, or
    // until the request is cancelled or the handle closed.
    pollfd p[2] = {{socket_.NativeHandle(), POLLOUT, 0}, {wake_.NativeHandle(), POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 && errno != EINTR) return Fail(kErrorGenFailure);
    if (closed_.load() || cancelled_seq_.load() == seq) return Fail(kErrorOperationAborted);
    if (p[1].revents & POLLIN) wake_.Reset();
  }
}

uint32_t DeviceFile::WaitTransfer(uint32_t* transferred) {
  *transferred = 0;
  const uint32_t seq = pending_.load();
  if (seq == 0) return kErrorInvalidParameter;
  const bool read = direction_ == IoDirection::kRead;
  for (;;) {
    pollfd p[2] = {{socket_.NativeHandle(), POLLIN, 0}, {wake_.NativeHandle(), POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Fail(kErrorGenFailure);
    }
    if (p[1].revents & POLLIN) {
      wake_.Reset();
      if (closed_.load()) return Fail(kErrorOperationAborted);
      if (cancelled_seq_.load() == seq) {
        // The driver is told with the next request (or sees the handle
        // close): telling it now would wake its process before this thread
        // returns, and a cancelled caller wants to go on at once. Its late
        // completion of this request is recognised by number and dropped.
        unannounced_cancel_ = seq;
        return Fail(kErrorOperationAborted);
      }
    }
    if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    wire::Header reply;
    const ReceiveResult r = socket_.Receive(reply, read ? buffer_ : nullptr, read ? bytes_ : 0, true);
    if (r.error == EAGAIN) continue;
    if (r.end || r.error != 0) return Fail(closed_.load() ? kErrorOperationAborted : kErrorDeviceRemoved);
    if (reply.type != wire::kComplete || reply.seq != seq) continue;  // a cancelled request's late answer
    *transferred = read ? static_cast<uint32_t>(std::min<size_t>(r.payload, reply.length)) : reply.length;
    return Fail(reply.status);
  }
}

void DeviceFile::CancelIo() noexcept {
  const uint32_t seq = pending_.load();
  if (seq == 0) return;
  cancelled_seq_.store(seq);
  wake_.Set();
}

void DeviceFile::Close() noexcept {
  if (closed_.exchange(true)) return;
  wake_.Set();
  socket_.Shutdown();
}

uint32_t HandleNotification::Register(const DeviceFile& file, Callback callback,
                                      std::unique_ptr<HandleNotification>* out) {
  out->reset();
  if (file.IsClosed()) return kErrorInvalidHandle;
  std::unique_ptr<HandleNotification> n(new HandleNotification());
  if (!n->stop_.Valid()) return kErrorNotEnoughMemory;
  if (const uint32_t rc = LocalSocket::Connect(wire::DevicesFolder(), file.SocketName(), n->socket_); rc != 0)
    return rc;
  wire::Header reply;
  if (const uint32_t rc = Handshake(n->socket_, wire::Header{wire::kNotify, file.HandleId(), 0, 0}, {}, &reply);
      rc != 0)
    return rc;
  n->callback_ = std::move(callback);
  n->thread_ = std::thread([raw = n.get()] { raw->Run(); });
  *out = std::move(n);
  return kErrorSuccess;
}

HandleNotification::~HandleNotification() {
  stop_.Set();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();  // misuse from the callback; never deadlock on ourselves
    } else {
      thread_.join();
    }
  }
}

void HandleNotification::Run() {
  bool finished = false;
  for (;;) {
    pollfd p[2] = {{socket_.NativeHandle(), POLLIN, 0}, {stop_.NativeHandle(), POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents & POLLIN) return;
    wire::Header event;
    const ReceiveResult r = socket_.Receive(event, nullptr, 0, true);
    if (r.error == EAGAIN) continue;
    if (r.end || r.error != 0) {
      // The driver went away without finishing a removal: to the holder
      // this is a surprise removal, which Windows reports as complete.
      if (!finished && !stop_.IsSet()) callback_(HandleAction::kRemoveComplete);
      return;
    }
    if (event.type != wire::kEvent) continue;
    switch (event.status) {
      case wire::kQueryRemove:
        callback_(HandleAction::kQueryRemove);
        break;
      case wire::kQueryRemoveFailed:
        callback_(HandleAction::kQueryRemoveFailed);
        break;
      case wire::kRemovePending:
        callback_(HandleAction::kRemovePending);
        break;
      case wire::kRemoveComplete:
        finished = true;
        callback_(HandleAction::kRemoveComplete);
        break;
      default:
        break;
    }
  }
}

}  // namespace platform
