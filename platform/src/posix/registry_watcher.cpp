#include "registry_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <string_view>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/error_codes.h"
#include "platform/process.h"

namespace platform::registry::detail {
namespace {

// Re-reads the journals this often even without a file notification.
constexpr int kSafetyNetMs = 1000;

void Signal(int fd) {
  const uint64_t one = 1;
  // A full eventfd counter is still signalled; nothing else can go wrong
  // that the caller could act on.
  [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

void Fire(WatchRequest& w) {
  if (w.event_fd >= 0) {
    Signal(w.event_fd);
    ::close(w.event_fd);
    w.event_fd = -1;
  }
}

bool IsChangesFile(std::string_view name) {
  constexpr std::string_view kSuffix = "-changes";
  return name.size() >= kSuffix.size() && name.substr(name.size() - kSuffix.size()) == kSuffix;
}

bool Matches(const WatchRequest& w, const JournalRow& row) {
  const bool self = row.key == w.key;
  const bool below = w.subtree && row.lineage.compare(0, w.lineage.size(), w.lineage) == 0;
  switch (row.kind) {
    case kChangeName: return (w.filter & kNotifyChangeName) != 0 && (self || below);
    case kChangeLastSet: return (w.filter & kNotifyChangeLastSet) != 0 && (self || below);
    case kChangeDeleted: return self;
    default: return false;
  }
}

class Watcher {
 public:
  Watcher() : pid_(::getpid()) {}
  ~Watcher() {
    // Only reached when Start() failed, before the thread existed.
    if (inotify_fd_ >= 0) ::close(inotify_fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  // Starts inotify, the wake-up descriptor and the thread; false on failure.
  bool Start() {
    inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (inotify_fd_ < 0 || wake_fd_ < 0) return false;
    try {
      std::thread([this] { Run(); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  pid_t pid() const { return pid_; }

  uint32_t Arm(WatchRequest request) {
    {
      std::lock_guard lock(mu_);
      const std::string folder = request.store->path().parent_path().string();
      Folder& f = folders_[folder];
      if (f.armed == 0) {
        f.wd = ::inotify_add_watch(inotify_fd_, folder.c_str(),
                                   IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
        // Without a file notification the safety net still finds changes,
        // only later; that is no reason to refuse the registration.
      }
      ++f.armed;
      watches_.push_back(std::move(request));
      armed_.store(watches_.size(), std::memory_order_release);
    }
    Poke();
    return kErrorSuccess;
  }

  void Release(uint64_t owner) {
    std::lock_guard lock(mu_);
    for (auto it = watches_.begin(); it != watches_.end();) {
      if (it->owner == owner) {
        Fire(*it);
        Forget(it->store->path().parent_path().string());
        it = watches_.erase(it);
      } else {
        ++it;
      }
    }
    armed_.store(watches_.size(), std::memory_order_release);
  }

  void Poke() {
    if (armed_.load(std::memory_order_acquire) == 0) return;
    Signal(wake_fd_);
  }

 private:
  struct Folder {
    int wd = -1;
    size_t armed = 0;
  };

  // Called under mu_ when a registration on a hive in `folder` ends.
  void Forget(const std::string& folder) {
    auto it = folders_.find(folder);
    if (it == folders_.end()) return;
    if (--it->second.armed == 0) {
      if (it->second.wd >= 0) ::inotify_rm_watch(inotify_fd_, it->second.wd);
      folders_.erase(it);
    }
  }

  void Run() {
    SetOsThreadName(L"RegistryWatch");
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      const int timeout = armed_.load(std::memory_order_acquire) > 0 ? kSafetyNetMs : -1;
      if (::poll(fds, 2, timeout) < 0 && errno != EINTR) {
        // poll() on two valid descriptors does not fail in practice; avoid
        // spinning if it ever does.
        std::this_thread::sleep_for(std::chrono::milliseconds(kSafetyNetMs));
      }
      bool announced = false;
      ssize_t got;
      while ((got = ::read(inotify_fd_, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < got;) {
          const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
          announced = announced || ev->len == 0 || IsChangesFile(ev->name) || (ev->mask & IN_Q_OVERFLOW) != 0;
          at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
      }
      uint64_t count;
      const bool poked = ::read(wake_fd_, &count, sizeof count) == sizeof count;
      // The safety net scans on timeouts; other files of the folder (the
      // database and its log) change before a commit is visible and are no
      // reason to look.
      const bool timed_out = (fds[0].revents | fds[1].revents) == 0;
      if (announced || poked || timed_out) Scan();
    }
  }

  // Reads the journal of every hive with armed registrations and fires the
  // registrations that a change matches.
  void Scan() {
    struct Group {
      std::shared_ptr<Store> store;
      uint64_t from = UINT64_MAX;
    };
    std::map<Store*, Group> groups;
    {
      std::lock_guard lock(mu_);
      for (const WatchRequest& w : watches_) {
        Group& g = groups[w.store.get()];
        g.store = w.store;
        g.from = std::min(g.from, w.since);
      }
    }
    std::vector<JournalRow> rows;
    for (auto& [raw, group] : groups) {
      uint64_t oldest = 0;
      const uint32_t rc = group.store->JournalSince(group.from, &rows, &oldest);
      const uint64_t newest = rows.empty() ? group.from : rows.back().seq;
      std::lock_guard lock(mu_);
      for (auto it = watches_.begin(); it != watches_.end();) {
        WatchRequest& w = *it;
        // Registrations armed after the snapshot, or older than what was
        // read, wait for the next scan (arming pokes one).
        if (w.store.get() != raw || w.since < group.from) {
          ++it;
          continue;
        }
        // A journal that cannot be read, or that no longer holds the rows
        // right after this registration, may hide a change: fire.
        bool fire = rc != 0 || (oldest != 0 && oldest > w.since + 1);
        for (size_t i = 0; !fire && i < rows.size(); ++i) {
          fire = rows[i].seq > w.since && Matches(w, rows[i]);
        }
        if (fire) {
          Fire(w);
          Forget(w.store->path().parent_path().string());
          it = watches_.erase(it);
        } else {
          w.since = std::max(w.since, newest);
          ++it;
        }
      }
      armed_.store(watches_.size(), std::memory_order_release);
    }
  }

  const pid_t pid_;
  int inotify_fd_ = -1;
  int wake_fd_ = -1;
  std::mutex mu_;
  std::vector<WatchRequest> watches_;
  std::map<std::string, Folder> folders_;
  std::atomic<size_t> armed_{0};
};

std::mutex g_instance_mu;
std::atomic<Watcher*> g_instance{nullptr};

// The running process's watcher, started on first use. After fork() the
// child starts its own; the parent's object is left behind untouched (its
// thread does not exist in the child).
Watcher* Instance() {
  Watcher* w = g_instance.load(std::memory_order_acquire);
  if (w != nullptr && w->pid() == ::getpid()) return w;
  std::lock_guard lock(g_instance_mu);
  w = g_instance.load(std::memory_order_acquire);
  if (w != nullptr && w->pid() == ::getpid()) return w;
  auto fresh = std::make_unique<Watcher>();
  if (!fresh->Start()) return nullptr;  // Start() fails only before the thread runs
  // From here the watcher lives as long as the process: its thread uses it.
  g_instance.store(fresh.get(), std::memory_order_release);
  return fresh.release();
}

}  // namespace

uint32_t ArmWatch(WatchRequest request) {
  Watcher* w = Instance();
  if (w == nullptr) {
    if (request.event_fd >= 0) ::close(request.event_fd);
    return kErrorNotEnoughMemory;
  }
  return w->Arm(std::move(request));
}

void ReleaseWatches(uint64_t owner) {
  Watcher* w = g_instance.load(std::memory_order_acquire);
  if (w != nullptr && w->pid() == ::getpid()) w->Release(owner);
}

void NotifyLocalChange() {
  Watcher* w = g_instance.load(std::memory_order_acquire);
  if (w != nullptr && w->pid() == ::getpid()) w->Poke();
}

}  // namespace platform::registry::detail
