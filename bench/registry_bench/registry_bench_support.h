#pragma once
// Shared by the registry benchmarks: a scratch system root, percentiles and
// the raw SQLite peer.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace arvix::bench {

// A fresh system root (and user configuration folder) for the run, set in
// the environment so that this process and the ones it starts use it, and
// removed at the end.
class ScratchRoot {
 public:
  ScratchRoot() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / ("arvix-bench-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
    ::setenv("ARVIX_SYSTEM_ROOT", path_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (path_ / "config").c_str(), 1);
  }
  ~ScratchRoot() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchRoot(const ScratchRoot&) = delete;
  ScratchRoot& operator=(const ScratchRoot&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The p-th percentile (0..100) by nearest rank.
inline double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
  return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

// The registry's value table without the registry: the same columns and
// unique index, the same pragmas as a hive (WAL, synchronous=NORMAL), one
// UPSERT per committed transaction and one SELECT per read.
class RawTable {
 public:
  explicit RawTable(const std::filesystem::path& file) {
    sqlite3_open(file.c_str(), &db_);
    sqlite3_exec(db_,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                 "CREATE TABLE vals(id INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL, name TEXT NOT NULL,"
                 " folded TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, folded));",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db_, "BEGIN IMMEDIATE", -1, &begin_, nullptr);
    sqlite3_prepare_v2(db_, "COMMIT", -1, &commit_, nullptr);
    sqlite3_prepare_v2(db_,
                       "INSERT INTO vals(key, name, folded, type, data) VALUES(1, ?1, ?2, 4, ?3) "
                       "ON CONFLICT(key, folded) DO UPDATE SET type=excluded.type, data=excluded.data",
                       -1, &upsert_, nullptr);
    sqlite3_prepare_v2(db_, "SELECT type, data FROM vals WHERE key=1 AND folded=?1", -1, &select_, nullptr);
  }
  ~RawTable() {
    for (sqlite3_stmt* s : {begin_, commit_, upsert_, select_}) sqlite3_finalize(s);
    sqlite3_close(db_);
  }

  void Write(const std::string& name, const std::string& folded, uint32_t value) {
    sqlite3_step(begin_);
    sqlite3_reset(begin_);
    sqlite3_bind_text(upsert_, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    sqlite3_bind_text(upsert_, 2, folded.data(), static_cast<int>(folded.size()), SQLITE_STATIC);
    sqlite3_bind_blob(upsert_, 3, &value, sizeof value, SQLITE_TRANSIENT);
    sqlite3_step(upsert_);
    sqlite3_reset(upsert_);
    sqlite3_step(commit_);
    sqlite3_reset(commit_);
  }

  uint32_t Read(const std::string& folded) {
    uint32_t value = 0;
    sqlite3_bind_text(select_, 1, folded.data(), static_cast<int>(folded.size()), SQLITE_STATIC);
    if (sqlite3_step(select_) == SQLITE_ROW && sqlite3_column_bytes(select_, 1) == 4) {
      std::memcpy(&value, sqlite3_column_blob(select_, 1), 4);
    }
    sqlite3_reset(select_);
    return value;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  sqlite3_stmt* upsert_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
};

}  // namespace arvix::bench
