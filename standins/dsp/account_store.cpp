/*
 * Keeps a device's single account, its login sessions and its failed-login back-off. The
 * constructor loads the account file once, and Setup and Remove replace or delete it before
 * changing memory. RightsOf, IsLoggedIn and Login read that state under mutex_. Setup and Remove
 * run one at a time under setup_mutex_ and take mutex_ only for the final swap, so readers never
 * wait on password hashing. Login reads the account under the lock, verifies outside it, then
 * locks again to record the outcome and issue a session.
 */
#include "account_store.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "dsp_log.h"
#include "password_hash.h"

namespace dsp {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Bytes of randomness per session token: 32 bytes is the 256 bits that sessions promise.
constexpr size_t kTokenBytes = 32;

}  // namespace

// Each store gets a cookie name with a fresh random suffix, so two stores in one process never
// share a cookie.
AccountStore::AccountStore(fs::path folder)
    : folder_(std::move(folder)), cookie_name_("arvix_session_" + RandomHex(6)) {
  Load();
}

void AccountStore::Load() {
  if (folder_.empty()) return;
  const fs::path file = folder_ / kAccountFileName;
  std::error_code ec;
  // A file that is plainly absent means no account, so the device is open. If the existence check
  // itself fails, reading is still tried, and a failed read then locks the device instead of
  // opening it.
  if (!fs::exists(file, ec) && !ec) return;
  std::ifstream in(file, std::ios::binary);
  // With exceptions off, bad JSON or an unopened stream becomes a discarded value. That is not an
  // object, so it takes the locking branch below.
  const json stored = in ? json::parse(in, nullptr, /*allow_exceptions=*/false) : json(json::value_t::discarded);
  Account account;
  const auto text = [&](const char* key) -> const json* {
    auto it = stored.find(key);
    return it != stored.end() && it->is_string() ? &*it : nullptr;
  };
  if (!stored.is_object() || text("user") == nullptr || text("hash") == nullptr) {
    Log(kError, "%s cannot be read or is not an account; the device is locked until its account is set again",
        file.string().c_str());
    locked_ = true;
    return;
  }
  account.user = text("user")->get<std::string>();
  account.hash = text("hash")->get<std::string>();
  // A file without "admin" is read as an administrator's account.
  account.admin = stored.value("admin", true);
  // Only the exact string "v" allows unlogged viewing; any other text or a missing key does not.
  account.unlogged_viewing = text("unlogged_access") != nullptr && *text("unlogged_access") == "v";
  account_ = std::move(account);
}

void AccountStore::Write(const Account& account) const {
  if (folder_.empty()) return;
  const json stored = {{"user", account.user},
                       {"hash", account.hash},
                       {"admin", account.admin},
                       {"unlogged_access", account.unlogged_viewing ? "v" : ""}};
  const fs::path file = folder_ / kAccountFileName;
  // The whole file is written under a temporary name and then renamed over the old one, so a
  // failure partway leaves the previous file as it was.
  const fs::path temporary = folder_ / (std::string(kAccountFileName) + ".tmp");
  std::error_code ec;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    // Private before anything is written into it.
    fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    if (!out || ec) {
      fs::remove(temporary, ec);
      throw std::runtime_error(temporary.string() + ": cannot be created privately");
    }
    // The replace handler substitutes invalid UTF-8 in the user name, so dumping does not throw.
    out << stored.dump(2, ' ', false, json::error_handler_t::replace) << '\n';
    out.flush();
    if (!out) {
      out.close();
      fs::remove(temporary, ec);
      throw std::runtime_error(temporary.string() + ": cannot be written");
    }
  }
  fs::rename(temporary, file, ec);
  if (ec) {
    // The message is built before the cleanup because fs::remove reuses and overwrites ec.
    const std::string reason = file.string() + ": " + ec.message();
    fs::remove(temporary, ec);
    throw std::runtime_error(reason);
  }
}

// Hashing and writing happen before mutex_ is taken, so a throw from either leaves the account,
// sessions and back-off in memory untouched. The new account then ends every session and clears
// the failure count and waiting time.
void AccountStore::Setup(const std::string& user, std::string_view secret, bool admin, bool unlogged_viewing) {
  std::lock_guard setup_lock(setup_mutex_);
  std::optional<std::string> hash = HashPassword(secret);
  if (!hash) throw std::runtime_error("the password cannot be hashed");
  Account account{user, std::move(*hash), admin, unlogged_viewing};
  Write(account);
  std::lock_guard lock(mutex_);
  account_ = std::move(account);
  locked_ = false;
  sessions_.clear();
  failures_ = 0;
  next_attempt_ = {};
}

void AccountStore::Remove() {
  std::lock_guard setup_lock(setup_mutex_);
  if (!folder_.empty()) {
    std::error_code ec;
    // Removing a file that does not exist sets no error, so removing with no account on disk
    // succeeds.
    fs::remove(folder_ / kAccountFileName, ec);
    if (ec) throw std::runtime_error((folder_ / kAccountFileName).string() + ": " + ec.message());
  }
  std::lock_guard lock(mutex_);
  account_.reset();
  locked_ = false;
  sessions_.clear();
  failures_ = 0;
  next_attempt_ = {};
}

bool AccountStore::HasAccount() const {
  std::lock_guard lock(mutex_);
  // A locked device counts as having an account, so the page shows a login form instead of
  // treating the device as open.
  return account_.has_value() || locked_;
}

std::optional<std::string> AccountStore::User() const {
  std::lock_guard lock(mutex_);
  if (!account_) return std::nullopt;
  return account_->user;
}

bool AccountStore::UnloggedViewing() const {
  std::lock_guard lock(mutex_);
  return account_ && account_->unlogged_viewing;
}

// The caller must hold mutex_. Expired sessions are treated as absent here but are only erased by
// Login.
std::optional<AccountStore::Session> AccountStore::FindSession(std::string_view token) const {
  if (token.empty()) return std::nullopt;
  auto it = sessions_.find(TokenDigest(token));
  if (it == sessions_.end() || it->second.expires <= Clock::now()) return std::nullopt;
  return it->second;
}

// The order matters. A locked device gives nothing, and no account gives everything. A live
// session may view, and may change only if its account was an administrator's. Anyone else may
// only view, and only when unlogged viewing is allowed.
AccessRights AccountStore::RightsOf(std::string_view session_token) const {
  std::lock_guard lock(mutex_);
  if (locked_) return {};
  if (!account_) return {true, true};
  if (std::optional<Session> session = FindSession(session_token)) return {true, session->admin};
  return {account_->unlogged_viewing, false};
}

bool AccountStore::IsLoggedIn(std::string_view session_token) const {
  std::lock_guard lock(mutex_);
  return FindSession(session_token).has_value();
}

std::chrono::seconds AccountStore::RetryAfter() const {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  if (now >= next_attempt_) return std::chrono::seconds(0);
  // Rounded up: with 1.2 s left, this returns 2 s, so a client that waits that long is heard.
  return std::chrono::ceil<std::chrono::seconds>(next_attempt_ - now);
}

AccountStore::LoginResult AccountStore::Login(std::string_view user, std::string_view secret) {
  Account account;
  {
    std::lock_guard lock(mutex_);
    if (!account_ && !locked_) return {LoginResult::Outcome::kNoAccount, {}, {}};
    const auto now = Clock::now();
    if (now < next_attempt_) {
      return {LoginResult::Outcome::kWaiting, {}, std::chrono::ceil<std::chrono::seconds>(next_attempt_ - now)};
    }
    // A locked device has no account, so `account` stays empty with an empty hash, and both checks
    // below fail.
    if (account_) account = *account_;
  }
  // Both parts are always checked, so that the time taken does not tell
  // which one was wrong; a locked device has no hash and refuses.
  const bool user_ok = !account.hash.empty() && EqualInConstantTime(user, account.user);
  const bool secret_ok = !account.hash.empty() && VerifyPassword(account.hash, secret);

  std::lock_guard lock(mutex_);
  // Comparing the hash detects a Setup or Remove that ran during verification. A locked device
  // also leaves here as refused, without counting a failure.
  if (!account_ || account_->hash != account.hash) {
    // The account changed while the password was checked: the check was
    // against an account that no longer exists.
    return {LoginResult::Outcome::kRefused, {}, {}};
  }
  if (!(user_ok && secret_ok)) {
    ++failures_;
    if (failures_ >= kFreeAttempts) {
      // Failures 3, 4 and 5 wait 1, 2 and 4 s. The exponent stops at 5 (32 s), which kMaxBackoff
      // then cuts to 30 s.
      const int doublings = std::min(failures_ - kFreeAttempts, 5);
      next_attempt_ = Clock::now() + std::min<std::chrono::seconds>(std::chrono::seconds(1 << doublings), kMaxBackoff);
    }
    Log(kWarn, "refused a login to the device in \"%s\" (%d failed in a row)", folder_.string().c_str(), failures_);
    return {LoginResult::Outcome::kRefused, {}, {}};
  }
  failures_ = 0;
  next_attempt_ = {};
  const std::string token = RandomHex(kTokenBytes);
  // An empty token is never handed out as a session; the login is refused instead.
  if (token.empty()) return {LoginResult::Outcome::kRefused, {}, {}};
  const auto now = Clock::now();
  // Expired sessions are dropped first so they do not count against kMaxSessions. Only when 64
  // live sessions remain is one evicted.
  std::erase_if(sessions_, [&](const auto& entry) { return entry.second.expires <= now; });
  if (sessions_.size() >= kMaxSessions) {
    // The session that would end first makes room.
    auto oldest = std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
      return a.second.expires < b.second.expires;
    });
    sessions_.erase(oldest);
  }
  // Only the token's digest is stored. The session copies the admin flag the account had at login
  // time.
  sessions_[TokenDigest(token)] = Session{now + kSessionLifetime, account_->admin};
  Log(kInfo, "user \"%s\" logged in to the device in \"%s\"", account_->user.c_str(), folder_.string().c_str());
  return {LoginResult::Outcome::kLoggedIn, token, {}};
}

void AccountStore::Logout(std::string_view session_token) {
  std::lock_guard lock(mutex_);
  // An unknown or expired token is simply not found; logging out never fails.
  if (!session_token.empty()) sessions_.erase(TokenDigest(session_token));
}

}  // namespace dsp
