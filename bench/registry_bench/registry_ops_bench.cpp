// bench/run registry-ops
//
// Value reads and writes per second through the registry layer, against raw
// SQLite statements doing the same data work on a table of the same shape,
// same pragmas (WAL, synchronous=NORMAL), in the same run. Each side runs
// three times, alternating, and keeps its best pass. The ratio is ours /
// raw for the weaker of reads and writes (goal: at least 0.5).
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/text.h"
#include "registry_bench_support.h"

namespace {

namespace reg = platform::registry;
using Clock = std::chrono::steady_clock;

constexpr int kNames = 100;
constexpr auto kPass = std::chrono::milliseconds(700);

// Operations per second of `op` run in a loop for one pass.
double Rate(const std::function<void(int)>& op) {
  const auto start = Clock::now();
  int n = 0;
  while (Clock::now() - start < kPass) {
    for (int k = 0; k < 64; ++k, ++n) op(n);
  }
  return n / std::chrono::duration<double>(Clock::now() - start).count();
}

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

}  // namespace

int main() {
  arvix::bench::ScratchRoot root;
  reg::Key key;
  if (reg::Key::Create(reg::Hive::kLocalMachine, L"SOFTWARE\\Bench", reg::kKeyAllAccess, key) != 0) {
    std::cerr << "registry-ops: cannot create the key (run as root)\n";
    return 1;
  }
  RawTable raw(root.Path() / "raw.db");
  std::vector<std::wstring> names;
  std::vector<std::string> utf8;
  std::vector<std::string> folded;
  for (int i = 0; i < kNames; ++i) {
    names.push_back(L"Value" + std::to_wstring(i));
    utf8.push_back(platform::ToUtf8(names.back()));
    folded.push_back(platform::ToUtf8(platform::FoldCase(names.back())));
  }

  volatile uint32_t sink = 0;
  double ours_write = 0, raw_write = 0, ours_read = 0, raw_read = 0;
  for (int pass = 0; pass < 3; ++pass) {
    ours_write = std::max(ours_write, Rate([&](int n) { key.SetDword(names[n % kNames], static_cast<uint32_t>(n)); }));
    raw_write = std::max(raw_write, Rate([&](int n) { raw.Write(utf8[n % kNames], folded[n % kNames], n); }));
    ours_read = std::max(ours_read, Rate([&](int n) {
                           uint32_t v = 0;
                           key.GetDword(names[n % kNames], &v);
                           sink = sink + v;
                         }));
    raw_read = std::max(raw_read, Rate([&](int n) { sink = sink + raw.Read(folded[n % kNames]); }));
  }

  const double write_ratio = ours_write / raw_write;
  const double read_ratio = ours_read / raw_read;
  std::printf("writes/s  registry %10.0f   raw SQLite %10.0f   ratio %.2f\n", ours_write, raw_write, write_ratio);
  std::printf("reads/s   registry %10.0f   raw SQLite %10.0f   ratio %.2f\n", ours_read, raw_read, read_ratio);
  const bool writes_weaker = write_ratio <= read_ratio;
  std::printf("RESULT registry-ops ratio=%.2f ours=%.0f peer=%.0f unit=%s/s\n", writes_weaker ? write_ratio : read_ratio,
              writes_weaker ? ours_write : ours_read, writes_weaker ? raw_write : raw_read,
              writes_weaker ? "writes" : "reads");
  return 0;
}
