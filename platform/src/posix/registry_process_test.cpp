// The registry as several processes see it: notifications across
// processes, readers without administrator rights, writers killed in the
// middle of their work, and damaged database files.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "platform/error_codes.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "registry_test_support.h"

namespace platform::registry {
namespace {

using testing::kFireDeadline;
using testing::kQuietPeriod;
using testing::RegistryTest;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;
constexpr const char* kHelperVariable = "ARVIX_REG_TEST_HELPER";

bool DropToNobody() {
  return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

// Another process using the registry. SQLite may not be used across fork(),
// so the helper is this test program started again: a static initialiser
// below sees the role in the environment, plays it and exits before the
// tests would run. Its standard output comes back through a pipe.
class Helper {
 public:
  explicit Helper(const std::vector<std::string>& args, bool as_nobody = false) {
    std::string packed;
    for (const std::string& a : args) packed += a + "\x1F";
    // Everything the child needs is prepared before fork(): between fork
    // and exec only async-signal-safe calls are allowed.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back(std::string(kHelperVariable) + "=" + packed);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      if (as_nobody && !DropToNobody()) ::_exit(90);
      ::execve(self, argv, envp.data());
      ::_exit(91);
    }
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~Helper() {
    if (pid_ > 0 && !reaped_) Kill();
    if (out_ >= 0) ::close(out_);
  }

  // The next line of the helper's output; empty when none came in time.
  std::string ReadLine(std::chrono::milliseconds deadline = kFireDeadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      if (const size_t nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[512];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // The exit code, -1 when killed by a signal, -2 on timeout.
  int Wait(std::chrono::milliseconds deadline = 10s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (std::chrono::steady_clock::now() > end) return -2;
      std::this_thread::sleep_for(2ms);
    }
  }

  void Kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    reaped_ = true;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
  std::string buffer_;
};

void Say(const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t n = ::write(1, text.data(), text.size());
}

std::wstring W(const std::string& s) { return FromUtf8(s); }

// What a user without administrator rights can do with the machine hive.
std::string NonAdminReport() {
  std::string report;
  auto note = [&](const char* what, uint32_t rc) { report += std::string(what) + "=" + std::to_string(rc) + " "; };
  Key read;
  note("open-read", Key::Open(Hive::kLocalMachine, L"SOFTWARE\\NORVEX", kKeyRead, read));
  std::wstring text;
  note("get", read.GetString(L"Name", &text));
  report += "text=" + ToUtf8(text) + " ";
  Key write;
  note("open-write", Key::Open(Hive::kLocalMachine, L"SOFTWARE\\NORVEX", kKeyWrite, write));
  note("create-existing-read", Key::Create(Hive::kLocalMachine, L"SOFTWARE\\NORVEX", kKeyRead, write));
  note("create-new", Key::Create(Hive::kLocalMachine, L"SOFTWARE\\NORVEX\\new", kKeyRead, write));
  note("set", read.SetString(L"Name", L"hacked"));
  note("delete-value", read.DeleteValue(L"Name"));
  note("delete-key", read.DeleteSubKey(L"sub"));
  note("delete-tree", read.DeleteTree(L""));
  return report;
}

// The helper roles. Each returns the helper's exit code.
int PlayRole(const std::vector<std::string>& a) {
  const std::string& role = a.at(0);
  if (role == "set") {  // set PATH NAME TEXT
    Key k;
    const uint32_t rc = Key::Create(Hive::kLocalMachine, W(a.at(1)), kKeyAllAccess, k);
    return static_cast<int>(rc ? rc : k.SetString(W(a.at(2)), W(a.at(3)))) & 0xFF;
  }
  if (role == "delete") {  // delete PARENT SUBKEY
    Key k;
    const uint32_t rc = Key::Open(Hive::kLocalMachine, W(a.at(1)), kKeyAllAccess, k);
    return static_cast<int>(rc ? rc : k.DeleteSubKey(W(a.at(2)))) & 0xFF;
  }
  if (role == "watch") {  // watch PATH SUBTREE FILTER MS [VALUE]: reports "fired"/"quiet", then VALUE's text
    Key k;
    if (Key::Open(Hive::kLocalMachine, W(a.at(1)), kKeyRead, k) != 0) return 10;
    Event fired;
    if (k.NotifyChange(a.at(2) == "1", static_cast<uint32_t>(std::stoul(a.at(3))), &fired) != 0) return 11;
    Say("ready");
    Say(fired.Wait(std::chrono::milliseconds(std::stoi(a.at(4)))) ? "fired" : "quiet");
    if (a.size() > 5) {
      std::wstring text;
      if (k.GetString(W(a.at(5)), &text) != 0) return 12;
      Say(ToUtf8(text));
    }
    return 0;
  }
  if (role == "get") {  // get PATH NAME: reports the open's code, then the value's code and text
    Key k;
    const uint32_t opened = Key::Open(Hive::kLocalMachine, W(a.at(1)), kKeyRead, k);
    std::wstring text;
    const uint32_t read = opened != 0 ? opened : k.GetString(W(a.at(2)), &text);
    Say(std::to_string(opened) + " " + std::to_string(read) + " " + ToUtf8(text));
    return 0;
  }
  if (role == "report") {
    Say(NonAdminReport());
    return 0;
  }
  if (role == "count") {  // count PATH PREFIX N: N values PREFIX0.. in one key, each its own write
    Key k;
    if (Key::Create(Hive::kLocalMachine, W(a.at(1)), kKeyAllAccess, k) != 0) return 1;
    const int n = std::stoi(a.at(3));
    for (int i = 0; i < n; ++i) {
      if (const uint32_t rc = k.SetDword(W(a.at(2)) + std::to_wstring(i), static_cast<uint32_t>(i))) {
        Say("write " + std::to_string(i) + " failed with " + std::to_string(rc));
        return 2;
      }
    }
    return 0;
  }
  if (role == "loop") {  // writes until killed
    Key load;
    if (Key::Create(Hive::kLocalMachine, L"Load", kKeyAllAccess, load) != 0) return 1;
    for (int i = 0;; ++i) {
      Key leaf;
      // Three keys in one transaction, then a value, then a subtree removal.
      if (Key::Create(load, L"t" + std::to_wstring(i) + L"\\a\\b", kKeyAllAccess, leaf) != 0) return 2;
      if (leaf.SetDword(L"n", static_cast<uint32_t>(i)) != 0) return 3;
      if (i > 0 && load.DeleteTree(L"t" + std::to_wstring(i - 1)) != 0) return 4;
      if (i == 3) Say("running");
    }
  }
  return 99;
}

[[maybe_unused]] const int kHelperRole = [] {
  if (const char* packed = std::getenv(kHelperVariable)) {
    std::vector<std::string> args;
    std::string current;
    for (const char* p = packed; *p != '\0'; ++p) {
      if (*p == '\x1F') {
        args.push_back(current);
        current.clear();
      } else {
        current += *p;
      }
    }
    ::_exit(PlayRole(args));
  }
  return 0;
}();

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

TEST_F(RegistryTest, WriteInAnotherProcessFiresTheWatch) {
  Key watched = MakeKey(L"SOFTWARE\\NORVEX\\Arvix.drv\\instances");
  Event event;
  ASSERT_EQ(watched.NotifyChange(true, kNotifyChangeName | kNotifyChangeLastSet | kNotifyThreadAgnostic, &event),
            0u);
  Helper writer({"set", "SOFTWARE\\NORVEX\\Arvix.drv\\instances\\ROOT#MEDIA#0000", "Name", "Studio"});
  EXPECT_EQ(writer.Wait(), 0);
  EXPECT_TRUE(event.Wait(kFireDeadline));
}

TEST_F(RegistryTest, WatcherInAnotherProcessSeesOnlyWhatItsFilterAsks) {
  struct Case {
    const char* what;
    bool subtree;
    uint32_t filter;
    const wchar_t* change;  // a value written here (key created if missing)
    bool fires;
  };
  const Case cases[] = {
      {"value on the key", false, kNotifyChangeLastSet, L"P\\W", true},
      {"value below, key only", false, kNotifyChangeLastSet, L"P\\W\\child", false},
      {"value below, subtree", true, kNotifyChangeLastSet, L"P\\W\\child", true},
      {"new subkey, name filter", false, kNotifyChangeName, L"P\\W\\fresh", true},
      {"value on the key, name filter", false, kNotifyChangeName, L"P\\W", false},
      {"sibling key", true, kNotifyChangeName | kNotifyChangeLastSet, L"P\\Other", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeKey(L"P\\W\\child");
    const auto wait = c.fires ? kFireDeadline : kQuietPeriod;
    Helper watcher({"watch", "P\\W", c.subtree ? "1" : "0", std::to_string(c.filter), std::to_string(wait.count())});
    ASSERT_EQ(watcher.ReadLine(), "ready");
    Key k = MakeKey(c.change);
    ASSERT_EQ(k.SetDword(L"v", 1), 0u);
    EXPECT_EQ(watcher.ReadLine(), c.fires ? "fired" : "quiet");
    EXPECT_EQ(watcher.Wait(), 0);
    k.Close();
    RemoveTree(L"P");
  }
}

TEST_F(RegistryTest, KeyDeletedByAnotherProcessFiresAndCannotBeRearmed) {
  Key watched = MakeKey(L"SOFTWARE\\NORVEX\\Arvix.drv\\instances\\dev");
  Event event;
  ASSERT_EQ(watched.NotifyChange(false, kNotifyChangeLastSet, &event), 0u);
  Helper remover({"delete", "SOFTWARE\\NORVEX\\Arvix.drv\\instances", "DEV"});
  EXPECT_EQ(remover.Wait(), 0);
  EXPECT_TRUE(event.Wait(kFireDeadline));
  EXPECT_EQ(watched.NotifyChange(false, kNotifyChangeLastSet, &event), kErrorKeyDeleted);
  std::wstring name;
  EXPECT_EQ(watched.GetString(L"Name", &name), kErrorKeyDeleted);
}

TEST_F(RegistryTest, NonAdministratorsReadTheMachineHiveButCannotWriteIt) {
  const std::string expected =
      "open-read=0 get=0 text=Studio open-write=5 create-existing-read=0 create-new=5 set=5 delete-value=5 "
      "delete-key=5 delete-tree=5 ";
  for (const bool writer_connected : {true, false}) {
    SCOPED_TRACE(writer_connected ? "writer still connected" : "no other connection");
    Key key = MakeKey(L"SOFTWARE\\NORVEX\\sub");
    Key norvex = MakeKey(L"SOFTWARE\\NORVEX");
    ASSERT_EQ(norvex.SetString(L"Name", L"Studio"), 0u);
    if (!writer_connected) {
      key.Close();
      norvex.Close();
    }
    Helper reader({"report"}, /*as_nobody=*/true);
    EXPECT_EQ(reader.ReadLine(), expected);
    EXPECT_EQ(reader.Wait(), 0);
    // Nothing the reader tried reached the hive.
    Key check;
    ASSERT_EQ(Key::Open(Hive::kLocalMachine, L"SOFTWARE\\NORVEX\\sub", kKeyRead, check), 0u);
    ASSERT_EQ(Key::Open(Hive::kLocalMachine, L"SOFTWARE\\NORVEX", kKeyRead, check), 0u);
    std::wstring text;
    ASSERT_EQ(check.GetString(L"Name", &text), 0u);
    EXPECT_EQ(text, L"Studio");
  }
}

TEST_F(RegistryTest, NonAdministratorWatchSeesAdministratorWrites) {
  Key key = MakeKey(L"SOFTWARE\\NORVEX\\Arvix.drv\\parameters");
  Helper watcher({"watch", "SOFTWARE\\NORVEX\\Arvix.drv\\parameters", "0", std::to_string(kNotifyChangeLastSet),
                  std::to_string(kFireDeadline.count()), "AdminPassword"},
                 /*as_nobody=*/true);
  ASSERT_EQ(watcher.ReadLine(), "ready");
  ASSERT_EQ(key.SetString(L"AdminPassword", L"secret"), 0u);
  EXPECT_EQ(watcher.ReadLine(), "fired");
  EXPECT_EQ(watcher.ReadLine(), "secret");
  EXPECT_EQ(watcher.Wait(), 0);
}

// A hive still in the old layout, whose stored names were folded by the
// old code (ASCII letters only), is migrated only by a process that may
// write it. A reader without that right must still find every key and value
// by any spelling of its name until an administrator opens the hive.
TEST_F(RegistryTest, NonAdministratorReadsAHiveNotYetMigrated) {
  {
    Key apples = MakeKey(L"SOFTWARE\\Fold\\\u00C4pfel");
    ASSERT_EQ(apples.SetString(L"Gr\u00D6\u00DFe", L"large"), 0u);
    // Renamed below to a name that the old folding kept apart from the
    // first one: the newer of the two, which migration will remove.
    Key newer = MakeKey(L"SOFTWARE\\Fold\\later");
    ASSERT_EQ(newer.SetString(L"Gr\u00D6\u00DFe", L"small"), 0u);
  }
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(MachineDb().c_str(), &db), SQLITE_OK);
    for (const char* sql : {"UPDATE keys SET folded=lower(name) WHERE parent IS NOT NULL",
                            "UPDATE vals SET folded=lower(name)",
                            "UPDATE keys SET name='\xC3\xA4pfel', folded='\xC3\xA4pfel' WHERE name='later'",
                            "PRAGMA user_version=2"}) {
      EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    }
    sqlite3_close(db);
  }
  // The same answers before and after an administrator's process has
  // migrated the hive (by opening it).
  for (const bool migrated : {false, true}) {
    if (migrated) MakeKey(L"SOFTWARE\\Fold");
    for (const char* spelling : {"SOFTWARE\\Fold\\\xC3\x84pfel", "software\\fold\\\xC3\xA4PFEL"}) {
      Helper reader({"get", spelling, "GR\xC3\xB6\xC3\x9F" "E"}, /*as_nobody=*/true);
      EXPECT_EQ(reader.ReadLine(), "0 0 large") << spelling << (migrated ? ", migrated" : "");
      EXPECT_EQ(reader.Wait(), 0);
    }
  }
}

// A writer killed at any moment leaves a hive in which each transaction
// happened entirely or not at all, and which others can go on writing.
TEST_F(RegistryTest, WriterKilledMidWayLeavesAConsistentHive) {
  for (const auto delay : {5ms, 40ms, 150ms}) {
    SCOPED_TRACE(delay.count());
    Helper writer({"loop"});
    ASSERT_EQ(writer.ReadLine(), "running");
    std::this_thread::sleep_for(delay);
    writer.Kill();

    Key load;
    ASSERT_EQ(Key::Open(Hive::kLocalMachine, L"Load", kKeyAllAccess, load), 0u);
    std::vector<std::wstring> trees;
    std::wstring name;
    for (uint32_t i = 0; load.EnumKey(i, &name) == 0; ++i) trees.push_back(name);
    ASSERT_GE(trees.size(), 1u);
    EXPECT_LE(trees.size(), 2u);
    for (const std::wstring& t : trees) {
      Key leaf;
      ASSERT_EQ(Key::Open(load, t + L"\\a\\b", kKeyRead, leaf), 0u) << ToUtf8(t) << " is half created";
      uint32_t n = 0;
      const uint32_t rc = leaf.GetDword(L"n", &n);
      if (rc == 0) {
        EXPECT_EQ(L"t" + std::to_wstring(n), t);
      } else {
        EXPECT_EQ(rc, kErrorFileNotFound);
      }
    }
    // The killed writer's locks are gone: writing goes on.
    ASSERT_EQ(load.DeleteTree(L""), 0u);
    ASSERT_EQ(load.SetDword(L"after", 1), 0u);
    load.Close();

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(MachineDb().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "ok");
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
}

TEST_F(RegistryTest, ConcurrentWritersInSeveralProcessesAllLand) {
  constexpr int kEach = 400;
  std::vector<std::unique_ptr<Helper>> writers;
  for (const char* prefix : {"a", "b", "c"}) {
    writers.push_back(std::make_unique<Helper>(
        std::vector<std::string>{"count", "SOFTWARE\\Busy", prefix, std::to_string(kEach)}));
  }
  // This process writes too, into the same key, while the others do.
  Key key = MakeKey(L"SOFTWARE\\Busy");
  for (int i = 0; i < kEach; ++i) ASSERT_EQ(key.SetDword(L"d" + std::to_wstring(i), static_cast<uint32_t>(i)), 0u);
  for (auto& w : writers) EXPECT_EQ(w->Wait(60s), 0) << w->ReadLine(0ms);
  KeyInfo info;
  ASSERT_EQ(key.QueryInfo(&info), 0u);
  EXPECT_EQ(info.values, 4u * kEach);
  for (const wchar_t* prefix : {L"a", L"b", L"c", L"d"}) {
    uint32_t v = 0;
    ASSERT_EQ(key.GetDword(prefix + std::to_wstring(kEach - 1), &v), 0u);
    EXPECT_EQ(v, static_cast<uint32_t>(kEach - 1));
  }
}

TEST_F(RegistryTest, ChangeJournalStaysBounded) {
  Key key = MakeKey(L"SOFTWARE\\Journal");
  for (int i = 0; i < 6000; ++i) ASSERT_EQ(key.SetDword(L"v", static_cast<uint32_t>(i)), 0u);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(MachineDb().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*), max(seq) FROM journal", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  const int64_t rows = sqlite3_column_int64(stmt, 0);
  const int64_t newest = sqlite3_column_int64(stmt, 1);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  EXPECT_GE(newest, 6000);
  EXPECT_LE(rows, 4096 + 256) << "old change rows are not pruned";
  EXPECT_GE(rows, 4096) << "pruned more than the watchers may still need";
}

TEST_F(RegistryTest, DamagedDatabaseIsReportedAndNeverReplaced) {
  const auto foreign_database = [](const std::filesystem::path& p) {
    std::filesystem::create_directories(p.parent_path());
    sqlite3* db = nullptr;
    sqlite3_open(p.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE foo(x); INSERT INTO foo VALUES(1);", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  };
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> damage;
    uint32_t rc;
    const char* detail;
  };
  const Case cases[] = {
      {"garbage", [](const auto& p) { WriteFile(p, std::string(8192, 'x')); }, kErrorBadDatabase,
       "file is not a database"},
      {"another program's database", foreign_database, kErrorBadDatabase, "not a registry database"},
      {"a folder in its place", [](const auto& p) { std::filesystem::create_directories(p); }, kErrorCantOpen,
       "unable to open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(MachineDb().parent_path());
    c.damage(MachineDb());
    const auto before = std::filesystem::is_regular_file(MachineDb()) ? ReadFile(MachineDb()) : std::string();
    Key key;
    EXPECT_EQ(Key::Open(Hive::kLocalMachine, L"SOFTWARE", kKeyRead, key), c.rc);
    EXPECT_EQ(Key::Create(Hive::kLocalMachine, L"SOFTWARE", kKeyAllAccess, key), c.rc);
    const std::string detail = ToUtf8(LastStoreError());
    EXPECT_NE(detail.find(MachineDb().string()), std::string::npos) << detail;
    EXPECT_NE(detail.find(c.detail), std::string::npos) << detail;
    if (std::filesystem::is_regular_file(MachineDb())) { EXPECT_TRUE(ReadFile(MachineDb()) == before) << "changed"; }
  }
}

TEST_F(RegistryTest, CorruptPagesFailOperationsWithoutCrashing) {
  {
    Key key = MakeKey(L"SOFTWARE\\Many");
    for (int i = 0; i < 300; ++i) {
      Key child;
      ASSERT_EQ(Key::Create(key, L"key" + std::to_wstring(i), kKeyAllAccess, child), 0u);
      ASSERT_EQ(child.SetString(L"Name", std::wstring(40, L'n')), 0u);
    }
  }  // the last handle closes the hive, which folds the log into the file
  std::string bytes = ReadFile(MachineDb());
  ASSERT_GT(bytes.size(), 3 * 4096u);
  std::fill(bytes.begin() + 4096, bytes.end(), '\xFF');  // every page but the header
  WriteFile(MachineDb(), bytes);
  std::filesystem::remove(MachineDb().string() + "-wal");

  Key key;
  uint32_t rc = Key::Open(Hive::kLocalMachine, L"SOFTWARE\\Many", kKeyRead, key);
  if (rc == 0) {
    std::wstring name;
    rc = key.EnumKey(0, &name);
  }
  EXPECT_EQ(rc, kErrorBadDatabase);
  EXPECT_NE(ToUtf8(LastStoreError()).find(MachineDb().string()), std::string::npos);
  EXPECT_TRUE(ReadFile(MachineDb()) == bytes) << "the damaged file was changed";
}

}  // namespace
}  // namespace platform::registry
