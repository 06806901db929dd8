/*
 * Keeps each registry hive in an SQLite database of keys, values and a change journal, and answers
 * the registry's key and value operations from it. Store::Get hands out one shared Store per hive
 * path and process. Opening it checks the file's identity, and InitialiseSchema then lays out a
 * new hive or migrates an old layout and finds the root key. The operations take the store's mutex
 * and run their SQL through the cached-statement wrapper Statement, mostly inside a Transaction;
 * Fail turns failures into platform error codes and leaves a per-thread message for
 * LastStoreError. Names are matched by a case-folded stored form, and each key has a lineage
 * string of its ancestors' ids. Changes append journal rows, and after commit Announce stamps a
 * -changes file beside the hive that watchers wait on.
 */
#include "registry_store.h"

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>

#include "platform/error_codes.h"
#include "platform/process.h"
#include "platform/text.h"

namespace platform::registry::detail {
namespace fs = std::filesystem;

namespace {

// Identifies our databases: PRAGMA application_id "ARXR" and the layout
// version in user_version.
constexpr int kApplicationId = 0x41525852;
// Layout 2 stored names folded with the process's locale, in practice the C
// locale (non-ASCII characters left as they were); layout 3 folds with a
// fixed locale (FoldCase). Writers migrate 2 to 3 when they open the hive.
constexpr int kLayoutVersion = 3;
constexpr int kLayoutLocaleFolding = 2;

// The journal keeps at least this many newest rows; older ones are pruned
// every kPruneEvery writes. A watcher further behind fires conservatively.
constexpr int64_t kJournalKeep = 4096;
// Worked example: the write that gets seq 8192 deletes every row with seq up to 4096, leaving 4097
// to 8192. Once the journal has grown that far, it holds 4096 rows plus at most 255 written since
// the last prune.
constexpr int64_t kPruneEvery = 256;

// How long a writer waits for another process's transaction.
constexpr int kBusyTimeoutMs = 10000;

// Keys form a tree through parent, and the root is the row whose parent is NULL. Names are kept as
// written in name and matched through folded, which UNIQUE makes distinct per parent (keys) or per
// key (vals). AUTOINCREMENT keeps SQLite from reusing the id of a deleted row, so an id seen in a
// lineage or journal row never names a later key. vals_by_order serves enumeration in creation
// order, and journal.seq is the rowid.
constexpr const char* kSchema = R"sql(
CREATE TABLE keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER,
  name TEXT NOT NULL,
  folded TEXT NOT NULL,
  lineage TEXT NOT NULL,
  last_write INTEGER NOT NULL,
  UNIQUE(parent, folded));
CREATE TABLE vals(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  key INTEGER NOT NULL,
  name TEXT NOT NULL,
  folded TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  written INTEGER NOT NULL,
  UNIQUE(key, folded));
CREATE INDEX vals_by_order ON vals(key, id);
CREATE TABLE journal(
  seq INTEGER PRIMARY KEY,
  key INTEGER NOT NULL,
  kind INTEGER NOT NULL,
  lineage TEXT NOT NULL);
)sql";

// Per thread, so one thread's failure message never replaces another's between a failing call and
// that thread's LastStoreError.
thread_local std::wstring t_store_error;

// Windows FILETIME of now: 100 ns units since 1601-01-01 UTC.
int64_t NowFileTime() {
  using namespace std::chrono;
  const auto since_unix = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  // 116444736000000000 is the span from 1601-01-01 to 1970-01-01 in 100 ns units; dividing the
  // nanoseconds since the Unix epoch by 100 first puts both in the same unit.
  return since_unix / 100 + 116444736000000000LL;
}

// Names are stored as UTF-8, except that an unpaired surrogate (which a
// Windows name may hold, and plain UTF-8 would turn into U+FFFD) keeps the
// three bytes its code point would have: so two names that differ only
// there stay two names, and every name reads back as it was written.
bool IsSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Converts each run of ordinary characters with one ToUtf8 call and writes each surrogate's three
// bytes by hand. For example, "a" followed by the lone surrogate U+DC80 becomes the byte for a,
// then ED B2 80.
std::string StoredName(std::wstring_view name) {
  std::string out;
  out.reserve(name.size());
  size_t run = 0;  // start of the characters not yet converted
  // Runs one step past the end so the last pending run is flushed; at i == size only that run is
  // appended. An empty name yields an empty string.
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && !IsSurrogate(name[i])) continue;
    out += ToUtf8(name.substr(run, i - run));
    if (i < name.size()) {
      const auto c = static_cast<uint32_t>(name[i]);
      // Lays the 16-bit value out as a three-byte UTF-8 sequence. For any surrogate the first byte
      // is ED and the second lies in A0 to BF, which is what NameOf looks for.
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    run = i + 1;
  }
  return out;
}

// Reverses StoredName: ordinary runs go to FromUtf8, and each ED A0..BF xx triple turns back into
// the surrogate it came from.
std::wstring NameOf(std::string_view stored) {
  std::wstring out;
  size_t run = 0;
  for (size_t i = 0; i < stored.size();) {
    const auto b = [&](size_t k) { return static_cast<uint8_t>(stored[k]); };
    // Needs two more bytes after i: a second byte in A0 to BF and a continuation byte. ED followed
    // by 80 to 9F is an ordinary character and stays in the run.
    if (b(i) == 0xED && i + 2 < stored.size() && (b(i + 1) & 0xE0) == 0xA0 && (b(i + 2) & 0xC0) == 0x80) {
      out += FromUtf8(stored.substr(run, i - run));
      // The top bits are fixed to D000 because the first byte was ED. ED B2 80 gives D000 |
      // 0x32<<6 | 0 = DC80.
      out.push_back(static_cast<wchar_t>(0xD000 | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F)));
      i += 3;
      run = i;
    } else {
      ++i;
    }
  }
  out += FromUtf8(stored.substr(run));
  return out;
}

// Case-folds first and then encodes, so the folded form carries surrogates through exactly as
// StoredName does. This string is what keys.folded and vals.folded hold and what lookups compare.
std::string Folded(std::wstring_view name) { return StoredName(FoldCase(name)); }

// A key and every key below it: id and lineage.
constexpr const char* kSubtreeSql =
    "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent=sub.id) "
    "SELECT keys.id, keys.lineage FROM keys JOIN sub ON keys.id=sub.id";


// Counts in UTF-16 code units, the unit of the 255 limit in SplitKeyPath and of the name lengths
// in Info. With a 32-bit wchar_t a character above U+FFFF counts 2, so "a" plus U+1F600 gives 3.
uint32_t Utf16Length(std::wstring_view text) {
  if constexpr (sizeof(wchar_t) == 2) {
    return static_cast<uint32_t>(text.size());
  } else {
    uint32_t n = 0;
    for (wchar_t c : text) n += static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1;
    return n;
  }
}

// Builds an SQLite URI filename from the path. Only %, ? and # are escaped, since each would
// otherwise start an escape, the query or a fragment; for example '?' becomes %3F. The immutable
// parameter makes SQLite read the file without locking and without looking for a write-ahead log.
std::string UriPath(const fs::path& path) {
  std::string out = "file:";
  for (char c : path.string()) {
    if (c == '%' || c == '?' || c == '#') {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[(static_cast<unsigned char>(c) >> 4) & 0xF];
      out += kHex[static_cast<unsigned char>(c) & 0xF];
    } else {
      out += c;
    }
  }
  return out + "?immutable=1";
}

}  // namespace

// Sets the calling thread's message only. On success InitialiseSchema clears it with an empty
// string.
void SetStoreError(std::wstring detail) { t_store_error = std::move(detail); }

}  // namespace platform::registry::detail

namespace platform::registry {
// Returns a copy, so a later failure on the same thread does not change a message already fetched.
std::wstring LastStoreError() { return detail::t_store_error; }
}  // namespace platform::registry

namespace platform::registry::detail {

// Splits a backslash-separated path into names, clearing components first. An empty path gives no
// components and succeeds, so it names the starting key itself. A path of a, a backslash and b
// gives the two names a and b.
uint32_t SplitKeyPath(std::wstring_view path, std::vector<std::wstring>* components) {
  components->clear();
  if (path.empty()) return kErrorSuccess;
  size_t start = 0;
  for (;;) {
    const size_t end = path.find(L'\\', start);
    const std::wstring_view part = path.substr(start, end == std::wstring_view::npos ? path.npos : end - start);
    // Rejects an empty component, so a leading, trailing or doubled backslash fails the whole
    // path. A component over 255 UTF-16 units, or one holding a NUL, also fails it. On failure
    // components keeps the parts split so far.
    if (part.empty() || Utf16Length(part) > 255 || part.find(L'\0') != std::wstring_view::npos) {
      return kErrorInvalidParameter;
    }
    components->emplace_back(part);
    if (end == std::wstring_view::npos) break;
    start = end + 1;
  }
  return kErrorSuccess;
}

// A cached prepared statement in use: reset and unbound when it goes out of
// scope, so the next user finds it clean.
class Store::Statement {
 public:
  // stmt_ comes from the store's cache and is null when preparing failed. ok() reports that case,
  // and prepare_error reads the connection's last error to explain it.
  Statement(Store& store, const char* sql) : stmt_(store.Prepare(sql)), db_(store.db_) {}
  // Resetting lets the cached statement be stepped again from the start. Clearing bindings keeps
  // one user's parameters from reaching the next user of the same statement.
  ~Statement() {
    if (stmt_ != nullptr) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  // The error of a failed prepare.
  int prepare_error() const { return sqlite3_extended_errcode(db_); }

  void Bind(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  void Bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the bound string may be a temporary that
    // dies before Step.
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  void BindBlob(int i, std::span<const uint8_t> v) {
    // A zero-length blob must still be a blob, not NULL.
    sqlite3_bind_blob(stmt_, i, v.empty() ? "" : static_cast<const void*>(v.data()),
                      static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  int Step() { return sqlite3_step(stmt_); }

  int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
  std::string Text(int col) {
    // Text is read before its byte count, and the count is used instead of stopping at a NUL. SQL
    // NULL gives an empty string.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
  }
  std::vector<uint8_t> Blob(int col) {
    // An empty blob comes back as a null pointer, which gives an empty vector.
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, col));
    const int n = sqlite3_column_bytes(stmt_, col);
    return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
  }

 private:
  sqlite3_stmt* stmt_;
  sqlite3* db_;
};

// BEGIN (IMMEDIATE for writes) ... COMMIT; rolls back unless committed.
class Store::Transaction {
 public:
  // A write transaction takes the write lock at BEGIN, so a writer waits for others there, under
  // the busy timeout, before reading anything it then changes. rc_ holds BEGIN's step result or
  // the prepare error. BEGIN's step returns SQLITE_DONE on success, which is turned into
  // SQLITE_OK.
  Transaction(Store& store, bool write) : store_(store), write_(write) {
    Statement begin(store_, write ? "BEGIN IMMEDIATE" : "BEGIN");
    rc_ = begin.ok() ? begin.Step() : begin.prepare_error();
    if (rc_ == SQLITE_DONE) {
      rc_ = SQLITE_OK;
      open_ = true;
    }
  }
  ~Transaction() {
    // Any early return from a method leaves open_ set, so its work is rolled back here. A failure
    // of ROLLBACK itself is not reported.
    if (open_) {
      Statement rollback(store_, "ROLLBACK");
      if (rollback.ok()) rollback.Step();
    }
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // 0, or the storage error of BEGIN.
  uint32_t Begun(const char* what) { return rc_ == SQLITE_OK ? 0 : store_.Fail(rc_, write_, what); }

  // On failure open_ stays set, so the destructor still rolls back.
  uint32_t Commit() {
    Statement commit(store_, "COMMIT");
    const int rc = commit.ok() ? commit.Step() : commit.prepare_error();
    if (rc != SQLITE_DONE) return store_.Fail(rc, write_, "commit");
    open_ = false;
    return kErrorSuccess;
  }

 private:
  Store& store_;
  bool write_;
  bool open_ = false;
  int rc_;
};

// pid_ records the process that opened the connection. Get and the destructor compare it with
// getpid() to tell a forked child's copy from the parent's.
Store::Store(Hive hive, fs::path path) : hive_(hive), path_(std::move(path)), pid_(::getpid()) {}

Store::~Store() {
  // A connection inherited through fork() belongs to the parent; closing it
  // here could disturb the parent's locks, so the child leaves it alone.
  if (pid_ != ::getpid()) return;
  // Statements are finalized before sqlite3_close_v2, so the connection closes at once rather than
  // lingering until they are.
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  if (db_ != nullptr) sqlite3_close_v2(db_);
  if (changes_fd_ >= 0) ::close(changes_fd_);
}

// The watch file sits beside the hive: hive.db gives hive.db-changes.
std::filesystem::path ChangesFile(const std::filesystem::path& hive) { return hive.string() + "-changes"; }

void Store::Announce() {
  // Written after the commit, so a watcher woken by it finds the change
  // visible. (The log's own writes come before the commit is visible.)
  if (changes_fd_ >= 0) {
    // Always eight bytes at offset 0, so the file never grows. A failed write is ignored, because
    // the commit has already happened.
    const uint64_t stamp = static_cast<uint64_t>(NowFileTime());
    [[maybe_unused]] const ssize_t n = ::pwrite(changes_fd_, &stamp, sizeof stamp, 0);
  }
  NotifyLocalChange();
}

// Returns the process's one Store for the hive's path, opening it on first use. The cache holds
// weak pointers, so a store closes when its last user releases it, and the next Get opens a new
// one.
uint32_t Store::Get(Hive hive, std::shared_ptr<Store>* out) {
  const fs::path path = HivePath(hive);
  if (path.empty()) {
    SetStoreError(L"registry database of " + std::wstring(HiveName(hive)) +
                  L": no home folder to keep it in");
    return kErrorCantOpen;
  }
  static std::mutex cache_mu;
  // Never destroyed: Keys may outlive static destruction.
  static auto* cache = new std::unordered_map<std::string, std::weak_ptr<Store>>();
  // Held across the open, so two threads asking for the same new hive open one connection between
  // them.
  std::lock_guard lock(cache_mu);
  auto& slot = (*cache)[path.string()];
  // After fork() a child finds the parent's store still cached. The pid check makes the child open
  // its own connection instead of using the inherited one.
  if (auto existing = slot.lock(); existing && existing->pid_ == ::getpid()) {
    *out = std::move(existing);
    return kErrorSuccess;
  }
  // Only the current user's hive, or any hive for an elevated process, is opened for writing and
  // may be created.
  const bool may_write = hive == Hive::kCurrentUser || IsElevated();
  std::error_code ec;
  // A reader never creates a hive: a missing file is reported as not found at once.
  if (!may_write && !fs::exists(path, ec)) return kErrorFileNotFound;
  std::shared_ptr<Store> store(new Store(hive, path));
  // On failure the slot keeps its empty or expired pointer, so the next Get tries again.
  if (const uint32_t rc = store->OpenConnection(may_write); rc != 0) return rc;
  slot = store;
  *out = std::move(store);
  return kErrorSuccess;
}

// Turns an SQLite result into a platform error and stores a message naming the file, the action
// and SQLite's text. Before a connection exists, the message comes from the code alone.
uint32_t Store::Fail(int rc, bool writing, const char* what) {
  const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
  uint32_t code;
  // Masks off the extended part. For example, SQLITE_IOERR_READ, 266, is 10 | 1<<8; it lands in
  // the default case, giving kErrorCantWrite or kErrorCantRead according to writing.
  switch (rc & 0xFF) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: code = kErrorBadDatabase; break;
    case SQLITE_CANTOPEN: code = kErrorCantOpen; break;
    case SQLITE_NOMEM: code = kErrorOutOfMemory; break;
    default: code = writing ? kErrorCantWrite : kErrorCantRead; break;
  }
  SetStoreError(L"registry database " + FromUtf8(path_.string()) + L": " + FromUtf8(what) + L": " +
                FromUtf8(message));
  return code;
}

// Returns the connection's cached statement for this SQL text, preparing it once; the cache lives
// until the connection is closed. SQLITE_PREPARE_PERSISTENT tells SQLite the statement will be
// reused for a long time.
sqlite3_stmt* Store::Prepare(const char* sql) {
  auto it = statements_.find(sql);
  if (it != statements_.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  // A failed prepare is not cached, so the next request for the same SQL tries again; the caller
  // reads the reason from the connection.
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
    return nullptr;
  }
  statements_.emplace(sql, stmt);
  return stmt;
}

// Opens the connection, writable or read-only, and then lays out or checks the hive. A writer
// creates the folder and file as needed, opens the -changes file and switches to WAL. A reader
// falls back to an immutable open when it cannot use the shared memory file.
uint32_t Store::OpenConnection(bool writable) {
  std::error_code ec;
  const bool existed = fs::exists(path_, ec);
  if (writable && !existed) {
    const fs::path folder = path_.parent_path();
    const bool folder_existed = fs::exists(folder, ec);
    fs::create_directories(folder, ec);
    if (ec) {
      SetStoreError(L"registry database " + FromUtf8(path_.string()) + L": cannot create its folder: " +
                    FromUtf8(ec.message()));
      return kErrorCantOpen;
    }
    // The machine hive is readable by everyone, as HKEY_LOCAL_MACHINE is.
    if (hive_ == Hive::kLocalMachine && !folder_existed) ::chmod(folder.c_str(), 0755);
  }

  // Reopening discards the old connection first. Its cached statements belong to it and must be
  // finalized and forgotten, or Prepare would hand them out for the new one.
  const auto open = [&](const std::string& name, int flags) {
    if (db_ != nullptr) {
      for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
      statements_.clear();
      sqlite3_close_v2(db_);
      db_ = nullptr;
    }
    // NOMUTEX leaves SQLite's per-connection locking off; the operations take mu_ instead.
    int rc = sqlite3_open_v2(name.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
      // Extended result codes are enabled, which is why Fail masks with 0xFF. The busy timeout
      // makes a locked database wait up to kBusyTimeoutMs before returning SQLITE_BUSY.
      sqlite3_extended_result_codes(db_, 1);
      sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    }
    return rc;
  };

  if (writable) {
    int rc = open(path_.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (rc != SQLITE_OK) return Fail(rc, false, "open");
    // Only a newly created machine hive is opened up to other users; an existing file keeps its
    // mode.
    if (!existed && hive_ == Hive::kLocalMachine) ::chmod(path_.c_str(), 0644);
    // Every committed change is announced by a write to this file, which
    // the watchers of all processes wait for (see registry_watcher.h).
    changes_fd_ = ::open(ChangesFile(path_).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC,
                         hive_ == Hive::kLocalMachine ? 0644 : 0600);
    // Keep the -wal and -shm files when the last connection closes, so that
    // readers without write access to the folder can always open the hive.
    int persist = 1;
    sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    // Look before changing anything: a file that is not one of our hives
    // must stay exactly as it is.
    if (const uint32_t check = CheckIdentity()) return check;
    // Switching to WAL writes the database header, so it comes only after CheckIdentity has
    // accepted the file. The WAL mode is stored in the file and then holds for readers too.
    rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return Fail(rc, false, "open");
    return InitialiseSchema();
  }

  int rc = open(path_.string(), SQLITE_OPEN_READONLY);
  // SQLite opens lazily. This query makes it actually read the file and shared memory, so access
  // problems show up here rather than in the first lookup.
  const auto probe = [&]() {
    return sqlite3_exec(db_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  };
  if (rc == SQLITE_OK) rc = probe();
  // Compares primary codes, so any extended CANTOPEN or READONLY code, such as one for a shared
  // memory file that cannot be created, takes the fallback.
  const int primary = rc & 0xFF;
  if (primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY) {
    // Without write access to the folder a reader cannot create the shared
    // memory file. An immutable open reads the main file alone, which is
    // exact only while the write-ahead log holds nothing.
    const fs::path wal = path_.string() + "-wal";
    // Only with a missing or empty log is the main file alone current. With a log that holds
    // frames, the first error stands.
    if (!fs::exists(wal, ec) || fs::file_size(wal, ec) == 0) {
      rc = open(UriPath(path_), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
      if (rc == SQLITE_OK) rc = probe();
    }
  }
  // A read-only connection still goes through InitialiseSchema, which for it only checks the file
  // and finds the root.
  if (rc != SQLITE_OK) return Fail(rc, false, "open");
  return InitialiseSchema();
}

namespace {

// One key or value row seen during migration. folded is the name the row is stored under now;
// refolded is what the new folding gives for its name.
struct NamedRow {
  int64_t id;
  int64_t owner;  // the parent key of a key, the key of a value
  std::string folded;
  std::string refolded;
};

// Of the rows whose new folded names meet under one owner, the one with the
// lowest id (the one created first) stays; the others are returned.
std::vector<int64_t> RefoldedLosers(std::vector<NamedRow>& rows) {
  // Sorting puts rows that would collide next to each other, lowest id first. It reorders the
  // caller's vector.
  std::sort(rows.begin(), rows.end(), [](const NamedRow& a, const NamedRow& b) {
    return std::tie(a.owner, a.refolded, a.id) < std::tie(b.owner, b.refolded, b.id);
  });
  std::vector<int64_t> losers;
  // Example: ids 3, 9 and 12 under one owner all refold alike. Rows 9 and 12 each equal their
  // predecessor and are both returned, leaving 3.
  for (size_t i = 1; i < rows.size(); ++i) {
    if (rows[i].owner == rows[i - 1].owner && rows[i].refolded == rows[i - 1].refolded) {
      losers.push_back(rows[i].id);
    }
  }
  return losers;
}

}  // namespace

// Moves a layout-2 hive to layout 3 by recomputing every folded name. Where the new folding makes
// names collide under one owner, the oldest row stays. A losing key is removed with its whole
// subtree and their values; a losing value is removed alone. The remaining rows are then rewritten
// and user_version is set to 3. No journal rows are written and no change is announced.
uint32_t Store::MigrateFolding() {
  // Runs inside InitialiseSchema's write transaction, so other processes see
  // the hive either before or after, never half migrated.
  const auto load = [&](const char* sql, std::vector<NamedRow>* rows) -> uint32_t {
    Statement s(*this, sql);
    if (!s.ok()) return Fail(s.prepare_error(), false, "migrate the hive");
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
      // Columns are id, owner, stored name and folded name; the stored name is decoded and folded
      // again the new way.
      rows->push_back(NamedRow{s.Int(0), s.Int(1), s.Text(3), Folded(NameOf(s.Text(2)))});
    }
    return rc == SQLITE_DONE ? kErrorSuccess : Fail(rc, false, "migrate the hive");
  };
  const auto exec = [&](const char* sql, int64_t id, const std::string* text) -> uint32_t {
    Statement s(*this, sql);
    if (!s.ok()) return Fail(s.prepare_error(), true, "migrate the hive");
    s.Bind(1, id);
    if (text != nullptr) s.Bind(2, *text);
    const int rc = s.Step();
    return rc == SQLITE_DONE ? kErrorSuccess : Fail(rc, true, "migrate the hive");
  };
  // Rewrites the changed folded names of the surviving rows in two steps:
  // first to a name no folding produces (a control character and the id),
  // then to the new one, so that no step meets another row's old name.
  const auto refold = [&](const std::vector<NamedRow>& rows, const char* update) -> uint32_t {
    // Example: row A moves from x to y while row B moves from y to z. Setting A to y first would
    // break UNIQUE while B still holds y. After pass 0 both hold their placeholders, and pass 1
    // can set y and z in any order. Rows whose folded name is unchanged are skipped in both
    // passes.
    for (int pass = 0; pass < 2; ++pass) {
      for (const NamedRow& row : rows) {
        if (row.folded == row.refolded) continue;
        const std::string name = pass == 0 ? "\x01" + std::to_string(row.id) : row.refolded;
        if (const uint32_t rc = exec(update, row.id, &name)) return rc;
      }
    }
    return kErrorSuccess;
  };

  std::vector<NamedRow> keys;
  // The root has no siblings to collide with and is left out.
  if (const uint32_t rc = load("SELECT id, parent, name, folded FROM keys WHERE parent IS NOT NULL", &keys)) {
    return rc;
  }
  const std::vector<int64_t> key_losers = RefoldedLosers(keys);
  // kSubtreeSql returns the losing key itself as well as everything below it.
  for (const int64_t loser : key_losers) {  // with everything below it
    std::vector<int64_t> doomed;
    {
      Statement s(*this, kSubtreeSql);
      if (!s.ok()) return Fail(s.prepare_error(), false, "migrate the hive");
      s.Bind(1, loser);
      int rc;
      while ((rc = s.Step()) == SQLITE_ROW) doomed.push_back(s.Int(0));
      if (rc != SQLITE_DONE) return Fail(rc, false, "migrate the hive");
    }
    // Values are deleted explicitly for each doomed key, since the schema has no rule that removes
    // them with their key.
    for (const int64_t id : doomed) {
      if (const uint32_t rc = exec("DELETE FROM vals WHERE key=?1", id, nullptr)) return rc;
      if (const uint32_t rc = exec("DELETE FROM keys WHERE id=?1", id, nullptr)) return rc;
    }
  }
  // Reload: rows below a removed key are gone.
  keys.clear();
  if (const uint32_t rc = load("SELECT id, parent, name, folded FROM keys WHERE parent IS NOT NULL", &keys)) {
    return rc;
  }
  if (const uint32_t rc = refold(keys, "UPDATE keys SET folded=?2 WHERE id=?1")) return rc;

  std::vector<NamedRow> values;
  // Values are loaded after the key deletions, so values of removed keys are already gone and can
  // neither win nor lose.
  if (const uint32_t rc = load("SELECT id, key, name, folded FROM vals", &values)) return rc;
  const std::vector<int64_t> value_losers = RefoldedLosers(values);
  for (const int64_t loser : value_losers) {
    if (const uint32_t rc = exec("DELETE FROM vals WHERE id=?1", loser, nullptr)) return rc;
  }
  values.clear();
  if (const uint32_t rc = load("SELECT id, key, name, folded FROM vals", &values)) return rc;
  if (const uint32_t rc = refold(values, "UPDATE vals SET folded=?2 WHERE id=?1")) return rc;

  // Set inside the same transaction as the rewrites, so the new version becomes visible only
  // together with them.
  const std::string pragma = "PRAGMA user_version=" + std::to_string(kLayoutVersion);
  const int rc = sqlite3_exec(db_, pragma.c_str(), nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? kErrorSuccess : Fail(rc, true, "migrate the hive");
}

// Reads the number of schema objects, the application id and the layout version. A new, empty
// database reads as 0, 0 and 0.
uint32_t Store::ReadIdentity(Identity* id) {
  Statement count(*this, "SELECT count(*) FROM sqlite_master");
  if (!count.ok()) return Fail(count.prepare_error(), false, "open");
  if (const int rc = count.Step(); rc != SQLITE_ROW) return Fail(rc, false, "open");
  id->tables = count.Int(0);
  Statement app(*this, "PRAGMA application_id");
  if (!app.ok()) return Fail(app.prepare_error(), false, "open");
  if (const int rc = app.Step(); rc != SQLITE_ROW) return Fail(rc, false, "open");
  id->application_id = app.Int(0);
  Statement version(*this, "PRAGMA user_version");
  if (!version.ok()) return Fail(version.prepare_error(), false, "open");
  if (const int rc = version.Step(); rc != SQLITE_ROW) return Fail(rc, false, "open");
  id->layout = version.Int(0);
  return kErrorSuccess;
}

// Accepts an empty database, or one with this application id at layout 2 or 3. Anything else is
// refused with a message giving both numbers, and nothing in the file is changed.
uint32_t Store::CheckIdentity() {
  Identity id;
  if (const uint32_t rc = ReadIdentity(&id)) return rc;
  if (id.tables == 0) return kErrorSuccess;  // new: ours to lay out (writers) or not yet laid out (readers)
  if (id.application_id != kApplicationId ||
      (id.layout != kLayoutVersion && id.layout != kLayoutLocaleFolding)) {
    SetStoreError(L"registry database " + FromUtf8(path_.string()) +
                  L": not a registry database of this system (application id " + std::to_wstring(id.application_id) +
                  L", layout " + std::to_wstring(id.layout) + L")");
    return kErrorBadDatabase;
  }
  return kErrorSuccess;
}

// Runs in one transaction: it lays out a new writable database with its root key, checks an
// existing one, migrates layout 2 when writing, and reads the root key into root_. A failure at
// any step returns before Commit, so everything rolls back.
uint32_t Store::InitialiseSchema() {
  // Decided from the connection, not from may_write: a writable open is read-write, and both kinds
  // of read-only open are read-only.
  const bool writable = sqlite3_db_readonly(db_, "main") == 0;
  Transaction tx(*this, writable);
  if (const uint32_t rc = tx.Begun("open")) return rc;
  // Checked again inside the transaction: another process may have laid
  // the hive out since.
  Identity id;
  if (const uint32_t rc = ReadIdentity(&id)) return rc;
  // Under BEGIN IMMEDIATE only one writer at a time gets here, so a hive is laid out once even
  // when two processes open it together.
  if (id.tables == 0 && writable) {
    // A new, empty database: lay out the hive with its root key.
    int rc = sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
      const std::string pragmas = "PRAGMA application_id=" + std::to_string(kApplicationId) +
                                  "; PRAGMA user_version=" + std::to_string(kLayoutVersion) + ";";
      rc = sqlite3_exec(db_, pragmas.c_str(), nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) return Fail(rc, true, "create the hive");
    Statement root(*this, "INSERT INTO keys(parent, name, folded, lineage, last_write) VALUES(NULL, '', '', '', ?1)");
    if (!root.ok()) return Fail(root.prepare_error(), true, "create the hive");
    root.Bind(1, NowFileTime());
    if (const int step = root.Step(); step != SQLITE_DONE) return Fail(step, true, "create the hive");
    // The root's lineage is its own id between slashes, /1/ for id 1. Each child's lineage appends
    // its own id and a slash, so a key's lineage begins with the lineages of all its ancestors.
    const int64_t key = sqlite3_last_insert_rowid(db_);
    Statement lineage(*this, "UPDATE keys SET lineage=?2 WHERE id=?1");
    lineage.Bind(1, key);
    lineage.Bind(2, "/" + std::to_string(key) + "/");
    if (const int step = lineage.Step(); step != SQLITE_DONE) return Fail(step, true, "create the hive");
  } else if (id.tables == 0) {
    // A reader cannot lay out a hive, so for it an empty file is a failure.
    SetStoreError(L"registry database " + FromUtf8(path_.string()) + L": the database is empty");
    return kErrorCantOpen;
  } else if (const uint32_t rc = CheckIdentity()) {
    return rc;
  } else if (id.layout == kLayoutLocaleFolding && writable) {
    if (const uint32_t rc = MigrateFolding()) return rc;
  }
  {
    // The root is found by its NULL parent rather than by a fixed id, because its id comes from
    // AUTOINCREMENT.
    Statement root(*this, "SELECT id, lineage FROM keys WHERE parent IS NULL");
    if (!root.ok()) return Fail(root.prepare_error(), false, "open");
    const int rc = root.Step();
    if (rc == SQLITE_DONE) {
      SetStoreError(L"registry database " + FromUtf8(path_.string()) + L": the root key is missing");
      return kErrorBadDatabase;
    }
    if (rc != SQLITE_ROW) return Fail(rc, false, "open");
    root_.id = root.Int(0);
    root_.lineage = root.Text(1);
  }
  if (const uint32_t rc = tx.Commit()) return rc;
  // Clears the message of any earlier failure on this thread.
  SetStoreError({});
  return kErrorSuccess;
}

namespace {

// Steps `s` on to the first row whose name in `column` folds to `folded`;
// the result of the last step (SQLITE_ROW when one was found).
template <typename Statement>
int StepToName(Statement& s, int column, const std::string& folded) {
  int rc;
  // Compares with the new folding even in a layout-2 hive, so a read-only lookup finds the same
  // row it will find after migration. With rows in id order, the first match is the oldest, which
  // is the one migration keeps.
  while ((rc = s.Step()) == SQLITE_ROW && Folded(NameOf(s.Text(column))) != folded) {
  }
  return rc;
}

}  // namespace

// Finds a direct child of parent by name, ignoring case. A missing child gives kErrorFileNotFound,
// and out is changed only on success.
uint32_t Store::FindChild(int64_t parent, std::wstring_view name, KeyRef* out) {
  const std::string folded = Folded(name);
  // In a hive not yet migrated compare with the names themselves, oldest
  // first, as migration will.
  const bool unmigrated = UnmigratedLocked();
  // A migrated hive uses the UNIQUE(parent, folded) index and gets at most one row; an unmigrated
  // one scans every child.
  Statement s(*this, unmigrated ? "SELECT id, lineage, name FROM keys WHERE parent=?1 ORDER BY id"
                                : "SELECT id, lineage FROM keys WHERE parent=?1 AND folded=?2");
  if (!s.ok()) return Fail(s.prepare_error(), false, "find a key");
  s.Bind(1, parent);
  if (!unmigrated) s.Bind(2, folded);
  const int rc = unmigrated ? StepToName(s, 2, folded) : s.Step();
  if (rc == SQLITE_DONE) return kErrorFileNotFound;
  if (rc != SQLITE_ROW) return Fail(rc, false, "find a key");
  out->id = s.Int(0);
  out->lineage = s.Text(1);
  return kErrorSuccess;
}

// True only for a read-only connection whose hive still has layout 2. sqlite3_db_readonly returns
// 1 for read-only, 0 for writable and -1 for an unknown schema name.
bool Store::UnmigratedLocked() {
  // Writers migrate when they open the hive, so only a read-only connection
  // can meet the old layout; it looks each time, because an administrator's
  // process may migrate the hive while this one reads it.
  if (sqlite3_db_readonly(db_, "main") != 1) return false;
  Statement s(*this, "PRAGMA user_version");
  return s.ok() && s.Step() == SQLITE_ROW && s.Int(0) == kLayoutLocaleFolding;
}

// Returns kErrorKeyDeleted rather than not found: key ids come from earlier lookups, so a missing
// row means the key was removed since.
uint32_t Store::ExistsLocked(int64_t key) {
  Statement s(*this, "SELECT 1 FROM keys WHERE id=?1");
  if (!s.ok()) return Fail(s.prepare_error(), false, "find a key");
  s.Bind(1, key);
  const int rc = s.Step();
  if (rc == SQLITE_ROW) return kErrorSuccess;
  if (rc == SQLITE_DONE) return kErrorKeyDeleted;
  return Fail(rc, false, "find a key");
}

// Also serves as the existence check of the write operations: a deleted key yields
// kErrorKeyDeleted before anything is written.
uint32_t Store::LineageOf(int64_t key, std::string* lineage) {
  Statement s(*this, "SELECT lineage FROM keys WHERE id=?1");
  if (!s.ok()) return Fail(s.prepare_error(), false, "find a key");
  s.Bind(1, key);
  const int rc = s.Step();
  if (rc == SQLITE_DONE) return kErrorKeyDeleted;
  if (rc != SQLITE_ROW) return Fail(rc, false, "find a key");
  *lineage = s.Text(0);
  return kErrorSuccess;
}

// Adds one journal row for a change to key, with the key's lineage, so the row still records where
// the key was after the key is deleted. It runs inside the caller's write transaction, so the row
// commits or rolls back with the change.
uint32_t Store::Journal(int64_t key, int kind, const std::string& lineage) {
  Statement s(*this, "INSERT INTO journal(key, kind, lineage) VALUES(?1, ?2, ?3)");
  if (!s.ok()) return Fail(s.prepare_error(), true, "journal a change");
  s.Bind(1, key);
  s.Bind(2, kind);
  s.Bind(3, lineage);
  if (const int rc = s.Step(); rc != SQLITE_DONE) return Fail(rc, true, "journal a change");
  // seq is the journal's INTEGER PRIMARY KEY, that is the rowid, so it equals the last inserted
  // rowid. The prune bound lies below it, so the newest row is never pruned and seq keeps rising.
  const int64_t seq = sqlite3_last_insert_rowid(db_);
  // Only a write whose seq is a multiple of 256 prunes, so the delete runs once per 256 journal
  // rows.
  if (seq % kPruneEvery == 0) {
    Statement prune(*this, "DELETE FROM journal WHERE seq<=?1");
    if (!prune.ok()) return Fail(prune.prepare_error(), true, "prune the journal");
    prune.Bind(1, seq - kJournalKeep);
    if (const int rc = prune.Step(); rc != SQLITE_DONE) return Fail(rc, true, "prune the journal");
  }
  return kErrorSuccess;
}

// Sets a key's last write time to now. Info reports this time, or a later value write time if
// there is one.
uint32_t Store::Touch(int64_t key) {
  Statement s(*this, "UPDATE keys SET last_write=?2 WHERE id=?1");
  if (!s.ok()) return Fail(s.prepare_error(), true, "update a key");
  s.Bind(1, key);
  s.Bind(2, NowFileTime());
  if (const int rc = s.Step(); rc != SQLITE_DONE) return Fail(rc, true, "update a key");
  return kErrorSuccess;
}

// A single statement needs no explicit transaction; SQLite runs it in one of its own.
uint32_t Store::Exists(int64_t key) {
  std::lock_guard lock(mu_);
  return ExistsLocked(key);
}

// Walks components from the key from, with one child lookup each. On failure, out holds the
// deepest key reached and found the number of names resolved. For a, b, c with b missing, out is
// a, found is 1 and the result is kErrorFileNotFound. If from itself is gone, kErrorKeyDeleted
// comes back and neither out nor found is set.
uint32_t Store::ResolveLocked(int64_t from, std::span<const std::wstring> components, KeyRef* out,
                             size_t* found) {
  KeyRef current;
  current.id = from;
  if (const uint32_t rc = LineageOf(from, &current.lineage)) return rc;
  size_t n = 0;
  uint32_t rc = kErrorSuccess;
  for (; n < components.size(); ++n) {
    KeyRef child;
    if ((rc = FindChild(current.id, components[n], &child)) != 0) break;
    current = std::move(child);
  }
  if (found != nullptr) *found = n;
  *out = std::move(current);
  return rc;
}

// The read transaction makes the whole walk see one snapshot, so another process's change cannot
// land partway through it.
uint32_t Store::Lookup(int64_t from, std::span<const std::wstring> components, KeyRef* out) {
  std::lock_guard lock(mu_);
  Transaction tx(*this, false);
  if (const uint32_t rc = tx.Begun("open a key")) return rc;
  if (const uint32_t rc = ResolveLocked(from, components, out, nullptr)) return rc;
  return tx.Commit();
}

// Opens the key at the path, creating any missing keys along it; created reports whether any key
// was made. may_create is called with context only when something is missing, and any nonzero
// result from it is returned as it is.
uint32_t Store::CreateLocked(int64_t from, std::span<const std::wstring> components,
                             uint32_t (*may_create)(void*), void* context, KeyRef* out, bool* created) {
  std::lock_guard lock(mu_);
  // Look first without a write lock: opening an existing key is the common
  // case and must not queue behind other processes' writes, nor need the
  // right to write.
  {
    Transaction tx(*this, false);
    if (const uint32_t rc = tx.Begun("open a key")) return rc;
    const uint32_t rc = ResolveLocked(from, components, out, nullptr);
    if (rc == kErrorSuccess) {
      if (created != nullptr) *created = false;
      return tx.Commit();
    }
    if (rc != kErrorFileNotFound) return rc;
  }
  if (const uint32_t rc = may_create(context)) return rc;

  Transaction tx(*this, true);
  if (const uint32_t rc = tx.Begun("create a key")) return rc;
  // Another process may have created part of the path meanwhile: resolve
  // again under the write lock and create only what is still missing.
  KeyRef current;
  size_t existing = 0;
  // existing counts the names that already exist; creation starts from that key with the remaining
  // names. If another process made them all meanwhile, nothing is inserted and created becomes
  // false.
  if (const uint32_t rc = ResolveLocked(from, components, &current, &existing); rc != 0 && rc != kErrorFileNotFound) {
    return rc;
  }
  bool made = false;
  for (const std::wstring& name : components.subspan(existing)) {
    // The lineage needs the new row's id, so the row is inserted with an empty lineage and updated
    // once the id is known.
    Statement insert(*this, "INSERT INTO keys(parent, name, folded, lineage, last_write) VALUES(?1, ?2, ?3, '', ?4)");
    if (!insert.ok()) return Fail(insert.prepare_error(), true, "create a key");
    insert.Bind(1, current.id);
    insert.Bind(2, StoredName(name));
    insert.Bind(3, Folded(name));
    insert.Bind(4, NowFileTime());
    if (const int step = insert.Step(); step != SQLITE_DONE) return Fail(step, true, "create a key");
    KeyRef child;
    child.id = sqlite3_last_insert_rowid(db_);
    // Example: parent lineage /1/5/ and new id 9 give /1/5/9/.
    child.lineage = current.lineage + std::to_string(child.id) + "/";
    Statement lineage(*this, "UPDATE keys SET lineage=?2 WHERE id=?1");
    if (!lineage.ok()) return Fail(lineage.prepare_error(), true, "create a key");
    lineage.Bind(1, child.id);
    lineage.Bind(2, child.lineage);
    if (const int step = lineage.Step(); step != SQLITE_DONE) return Fail(step, true, "create a key");
    // A new subkey counts as a change of its parent, so the parent is journaled and touched, once
    // per created level.
    if (const uint32_t rc = Journal(current.id, kChangeName, current.lineage)) return rc;
    if (const uint32_t rc = Touch(current.id)) return rc;
    made = true;
    current = std::move(child);
  }
  if (const uint32_t rc = tx.Commit()) return rc;
  // Announced after commit, and only when a key was made; opening existing keys changes nothing.
  if (made) Announce();
  if (created != nullptr) *created = made;
  *out = std::move(current);
  return kErrorSuccess;
}

// Finds a value by name in the same two ways as FindChild. It copies out the type and data only
// where those pointers are not null.
uint32_t Store::ReadValue(int64_t key, std::wstring_view name, uint32_t* type, std::vector<uint8_t>* data) {
  std::lock_guard lock(mu_);
  {
    // Both ways of finding the name, as FindChild.
    const std::string folded = Folded(name);
    const bool unmigrated = UnmigratedLocked();
    Statement s(*this, unmigrated ? "SELECT type, data, name FROM vals WHERE key=?1 ORDER BY id"
                                  : "SELECT type, data FROM vals WHERE key=?1 AND folded=?2");
    if (!s.ok()) return Fail(s.prepare_error(), false, "read a value");
    s.Bind(1, key);
    if (!unmigrated) s.Bind(2, folded);
    const int rc = unmigrated ? StepToName(s, 2, folded) : s.Step();
    if (rc == SQLITE_ROW) {
      if (type != nullptr) *type = static_cast<uint32_t>(s.Int(0));
      if (data != nullptr) *data = s.Blob(1);
      return kErrorSuccess;
    }
    if (rc != SQLITE_DONE) return Fail(rc, false, "read a value");
  }
  // No such value: tell a deleted key from a missing value.
  const uint32_t rc = ExistsLocked(key);
  return rc == 0 ? kErrorFileNotFound : rc;
}

// Creates or replaces a value in one write transaction. A deleted key fails at LineageOf before
// anything is written.
uint32_t Store::WriteValue(int64_t key, std::wstring_view name, uint32_t type, std::span<const uint8_t> data) {
  std::lock_guard lock(mu_);
  Transaction tx(*this, true);
  if (const uint32_t rc = tx.Begun("write a value")) return rc;
  std::string lineage;
  if (const uint32_t rc = LineageOf(key, &lineage)) return rc;
  {
    // When the name is already present, the row keeps its id and stored name and gets the new
    // type, data and time. Writing FOO over Foo changes the data, but the value is still listed as
    // Foo and keeps its place in ValueAt's order.
    Statement s(*this,
                "INSERT INTO vals(key, name, folded, type, data, written) VALUES(?1, ?2, ?3, ?4, ?5, ?6) "
                "ON CONFLICT(key, folded) DO UPDATE SET type=excluded.type, data=excluded.data, "
                "written=excluded.written");
    if (!s.ok()) return Fail(s.prepare_error(), true, "write a value");
    s.Bind(1, key);
    s.Bind(2, StoredName(name));
    s.Bind(3, Folded(name));
    s.Bind(4, static_cast<int64_t>(type));
    s.BindBlob(5, data);
    s.Bind(6, NowFileTime());
    if (const int rc = s.Step(); rc != SQLITE_DONE) return Fail(rc, true, "write a value");
  }
  // The key's own row is not touched: its last write time takes the value's
  // time into account when asked (Info), which spares a page per write.
  if (const uint32_t rc = Journal(key, kChangeLastSet, lineage)) return rc;
  if (const uint32_t rc = tx.Commit()) return rc;
  Announce();
  return kErrorSuccess;
}

// Deletes one value by folded name and, unlike WriteValue, also touches the key's last write time.
uint32_t Store::RemoveValue(int64_t key, std::wstring_view name) {
  std::lock_guard lock(mu_);
  Transaction tx(*this, true);
  if (const uint32_t rc = tx.Begun("delete a value")) return rc;
  std::string lineage;
  if (const uint32_t rc = LineageOf(key, &lineage)) return rc;
  {
    Statement s(*this, "DELETE FROM vals WHERE key=?1 AND folded=?2");
    if (!s.ok()) return Fail(s.prepare_error(), true, "delete a value");
    s.Bind(1, key);
    s.Bind(2, Folded(name));
    if (const int rc = s.Step(); rc != SQLITE_DONE) return Fail(rc, true, "delete a value");
    // Zero changed rows means no such value. Returning here rolls the transaction back, so no
    // journal row is written and nothing is announced.
    if (sqlite3_changes(db_) == 0) return kErrorFileNotFound;
  }
  if (const uint32_t rc = Journal(key, kChangeLastSet, lineage)) return rc;
  if (const uint32_t rc = Touch(key)) return rc;
  if (const uint32_t rc = tx.Commit()) return rc;
  Announce();
  return kErrorSuccess;
}

// Returns the name of the subkey at index, counted from 0 in folded-name order; each call is its
// own query. Past the last subkey the result is kErrorNoMoreItems, or kErrorKeyDeleted when the
// key itself is gone.
uint32_t Store::SubkeyAt(int64_t key, uint32_t index, std::wstring* name) {
  std::lock_guard lock(mu_);
  {
    Statement s(*this, "SELECT name FROM keys WHERE parent=?1 ORDER BY folded LIMIT 1 OFFSET ?2");
    if (!s.ok()) return Fail(s.prepare_error(), false, "enumerate keys");
    s.Bind(1, key);
    s.Bind(2, static_cast<int64_t>(index));
    const int rc = s.Step();
    if (rc == SQLITE_ROW) {
      *name = NameOf(s.Text(0));
      return kErrorSuccess;
    }
    if (rc != SQLITE_DONE) return Fail(rc, false, "enumerate keys");
  }
  const uint32_t rc = ExistsLocked(key);
  return rc == 0 ? kErrorNoMoreItems : rc;
}

// Works as SubkeyAt does, for values in creation order. It copies out only the parts whose
// pointers are not null.
uint32_t Store::ValueAt(int64_t key, uint32_t index, std::wstring* name, uint32_t* type,
                        std::vector<uint8_t>* data) {
  std::lock_guard lock(mu_);
  {
    // ORDER BY id is creation order, which a rewrite keeps because the upsert leaves the id alone.
    // vals_by_order covers this query.
    Statement s(*this, "SELECT name, type, data FROM vals WHERE key=?1 ORDER BY id LIMIT 1 OFFSET ?2");
    if (!s.ok()) return Fail(s.prepare_error(), false, "enumerate values");
    s.Bind(1, key);
    s.Bind(2, static_cast<int64_t>(index));
    const int rc = s.Step();
    if (rc == SQLITE_ROW) {
      if (name != nullptr) *name = NameOf(s.Text(0));
      if (type != nullptr) *type = static_cast<uint32_t>(s.Int(1));
      if (data != nullptr) *data = s.Blob(2);
      return kErrorSuccess;
    }
    if (rc != SQLITE_DONE) return Fail(rc, false, "enumerate values");
  }
  const uint32_t rc = ExistsLocked(key);
  return rc == 0 ? kErrorNoMoreItems : rc;
}

// Gathers a key's counts, longest names in UTF-16 units, largest data and last write time in one
// read transaction, so all of them describe the same state. info is set only on success.
uint32_t Store::Info(int64_t key, KeyInfo* info) {
  std::lock_guard lock(mu_);
  Transaction tx(*this, false);
  if (const uint32_t rc = tx.Begun("query a key")) return rc;
  KeyInfo result;
  {
    Statement s(*this, "SELECT last_write FROM keys WHERE id=?1");
    if (!s.ok()) return Fail(s.prepare_error(), false, "query a key");
    s.Bind(1, key);
    const int rc = s.Step();
    if (rc == SQLITE_DONE) return kErrorKeyDeleted;
    if (rc != SQLITE_ROW) return Fail(rc, false, "query a key");
    result.last_write_time = static_cast<uint64_t>(s.Int(0));
  }
  {
    Statement s(*this, "SELECT name FROM keys WHERE parent=?1");
    if (!s.ok()) return Fail(s.prepare_error(), false, "query a key");
    s.Bind(1, key);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
      ++result.subkeys;
      result.max_subkey_name = std::max(result.max_subkey_name, Utf16Length(NameOf(s.Text(0))));
    }
    if (rc != SQLITE_DONE) return Fail(rc, false, "query a key");
  }
  {
    Statement s(*this, "SELECT name, length(data), written FROM vals WHERE key=?1");
    if (!s.ok()) return Fail(s.prepare_error(), false, "query a key");
    s.Bind(1, key);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
      ++result.values;
      result.max_value_name = std::max(result.max_value_name, Utf16Length(NameOf(s.Text(0))));
      result.max_value_data = std::max(result.max_value_data, static_cast<uint32_t>(s.Int(1)));
      // The key's own time is refreshed only by changes that call Touch, so the newest value write
      // time is folded in here. A key touched at T and written to at T+5 reports T+5.
      result.last_write_time = std::max(result.last_write_time, static_cast<uint64_t>(s.Int(2)));
    }
    if (rc != SQLITE_DONE) return Fail(rc, false, "query a key");
  }
  if (const uint32_t rc = tx.Commit()) return rc;
  *info = result;
  return kErrorSuccess;
}


// Deletes the key at the path below from, together with everything under it when tree is set; an
// empty path names from itself. Each removed key gets a deleted journal row with its own lineage,
// and the parent gets a name-change row.
uint32_t Store::DeleteKey(int64_t from, std::span<const std::wstring> components, bool tree) {
  std::lock_guard lock(mu_);
  Transaction tx(*this, true);
  if (const uint32_t rc = tx.Begun("delete a key")) return rc;
  KeyRef target;
  if (const uint32_t rc = ResolveLocked(from, components, &target, nullptr)) return rc;
  int64_t parent = 0;
  {
    Statement s(*this, "SELECT parent FROM keys WHERE id=?1");
    if (!s.ok()) return Fail(s.prepare_error(), false, "delete a key");
    s.Bind(1, target.id);
    if (const int rc = s.Step(); rc != SQLITE_ROW) return Fail(rc, false, "delete a key");
    // The root's NULL parent reads as 0. Testing for the root before LineageOf(parent) keeps that
    // 0 from being looked up and turned into kErrorKeyDeleted.
    parent = s.Int(0);
  }
  if (target.id == root_.id) return kErrorAccessDenied;  // a hive's root cannot be deleted
  std::string parent_lineage;
  if (const uint32_t rc = LineageOf(parent, &parent_lineage)) return rc;
  // Without tree, a key that has subkeys is refused; values alone do not stop the delete.
  if (!tree) {
    Statement s(*this, "SELECT 1 FROM keys WHERE parent=?1 LIMIT 1");
    if (!s.ok()) return Fail(s.prepare_error(), false, "delete a key");
    s.Bind(1, target.id);
    const int rc = s.Step();
    if (rc == SQLITE_ROW) return kErrorAccessDenied;  // as Windows refuses a key with subkeys
    if (rc != SQLITE_DONE) return Fail(rc, false, "delete a key");
  }
  // The whole subtree, the target included, is read first and then deleted key by key, each key's
  // values with it.
  std::vector<KeyRef> doomed;
  {
    Statement s(*this, kSubtreeSql);
    if (!s.ok()) return Fail(s.prepare_error(), false, "delete a key");
    s.Bind(1, target.id);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) doomed.push_back(KeyRef{s.Int(0), s.Text(1)});
    if (rc != SQLITE_DONE) return Fail(rc, false, "delete a key");
  }
  for (const KeyRef& k : doomed) {
    for (const char* sql : {"DELETE FROM vals WHERE key=?1", "DELETE FROM keys WHERE id=?1"}) {
      Statement s(*this, sql);
      if (!s.ok()) return Fail(s.prepare_error(), true, "delete a key");
      s.Bind(1, k.id);
      if (const int rc = s.Step(); rc != SQLITE_DONE) return Fail(rc, true, "delete a key");
    }
    if (const uint32_t rc = Journal(k.id, kChangeDeleted, k.lineage)) return rc;
  }
  // The parent is journaled and touched once, after all the subtree's rows.
  if (const uint32_t rc = Journal(parent, kChangeName, parent_lineage)) return rc;
  if (const uint32_t rc = Touch(parent)) return rc;
  if (const uint32_t rc = tx.Commit()) return rc;
  Announce();
  return kErrorSuccess;
}

// Empties a key: it deletes each subkey tree by name, then the key's own values. The names are
// listed first because deleting while enumerating by index would shift the later indexes. Each
// step is its own transaction, so other processes can see the key partly emptied.
uint32_t Store::DeleteBelow(int64_t key) {
  std::vector<std::wstring> children;
  for (uint32_t i = 0;; ++i) {
    std::wstring name;
    const uint32_t rc = SubkeyAt(key, i, &name);
    if (rc == kErrorNoMoreItems) break;
    if (rc != 0) return rc;
    children.push_back(std::move(name));
  }
  for (const std::wstring& child : children) {
    const std::wstring one[] = {child};
    // A child deleted by someone else in between gives kErrorFileNotFound from the lookup and is
    // skipped.
    const uint32_t rc = DeleteKey(key, one, true);
    if (rc != 0 && rc != kErrorFileNotFound) return rc;  // gone already is fine
  }
  // Locked only here because SubkeyAt and DeleteKey above take mu_ themselves.
  std::lock_guard lock(mu_);
  Transaction tx(*this, true);
  if (const uint32_t rc = tx.Begun("delete values")) return rc;
  std::string lineage;
  if (const uint32_t rc = LineageOf(key, &lineage)) return rc;
  Statement s(*this, "DELETE FROM vals WHERE key=?1");
  if (!s.ok()) return Fail(s.prepare_error(), true, "delete values");
  s.Bind(1, key);
  if (const int rc = s.Step(); rc != SQLITE_DONE) return Fail(rc, true, "delete values");
  // The journal and the last write time change only when values were actually removed.
  if (sqlite3_changes(db_) > 0) {
    if (const uint32_t rc = Journal(key, kChangeLastSet, lineage)) return rc;
    if (const uint32_t rc = Touch(key)) return rc;
  }
  if (const uint32_t rc = tx.Commit()) return rc;
  Announce();
  return kErrorSuccess;
}

// Returns the newest journal seq, or 0 for an empty journal, after checking that the key still
// exists; both reads come from one snapshot. A watcher can then ask JournalSince for everything
// after that seq.
uint32_t Store::JournalMark(int64_t key, uint64_t* newest) {
  std::lock_guard lock(mu_);
  Transaction tx(*this, false);
  if (const uint32_t rc = tx.Begun("watch a key")) return rc;
  if (const uint32_t rc = ExistsLocked(key)) return rc;
  Statement s(*this, "SELECT coalesce(max(seq), 0) FROM journal");
  if (!s.ok()) return Fail(s.prepare_error(), false, "watch a key");
  if (const int rc = s.Step(); rc != SQLITE_ROW) return Fail(rc, false, "watch a key");
  *newest = static_cast<uint64_t>(s.Int(0));
  return tx.Commit();
}

// Returns the journal rows after after, in seq order, and the oldest seq still kept, which is 0
// when the journal is empty. Both come from one snapshot.
uint32_t Store::JournalSince(uint64_t after, std::vector<JournalRow>* rows, uint64_t* oldest) {
  std::lock_guard lock(mu_);
  Transaction tx(*this, false);
  if (const uint32_t rc = tx.Begun("read the change journal")) return rc;
  rows->clear();
  {
    Statement s(*this, "SELECT seq, key, kind, lineage FROM journal WHERE seq>?1 ORDER BY seq");
    if (!s.ok()) return Fail(s.prepare_error(), false, "read the change journal");
    s.Bind(1, static_cast<int64_t>(after));
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
      rows->push_back(JournalRow{static_cast<uint64_t>(s.Int(0)), s.Int(1), static_cast<int>(s.Int(2)), s.Text(3)});
    }
    if (rc != SQLITE_DONE) return Fail(rc, false, "read the change journal");
  }
  // oldest shows whether rows were pruned past the caller's mark. With after 100 and oldest 4200,
  // rows 101 to 4199 are gone, so the returned rows are not the full list.
  Statement s(*this, "SELECT coalesce(min(seq), 0) FROM journal");
  if (!s.ok()) return Fail(s.prepare_error(), false, "read the change journal");
  if (const int rc = s.Step(); rc != SQLITE_ROW) return Fail(rc, false, "read the change journal");
  *oldest = static_cast<uint64_t>(s.Int(0));
  return tx.Commit();
}

}  // namespace platform::registry::detail
