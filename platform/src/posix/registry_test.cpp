/*
 * Tests the registry Key API against a fresh pair of hives per test, set up by the RegistryTest
 * fixture. The tests cover names that compare without case but keep their first spelling, UTF-16
 * names, path and name checks, and how values are stored and read back. They also cover the
 * size-then-data read, enumeration order and KeyInfo, deletion and stale handles, access rights,
 * key-path parsing and change notifications. Each test builds keys with MakeKey, calls Key methods
 * and compares numeric return codes, where 0 is success. A notification test arms NotifyChange on
 * one handle and makes the change through another. It then waits on an Event for kFireDeadline
 * when the change must fire, or for kQuietPeriod when it must not.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <thread>

#include "platform/error_codes.h"
#include "platform/process.h"
#include "registry_test_support.h"

namespace platform::registry {
namespace {

using testing::kFireDeadline;
using testing::kQuietPeriod;
using testing::RegistryTest;
using testing::SubkeyNames;
using testing::ValueNames;
using Bytes = std::vector<uint8_t>;

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirCreationCase) {
  Key first;
  bool created = false;
  // Create reports through created whether the key was new, and the spelling of each component
  // used here is the one that enumeration later shows.
  ASSERT_EQ(Key::Create(Hive::kLocalMachine, L"SOFTWARE\\NORVEX\\Arvix.drv", kKeyAllAccess, first, &created), 0u);
  EXPECT_TRUE(created);
  ASSERT_EQ(first.SetString(L"Name", L"one"), 0u);

  Key second;
  // Same path in other case: Create must open the existing key and set created to false rather
  // than add a sibling.
  ASSERT_EQ(Key::Create(Hive::kLocalMachine, L"software\\norvex\\ARVIX.DRV", kKeyAllAccess, second, &created), 0u);
  EXPECT_FALSE(created) << "a differently cased path must reach the same key";
  std::wstring text;
  ASSERT_EQ(second.GetString(L"NAME", &text), 0u);
  EXPECT_EQ(text, L"one");
  // Writing under a differently cased name overwrites the existing value in place rather than
  // adding a second one, so first still lists a single value, Name, now holding two.
  ASSERT_EQ(second.SetString(L"nAmE", L"two"), 0u);
  EXPECT_EQ(ValueNames(first), std::vector<std::wstring>{L"Name"}) << "the value keeps its first spelling";
  ASSERT_EQ(first.GetString(L"Name", &text), 0u);
  EXPECT_EQ(text, L"two");

  Key norvex;
  // The lower-case middle component still finds the key, and the listing shows the child as first
  // spelled, not as typed in this path.
  ASSERT_EQ(Key::Open(Hive::kLocalMachine, L"SOFTWARE\\norvex", kKeyRead, norvex), 0u);
  EXPECT_EQ(SubkeyNames(norvex), std::vector<std::wstring>{L"Arvix.drv"});
}

// Windows names are UTF-16 and may hold an unpaired surrogate, which UTF-8
// cannot carry: names that differ only there are different keys and
// values, and read back as written.
TEST_F(RegistryTest, NamesWithUnpairedSurrogatesStayApartAndReadBack) {
  Key key = MakeKey(L"SOFTWARE\\Lone");
  // A lone high surrogate between two ASCII units.
  const std::wstring high = std::wstring(L"a") + wchar_t{0xD834} + L"b";
  // A lone low surrogate in the same place.
  const std::wstring low = std::wstring(L"a") + wchar_t{0xDD1E} + L"b";
  // The replacement character is what a lossy UTF-16 to UTF-8 conversion gives for either
  // surrogate, so this third name must not merge with the other two.
  const std::wstring replaced = L"a\uFFFDb";
  const std::wstring names[] = {high, low, replaced};
  for (size_t i = 0; i < std::size(names); ++i) {
    Key child;
    // Each name gets both a subkey and a value whose data is its index, so any mix-up between
    // names shows as a wrong number on read-back.
    ASSERT_EQ(Key::Create(key, names[i], kKeyRead | kKeyWrite, child), 0u);
    ASSERT_EQ(key.SetString(names[i], std::to_wstring(i)), 0u);
  }
  std::vector<std::wstring> keys = SubkeyNames(key);
  std::vector<std::wstring> values = ValueNames(key);
  // Order is not under test here, so both listings and the expected names are sorted before
  // comparing.
  std::sort(keys.begin(), keys.end());
  std::sort(values.begin(), values.end());
  std::vector<std::wstring> expected(std::begin(names), std::end(names));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(values, expected);
  for (size_t i = 0; i < std::size(names); ++i) {
    Key child;
    EXPECT_EQ(Key::Open(key, names[i], kKeyRead, child), 0u);
    std::wstring text;
    EXPECT_EQ(key.GetString(names[i], &text), 0u);
    EXPECT_EQ(text, std::to_wstring(i)) << "each name keeps its own value";
  }
  KeyInfo info;
  ASSERT_EQ(key.QueryInfo(&info), 0u);
  // Every name is a, one surrogate, b: three UTF-16 units, so the longest subkey name is 3
  // whichever name it is.
  EXPECT_EQ(info.max_subkey_name, 3u) << "an unpaired surrogate is one unit";
}

TEST_F(RegistryTest, OpenAndCreateReportMissingKeysAndBadNames) {
  Key key;
  // A missing key gives kErrorFileNotFound and leaves the output handle closed.
  EXPECT_EQ(Key::Open(Hive::kLocalMachine, L"SOFTWARE\\Missing", kKeyRead, key), kErrorFileNotFound);
  EXPECT_FALSE(key.IsOpen());
  // SOFTWARE must exist so each case below succeeds or fails on its name alone, not on a missing
  // parent.
  MakeKey(L"SOFTWARE");
  struct Case {
    std::wstring path;
    uint32_t rc;
  };
  // Refused: an empty component from a doubled separator, a leading or trailing separator, a
  // 256-character component and an embedded NUL. 255 characters is accepted. The NUL case passes
  // length 12 explicitly because the literal alone would stop at the NUL.
  const Case cases[] = {
      {L"SOFTWARE\\\\x", kErrorInvalidParameter},
      {L"\\SOFTWARE", kErrorInvalidParameter},
      {L"SOFTWARE\\x\\", kErrorInvalidParameter},
      {L"SOFTWARE\\" + std::wstring(256, L'k'), kErrorInvalidParameter},
      {L"SOFTWARE\\" + std::wstring(255, L'k'), kErrorSuccess},
      {std::wstring(L"SOFTWARE\\a\0b", 12), kErrorInvalidParameter},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Key::Create(Hive::kLocalMachine, c.path, kKeyAllAccess, key), c.rc) << c.path.size();
  }
  // A failed open leaves the output closed even if it held a key before.
  ASSERT_EQ(Key::Open(Hive::kLocalMachine, L"SOFTWARE", kKeyRead, key), 0u);
  EXPECT_EQ(Key::Open(Hive::kLocalMachine, L"SOFTWARE\\nope", kKeyRead, key), kErrorFileNotFound);
  EXPECT_FALSE(key.IsOpen());
}

TEST_F(RegistryTest, ValuesAreStoredAsWindowsStoresThem) {
  if (testing::RunningUnderWine()) GTEST_SKIP() << "Wine adds a terminator to REG_SZ data stored without one; Windows keeps the bytes as given";
  Key key = MakeKey(L"SOFTWARE\\Types");
  const std::vector<std::wstring> list{L"first", L"second"};
  // Each case pairs a writer with the exact type and bytes QueryValue must return: strings are
  // UTF-16 little-endian with a two-byte terminator, numbers little-endian.
  struct Case {
    const char* what;
    std::function<uint32_t()> write;
    std::wstring name;
    uint32_t type;
    Bytes bytes;
  };
  // For example L"Hi" is H,0,i,0 plus the terminator 0,0, six bytes in all, and the DWORD
  // 0x01020304 comes back as 4,3,2,1.
  const Case cases[] = {
      {"REG_SZ", [&] { return key.SetString(L"s", L"Hi"); }, L"s", kRegSz, {'H', 0, 'i', 0, 0, 0}},
      {"REG_EXPAND_SZ", [&] { return key.SetString(L"e", L"%X%", kRegExpandSz); }, L"e", kRegExpandSz,
       {'%', 0, 'X', 0, '%', 0, 0, 0}},
      {"REG_DWORD", [&] { return key.SetDword(L"d", 0x01020304); }, L"d", kRegDword, {4, 3, 2, 1}},
      {"REG_QWORD", [&] { return key.SetQword(L"q", 0x0102030405060708ULL); }, L"q", kRegQword,
       {8, 7, 6, 5, 4, 3, 2, 1}},
      {"REG_MULTI_SZ", [&] { return key.SetMultiString(L"m", list); }, L"m", kRegMultiSz, EncodeMultiString(list)},
      {"REG_BINARY", [&] { return key.SetValue(L"b", kRegBinary, Bytes{0, 0xFF, 0}); }, L"b", kRegBinary,
       {0, 0xFF, 0}},
      {"empty REG_BINARY", [&] { return key.SetValue(L"z", kRegBinary, Bytes{}); }, L"z", kRegBinary, {}},
      {"REG_SZ without terminator, as some writers store it",
       [&] { return key.SetValue(L"raw", kRegSz, Bytes{'o', 0, 'k', 0}); }, L"raw", kRegSz, {'o', 0, 'k', 0}},
      {"default value", [&] { return key.SetString(L"", L"d"); }, L"", kRegSz, {'d', 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Each case writes and then reads back before the next one, so any failure is tagged with its
    // own c.what.
    ASSERT_EQ(c.write(), 0u) << c.what;
    uint32_t type = 0;
    Bytes bytes;
    ASSERT_EQ(key.QueryValue(c.name, &type, &bytes), 0u) << c.what;
    EXPECT_EQ(type, c.type) << c.what;
    EXPECT_EQ(bytes, c.bytes) << c.what;
  }
  // Typed readers decode the same bytes.
  std::wstring text;
  // raw was stored as four bytes with no terminator, yet GetString still returns exactly its two
  // characters.
  ASSERT_EQ(key.GetString(L"raw", &text), 0u);
  EXPECT_EQ(text, L"ok");
  uint32_t dword = 0;
  ASSERT_EQ(key.GetDword(L"d", &dword), 0u);
  EXPECT_EQ(dword, 0x01020304u);
  uint64_t qword = 0;
  ASSERT_EQ(key.GetQword(L"q", &qword), 0u);
  EXPECT_EQ(qword, 0x0102030405060708ULL);
  std::vector<std::wstring> strings;
  ASSERT_EQ(key.GetMultiString(L"m", &strings), 0u);
  EXPECT_EQ(strings, list);
  // Numbers of the wrong width are refused rather than stored.
  EXPECT_EQ(key.SetValue(L"bad", kRegDword, Bytes{1, 2}), kErrorInvalidParameter);
  EXPECT_EQ(key.SetValue(L"bad", kRegQword, Bytes{1, 2, 3, 4}), kErrorInvalidParameter);
  // Neither refused write created the value. Null type and data pointers act as a pure existence
  // check here.
  EXPECT_EQ(key.QueryValue(L"bad", nullptr, nullptr), kErrorFileNotFound);
}

TEST_F(RegistryTest, RestrictedReadsRefuseOtherTypes) {
  // The expansion check below needs a variable with a known value for GetString to splice in.
  ASSERT_TRUE(platform::SetEnvironmentVariable("ARVIX_REG_TEST_HOME", "/home/x"));
  Key key = MakeKey(L"SOFTWARE\\Restrict");
  ASSERT_EQ(key.SetDword(L"HttpPort", 8080), 0u);
  ASSERT_EQ(key.SetString(L"Name", L"dev"), 0u);
  ASSERT_EQ(key.SetString(L"Path", L"%ARVIX_REG_TEST_HOME%\\a", kRegExpandSz), 0u);
  ASSERT_EQ(key.SetValue(L"Short", kRegBinary, Bytes{1, 2}), 0u);

  std::wstring text;
  // A DWORD read as a string, or a string read as a DWORD, gives kErrorUnsupportedType, while a
  // missing name gives kErrorFileNotFound, so callers can tell the two apart.
  EXPECT_EQ(key.GetString(L"HttpPort", &text), kErrorUnsupportedType);
  uint32_t dword = 0;
  EXPECT_EQ(key.GetDword(L"Name", &dword), kErrorUnsupportedType);
  EXPECT_EQ(key.GetString(L"Missing", &text), kErrorFileNotFound);
  ASSERT_EQ(key.GetString(L"Path", &text), 0u);
  EXPECT_EQ(text, L"/home/x\\a") << "REG_EXPAND_SZ read as REG_SZ is expanded";
  // With kRrfNoExpand added to flags that allow both string types, the stored text comes back with
  // its percent signs untouched.
  ASSERT_EQ(key.GetString(L"Path", &text, kRrfRtRegSz | kRrfRtRegExpandSz | kRrfNoExpand), 0u);
  EXPECT_EQ(text, L"%ARVIX_REG_TEST_HOME%\\a");
  uint32_t type = 0;
  // Short is two bytes of REG_BINARY. A GetValue restricted to DWORD reports
  // kErrorDatatypeMismatch, a different code from the kErrorUnsupportedType the typed getters give
  // above.
  EXPECT_EQ(key.GetValue(L"Short", kRrfRtDword, &type, nullptr, nullptr), kErrorDatatypeMismatch);
}

TEST_F(RegistryTest, SizeQueryThenReadAndShortBuffers) {
  Key key = MakeKey(L"SOFTWARE\\Sizes");
  ASSERT_EQ(key.SetString(L"Name", L"Studio A"), 0u);
  ASSERT_EQ(key.SetValue(L"Raw", kRegSz, Bytes{'a', 0, 'b', 0}), 0u);

  // The reader's two steps: the size alone, then the data.
  uint32_t size = 0;
  uint32_t type = 0;
  ASSERT_EQ(key.GetValue(L"Name", kRrfRtRegSz, &type, nullptr, &size), 0u);
  EXPECT_EQ(size, 18u) << "8 characters and the terminator";
  EXPECT_EQ(type, kRegSz);
  // The size is in bytes and includes the terminator, so halving 18 gives 9 UTF-16 units: the 8
  // characters plus the zero at which u16string stops.
  std::vector<char16_t> buffer(size / 2);
  ASSERT_EQ(key.GetValue(L"Name", kRrfRtRegSz, &type, buffer.data(), &size), 0u);
  EXPECT_EQ(std::u16string(buffer.data()), u"Studio A");

  // A stored value without terminator reports the size with it added.
  ASSERT_EQ(key.GetValue(L"Raw", kRrfRtRegSz, nullptr, nullptr, &size), 0u);
  // Raw holds a,b in four bytes, and adding the two-byte terminator gives 6.
  EXPECT_EQ(size, 6u);

  struct Case {
    uint32_t capacity;
    uint32_t rc;
  };
  // Capacities around the 18 bytes needed: 0 and 17 fall short and get kErrorMoreData, 18 and 64
  // succeed. The buffer is prefilled with 0xAA so any partial write would show.
  for (const Case c : {Case{0, kErrorMoreData}, Case{17, kErrorMoreData}, Case{18, 0}, Case{64, 0}}) {
    std::vector<uint8_t> data(64, 0xAA);
    uint32_t cap = c.capacity;
    EXPECT_EQ(key.GetValue(L"Name", kRrfRtRegSz, nullptr, data.data(), &cap), c.rc) << c.capacity;
    EXPECT_EQ(cap, 18u) << "the size needed is reported either way";
    if (c.rc == kErrorMoreData) { EXPECT_EQ(data[0], 0xAA) << "nothing written on more-data"; }
  }
  // Existence check with neither size nor data.
  EXPECT_EQ(key.GetValue(L"Name", kRrfRtRegSz, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(key.GetValue(L"Nope", kRrfRtRegSz, nullptr, nullptr, nullptr), kErrorFileNotFound);
  // Data without a size is a caller error.
  EXPECT_EQ(key.GetValue(L"Name", kRrfRtRegSz, nullptr, buffer.data(), nullptr), kErrorInvalidParameter);
}

TEST_F(RegistryTest, EnumerationAndKeyInfo) {
  Key key = MakeKey(L"SOFTWARE\\Enum");
  // The last name is one character outside the Basic Multilingual Plane, stored as a surrogate
  // pair of two UTF-16 units.
  for (const wchar_t* name : {L"beta", L"Alpha", L"gamma", L"\U0001D11E"}) {
    Key child;
    ASSERT_EQ(Key::Create(key, name, kKeyRead | kKeyWrite, child), 0u);
  }
  EXPECT_EQ(SubkeyNames(key), (std::vector<std::wstring>{L"Alpha", L"beta", L"gamma", L"\U0001D11E"}))
      << "subkeys come in name order without regard to case";
  std::wstring name;
  // The four subkeys sit at indexes 0 to 3, so index 4 is one past the end.
  EXPECT_EQ(key.EnumKey(4, &name), kErrorNoMoreItems);

  // Values come in the order they were first written; rewriting keeps it.
  ASSERT_EQ(key.SetString(L"zeta", L"1"), 0u);
  ASSERT_EQ(key.SetDword(L"Alpha", 1), 0u);
  ASSERT_EQ(key.SetString(L"longest-value-name", L"123456789"), 0u);
  // Rewriting zeta changes its data but not its position among the values.
  ASSERT_EQ(key.SetString(L"zeta", L"2"), 0u);
  const std::vector<std::wstring> values = ValueNames(key);
  const std::vector<std::wstring> written{L"zeta", L"Alpha", L"longest-value-name"};
  if (!testing::RunningUnderWine()) {
    EXPECT_EQ(values, written);
  } else {
    // Wine lists values sorted by name; the names are the same.
    EXPECT_EQ(std::multiset<std::wstring>(values.begin(), values.end()),
              std::multiset<std::wstring>(written.begin(), written.end()));
  }
  // The index of Alpha is taken from the listing itself, so the check holds for either listing
  // order.
  const auto alpha = std::find(values.begin(), values.end(), L"Alpha");
  ASSERT_NE(alpha, values.end());
  uint32_t type = 0;
  Bytes data;
  ASSERT_EQ(key.EnumValue(static_cast<uint32_t>(alpha - values.begin()), &name, &type, &data), 0u);
  EXPECT_EQ(name, L"Alpha");
  EXPECT_EQ(type, kRegDword);
  // Enumeration returns the same four little-endian bytes that EncodeDword produces for 1.
  EXPECT_EQ(data, EncodeDword(1));
  // Three values occupy indexes 0 to 2.
  EXPECT_EQ(key.EnumValue(3, &name), kErrorNoMoreItems);

  KeyInfo info;
  ASSERT_EQ(key.QueryInfo(&info), 0u);
  EXPECT_EQ(info.subkeys, 4u);
  // Alpha and gamma have 5 units each, and the surrogate-pair name only 2, so 5 is the maximum.
  EXPECT_EQ(info.max_subkey_name, 5u);
  EXPECT_EQ(info.values, 3u);
  // longest-value-name is 18 characters, counted without a terminator.
  EXPECT_EQ(info.max_value_name, 18u);
  // The largest data is L"123456789": 9 characters plus the terminator make 10 UTF-16 units, or 20
  // bytes.
  EXPECT_EQ(info.max_value_data, 20u);
  EXPECT_GT(info.last_write_time, 116444736000000000ULL) << "a FILETIME after 1970";
  // The service's reader enumerates into a buffer sized from QueryInfo:
  // longest + 1 fits every name, one less does not fit the longest.
  for (uint32_t i = 0; i < info.subkeys; ++i) EXPECT_EQ(key.EnumKey(i, &name, info.max_subkey_name + 1), 0u);
  EXPECT_EQ(key.EnumKey(2, &name, 5), kErrorMoreData) << "\"gamma\" needs 6 with its terminator";
  // Index 3 is the supplementary character: 2 units plus the terminator need 3, so room for 2 is
  // short.
  EXPECT_EQ(key.EnumKey(3, &name, 2), kErrorMoreData) << "a surrogate pair counts two";
  // Writing a value, deleting one and adding a subkey each move it on.
  const std::function<uint32_t()> changes[] = {
      [&] { return key.SetDword(L"Alpha", 2); },
      [&] { return key.DeleteValue(L"zeta"); },
      [&] {
        Key child;
        return Key::Create(key, L"delta", kKeyWrite, child);
      },
  };
  // Each change is bracketed by two QueryInfo reads, and only last_write_time is compared.
  for (const auto& change : changes) {
    KeyInfo before;
    ASSERT_EQ(key.QueryInfo(&before), 0u);
    // The sleep lets the clock move on, so a change made in the same tick as the first read cannot
    // leave the time equal.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(change(), 0u);
    KeyInfo after;
    ASSERT_EQ(key.QueryInfo(&after), 0u);
    EXPECT_GT(after.last_write_time, before.last_write_time);
  }
}

TEST_F(RegistryTest, DeletingKeysAndValues) {
  Key parent = MakeKey(L"SOFTWARE\\Del");
  MakeKey(L"SOFTWARE\\Del\\inst\\sub");
  // Deletion is not recursive: inst still holds sub, so DeleteSubKey refuses it.
  EXPECT_EQ(parent.DeleteSubKey(L"inst"), kErrorAccessDenied) << "a key with subkeys is refused";
  // A multi-component name below the handle reaches the grandchild directly.
  EXPECT_EQ(parent.DeleteSubKey(L"inst\\sub"), 0u);
  // Once empty, inst is deleted even though it is named in other case. A second attempt then finds
  // nothing.
  EXPECT_EQ(parent.DeleteSubKey(L"INST"), 0u);
  EXPECT_EQ(parent.DeleteSubKey(L"inst"), kErrorFileNotFound);
  EXPECT_TRUE(SubkeyNames(parent).empty());

  MakeKey(L"SOFTWARE\\Del\\tree\\a\\b");
  ASSERT_EQ(parent.SetString(L"v", L"x"), 0u);
  // DeleteTree removes tree together with a and b below it, and leaves parent's own value v in
  // place.
  EXPECT_EQ(parent.DeleteTree(L"tree"), 0u);
  Key gone;
  EXPECT_EQ(Key::Open(Hive::kLocalMachine, L"SOFTWARE\\Del\\tree\\a", kKeyRead, gone), kErrorFileNotFound);
  // Value names also match without case, and the value is gone after the first delete.
  EXPECT_EQ(parent.DeleteValue(L"V"), 0u);
  EXPECT_EQ(parent.DeleteValue(L"v"), kErrorFileNotFound);

  // DeleteTree without a subkey empties the key and keeps it.
  MakeKey(L"SOFTWARE\\Del\\x");
  ASSERT_EQ(parent.SetDword(L"n", 1), 0u);
  ASSERT_EQ(parent.DeleteTree(L""), 0u);
  KeyInfo info;
  ASSERT_EQ(parent.QueryInfo(&info), 0u);
  EXPECT_EQ(info.subkeys + info.values, 0u);

  Key root;
  // An empty path opens the hive's root itself.
  ASSERT_EQ(Key::Open(Hive::kLocalMachine, L"", kKeyAllAccess, root), 0u);
  EXPECT_EQ(root.DeleteSubKey(L""), kErrorAccessDenied) << "the hive's root stays";
}

TEST_F(RegistryTest, HandlesOfDeletedKeysReportKeyDeleted) {
  Key instance = MakeKey(L"SOFTWARE\\Inst\\dev");
  ASSERT_EQ(instance.SetString(L"Name", L"a"), 0u);
  Key parent = MakeKey(L"SOFTWARE\\Inst");
  // instance stays open on dev while dev is deleted through another handle.
  ASSERT_EQ(parent.DeleteSubKey(L"dev"), 0u);

  std::wstring text;
  Event event;
  KeyInfo info;
  // Each operation listed below, on the stale handle, reports kErrorKeyDeleted, not a not-found
  // code.
  EXPECT_EQ(instance.GetString(L"Name", &text), kErrorKeyDeleted);
  EXPECT_EQ(instance.SetString(L"Name", L"b"), kErrorKeyDeleted);
  EXPECT_EQ(instance.EnumKey(0, &text), kErrorKeyDeleted);
  EXPECT_EQ(instance.EnumValue(0, &text), kErrorKeyDeleted);
  EXPECT_EQ(instance.QueryInfo(&info), kErrorKeyDeleted);
  EXPECT_EQ(instance.NotifyChange(false, kNotifyChangeName | kNotifyChangeLastSet, &event), kErrorKeyDeleted);
  Key child;
  EXPECT_EQ(Key::Create(instance, L"x", kKeyAllAccess, child), kErrorKeyDeleted);

  // A new key of the same name is a different key: the old handle stays dead.
  MakeKey(L"SOFTWARE\\Inst\\dev");
  EXPECT_EQ(instance.GetString(L"Name", &text), kErrorKeyDeleted);
}

TEST_F(RegistryTest, HandleRightsAreEnforced) {
  if (testing::RunningUnderWine()) GTEST_SKIP() << "Wine does not check every call against the rights of the key handle";
  MakeKey(L"SOFTWARE\\Rights");
  struct Case {
    const char* what;
    uint32_t access;
    std::function<uint32_t(Key&)> op;
    uint32_t rc;
  };
  // Each case opens SOFTWARE\Rights afresh with the listed mask and runs one operation. kKeyRead
  // allows reads but not writes or creation below it. kKeyWrite allows no reads. kKeyQueryValue
  // alone allows neither enumeration nor watching.
  const Case cases[] = {
      {"write through a read handle", kKeyRead, [](Key& k) { return k.SetDword(L"v", 1); }, kErrorAccessDenied},
      {"delete a value through a read handle", kKeyRead, [](Key& k) { return k.DeleteValue(L"v"); },
       kErrorAccessDenied},
      {"read through a write handle", kKeyWrite, [](Key& k) { return k.GetDword(L"v", nullptr); },
       kErrorAccessDenied},
      {"enumerate without the right", kKeyQueryValue, [](Key& k) { return k.EnumKey(0, nullptr); },
       kErrorAccessDenied},
      {"watch without the right", kKeyQueryValue,
       [](Key& k) {
         Event e;
         return k.NotifyChange(false, kNotifyChangeLastSet, &e);
       },
       kErrorAccessDenied},
      {"create below a read handle", kKeyRead,
       [](Key& k) {
         Key c;
         return Key::Create(k, L"new", kKeyRead, c);
       },
       kErrorAccessDenied},
      {"open an existing subkey below a read handle", kKeyRead,
       [](Key& k) {
         Key c;
         // An empty subkey name makes Create open the handle's own key. That needs no create
         // right, so it succeeds through a read handle.
         return Key::Create(k, L"", kKeyRead, c);
       },
       kErrorSuccess},
      {"generic read grants reading", 0x80000000u, [](Key& k) { return k.GetDword(L"v", nullptr); },
       kErrorFileNotFound},
  };
  for (const Case& c : cases) {
    Key key;
    ASSERT_EQ(Key::Open(Hive::kLocalMachine, L"SOFTWARE\\Rights", c.access, key), 0u) << c.what;
    // A code other than kErrorAccessDenied, such as kErrorFileNotFound for the never-written v,
    // shows that the rights check passed.
    EXPECT_EQ(c.op(key), c.rc) << c.what;
  }
  Key closed;
  // A default-constructed Key holds no handle, so calls on it give kErrorInvalidHandle.
  EXPECT_EQ(closed.GetDword(L"v", nullptr), kErrorInvalidHandle);
}

TEST_F(RegistryTest, UserHiveLivesInTheConfigurationFolder) {
  // MakeKey's second argument selects the current-user hive instead of the machine hive.
  Key user = MakeKey(L"SOFTWARE\\NORVEX\\Arvix.drv\\parameters", Hive::kCurrentUser);
  ASSERT_EQ(user.SetString(L"Search", L"abc"), 0u);
#ifndef _WIN32
  // On Windows the system keeps the hive files.
  EXPECT_TRUE(std::filesystem::exists(dir_ / "config" / "arvix" / "registry" / "user.db"));
#endif
  Key machine;
  EXPECT_EQ(Key::Open(Hive::kLocalMachine, L"SOFTWARE\\NORVEX", kKeyRead, machine), kErrorFileNotFound)
      << "the hives are separate";
}

TEST_F(RegistryTest, ParsesKeyPathsAsRegExeDoes) {
  struct Case {
    std::wstring in;
    bool ok;
    Hive hive;
    std::wstring path;
  };
  // Root names are accepted in short or long form and in any case. A trailing separator is dropped
  // and a bare root gives an empty path. An unsupported root, or a path with no root, is refused.
  const Case cases[] = {
      {L"HKLM\\SOFTWARE\\NORVEX", true, Hive::kLocalMachine, L"SOFTWARE\\NORVEX"},
      {L"hkey_local_machine\\SOFTWARE\\", true, Hive::kLocalMachine, L"SOFTWARE"},
      {L"HKCU", true, Hive::kCurrentUser, L""},
      {L"HKEY_CURRENT_USER\\x", true, Hive::kCurrentUser, L"x"},
      {L"HKCR\\x", false, Hive::kLocalMachine, L""},
      {L"SOFTWARE\\x", false, Hive::kLocalMachine, L""},
  };
  for (const Case& c : cases) {
    Hive hive = Hive::kLocalMachine;
    std::wstring path;
    // hive and path are compared only when parsing is expected to succeed.
    ASSERT_EQ(ParseKeyPath(c.in, &hive, &path), c.ok) << c.in.size();
    if (c.ok) {
      EXPECT_EQ(hive, c.hive);
      EXPECT_EQ(path, c.path);
    }
  }
}

// In-process notifications: which changes fire which registrations.
TEST_F(RegistryTest, NotificationFiltersAndSubtree) {
  const uint32_t both = kNotifyChangeName | kNotifyChangeLastSet;
  struct Case {
    const char* what;
    bool subtree;
    uint32_t filter;
    std::function<uint32_t()> change;
    bool fires;
  };
  // Each change runs on its own handle, as another part of the program would.
  auto set_value_in = [](const wchar_t* path) {
    return [path] {
      Key k;
      const uint32_t rc = Key::Create(Hive::kLocalMachine, path, kKeyWrite, k);
      // A nonzero Create code is returned as is and the write is skipped, so the case fails at the
      // change itself.
      return rc ? rc : k.SetDword(L"v", 1);
    };
  };
  auto create = [](const wchar_t* path) {
    return [path] {
      Key k;
      return Key::Create(Hive::kLocalMachine, path, kKeyWrite, k);
    };
  };
  // These paths are relative to the machine hive's root: W is the watched key, and Other is its
  // sibling.
  auto set_here = set_value_in(L"W");
  auto set_below = set_value_in(L"W\\child");
  auto elsewhere = set_value_in(L"Other");
  auto create_child = create(L"W\\new");
  auto create_grandchild = create(L"W\\child\\new");
  auto delete_value_here = [] {
    Key k;
    const uint32_t rc = Key::Open(Hive::kLocalMachine, L"W", kKeyWrite, k);
    return rc ? rc : k.DeleteValue(L"old");
  };
  auto delete_child = [] {
    Key k;
    const uint32_t rc = Key::Open(Hive::kLocalMachine, L"W", kKeyWrite, k);
    return rc ? rc : k.DeleteSubKey(L"child");
  };
  // Last-set matches writing and deleting values on the key itself, and name matches creating and
  // deleting subkeys. A change below a direct child reaches the watch only when subtree is true.
  const Case cases[] = {
      {"value written on the key", false, kNotifyChangeLastSet, set_here, true},
      {"value deleted on the key", false, kNotifyChangeLastSet, delete_value_here, true},
      {"value written on the key, name filter", false, kNotifyChangeName, set_here, false},
      {"value written below, key only", false, both, set_below, false},
      {"value written below, subtree", true, kNotifyChangeLastSet, set_below, true},
      {"subkey created, name filter", false, kNotifyChangeName, create_child, true},
      {"subkey created, last-set filter", false, kNotifyChangeLastSet, create_child, false},
      {"grandchild created, key only", false, kNotifyChangeName, create_grandchild, false},
      {"grandchild created, subtree", true, kNotifyChangeName, create_grandchild, true},
      {"subkey deleted", false, kNotifyChangeName, delete_child, true},
      {"another key changed", true, both, elsewhere, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      Key root;
      // W, its child and the value old are rebuilt for every case, so the deleting changes always
      // find something to delete. The setup handles close at the end of this block, before the
      // watch is armed.
      ASSERT_EQ(Key::Create(Hive::kLocalMachine, L"W\\child", kKeyAllAccess, root), 0u);
      Key w = MakeKey(L"W");
      ASSERT_EQ(w.SetDword(L"old", 0), 0u);
    }
    Key watched;
    ASSERT_EQ(Key::Open(Hive::kLocalMachine, L"W", kKeyRead, watched), 0u);
    Event event;
    // kNotifyThreadAgnostic is added to each case's filter. On its own it is refused, as
    // NotifyRejectsBadFilters checks.
    ASSERT_EQ(watched.NotifyChange(c.subtree, c.filter | kNotifyThreadAgnostic, &event), 0u);
    ASSERT_EQ(c.change(), 0u);
    if (c.fires) {
      EXPECT_TRUE(event.Wait(kFireDeadline));
    } else {
      EXPECT_FALSE(event.Wait(kQuietPeriod));
    }
    // The watch is closed before W is removed, and removing W resets the tree for the next case.
    watched.Close();
    RemoveTree(L"W");
  }
}

TEST_F(RegistryTest, NotificationsAreOneShotAndEndWithTheHandle) {
  Key writer = MakeKey(L"SOFTWARE\\Shot");
  Key watched;
  ASSERT_EQ(Key::Open(Hive::kLocalMachine, L"SOFTWARE\\Shot", kKeyRead, watched), 0u);
  Event event;
  // A single registration on watched, triggered by writes through the separate writer handle.
  ASSERT_EQ(watched.NotifyChange(false, kNotifyChangeLastSet, &event), 0u);
  ASSERT_EQ(writer.SetDword(L"a", 1), 0u);
  ASSERT_TRUE(event.Wait(kFireDeadline));
  // Reset clears the fired event so that the next wait only sees a new signal.
  event.Reset();
  ASSERT_EQ(writer.SetDword(L"a", 2), 0u);
  EXPECT_FALSE(event.Wait(kQuietPeriod)) << "a fired registration must be armed again";

  // The same handle and event can be armed again after a firing.
  ASSERT_EQ(watched.NotifyChange(false, kNotifyChangeLastSet, &event), 0u);
  ASSERT_EQ(writer.SetDword(L"a", 3), 0u);
  EXPECT_TRUE(event.Wait(kFireDeadline));
  event.Reset();

  // Closing the handle signals what is still armed on it, and nothing after.
  ASSERT_EQ(watched.NotifyChange(false, kNotifyChangeLastSet, &event), 0u);
  watched.Close();
  EXPECT_TRUE(event.Wait(kFireDeadline));
  event.Reset();
  ASSERT_EQ(writer.SetDword(L"a", 4), 0u);
  EXPECT_FALSE(event.Wait(kQuietPeriod));
}

TEST_F(RegistryTest, DestroyedEventIsNeverWrittenThrough) {
  // The registration owns a duplicate of the descriptor: after the caller's
  // event is gone, a firing write must not land in whatever reuses its number.
  Key writer = MakeKey(L"SOFTWARE\\Dup");
  Key watched;
  ASSERT_EQ(Key::Open(Hive::kLocalMachine, L"SOFTWARE\\Dup", kKeyRead, watched), 0u);
  {
    Event temporary;
    // The event is destroyed at the end of this block while its registration stays armed on
    // watched.
    ASSERT_EQ(watched.NotifyChange(false, kNotifyChangeLastSet, &temporary), 0u);
  }
  Event reused;  // likely gets the destroyed event's descriptor number
  // This write matches the orphaned registration's filter, so it does fire.
  ASSERT_EQ(writer.SetDword(L"a", 1), 0u);
  EXPECT_FALSE(reused.Wait(kQuietPeriod));
}

TEST_F(RegistryTest, DeletedKeyFiresItsWatchAndCannotBeWatchedAgain) {
  if (testing::RunningUnderWine()) GTEST_SKIP() << "Wine neither signals a registration when its key is deleted nor refuses to arm one on a deleted key (ERROR_KEY_DELETED)";
  Key watched = MakeKey(L"SOFTWARE\\Gone\\dev");
  Event event;
  // Even a filter that a deletion does not match fires: the key is gone.
  ASSERT_EQ(watched.NotifyChange(false, kNotifyChangeLastSet, &event), 0u);
  Key parent = MakeKey(L"SOFTWARE\\Gone");
  ASSERT_EQ(parent.DeleteSubKey(L"dev"), 0u);
  EXPECT_TRUE(event.Wait(kFireDeadline));
  // Once its key is gone, the handle cannot be armed again.
  EXPECT_EQ(watched.NotifyChange(false, kNotifyChangeLastSet, &event), kErrorKeyDeleted);

  // Deleting an ancestor's tree fires the watches of every key inside it.
  Key deep = MakeKey(L"SOFTWARE\\Gone\\t\\a\\b");
  Event deep_event;
  // deep is three levels below t and is watched without subtree, so only the deletion itself can
  // fire it.
  ASSERT_EQ(deep.NotifyChange(false, kNotifyChangeName, &deep_event), 0u);
  ASSERT_EQ(parent.DeleteTree(L"t"), 0u);
  EXPECT_TRUE(deep_event.Wait(kFireDeadline));
}

TEST_F(RegistryTest, SynchronousWatchBlocksUntilAChangeOrClose) {
  Key watched = MakeKey(L"SOFTWARE\\Sync");
  std::atomic<bool> returned{false};
  // A nonzero start value, so the final check sees the call's own result.
  uint32_t rc = 99;
  std::thread waiter([&] {
    // A null event makes NotifyChange block this thread until a matching change. With subtree
    // true, creating a grandchild counts.
    rc = watched.NotifyChange(true, kNotifyChangeName, nullptr);
    returned = true;
  });
  // Nothing has changed yet, so after kQuietPeriod the thread must still be blocked.
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_FALSE(returned) << "returned before any change";
  // Creating a and b below the watched key is a name change within its subtree.
  MakeKey(L"SOFTWARE\\Sync\\a\\b");
  const auto deadline = std::chrono::steady_clock::now() + kFireDeadline;
  // Polls every 5 ms up to kFireDeadline, so a missed change fails the test instead of hanging it.
  while (!returned && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(returned) << "the synchronous watch missed the change";
  waiter.join();
  EXPECT_EQ(rc, 0u);

  // Closing the key from another thread ends a blocked wait.
  Key other = MakeKey(L"SOFTWARE\\Sync");
  Event started;
  std::atomic<bool> ended{false};
  std::thread blocked([&] {
    // started is set just before the call, and the 100 ms sleep after the wait gives the thread
    // time to block inside it.
    started.Set();
    other.NotifyChange(false, kNotifyChangeLastSet, nullptr);
    ended = true;
  });
  ASSERT_TRUE(started.Wait(kFireDeadline));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(ended) << "returned without a change";
  // No change is made after the thread starts, so only this Close can end its wait.
  other.Close();
  const auto end = std::chrono::steady_clock::now() + kFireDeadline;
  while (!ended && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(ended) << "Close did not end the synchronous watch";
  blocked.join();
}

TEST_F(RegistryTest, NotifyRejectsBadFilters) {
  Key key = MakeKey(L"SOFTWARE\\Filters");
  Event event;
  // A zero filter, kNotifyThreadAgnostic alone, and a filter of 0x40 are each refused with
  // kErrorInvalidParameter.
  EXPECT_EQ(key.NotifyChange(false, 0, &event), kErrorInvalidParameter);
  EXPECT_EQ(key.NotifyChange(false, kNotifyThreadAgnostic, &event), kErrorInvalidParameter);
  EXPECT_EQ(key.NotifyChange(false, 0x40, &event), kErrorInvalidParameter);
  Event closed;
  closed.Close();
  // A closed event gives kErrorInvalidHandle even though the filter is valid.
  EXPECT_EQ(key.NotifyChange(false, kNotifyChangeName, &closed), kErrorInvalidHandle);
}

}  // namespace
}  // namespace platform::registry
