#include "platform/device_file.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/device_wire.h"
#include "platform/error_codes.h"
#include "platform/event.h"
#include "platform/local_socket.h"
#include "platform/text.h"

namespace platform {

// The connection to the driver and the one pending request.
struct DeviceFile::State {
  LocalSocket socket;
  Event wake;  // signalled by CancelIo and Close to wake the waiting thread
  std::atomic<uint32_t> pending{0};        // sequence number of the pending request, 0 when none
  std::atomic<uint32_t> cancelled_seq{0};  // the request that CancelIo aimed at
  uint32_t next_seq = 0;
  uint32_t unannounced_cancel = 0;  // a cancelled request the driver has not been told of yet
  IoDirection direction = IoDirection::kWrite;
  void* buffer = nullptr;
  uint32_t bytes = 0;

  // Ends the pending request with `code`.
  uint32_t Fail(uint32_t code) noexcept {
    pending.store(0);
    return code;
  }
};

class HandleNotification::Impl {
 public:
  void Run();

  LocalSocket socket;
  Event stop;
  Callback callback;
  std::thread thread;
  // Set when the registration was ended from its own callback: the thread
  // then frees this state itself once its loop has returned.
  bool orphaned = false;
};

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
  if (!file->state_->wake.Valid()) return kErrorNotEnoughMemory;
  if (const uint32_t rc = ConnectInterface(link, &file->socket_name_, file->state_->socket); rc != 0) return rc;
  wire::Header request{wire::kOpen, 0, 0, 0};
  const std::string name = ToUtf8(file_name);
  request.length = static_cast<uint32_t>(name.size());
  wire::Header reply;
  if (const uint32_t rc = Handshake(file->state_->socket, request, name, &reply); rc != 0) return rc;
  file->handle_id_ = reply.seq;
  *out = std::move(file);
  return kErrorSuccess;
}

DeviceFile::DeviceFile() : state_(std::make_unique<State>()) {}

DeviceFile::~DeviceFile() { Close(); }

uint32_t DeviceFile::StartTransfer(IoDirection direction, void* buffer, uint32_t bytes) {
  State& st = *state_;
  if (closed_.load()) return kErrorInvalidHandle;
  if (st.pending.load() != 0) return kErrorBusy;
  if (bytes == 0 || bytes > wire::kMaxTransferBytes) return kErrorInvalidParameter;
  if (++st.next_seq == 0) st.next_seq = 1;
  const uint32_t seq = st.next_seq;
  st.direction = direction;
  st.buffer = buffer;
  st.bytes = bytes;
  st.pending.store(seq);
  const bool write = direction == IoDirection::kWrite;
  const wire::Header request{write ? wire::kWrite : wire::kRead, seq, 0, bytes};
  for (;;) {
    // The driver learns of a cancelled request before the next one starts,
    // or it would still be busy with the old request when the new one
    // arrives. Like the request, the notice waits for room in the driver's
    // queue rather than being dropped.
    int err = 0;
    if (st.unannounced_cancel != 0) {
      err = st.socket.Send(wire::Header{wire::kCancel, st.unannounced_cancel, 0, 0}, nullptr, 0, true);
      if (err == 0) st.unannounced_cancel = 0;
    }
    if (err == 0) err = st.socket.Send(request, write ? buffer : nullptr, write ? bytes : 0, true);
    if (err == 0) return kErrorIoPending;
    if (err != EAGAIN) return st.Fail(closed_.load() ? kErrorOperationAborted : kErrorDeviceRemoved);
    // The driver's queue is full: wait until it takes messages again, or
    // until the request is cancelled or the handle closed.
    pollfd p[2] = {{st.socket.NativeHandle(), POLLOUT, 0}, {st.wake.NativeHandle(), POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 && errno != EINTR) return st.Fail(kErrorGenFailure);
    if (closed_.load() || st.cancelled_seq.load() == seq) return st.Fail(kErrorOperationAborted);
    if (p[1].revents & POLLIN) st.wake.Reset();
  }
}

uint32_t DeviceFile::WaitTransfer(uint32_t* transferred) {
  State& st = *state_;
  *transferred = 0;
  const uint32_t seq = st.pending.load();
  if (seq == 0) return kErrorInvalidParameter;
  const bool read = st.direction == IoDirection::kRead;
  for (;;) {
    pollfd p[2] = {{st.socket.NativeHandle(), POLLIN, 0}, {st.wake.NativeHandle(), POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return st.Fail(kErrorGenFailure);
    }
    if (p[1].revents & POLLIN) {
      st.wake.Reset();
      if (closed_.load()) return st.Fail(kErrorOperationAborted);
      if (st.cancelled_seq.load() == seq) {
        // The driver is told with the next request (or sees the handle
        // close): telling it now would wake its process before this thread
        // returns, and a cancelled caller wants to go on at once. Its late
        // completion of this request is recognised by number and dropped.
        st.unannounced_cancel = seq;
        return st.Fail(kErrorOperationAborted);
      }
    }
    if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    wire::Header reply;
    const ReceiveResult r = st.socket.Receive(reply, read ? st.buffer : nullptr, read ? st.bytes : 0, true);
    if (r.error == EAGAIN) continue;
    if (r.end || r.error != 0) return st.Fail(closed_.load() ? kErrorOperationAborted : kErrorDeviceRemoved);
    if (reply.type != wire::kComplete || reply.seq != seq) continue;  // a cancelled request's late answer
    *transferred = read ? static_cast<uint32_t>(std::min<size_t>(r.payload, reply.length)) : reply.length;
    return st.Fail(reply.status);
  }
}

void DeviceFile::CancelIo() noexcept {
  State& st = *state_;
  const uint32_t seq = st.pending.load();
  if (seq == 0) return;
  st.cancelled_seq.store(seq);
  st.wake.Set();
}

void DeviceFile::Close() noexcept {
  if (closed_.exchange(true)) return;
  state_->wake.Set();
  state_->socket.Shutdown();
}

uint32_t HandleNotification::Register(const DeviceFile& file, Callback callback,
                                      std::unique_ptr<HandleNotification>* out) {
  out->reset();
  if (file.IsClosed()) return kErrorInvalidHandle;
  auto n = std::make_unique<Impl>();
  if (!n->stop.Valid()) return kErrorNotEnoughMemory;
  if (const uint32_t rc = LocalSocket::Connect(wire::DevicesFolder(), file.SocketName(), n->socket); rc != 0)
    return rc;
  wire::Header reply;
  if (const uint32_t rc = Handshake(n->socket, wire::Header{wire::kNotify, file.HandleId(), 0, 0}, {}, &reply);
      rc != 0)
    return rc;
  n->callback = std::move(callback);
  n->thread = std::thread([raw = n.get()] {
    raw->Run();
    if (raw->orphaned) delete raw;  // set on this same thread, inside Run
  });
  out->reset(new HandleNotification(std::move(n)));
  return kErrorSuccess;
}

HandleNotification::HandleNotification(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HandleNotification::~HandleNotification() {
  impl_->stop.Set();
  if (impl_->thread.joinable()) {
    if (impl_->thread.get_id() == std::this_thread::get_id()) {
      // Ended from the callback: never deadlock on ourselves. The thread
      // still uses its state, and frees it when its loop returns.
      impl_->thread.detach();
      impl_.release()->orphaned = true;
    } else {
      impl_->thread.join();
    }
  }
}

void HandleNotification::Impl::Run() {
  bool finished = false;
  for (;;) {
    pollfd p[2] = {{socket.NativeHandle(), POLLIN, 0}, {stop.NativeHandle(), POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents & POLLIN) return;
    wire::Header event;
    const ReceiveResult r = socket.Receive(event, nullptr, 0, true);
    if (r.error == EAGAIN) continue;
    if (r.end || r.error != 0) {
      // The driver went away without finishing a removal: to the holder
      // this is a surprise removal, which Windows reports as complete.
      if (!finished && !stop.IsSet()) callback(HandleAction::kRemoveComplete);
      return;
    }
    if (event.type != wire::kEvent) continue;
    switch (event.status) {
      case wire::kQueryRemove:
        callback(HandleAction::kQueryRemove);
        break;
      case wire::kQueryRemoveFailed:
        callback(HandleAction::kQueryRemoveFailed);
        break;
      case wire::kRemovePending:
        callback(HandleAction::kRemovePending);
        break;
      case wire::kRemoveComplete:
        finished = true;
        callback(HandleAction::kRemoveComplete);
        break;
      default:
        break;
    }
  }
}

}  // namespace platform
