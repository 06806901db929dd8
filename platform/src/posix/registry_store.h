#pragma once
// One hive's SQLite database, as this process uses it.
//
// A Store owns one connection to a hive file and serialises its use with a
// mutex: every public operation locks it, runs its statements (writes in one
// IMMEDIATE transaction that also appends to the change journal) and
// returns a Windows error code. Storage failures (1009 to 1013) record a
// detail naming the file for LastStoreError().
//
// Stores are shared by the Keys of a hive (std::shared_ptr) and looked up
// per file path; the last Key to go closes the connection. A store belongs to
// the process that opened it: after fork() the child opens its own.
//
// Database layout:
//   keys(id, parent, name, folded, lineage, last_write): one row per key, the
//     root with parent NULL. `folded` is the case-folded name used for
//     lookups and ordering; `lineage` is "/<root id>/.../<id>/", which lets a
//     subtree watch recognise a change below it, even of a deleted key.
//   vals(id, key, name, folded, type, data, written): one row per value;
//     `id` keeps the order values were first written in. A key's last write
//     time is the latest of its own row's (subkeys, deleted values) and its
//     values' `written`.
//   journal(seq, key, kind, lineage): one row per change, written in the
//     transaction of the change; pruned to its newest rows, so `seq` (the
//     rowid: one more than the newest) never goes back.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/registry.h"

struct sqlite3;
struct sqlite3_stmt;

namespace platform::registry::detail {

// Kinds of journal rows.
inline constexpr int kChangeName = 1;     // a subkey of `key` was created or deleted
inline constexpr int kChangeLastSet = 4;  // a value of `key` was written or deleted
inline constexpr int kChangeDeleted = 8;  // `key` itself was deleted

struct KeyRef {
  int64_t id = 0;
  std::string lineage;
};

struct JournalRow {
  uint64_t seq = 0;
  int64_t key = 0;
  int kind = 0;
  std::string lineage;
};

// Splits a key path at its backslashes; 87 for an empty component, a name
// longer than 255 UTF-16 units or an embedded NUL.
uint32_t SplitKeyPath(std::wstring_view path, std::vector<std::wstring>* components);

class Store {
 public:
  // The store of `hive` for this process, opened on first use. Returns 2 when
  // the hive has no database yet and this process may not create it.
  static uint32_t Get(Hive hive, std::shared_ptr<Store>* out);

  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  Hive hive() const { return hive_; }
  const std::filesystem::path& path() const { return path_; }
  pid_t owner_pid() const { return pid_; }

  // The root key of the hive.
  KeyRef Root() const { return root_; }

  // Resolves `components` below `from`: 2 when a key on the way is missing,
  // 1018 when `from` has been deleted.
  uint32_t Lookup(int64_t from, std::span<const std::wstring> components, KeyRef* out);
  // Like Lookup, creating what is missing. `may_create` is asked once, before
  // the first key has to be created; its non-zero result is returned.
  template <typename MayCreate>
  uint32_t Create(int64_t from, std::span<const std::wstring> components, MayCreate may_create,
                  KeyRef* out, bool* created);

  uint32_t Exists(int64_t key);  // 0 or 1018

  uint32_t ReadValue(int64_t key, std::wstring_view name, uint32_t* type, std::vector<uint8_t>* data);
  uint32_t WriteValue(int64_t key, std::wstring_view name, uint32_t type, std::span<const uint8_t> data);
  uint32_t RemoveValue(int64_t key, std::wstring_view name);

  uint32_t SubkeyAt(int64_t key, uint32_t index, std::wstring* name);
  uint32_t ValueAt(int64_t key, uint32_t index, std::wstring* name, uint32_t* type,
                   std::vector<uint8_t>* data);
  uint32_t Info(int64_t key, KeyInfo* info);

  // Deletes the key at `components` below `from` (`from` itself when empty);
  // with `tree` everything below it too, otherwise 5 when it has subkeys.
  // The hive's root cannot be deleted (5).
  uint32_t DeleteKey(int64_t from, std::span<const std::wstring> components, bool tree);
  // Deletes every subkey of `key` and every value of `key` (RegDeleteTree
  // with no subkey).
  uint32_t DeleteBelow(int64_t key);

  // For a new change registration: 1018 when the key is gone, otherwise the
  // newest journal sequence number.
  uint32_t JournalMark(int64_t key, uint64_t* newest);
  // Journal rows newer than `after`, and the oldest sequence number the
  // journal still holds (0 when empty).
  uint32_t JournalSince(uint64_t after, std::vector<JournalRow>* rows, uint64_t* oldest);

 private:
  Store(Hive hive, std::filesystem::path path);
  uint32_t OpenConnection(bool writable);
  struct Identity {
    int64_t tables = 0;
    int64_t application_id = 0;
    int64_t layout = 0;
  };
  uint32_t ReadIdentity(Identity* id);
  // 1009 for a database that holds tables but is not one of our hives.
  uint32_t CheckIdentity();
  // Lays out a new hive (writers) and finds the root key.
  uint32_t InitialiseSchema();
  // Refolds the stored key and value names of a layout-2 hive with FoldCase
  // and marks it layout 3. Where two names under one key become the same,
  // the older row (lowest id) stays and the newer one is removed, a key with
  // its whole subtree. Caller holds the write transaction.
  uint32_t MigrateFolding();

  class Statement;
  class Transaction;
  sqlite3_stmt* Prepare(const char* sql);
  // Records the detail of a failed SQLite call and maps it to 1009..1013.
  uint32_t Fail(int rc, bool writing, const char* what);

  uint32_t CreateLocked(int64_t from, std::span<const std::wstring> components,
                        uint32_t (*may_create)(void*), void* context, KeyRef* out, bool* created);
  // The child of `parent` named `name` in any letter case; 2 when none.
  uint32_t FindChild(int64_t parent, std::wstring_view name, KeyRef* out);
  // True when this connection cannot write and the hive is still in the
  // layout with the old folding: stored folded names cannot be trusted, and
  // lookups compare the folded names themselves (the oldest row first, the
  // one migration will keep). Caller holds mu_.
  bool UnmigratedLocked();
  // Follows `components` below `from` as far as they exist: `out` is the
  // last key found, `found` (optional) how many components matched. 2 when
  // not all exist, 1018 when `from` is gone. Caller holds mu_.
  uint32_t ResolveLocked(int64_t from, std::span<const std::wstring> components, KeyRef* out, size_t* found);
  uint32_t ExistsLocked(int64_t key);
  uint32_t Journal(int64_t key, int kind, const std::string& lineage);
  uint32_t Touch(int64_t key);
  uint32_t LineageOf(int64_t key, std::string* lineage);
  // Tells the watchers of every process that a change was committed.
  void Announce();

  Hive hive_;
  std::filesystem::path path_;
  pid_t pid_;
  std::mutex mu_;
  sqlite3* db_ = nullptr;
  int changes_fd_ = -1;  // the hive's change announcement file, writers only
  KeyRef root_;
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

template <typename MayCreate>
uint32_t Store::Create(int64_t from, std::span<const std::wstring> components, MayCreate may_create,
                       KeyRef* out, bool* created) {
  return CreateLocked(
      from, components, [](void* c) -> uint32_t { return (*static_cast<MayCreate*>(c))(); }, &may_create,
      out, created);
}

// The file next to a hive whose modification announces a committed change.
std::filesystem::path ChangesFile(const std::filesystem::path& hive);

// Called by writers after a committed change, so that this process's watcher
// looks at the journal without waiting for the file notification.
void NotifyLocalChange();

// Sets the calling thread's storage failure detail (empty to clear).
void SetStoreError(std::wstring detail);

}  // namespace platform::registry::detail
