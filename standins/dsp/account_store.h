#pragma once
// The account of one device and the login sessions of its web page.
//
// A device has at most one account: a user name, an argon2id hash of its
// password (never the password), whether it administers the device, and
// whether visitors may watch the page without logging in ("v"). The host
// sets it up or removes it through the "_auth" request; it is kept in the
// file "auth.json" of the instance's save folder:
//   {"user":"admin","hash":"$argon2id$v=19$...","admin":true,"unlogged_access":"v"}
// written to a temporary file of mode 0600 and renamed over the old one.
// An instance without a save folder keeps its account in memory only.
//
// Rights of a visitor:
//   - no account: everything (a device nobody protected is open, as it was
//     before any password was set);
//   - account: a valid session of the administrator may view and change;
//     without one, viewing only when unlogged viewing is allowed;
//   - an unreadable "auth.json": nothing, until the host sets the account up
//     again (a broken file must not open the device to everyone).
//
// Logins: a wrong user name and a wrong password are refused alike. After
// kFreeAttempts failures in a row, every further failure doubles a waiting
// time (1 s, 2 s, 4 s ... at most kMaxBackoff) before which attempts are not
// heard at all; a success ends the waiting. The waiting counts per device,
// not per visitor: behind the manager's proxy every visitor has the same
// address. Sessions are random 256-bit tokens kept only as SHA-256 digests;
// they end after kSessionLifetime, on logout, and all of them whenever the
// account is set up or removed.
//
// Thread safety: every member may be called from any thread; Setup and Login
// are slow (password hashing) and run outside the store's lock.
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace dsp {

inline constexpr const char* kAccountFileName = "auth.json";

struct AccessRights {
  bool view = false;
  bool change = false;
};

class AccountStore {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kFreeAttempts = 3;
  static constexpr std::chrono::seconds kMaxBackoff{30};
  static constexpr std::chrono::hours kSessionLifetime{8};
  static constexpr size_t kMaxSessions = 64;

  // Reads "auth.json" of `folder` when there is one (an empty folder keeps
  // nothing on disk). A file that cannot be read or understood locks the
  // device (logged as an error).
  explicit AccountStore(std::filesystem::path folder);

  // Sets the account up (replacing any other) and ends every session.
  // Throws std::runtime_error with the reason when the hash or the file
  // cannot be made; the account in memory is then unchanged.
  void Setup(const std::string& user, std::string_view secret, bool admin, bool unlogged_viewing);
  // Removes the account and its file, and ends every session. Throws
  // std::runtime_error when the file exists and cannot be removed.
  void Remove();

  bool HasAccount() const;
  std::optional<std::string> User() const;
  bool UnloggedViewing() const;
  AccessRights RightsOf(std::string_view session_token) const;
  bool IsLoggedIn(std::string_view session_token) const;

  struct LoginResult {
    enum class Outcome { kLoggedIn, kRefused, kWaiting, kNoAccount } outcome;
    std::string token;            // kLoggedIn: the new session
    std::chrono::seconds retry_after{0};  // kWaiting: when to try again
  };
  // Checks the user name and password (slow). While a back-off runs the
  // attempt is not checked at all and answered kWaiting.
  LoginResult Login(std::string_view user, std::string_view secret);
  void Logout(std::string_view session_token);
  // Zero when an attempt would be heard now, else the time left (rounded up).
  std::chrono::seconds RetryAfter() const;

  // The name of the session cookie: unique per store, so that several
  // devices on 127.0.0.1 (cookies ignore the port) keep their own sessions.
  const std::string& CookieName() const noexcept { return cookie_name_; }

 private:
  struct Account {
    std::string user;
    std::string hash;
    bool admin = true;
    bool unlogged_viewing = false;
  };
  struct Session {
    Clock::time_point expires;
    bool admin = false;
  };

  void Load();
  void Write(const Account& account) const;  // throws std::runtime_error
  std::optional<Session> FindSession(std::string_view token) const;  // under mutex_

  const std::filesystem::path folder_;
  const std::string cookie_name_;

  mutable std::mutex mutex_;  // guards everything below
  std::optional<Account> account_;
  bool locked_ = false;
  std::map<std::string, Session> sessions_;  // keyed by the token's digest
  int failures_ = 0;
  Clock::time_point next_attempt_{};
  std::mutex setup_mutex_;  // one Setup/Remove at a time (held while hashing)
};

}  // namespace dsp
