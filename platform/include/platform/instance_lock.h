#pragma once
// A lock that one process of a user holds at a time under a name: the
// single-instance rule of a desktop program.
//
// The lock is the file "<name>.lock" in the user's temporary folder
// (TempFolder) when only its owner may write there; in a shared one (as
// /tmp) it is in the session's private runtime folder (XDG_RUNTIME_DIR),
// or without one in the user's private folder "arvix-<uid>" inside the
// temporary folder, so that no other user can hold or replace it (an administrator's process
// started through pkexec uses the folder of the user who asked for it). It is kept open for the life of the
// lock. The system releases it when the holder's process ends for whatever
// reason, so a file left behind by a holder that died is simply taken by
// the next process. Releasing removes the file.
//
// Threads: any thread; one owner per InstanceLock. Nothing throws.
#include <memory>
#include <string>

namespace platform {

class InstanceLock {
 public:
  enum class Result {
    kAcquired,     // `lock` holds it now
    kHeldByOther,  // another living process holds it
    kFailed,       // the lock file cannot be made or opened; `error` says why
  };

  // Takes the lock `name` (letters, digits, "_", "-" and "."), or reports
  // who has it. On kAcquired `lock` is set; otherwise it is left empty.
  static Result Acquire(const std::string& name, std::unique_ptr<InstanceLock>* lock, std::string* error = nullptr);

  // Releases the lock and removes its file.
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  const std::string& Path() const { return path_; }

 private:
  InstanceLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

}  // namespace platform
