/*
 * Tests the record marshaller against a real registry key, SOFTWARE\Test below the local-machine
 * hive, created anew for each test next to a TempSystemRoot member. The tests cover the registry
 * type each field kind is stored as and its round trip, and what Load keeps when values are
 * missing or of the wrong type. They also check the exact text of type errors, how Save cleans up
 * lists and maps, tags and embedding, and the text conversions. The fixture helpers read back
 * value types, value names and subkey names.
 */
#include "tools/winregistry/winregistry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <complex>

#include "common/testing/temp_system_root.h"
#include "platform/registry.h"

namespace wrtest {

// A small nested record; the defaulted operator== lets tests compare whole lists and maps of it.
struct Inner {
  std::string Text;
  uint32_t Number = 0;
  bool operator==(const Inner&) const = default;
};
BOOST_DESCRIBE_STRUCT(Inner, (), (Text, Number))

struct Extra {
  std::string Note;
};
BOOST_DESCRIBE_STRUCT(Extra, (), (Note))

// A 16-byte identifier with its own text form: 32 hexadecimal digits.
struct Ident {
  uint64_t high = 0, low = 0;
  std::string MarshalText() const {
    char text[40];
    // Writes each half as 16 zero-padded lowercase hex digits, high half first, so the text always
    // has 32 characters.
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(high),
                  static_cast<unsigned long long>(low));
    return text;
  }
  errors::Error UnmarshalText(std::string_view text) {
    // A wrong length returns ErrWrongTextLength wrapped with the length. Load takes that as
    // success and leaves the field unchanged, which the identifier test with an empty text relies
    // on.
    if (text.size() != 32) return errors::Wrap(winregistry::ErrWrongTextLength(), std::to_string(text.size()));
    uint64_t h = 0, l = 0;
    // Each %16llx reads at most 16 digits. Fewer than two conversions means the text is not hex,
    // and `high` and `low` are set only after both conversions succeed.
    if (std::sscanf(std::string(text).c_str(), "%16llx%16llx", reinterpret_cast<unsigned long long*>(&h),
                    reinterpret_cast<unsigned long long*>(&l)) != 2) {
      return errors::New("not hexadecimal");
    }
    high = h;
    low = l;
    return {};
  }
  bool operator==(const Ident&) const = default;
};
// The two 64-bit halves must fill exactly the 16 bytes of an identifier.
static_assert(sizeof(Ident) == 16);

// A text type whose conversion to text can fail.
struct Fragile {
  std::string value;
  std::pair<std::string, errors::Error> MarshalText() const {
    // For "bad" the conversion fails. Save then skips the field and still reports success.
    if (value == "bad") return {{}, errors::New("cannot")};
    return {value, {}};
  }
  errors::Error UnmarshalText(std::string_view text) {
    value = std::string(text);
    return {};
  }
};

struct Record {
  bool Flag = false;
  int64_t Big = 0;
  int8_t Small = 0;
  uint16_t U16 = 0;
  uint64_t U64 = 0;
  double Real = 0;
  float Real32 = 0;
  std::string Text;
  Ident Id;
  Inner Sub;
  Extra Flat;
  std::vector<Inner> Items;
  std::vector<int32_t> Numbers;
  std::map<std::string, Inner> ByName;
  std::map<int, std::unique_ptr<Inner>> ByNumber;
  std::unique_ptr<Inner> Maybe;
  std::string Hidden;
  std::string Renamed;
  uint32_t Optional = 0;
  Fragile Brittle;
};
// The order of this list is the order in which Save writes and Load reads. The first-failure test
// relies on U16 being read before Text, and the unhandled-kind test on Before being read before
// Wave.
BOOST_DESCRIBE_STRUCT(Record, (),
                      (Flag, Big, Small, U16, U64, Real, Real32, Text, Id, Sub, Flat, Items, Numbers, ByName,
                       ByNumber, Maybe, Hidden, Renamed, Optional, Brittle))

struct WithIdents {
  std::vector<Ident> Idents;
  std::vector<uint8_t> Bytes;
};
// Idents is a list of a text type and Bytes a list of numbers; the two behave differently when
// their value is missing.
BOOST_DESCRIBE_STRUCT(WithIdents, (), (Idents, Bytes))

struct Odd {
  std::string Before;
  // complex<double> has no registry form, and TypeString names it complex128.
  std::complex<double> Wave;
  std::string After;
};
BOOST_DESCRIBE_STRUCT(Odd, (), (Before, Wave, After))

struct Base {
  std::string Shared;
};
BOOST_DESCRIBE_STRUCT(Base, (), (Shared))
struct Derived : Base {
  std::string Own;
};
// A base class listed in the description is stored as a subkey named after the base unless its
// base tag says embed.
BOOST_DESCRIBE_STRUCT(Derived, (Base), (Own))
struct FlatDerived : Base {
  std::string Own;
};
BOOST_DESCRIBE_STRUCT(FlatDerived, (Base), (Own))

}  // namespace wrtest

// Tags are attached to member pointers outside the record. ",embed" writes Flat's fields into the
// record's own key.
WINREGISTRY_TAG(&wrtest::Record::Flat, ",embed");
WINREGISTRY_TAG(&wrtest::Record::Hidden, "-");
// A plain tag renames the value, so Renamed is stored as "Other".
WINREGISTRY_TAG(&wrtest::Record::Renamed, "Other");
// ",omitempty" skips the field when it holds zero.
WINREGISTRY_TAG(&wrtest::Record::Optional, ",omitempty");
WINREGISTRY_BASE_TAG(wrtest::FlatDerived, wrtest::Base, ",embed");

namespace winregistry {
namespace {

namespace reg = platform::registry;
using wrtest::Inner;
using wrtest::Record;

class WinRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test starts from this key with full access. A failure here aborts the test, since the
    // helpers all work below root_.
    ASSERT_EQ(Key::Create(reg::Hive::kLocalMachine, L"SOFTWARE\\Test", reg::kKeyAllAccess, root_), 0u);
  }
  // The type and bytes of a value below the test key.
  uint32_t TypeOf(std::wstring_view path, std::wstring_view name) {
    Key key;
    // The results 999 (key not openable) and 998 (value missing) are sentinels. Tests compare
    // against 998 for values that must not exist.
    if (Key::Open(root_, path, reg::kKeyRead, key) != 0) return 999;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    return key.QueryValue(name, &type, &data) == 0 ? type : 998;
  }
  std::vector<std::wstring> ValueNames(std::wstring_view path) {
    Key key;
    EXPECT_EQ(Key::Open(root_, path, reg::kKeyRead, key), 0u);
    std::vector<std::wstring> names;
    std::wstring name;
    // Enumeration stops at the first non-zero result, which ends the index range.
    for (uint32_t i = 0; key.EnumValue(i, &name) == 0; ++i) names.push_back(name);
    return names;
  }
  std::vector<std::string> Subkeys(std::wstring_view path) {
    Key key;
    std::vector<std::string> names;
    // A key that does not exist yields an empty list instead of a failure.
    if (Key::Open(root_, path, reg::kKeyRead, key) == 0) io::ListSubkeys(key, &names);
    return names;
  }
  Key Sub(std::wstring_view path) {
    Key key;
    EXPECT_EQ(Key::Create(root_, path, reg::kKeyAllAccess, key), 0u);
    return key;
  }

  // Declared before root_, so it is constructed first and destroyed after root_ is closed.
  arvix::testing::TempSystemRoot system_root_;
  Key root_;
};

// Each value stresses its kind. Big needs more than 32 bits, Small is negative so that sign
// handling is tested, U16 is at its maximum, U64 is above the int64 maximum, 0.1 is inexact in
// binary, and Text is not ASCII.
Record Filled() {
  Record r;
  r.Flag = true;
  r.Big = -5'000'000'000;
  r.Small = -3;
  r.U16 = 65535;
  r.U64 = 18'000'000'000'000'000'000ull;
  r.Real = 0.1;
  r.Real32 = 0.1f;
  r.Text = "grüße";
  r.Id = {0x0123456789abcdef, 0xfedcba9876543210};
  r.Sub = {"inner", 7};
  r.Flat.Note = "flat";
  r.Items = {{"a", 1}, {"b", 2}};
  r.Numbers = {-1, 0, 42};
  r.ByName = {{"one", {"x", 1}}, {"two", {"y", 2}}};
  r.ByNumber[5] = std::make_unique<Inner>(Inner{"five", 5});
  r.ByNumber[6] = nullptr;  // an empty pointer is not stored
  r.Maybe = std::make_unique<Inner>(Inner{"maybe", 9});
  r.Hidden = "never";
  r.Renamed = "renamed";
  r.Brittle.value = "ok";
  return r;
}

TEST_F(WinRegistryTest, EveryKindIsStoredWithItsRegistryTypeAndReadBack) {
  const Record saved = Filled();
  // An error converts to true on failure, so a false result means the save succeeded.
  ASSERT_FALSE(Save(root_, "rec", saved));

  EXPECT_EQ(TypeOf(L"rec", L"Flag"), reg::kRegDword);
  EXPECT_EQ(TypeOf(L"rec", L"Big"), reg::kRegQword);
  EXPECT_EQ(TypeOf(L"rec", L"Small"), reg::kRegDword);
  EXPECT_EQ(TypeOf(L"rec", L"U16"), reg::kRegDword);
  EXPECT_EQ(TypeOf(L"rec", L"U64"), reg::kRegQword);
  EXPECT_EQ(TypeOf(L"rec", L"Real"), reg::kRegSz);
  EXPECT_EQ(TypeOf(L"rec", L"Text"), reg::kRegSz);
  EXPECT_EQ(TypeOf(L"rec", L"Id"), reg::kRegSz);
  EXPECT_EQ(TypeOf(L"rec\\Sub", L"Number"), reg::kRegDword);
  EXPECT_EQ(TypeOf(L"rec", L"Note"), reg::kRegSz) << "an embedded record shares its parent's key";
  EXPECT_EQ(TypeOf(L"rec\\Items", L"Count"), reg::kRegDword);
  EXPECT_EQ(TypeOf(L"rec\\Items\\1", L"Text"), reg::kRegSz);
  EXPECT_EQ(TypeOf(L"rec", L"Numbers"), reg::kRegMultiSz);
  EXPECT_EQ(TypeOf(L"rec\\ByName\\two", L"Number"), reg::kRegDword);
  // Only the non-null entry 5 gets a subkey.
  EXPECT_EQ(Subkeys(L"rec\\ByNumber"), std::vector<std::string>{"5"});
  EXPECT_EQ(TypeOf(L"rec\\Maybe", L"Text"), reg::kRegSz);
  EXPECT_EQ(TypeOf(L"rec", L"Other"), reg::kRegSz);
  EXPECT_EQ(TypeOf(L"rec", L"Hidden"), 998u) << "a field tagged \"-\" is never written";
  EXPECT_EQ(TypeOf(L"rec", L"Optional"), 998u) << "omitempty skips a zero";

  Key rec;
  ASSERT_EQ(Key::Open(root_, L"rec", reg::kKeyRead, rec), 0u);
  std::wstring text;
  ASSERT_EQ(rec.GetString(L"Real32", &text), 0u);
  // 0.1f widened to double is 0.10000000149011612, and that shortest round-trip text of the 64-bit
  // value is what gets stored.
  EXPECT_EQ(text, L"0.10000000149011612") << "a 32-bit float is written as its 64-bit value";
  ASSERT_EQ(rec.GetString(L"Real", &text), 0u);
  EXPECT_EQ(text, L"0.1");
  std::vector<std::wstring> numbers;
  ASSERT_EQ(rec.GetMultiString(L"Numbers", &numbers), 0u);
  EXPECT_EQ(numbers, (std::vector<std::wstring>{L"-1", L"0", L"42"}));
  uint32_t small = 0;
  ASSERT_EQ(rec.GetDword(L"Small", &small), 0u);
  // -3 as int8 is sign-extended and stored as its low 32 bits, 0xFFFFFFFD.
  EXPECT_EQ(small, 0xFFFFFFFDu) << "the low 32 bits of the two's complement";

  Record loaded;
  // Hidden is preset so that the test can show the "-" tag also keeps Load from touching it.
  loaded.Hidden = "kept";
  ASSERT_FALSE(Load(root_, "rec", &loaded));
  EXPECT_EQ(loaded.Flag, true);
  EXPECT_EQ(loaded.Big, saved.Big);
  EXPECT_EQ(loaded.Small, saved.Small);
  EXPECT_EQ(loaded.U16, saved.U16);
  EXPECT_EQ(loaded.U64, saved.U64);
  EXPECT_EQ(loaded.Real, saved.Real);
  // The stored text parses back to the same double, which narrows back to the same float.
  EXPECT_EQ(loaded.Real32, saved.Real32);
  EXPECT_EQ(loaded.Text, saved.Text);
  EXPECT_EQ(loaded.Id, saved.Id);
  EXPECT_EQ(loaded.Sub, saved.Sub);
  EXPECT_EQ(loaded.Flat.Note, "flat");
  EXPECT_EQ(loaded.Items, saved.Items);
  EXPECT_EQ(loaded.Numbers, saved.Numbers);
  EXPECT_EQ(loaded.ByName, saved.ByName);
  ASSERT_EQ(loaded.ByNumber.size(), 1u);
  EXPECT_EQ(*loaded.ByNumber.at(5), *saved.ByNumber.at(5));
  ASSERT_TRUE(loaded.Maybe) << "an empty pointer is allocated and filled";
  EXPECT_EQ(*loaded.Maybe, *saved.Maybe);
  EXPECT_EQ(loaded.Hidden, "kept") << "a field tagged \"-\" is never read";
  EXPECT_EQ(loaded.Renamed, "renamed");
  EXPECT_EQ(loaded.Brittle.value, "ok");
}

TEST_F(WinRegistryTest, MissingValuesKeepWhatTheFieldsHeld) {
  Key rec = Sub(L"partial");
  ASSERT_EQ(rec.SetString(L"Text", L"only this"), 0u);
  Record loaded;
  loaded.Flag = true;
  loaded.U16 = 99;
  loaded.Items = {{"keep", 1}};
  loaded.Numbers = {7};
  // Each preset value is something the missing values must leave as it is, including the length of
  // the list and of the map.
  loaded.ByName = {{"k", {}}};
  ASSERT_FALSE(Load(root_, "partial", &loaded));
  EXPECT_EQ(loaded.Text, "only this");
  EXPECT_TRUE(loaded.Flag);
  EXPECT_EQ(loaded.U16, 99);
  EXPECT_EQ(loaded.Items.size(), 1u);
  EXPECT_EQ(loaded.Numbers, std::vector<int32_t>{7});
  EXPECT_EQ(loaded.ByName.size(), 1u);
}

TEST_F(WinRegistryTest, ValuesOfTheWrongTypeGiveATypeErrorNamingTheKind) {
  struct Case {
    const wchar_t* value;
    uint32_t type;
    std::vector<uint8_t> data;
    std::string message;
  };
  const std::vector<Case> cases = {
      {L"Flag", reg::kRegSz, reg::EncodeString(L"1"), "reg: cannot unmarshal bool into struct field Record.bool of type bool"},
      {L"Big", reg::kRegSz, reg::EncodeString(L"1"), "reg: cannot unmarshal int into struct field Record.int64 of type int64"},
      {L"Small", reg::kRegBinary, {1, 2, 3, 4}, "reg: cannot unmarshal int into struct field Record.int8 of type int8"},
      {L"U16", reg::kRegMultiSz, reg::EncodeMultiString(std::vector<std::wstring>{L"1"}),
       "reg: cannot unmarshal uint into struct field Record.uint16 of type uint16"},
      {L"U64", reg::kRegBinary, reg::EncodeQword(1), "reg: cannot unmarshal uint into struct field Record.uint64 of type uint64"},
      {L"Real", reg::kRegDword, reg::EncodeDword(1), "reg: cannot unmarshal float into struct field Record.float64 of type float64"},
      {L"Real32", reg::kRegSz, reg::EncodeString(L"1.5x"),
       "reg: cannot unmarshal float into struct field Record.float32 of type float32"},
      {L"Text", reg::kRegDword, reg::EncodeDword(1), "reg: cannot unmarshal string into struct field Record.string of type string"},
      {L"Id", reg::kRegQword, reg::EncodeQword(1), "reg: cannot unmarshal string into struct field Record.Ident of type wrtest.Ident"},
      {L"Id", reg::kRegSz, reg::EncodeString(L"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"),
       "reg: cannot unmarshal string into struct field Record.Ident of type wrtest.Ident"},
      {L"Numbers", reg::kRegMultiSz, reg::EncodeMultiString(std::vector<std::wstring>{L"1", L"x"}),
       "reg: cannot unmarshal string into struct field Record. of type []int32"},
      {L"Numbers", reg::kRegMultiSz, reg::EncodeMultiString(std::vector<std::wstring>{L"4294967296"}),
       "reg: cannot unmarshal string into struct field Record. of type []int32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.value));
    Key root;
    ASSERT_EQ(Key::Open(reg::Hive::kLocalMachine, L"", reg::kKeyAllAccess, root), 0u);
    // Removes the previous case's key so that each load sees only this case's value.
    root.DeleteTree(L"SOFTWARE\\Test\\wrong");
    Key rec = Sub(L"wrong");
    ASSERT_EQ(rec.SetValue(c.value, c.type, c.data), 0u);
    Record loaded;
    const errors::Error err = Load(root_, "wrong", &loaded);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), c.message);
    const UnmarshalTypeError* detail = errors::As<UnmarshalTypeError>(err);
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->Struct, "Record");
  }
}

TEST_F(WinRegistryTest, ListsOfTextTypesMustBePresentWhileOtherListsMayBeMissing) {
  wrtest::WithIdents saved;
  saved.Idents = {{1, 2}, {3, 4}};
  saved.Bytes = {1, 255};
  ASSERT_FALSE(Save(root_, "idents", saved));
  wrtest::WithIdents loaded;
  ASSERT_FALSE(Load(root_, "idents", &loaded));
  EXPECT_EQ(loaded.Idents, saved.Idents);
  EXPECT_EQ(loaded.Bytes, saved.Bytes);

  Sub(L"noidents");
  const errors::Error err = Load(root_, "noidents", &loaded);
  // A missing list of a text type is an error, while the missing Bytes list below is not.
  EXPECT_EQ(err.Text(), "reg: cannot unmarshal string into struct field WithIdents. of type []wrtest.Ident");
  Key only_bytes = Sub(L"onlyidents");
  // The two adjacent wide literals join into one 32-digit element, which reads back as {5, 6}.
  const std::vector<std::wstring> idents{L"0000000000000005" L"0000000000000006"};
  ASSERT_EQ(only_bytes.SetMultiString(L"Idents", idents), 0u);
  ASSERT_FALSE(Load(root_, "onlyidents", &loaded)) << "a missing list of numbers leaves the field";
  EXPECT_EQ(loaded.Bytes, saved.Bytes);
  EXPECT_EQ(loaded.Idents, (std::vector<wrtest::Ident>{{5, 6}}));
}

TEST_F(WinRegistryTest, TheFirstFailureEndsTheLoadAndKeepsWhatWasRead) {
  Key rec = Sub(L"stop");
  ASSERT_EQ(rec.SetDword(L"Flag", 1), 0u);
  // A string in a DWORD field is a type error. Text comes after U16 in the field order, so it is
  // never read.
  ASSERT_EQ(rec.SetString(L"U16", L"wrong"), 0u);
  ASSERT_EQ(rec.SetString(L"Text", L"after"), 0u);
  Record loaded;
  EXPECT_TRUE(Load(root_, "stop", &loaded));
  EXPECT_TRUE(loaded.Flag);
  EXPECT_EQ(loaded.Text, "") << "fields after the failure are not read";
}

TEST_F(WinRegistryTest, AnIdentifierReadFromATextOfTheWrongLengthStaysAsItWas) {
  Key rec = Sub(L"ident");
  // An empty text has the wrong length, so the load succeeds and leaves Id as it was.
  ASSERT_EQ(rec.SetString(L"Id", L""), 0u);
  Record loaded;
  loaded.Id = {1, 1};
  EXPECT_FALSE(Load(root_, "ident", &loaded));
  EXPECT_EQ(loaded.Id, (wrtest::Ident{1, 1}));
}

TEST_F(WinRegistryTest, ListOfRecordsWithAMissingElementOrABadCount) {
  Key items = Sub(L"list\\Items");
  ASSERT_EQ(items.SetDword(L"Count", 3), 0u);
  Key zero = Sub(L"list\\Items\\0");
  ASSERT_EQ(zero.SetString(L"Text", L"first"), 0u);
  Key two = Sub(L"list\\Items\\2");
  ASSERT_EQ(two.SetDword(L"Number", 3), 0u);
  Record loaded;
  ASSERT_FALSE(Load(root_, "list", &loaded));
  // Count 3 with subkey 1 absent gives three elements; the missing one stays default-constructed.
  EXPECT_EQ(loaded.Items, (std::vector<Inner>{{"first", 0}, {}, {"", 3}}));

  // A Count stored as REG_SZ is ignored rather than reported, and the list field keeps its old
  // contents.
  ASSERT_EQ(items.SetString(L"Count", L"3"), 0u);
  Record unchanged;
  unchanged.Items = {{"before", 1}};
  ASSERT_FALSE(Load(root_, "list", &unchanged));
  EXPECT_EQ(unchanged.Items, (std::vector<Inner>{{"before", 1}})) << "a Count that is no DWORD leaves the field";
  ASSERT_EQ(items.DeleteValue(L"Count"), 0u);
  ASSERT_FALSE(Load(root_, "list", &unchanged));
  EXPECT_EQ(unchanged.Items.size(), 1u) << "a missing Count leaves the field";
}

// A "Count" that no save wrote (a damaged or hostile value) must not make the
// load allocate or walk billions of elements.
TEST_F(WinRegistryTest, ACountFarBeyondTheStoredElementsIsATypeError) {
  Key items = Sub(L"huge\\Items");
  Key zero = Sub(L"huge\\Items\\0");
  ASSERT_EQ(zero.SetString(L"Text", L"only"), 0u);
  // Both counts are far above the single stored element. Each must give a slice type error and
  // leave the field unchanged.
  for (const uint32_t count : {0xFFFFFFFFu, 0x10000000u}) {
    ASSERT_EQ(items.SetDword(L"Count", count), 0u);
    Record loaded;
    loaded.Items = {{"before", 1}};
    const errors::Error err = Load(root_, "huge", &loaded);
    ASSERT_TRUE(err) << count;
    EXPECT_NE(err.Text().find("reg: cannot unmarshal slice"), std::string::npos) << err.Text();
    EXPECT_EQ(loaded.Items, (std::vector<Inner>{{"before", 1}})) << count;
  }
}

TEST_F(WinRegistryTest, AShorterListDeletesTheSubkeysPastItsEnd) {
  Record r;
  r.Items = {{"0", 0}, {"1", 1}, {"2", 2}, {"3", 3}, {"4", 4}};
  ASSERT_FALSE(Save(root_, "shrink", r));
  // A nested subkey under element 4 means the clean-up must delete whole trees, not just empty
  // keys.
  Sub(L"shrink\\Items\\4\\deeper");
  r.Items.resize(3);
  ASSERT_FALSE(Save(root_, "shrink", r));
  Key items;
  ASSERT_EQ(Key::Open(root_, L"shrink\\Items", reg::kKeyRead, items), 0u);
  uint32_t count = 0;
  ASSERT_EQ(items.GetDword(L"Count", &count), 0u);
  EXPECT_EQ(count, 3u);
  // The save rewrites Count and removes subkeys 3 and 4 that lie past the new end.
  EXPECT_EQ(Subkeys(L"shrink\\Items"), (std::vector<std::string>{"0", "1", "2"}));
}

TEST_F(WinRegistryTest, AMapMirrorsItsEntries) {
  Record r;
  r.ByName = {{"alpha", {"a", 1}}, {"beta", {"b", 2}}};
  ASSERT_FALSE(Save(root_, "map", r));
  r.ByName.erase("alpha");
  // Saving after the erase removes the alpha subkey, so the stored map mirrors the current
  // entries.
  ASSERT_FALSE(Save(root_, "map", r));
  EXPECT_EQ(Subkeys(L"map\\ByName"), std::vector<std::string>{"beta"});

  Sub(L"map\\ByNumber\\12");
  // "12" converts to an int key but "twelve" does not. The error names the map type as Struct and
  // "[key]" as Field, with int spelled int32.
  Sub(L"map\\ByNumber\\twelve");
  Record loaded;
  loaded.ByNumber[1] = std::make_unique<Inner>();
  const errors::Error err = Load(root_, "map", &loaded);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "reg: cannot unmarshal twelve into struct field map[int32]*wrtest.Inner.[key] of type int32");
  // The entry preset at 1 is gone, which shows the map is cleared before any key is converted.
  EXPECT_TRUE(loaded.ByNumber.empty()) << "the map is emptied before its entries are read";
}

// A map key whose text is no key name would save its entry somewhere else
// (the map's own key for an empty text, a nested key for a backslash) and
// the clean-up of left-over subkeys would then delete it again: the save
// must fail instead of reporting success for an entry it did not keep.
TEST_F(WinRegistryTest, AMapKeyThatIsNoKeyNameFailsTheSave) {
  // An empty name, a backslash and 256 characters each give the registry's invalid-parameter
  // error, whose system text the test compares.
  for (const std::string bad : {std::string(""), std::string("a\\b"), std::string(256, 'k')}) {
    Record r;
    r.ByName = {{"good", {"g", 1}}, {bad, {"b", 2}}};
    const errors::Error err = Save(root_, "badmap", r);
    ASSERT_TRUE(err) << "key of " << bad.size() << " characters";
    EXPECT_EQ(err.Text(), "The parameter is incorrect.");
    // No value may land in the map's own key, which is where an empty key name would otherwise
    // write.
    EXPECT_TRUE(ValueNames(L"badmap\\ByName").empty()) << "nothing was written into the map's own key";
  }
}

TEST_F(WinRegistryTest, TargetsThatAreNotPointersToRecords) {
  Record r;
  int number = 0;
  // A record passed by value is not a pointer, so Load refuses it before opening anything.
  EXPECT_TRUE(errors::Is(Load(root_, "", r), ErrNeedPointer()));
  EXPECT_TRUE(errors::Is(Load(root_, "", &number), ErrNotStruct()));
  EXPECT_TRUE(errors::Is(Load(root_, "", static_cast<Record*>(nullptr)), ErrNotStruct()));
  EXPECT_TRUE(errors::Is(Save(root_, "", number), ErrNotStruct()));
  EXPECT_TRUE(errors::Is(Save(root_, "", &number), ErrNotStruct()));
  // A null record pointer saves nothing and creates no key.
  EXPECT_FALSE(Save(root_, "never", static_cast<const Record*>(nullptr)));
  EXPECT_TRUE(Subkeys(L"never").empty());
  // This matches because SystemError hands out one cached value per code.
  EXPECT_TRUE(errors::Is(Load(root_, "absent", &r), SystemError(platform::kErrorFileNotFound)))
      << "an open failure is returned unchanged";
}

TEST_F(WinRegistryTest, AnUnhandledKindIsSkippedOnSaveAndRefusedOnLoad) {
  wrtest::Odd odd{"before", {1, 2}, "after"};
  ::testing::internal::CaptureStderr();
  // The save still succeeds: the unhandled field is only logged and skipped, and the fields around
  // it are written.
  EXPECT_FALSE(Save(root_, "odd", odd));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Type complex128 not handled"), std::string::npos) << log;
  // Which values, not their order: Windows lists values in the order they
  // were written, Wine by name.
  EXPECT_THAT(ValueNames(L"odd"), ::testing::UnorderedElementsAre(L"Before", L"After"));
  wrtest::Odd loaded;
  const errors::Error err = Load(root_, "odd", &loaded);
  // The load fails naming the record type, after Before was already read.
  EXPECT_EQ(err.Text(), "unhandled type wrtest.Odd");
  EXPECT_EQ(loaded.Before, "before");
}

TEST_F(WinRegistryTest, ATextTypeThatCannotBeWrittenIsSkippedAndListsWithoutTextFormFail) {
  Record r;
  r.Brittle.value = "bad";
  ASSERT_FALSE(Save(root_, "brittle", r));
  // The failed MarshalText leaves no Brittle value at all, so TypeOf reports the missing-value
  // sentinel.
  EXPECT_EQ(TypeOf(L"brittle", L"Brittle"), 998u);

  struct NoText {};
  std::vector<NoText> list(1);
  Key key = Sub(L"notext");
  // SaveValue is called directly with a list whose element has no text form, a case the
  // record-level Save does not reach here.
  EXPECT_TRUE(errors::Is(detail::SaveValue(key, "List", false, list), ErrInvalidStringValue()));
}

TEST_F(WinRegistryTest, EmbeddedBasesAreSubkeysUnlessTaggedEmbed) {
  wrtest::Derived d;
  d.Shared = "s";
  d.Own = "o";
  ASSERT_FALSE(Save(root_, "derived", d));
  EXPECT_EQ(TypeOf(L"derived\\Base", L"Shared"), reg::kRegSz);
  wrtest::FlatDerived f;
  f.Shared = "s";
  ASSERT_FALSE(Save(root_, "flat", f));
  // With the base tag ",embed", the base's fields go into the derived record's own key.
  EXPECT_EQ(TypeOf(L"flat", L"Shared"), reg::kRegSz);
  wrtest::FlatDerived back;
  ASSERT_FALSE(Load(root_, "flat", &back));
  EXPECT_EQ(back.Shared, "s");
}

TEST_F(WinRegistryTest, RecurseDeleteKeyRemovesATreeAndTakesAMissingKeyAsDone) {
  Sub(L"tree\\a\\b\\c");
  Sub(L"tree\\d");
  EXPECT_FALSE(recurseDeleteKey(root_, "tree"));
  // The whole tree, including the nested levels, is gone from the test key.
  EXPECT_TRUE(Subkeys(L"").empty());
  // Deleting a key that no longer exists returns no error.
  EXPECT_FALSE(recurseDeleteKey(root_, "tree"));
}

TEST(WinRegistryText, FloatsAndIntegersReadAsGoReadsThem) {
  double v = 0;
  EXPECT_TRUE(ParseFloat("+1.5e3", &v));
  EXPECT_EQ(v, 1500);
  EXPECT_TRUE(ParseFloat("-Inf", &v));
  // 1e400 overflows a double, so the parse fails instead of giving infinity.
  EXPECT_FALSE(ParseFloat("1e400", &v));
  // Leading space is not accepted.
  EXPECT_FALSE(ParseFloat(" 1", &v));
  EXPECT_FALSE(ParseFloat("", &v));
  // The output never uses an exponent, even for 1e21.
  EXPECT_EQ(FormatFloat(1e21), "1000000000000000000000");
  EXPECT_EQ(FormatFloat(-0.5), "-0.5");
  int64_t i = 0;
  EXPECT_TRUE(ParseInt("+12", &i));
  EXPECT_FALSE(ParseInt("+-12", &i));
  uint64_t u = 0;
  // ParseUint accepts no sign, not even a plus.
  EXPECT_FALSE(ParseUint("+12", &u));
  EXPECT_FALSE(ParseUint("-1", &u));
  float f = 0;
  // 1e39 is a finite double but above the largest float, so FromText fails.
  EXPECT_FALSE(FromText("1e39", &f)) << "beyond the 32-bit range";
  int8_t small = 0;
  // 128 is one above the int8 maximum, while -128 is exactly its minimum.
  EXPECT_FALSE(FromText("128", &small));
  EXPECT_TRUE(FromText("-128", &small));
}

}  // namespace
}  // namespace winregistry
