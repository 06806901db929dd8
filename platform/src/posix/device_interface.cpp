#include "platform/device_interface.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <chrono>
#include <set>
#include <system_error>
#include <thread>

#include "platform/device_wire.h"
#include "platform/error_codes.h"
#include "platform/event.h"
#include "platform/local_socket.h"
#include "platform/pnp_store.h"
#include "platform/text.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

constexpr std::wstring_view kLinkPrefix = L"\\\\?\\";

// Whether a file name in the devices folder is an interface of the class.
bool IsInterfaceOf(const std::string& file_name, const std::wstring& class_suffix) {
  if (file_name.empty() || file_name[0] == '.') return false;
  const std::wstring name = FromUtf8(file_name);
  if (name.size() <= kLinkPrefix.size() + class_suffix.size()) return false;
  if (name.compare(0, kLinkPrefix.size(), kLinkPrefix) != 0) return false;
  return FoldCase(name.substr(name.size() - class_suffix.size())) == class_suffix;
}

std::wstring ClassSuffix(const Guid& interface_class) {
  return L"#" + GuidToString(interface_class, GuidCase::kLower);
}

// Whether the driver host still listens on an interface's socket: a socket
// file left behind by a host that died is not an interface any more.
bool IsLive(const fs::path& folder, const std::string& name) {
  LocalSocket probe;
  return LocalSocket::Connect(folder, name, probe) == kErrorSuccess;
}

}  // namespace

std::wstring InterfaceSymbolicLink(std::wstring_view instance_id, const Guid& interface_class) {
  std::wstring link(kLinkPrefix);
  for (const wchar_t c : instance_id) link += c == L'\\' ? L'#' : c;
  return link + ClassSuffix(interface_class);
}

uint32_t ListPresentInterfaces(const Guid& interface_class, std::vector<std::wstring>* links) {
  links->clear();
  if (const uint32_t rc = pnp::EnsureDriverHost(); rc != kErrorSuccess) return rc;
  const fs::path folder = wire::DevicesFolder();
  const std::wstring suffix = ClassSuffix(interface_class);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (IsInterfaceOf(name, suffix) && IsLive(folder, name)) links->push_back(FromUtf8(name));
  }
  std::sort(links->begin(), links->end());
  return kErrorSuccess;
}

class InterfaceNotification::Impl {
 public:
  Impl(const Guid& interface_class, Callback callback)
      : suffix_(ClassSuffix(interface_class)), callback_(std::move(callback)) {}

  ~Impl() {
    stop_.Set();
    if (thread_.joinable()) {
      if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
      } else {
        thread_.join();
      }
    }
    if (inotify_ >= 0) ::close(inotify_);
  }

  uint32_t Start() {
    if (!stop_.Valid()) return kErrorNotEnoughMemory;
    std::error_code ec;
    fs::create_directories(folder_, ec);
    inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotify_ < 0) return kErrorNotEnoughMemory;
    if (::inotify_add_watch(inotify_, folder_.c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM) < 0)
      return errno == EACCES ? kErrorAccessDenied : kErrorPathNotFound;
    // What is there now counts as known, so that the events of its creation
    // that are still queued do not announce it a second time.
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
      const std::string name = entry.path().filename().string();
      if (IsInterfaceOf(name, suffix_) && IsLive(folder_, name)) known_.insert(name);
    }
    ConnectHost();
    thread_ = std::thread([this] { Run(); });
    return kErrorSuccess;
  }

 private:
  // A connection to the driver host whose end tells that the host died.
  void ConnectHost() {
    host_.Close();
    LocalSocket socket;
    if (LocalSocket::Connect(wire::DriverHostFolder(), "host.sock", socket) != kErrorSuccess) return;
    const std::string command = "watch";
    if (socket.Send(wire::Header{wire::kCommand, 0, 0, static_cast<uint32_t>(command.size())}, command.data(),
                    command.size()) == 0)
      host_ = std::move(socket);
  }

  void Run() {
    char buffer[4096] __attribute__((aligned(alignof(inotify_event))));
    for (;;) {
      pollfd p[3] = {{stop_.NativeHandle(), POLLIN, 0}, {inotify_, POLLIN, 0}, {host_.NativeHandle(), POLLIN, 0}};
      const int n = ::poll(p, host_.Valid() ? 3 : 2, host_.Valid() ? -1 : kHostRetryMs);
      if (n < 0 && errno != EINTR) return;
      if (p[0].revents & POLLIN) return;
      if (p[1].revents & POLLIN) {
        for (;;) {
          const ssize_t len = ::read(inotify_, buffer, sizeof buffer);
          if (len <= 0) break;
          for (ssize_t off = 0; off < len;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + off);
            off += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->len == 0) continue;
            const std::string name(event->name);
            if (!IsInterfaceOf(name, suffix_)) continue;
            if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
              if (known_.insert(name).second) callback_(InterfaceAction::kArrival, FromUtf8(name));
            } else if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
              if (known_.erase(name) > 0) callback_(InterfaceAction::kRemoval, FromUtf8(name));
            }
          }
        }
      }
      if (host_.Valid() && (p[2].revents & (POLLIN | POLLHUP | POLLERR))) {
        wire::Header header;
        const ReceiveResult r = host_.Receive(header, nullptr, 0, true);
        if (r.end || (r.error != 0 && r.error != EAGAIN)) {
          host_.Close();
          SweepDeadInterfaces();
          sweep_until_ = std::chrono::steady_clock::now() + kDyingHostSweep;
        }
      }
      if (!host_.Valid()) {
        ConnectHost();
        // A dying host's descriptors close one after the other, so its
        // connection to us may end while a device socket still listens for
        // a moment. For a while after that, until a host answers again,
        // every retry looks once more, so that such a socket is announced as
        // removed once it stops. Not for ever: each look leaves a connection
        // in the queue of a socket that nobody accepts on.
        if (!host_.Valid() && std::chrono::steady_clock::now() < sweep_until_) SweepDeadInterfaces();
      }
    }
  }

  // The host died: its sockets stay behind, so removal is announced for
  // every known interface nobody listens on any more.
  void SweepDeadInterfaces() {
    for (auto it = known_.begin(); it != known_.end();) {
      if (IsLive(folder_, *it)) {
        ++it;
        continue;
      }
      const std::wstring link = FromUtf8(*it);
      it = known_.erase(it);
      callback_(InterfaceAction::kRemoval, link);
    }
  }

  static constexpr int kHostRetryMs = 200;
  static constexpr std::chrono::seconds kDyingHostSweep{10};
  std::chrono::steady_clock::time_point sweep_until_{};
  const fs::path folder_ = wire::DevicesFolder();
  const std::wstring suffix_;
  Callback callback_;
  Event stop_;
  int inotify_ = -1;
  LocalSocket host_;
  std::set<std::string> known_;
  std::thread thread_;
};

InterfaceNotification::InterfaceNotification(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InterfaceNotification::~InterfaceNotification() = default;

uint32_t InterfaceNotification::Register(const Guid& interface_class, Callback callback,
                                         std::unique_ptr<InterfaceNotification>* out) {
  out->reset();
  auto impl = std::make_unique<Impl>(interface_class, std::move(callback));
  if (const uint32_t rc = impl->Start(); rc != kErrorSuccess) return rc;
  out->reset(new InterfaceNotification(std::move(impl)));
  return kErrorSuccess;
}

}  // namespace platform
