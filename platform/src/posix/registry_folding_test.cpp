// Case folding of key and value names: independent of the process locale,
// and hives written with the old, locale-dependent folding are migrated.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <clocale>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/error_codes.h"
#include "platform/text.h"
#include "registry_test_support.h"

namespace platform::registry {
namespace {

using testing::RegistryTest;
using testing::SubkeyNames;
using testing::ValueNames;

// Restores the C locale, whatever a test set.
class LocaleGuard {
 public:
  ~LocaleGuard() { std::setlocale(LC_ALL, "C"); }
};

TEST(FoldCaseTest, FoldsNonAsciiLettersInEveryLocale) {
  LocaleGuard guard;
  for (const char* locale : {"C", "C.UTF-8"}) {
    ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << locale;
    EXPECT_EQ(FoldCase(L"\u00C4rger \u03A9mega \u0416uk \u0141\u00F3d\u017A ABC"),
              L"\u00E4rger \u03C9mega \u0436uk \u0142\u00F3d\u017A abc")
        << locale;
  }
}

TEST_F(RegistryTest, OneNameIsOneKeyWhateverTheLocale) {
  LocaleGuard guard;
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  Key first = MakeKey(L"SOFTWARE\\Fold\\\u00C4rger");
  ASSERT_EQ(first.SetString(L"\u00D6l", L"C locale"), 0u);

  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  Key second;
  bool created = true;
  ASSERT_EQ(Key::Create(Hive::kLocalMachine, L"SOFTWARE\\Fold\\\u00C4RGER", kKeyAllAccess, second, &created), 0u);
  EXPECT_FALSE(created);
  ASSERT_EQ(second.SetString(L"\u00D6L", L"UTF-8 locale"), 0u);

  Key fold;
  ASSERT_EQ(Key::Open(Hive::kLocalMachine, L"SOFTWARE\\Fold", kKeyRead, fold), 0u);
  EXPECT_EQ(SubkeyNames(fold), std::vector<std::wstring>{L"\u00C4rger"});
  EXPECT_EQ(ValueNames(first), std::vector<std::wstring>{L"\u00D6l"});
  std::wstring text;
  ASSERT_EQ(first.GetString(L"\u00F6l", &text), 0u);
  EXPECT_EQ(text, L"UTF-8 locale");
}

// Direct access to a hive's database, to give it the old layout.
class Database {
 public:
  explicit Database(const std::filesystem::path& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
  }
  ~Database() { sqlite3_close(db_); }
  void Exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << sql << ": " << (error ? error : "");
    sqlite3_free(error);
  }
  long long Number(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    long long result = -1;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
      result = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
    return result;
  }

 private:
  sqlite3* db_ = nullptr;
};

TEST_F(RegistryTest, HiveWithOldFoldingIsMigratedOnOpen) {
  {
    // Written by this code, then turned into what the old code left: the
    // old folded names, layout 2, and pairs of names that the old folding
    // kept apart ("Ö"/"ö" keys, "Ü"/"ü" values).
    Key apples = MakeKey(L"SOFTWARE\\Fold\\\u00C4pfel");
    ASSERT_EQ(apples.SetString(L"Gr\u00F6\u00DFe", L"large"), 0u);
    Key older = MakeKey(L"SOFTWARE\\Fold\\\u00D6");
    ASSERT_EQ(older.SetString(L"v", L"older"), 0u);
    Key newer = MakeKey(L"SOFTWARE\\Fold\\later");
    ASSERT_EQ(newer.SetString(L"v", L"newer"), 0u);
    Key below = MakeKey(L"SOFTWARE\\Fold\\later\\below");
    Key fold = MakeKey(L"SOFTWARE\\Fold");
    ASSERT_EQ(fold.SetString(L"\u00DC", L"first"), 0u);
    ASSERT_EQ(fold.SetString(L"second", L"second"), 0u);
  }
  {
    Database db(MachineDb());
    // The old folding in the C locale: ASCII lower-cased, the rest kept.
    db.Exec("UPDATE keys SET folded=lower(name) WHERE parent IS NOT NULL");
    db.Exec("UPDATE vals SET folded=lower(name)");
    db.Exec("UPDATE keys SET name='\xC3\xB6', folded='\xC3\xB6' WHERE name='later'");
    db.Exec("UPDATE vals SET name='\xC3\xBC', folded='\xC3\xBC' WHERE name='second'");

    db.Exec("PRAGMA user_version=2");
  }

  Key apples;
  ASSERT_EQ(Key::Open(Hive::kLocalMachine, L"software\\FOLD\\\u00E4PFEL", kKeyRead, apples), 0u);
  std::wstring text;
  ASSERT_EQ(apples.GetString(L"GR\u00D6\u00DFE", &text), 0u);
  EXPECT_EQ(text, L"large");

  // Colliding names: the row created first stays, the later one goes (a
  // key with everything below it).
  Key fold;
  ASSERT_EQ(Key::Open(Hive::kLocalMachine, L"SOFTWARE\\Fold", kKeyAllAccess, fold), 0u);
  EXPECT_EQ(SubkeyNames(fold), (std::vector<std::wstring>{L"\u00C4pfel", L"\u00D6"}));
  EXPECT_EQ(ValueNames(fold), std::vector<std::wstring>{L"\u00DC"});
  ASSERT_EQ(fold.GetString(L"\u00FC", &text), 0u);
  EXPECT_EQ(text, L"first");
  Key o;
  ASSERT_EQ(Key::Open(fold, L"\u00F6", kKeyRead, o), 0u);
  ASSERT_EQ(o.GetString(L"v", &text), 0u);
  EXPECT_EQ(text, L"older");
  Key gone;
  EXPECT_EQ(Key::Open(fold, L"\u00F6\\below", kKeyRead, gone), kErrorFileNotFound);

  // Stored in the new layout, and nothing written twice.
  Database db(MachineDb());
  EXPECT_EQ(db.Number("PRAGMA user_version"), 3);
  EXPECT_EQ(db.Number("SELECT count(*) FROM keys WHERE folded='\xC3\xA4pfel'"), 1);
  EXPECT_EQ(db.Number("SELECT count(*) FROM keys WHERE name='below'"), 0);
}

}  // namespace
}  // namespace platform::registry
