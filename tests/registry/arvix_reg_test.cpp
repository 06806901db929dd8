// arvix-reg run as a real program against a temporary system root: what a
// person or a test script sees of the registry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/process_runner.h"
#include "platform/text.h"
#include "support/test_root.h"

namespace {

namespace fs = std::filesystem;
using arvix::test::BinDir;
using arvix::test::TestRoot;
using namespace std::chrono_literals;

// Each run of arvix-reg and each wait on a watcher gives up after this long, so a program that
// hangs fails the test instead of blocking it.
constexpr auto kDeadline = 10s;

// Each test gets its own TestRoot, so the registry under it starts empty and no test sees
// another's keys. Run and Start both launch the built arvix-reg with that root's options.
class ArvixReg : public ::testing::Test {
 protected:
  // Runs arvix-reg to its end with args after the program path. When input is given it becomes
  // standard input, which is how the tests answer a confirmation question. Without it a question
  // gets no answer, and the delete test shows that this declines.
  platform::RunResult Run(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
    args.insert(args.begin(), (BinDir() / "arvix-reg").string());
    platform::ProcessOptions options = root_.Options();
    options.standard_input = std::move(input);
    return platform::RunProgram(args, options, kDeadline);
  }

  // Starts arvix-reg without waiting, for commands such as watch that must already run when the
  // change they wait on happens. A failed start is recorded as a test failure with its error text,
  // and null is returned.
  std::unique_ptr<platform::ChildProcess> Start(std::vector<std::string> args) {
    args.insert(args.begin(), (BinDir() / "arvix-reg").string());
    std::string error;
    auto child = platform::ChildProcess::Start(args, root_.Options(), &error);
    EXPECT_NE(child, nullptr) << error;
    return child;
  }

  // The file that holds HKLM under the test root; the damaged-hive test writes it directly.
  fs::path MachineDb() const { return root_.Path() / "registry" / "machine.db"; }

  TestRoot root_;
};

// Reads in binary so the export's UTF-16 bytes and the garbage hive compare byte for byte, with no
// newline translation.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The add commands create this path with its parents on a fresh root, so no test needs to build it
// step by step.
const std::string kKey = "HKLM\\SOFTWARE\\NORVEX\\Arvix.drv\\instances\\ROOT#MEDIA#0000";

// Each case stores the value Name with /f, so the same name is overwritten without a question,
// then queries it back as "name", which shows that lookup ignores case. DWORD 8080 prints as
// 0x1f90, binary data prints in upper case, and "a,bc" with the separator "," gives the same
// REG_MULTI_SZ as "a\0bc".
TEST_F(ArvixReg, AddedValuesQueryBackInTheirTypes) {
  struct Case {
    std::vector<std::string> add;  // after "add KEY /v NAME"
    std::string line;              // the query line
  };
  const Case cases[] = {
      {{"/d", "Studio A"}, "    Name    REG_SZ    Studio A"},
      {{"/t", "REG_DWORD", "/d", "8080"}, "    Name    REG_DWORD    0x1f90"},
      {{"/t", "reg_dword", "/d", "0xFFFFFFFF"}, "    Name    REG_DWORD    0xffffffff"},
      {{"/t", "REG_QWORD", "/d", "0x100000000"}, "    Name    REG_QWORD    0x100000000"},
      {{"/t", "REG_BINARY", "/d", "00ff7A"}, "    Name    REG_BINARY    00FF7A"},
      {{"/t", "REG_MULTI_SZ", "/d", "a\\0bc"}, "    Name    REG_MULTI_SZ    a\\0bc"},
      {{"/t", "REG_MULTI_SZ", "/s", ",", "/d", "a,bc"}, "    Name    REG_MULTI_SZ    a\\0bc"},
      {{"/t", "REG_EXPAND_SZ", "/d", "%ProgramData%\\x"}, "    Name    REG_EXPAND_SZ    %ProgramData%\\x"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"add", kKey, "/v", "Name", "/f"};
    args.insert(args.end(), c.add.begin(), c.add.end());
    const auto added = Run(args);
    ASSERT_EQ(added.exit_code, 0) << added.error;
    EXPECT_EQ(added.output, "The operation completed successfully.\n");
    const auto query = Run({"query", kKey, "/v", "name"});
    ASSERT_EQ(query.exit_code, 0) << query.error;
    // The query output is a blank line, the full hive name with the key path, one line per value
    // indented by four spaces with four spaces between the columns, and a closing blank line.
    EXPECT_EQ(query.output, "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\NORVEX\\Arvix.drv\\instances\\ROOT#MEDIA#0000\n" +
                                c.line + "\n\n");
  }
  // Each entry must be refused with exit code 1 and an error line starting with "ERROR: ".
  // 0x100000000 needs more than 32 bits, "12ab" is not a number, "abc" has an odd count of hex
  // digits, REG_FOO is no type, and "a\0\0b" holds an empty string inside REG_MULTI_SZ.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"/t", "REG_DWORD", "/d", "0x100000000"},
           {"/t", "REG_DWORD", "/d", "12ab"},
           {"/t", "REG_BINARY", "/d", "abc"},
           {"/t", "REG_FOO", "/d", "1"},
           {"/t", "REG_MULTI_SZ", "/d", "a\\0\\0b"}}) {
    std::vector<std::string> args{"add", kKey, "/v", "Bad", "/f"};
    args.insert(args.end(), bad.begin(), bad.end());
    const auto r = Run(args);
    // bad[1] is the type and bad.back() the data, which names the failing case.
    EXPECT_EQ(r.exit_code, 1) << bad[1] << " " << bad.back();
    EXPECT_EQ(r.error.rfind("ERROR: ", 0), 0u) << r.error;
  }
  // Every add of Bad failed, so no partial value was left behind.
  EXPECT_EQ(Run({"query", kKey, "/v", "Bad"}).exit_code, 1);
}

// The first line of a query echoes the path as it was typed. Subkeys print in the case they were
// created with.
TEST_F(ArvixReg, QueryListsValuesAndSubkeysWithTheirCreationCase) {
  ASSERT_EQ(Run({"add", "HKLM\\SOFTWARE\\NORVEX\\Arvix.drv\\parameters", "/v", "SSLCertificate", "/d", ""}).exit_code,
            0);
  // Another spelling of an existing path reaches the same Arvix.drv key instead of making a second
  // one; only instances is new.
  ASSERT_EQ(Run({"add", "hklm\\software\\norvex\\ARVIX.DRV\\instances"}).exit_code, 0);
  // /ve sets the key's default value, which a query prints as (Default).
  ASSERT_EQ(Run({"add", "HKEY_LOCAL_MACHINE\\Software\\Norvex", "/ve", "/d", "product"}).exit_code, 0);
  // Without /s a query lists the key's values and then the names of its immediate subkeys, without
  // their values.
  const auto r = Run({"query", "HKLM\\software\\norvex"});
  ASSERT_EQ(r.exit_code, 0) << r.error;
  EXPECT_EQ(r.output,
            "\nHKEY_LOCAL_MACHINE\\software\\norvex\n"
            "    (Default)    REG_SZ    product\n"
            "\nHKEY_LOCAL_MACHINE\\software\\norvex\\Arvix.drv\n\n");
  // With /s each key's heading is followed by its own values. instances comes before parameters
  // although parameters was created first, so subkeys are listed by name.
  const auto tree = Run({"query", "HKLM\\SOFTWARE\\NORVEX\\Arvix.drv", "/s"});
  ASSERT_EQ(tree.exit_code, 0) << tree.error;
  EXPECT_EQ(tree.output,
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\NORVEX\\Arvix.drv\n"
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\NORVEX\\Arvix.drv\\instances\n"
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\NORVEX\\Arvix.drv\\parameters\n"
            "    SSLCertificate    REG_SZ    \n\n");
  // A missing key gives exit code 1 and a message on the error stream, not on the output.
  const auto missing = Run({"query", "HKLM\\SOFTWARE\\Missing"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.error, "ERROR: The system was unable to find the specified registry key or value.\n");
  // A path under HKCR also ends with exit code 1.
  EXPECT_EQ(Run({"query", "HKCR\\x"}).exit_code, 1);
}

TEST_F(ArvixReg, DeleteKeysAndValues) {
  ASSERT_EQ(Run({"add", kKey + "\\sub", "/v", "x", "/d", "1"}).exit_code, 0);
  ASSERT_EQ(Run({"add", kKey, "/v", "Name", "/d", "n"}).exit_code, 0);
  ASSERT_EQ(Run({"add", kKey, "/v", "Groups", "/d", "g"}).exit_code, 0);

  // Without /f the question is asked; no answer declines.
  const auto declined = Run({"delete", kKey});
  // The declined delete leaves the key and its subkey sub in place.
  EXPECT_EQ(declined.exit_code, 1);
  EXPECT_EQ(Run({"query", kKey + "\\sub"}).exit_code, 0) << "declined, yet deleted";

  // Value names ignore case on delete too: NAME removes Name.
  EXPECT_EQ(Run({"delete", kKey, "/v", "NAME", "/f"}).exit_code, 0);
  EXPECT_EQ(Run({"query", kKey, "/v", "Name"}).exit_code, 1);
  // Deleting a value that is already gone fails with exit code 1.
  EXPECT_EQ(Run({"delete", kKey, "/v", "Name", "/f"}).exit_code, 1);
  // /va removes all of the key's values, Groups among them, but keeps the key, since the confirmed
  // delete below still succeeds.
  EXPECT_EQ(Run({"delete", kKey, "/va", "/f"}).exit_code, 0);
  EXPECT_EQ(Run({"query", kKey, "/v", "Groups"}).exit_code, 1);

  // "yes" answers the question, and the key goes with its subkey sub.
  const auto confirmed = Run({"delete", kKey}, "yes\n");
  EXPECT_EQ(confirmed.exit_code, 0) << confirmed.error;
  EXPECT_EQ(Run({"query", kKey}).exit_code, 1);
  EXPECT_EQ(Run({"query", "HKLM\\SOFTWARE\\NORVEX\\Arvix.drv\\instances"}).exit_code, 0) << "the parent stays";
  // Deleting a key that is gone fails even with /f.
  EXPECT_EQ(Run({"delete", kKey, "/f"}).exit_code, 1);
}

// Without /f an add over an existing value asks first: "no" keeps the old data and exits with 1,
// "y" writes the new data.
TEST_F(ArvixReg, OverwritingAValueAsksFirst) {
  ASSERT_EQ(Run({"add", kKey, "/v", "Name", "/d", "old"}).exit_code, 0);
  EXPECT_EQ(Run({"add", kKey, "/v", "Name", "/d", "new"}, "no\n").exit_code, 1);
  EXPECT_NE(Run({"query", kKey, "/v", "Name"}).output.find("old"), std::string::npos);
  EXPECT_EQ(Run({"add", kKey, "/v", "Name", "/d", "new"}, "y\n").exit_code, 0);
  EXPECT_NE(Run({"query", kKey, "/v", "Name"}).output.find("new"), std::string::npos);
}

TEST_F(ArvixReg, ExportWritesARegFile) {
  ASSERT_EQ(Run({"add", "HKLM\\SOFTWARE\\NORVEX", "/v", "Path", "/d", "C:\\x \"y\""}).exit_code, 0);
  ASSERT_EQ(Run({"add", "HKLM\\SOFTWARE\\NORVEX\\A", "/v", "Port", "/t", "REG_DWORD", "/d", "42"}).exit_code, 0);
  ASSERT_EQ(Run({"add", "HKLM\\SOFTWARE\\NORVEX\\A", "/v", "Q", "/t", "REG_QWORD", "/d", "1"}).exit_code, 0);
  ASSERT_EQ(Run({"add", "HKLM\\SOFTWARE\\NORVEX\\A", "/ve", "/t", "REG_EXPAND_SZ", "/d", "%A%"}).exit_code, 0);
  // Sixty hex digits are 30 bytes of 0xaa, more than fit on one exported line, so the hex list has
  // to wrap.
  ASSERT_EQ(Run({"add", "HKLM\\SOFTWARE\\NORVEX\\A", "/v", "Long", "/t", "REG_BINARY", "/d",
                 std::string(2 * 30, 'a')})
                .exit_code,
            0);
  const fs::path file = root_.Path() / "out.reg";
  const auto r = Run({"export", "HKLM\\SOFTWARE\\NORVEX", file.string(), "/y"});
  ASSERT_EQ(r.exit_code, 0) << r.error;
  const std::string bytes = ReadFile(file);
  ASSERT_GE(bytes.size(), 2u);
  ASSERT_EQ(bytes.substr(0, 2), "\xFF\xFE") << "UTF-16LE with a byte order mark";
  std::u16string units;
  // Joins each byte pair after the byte order mark into one little-endian UTF-16 unit; a trailing
  // odd byte is dropped by the i + 1 check.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  std::string aa;
  // aa becomes "aa,aa,...,aa" with 30 entries, 89 characters in all.
  for (int i = 0; i < 30; ++i) aa += i ? ",aa" : "aa";
  // Values come out in the order they were added, the default value as @. DWORD 42 is
  // dword:0000002a, the QWORD is eight little-endian bytes as hex(b), and REG_EXPAND_SZ is hex(2)
  // holding the UTF-16 text with its closing null. The Long line is 11 characters of
  // `"Long"=hex:`, 65 characters for the first 22 bytes, then "," and "\", 78 in all. The other 8
  // bytes follow on a line indented by two spaces.
  EXPECT_EQ(platform::ToUtf8(platform::FromUtf16(units)),
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\NORVEX]\r\n"
            "\"Path\"=\"C:\\\\x \\\"y\\\"\"\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\NORVEX\\A]\r\n"
            "\"Port\"=dword:0000002a\r\n"
            "\"Q\"=hex(b):01,00,00,00,00,00,00,00\r\n"
            "@=hex(2):25,00,41,00,25,00,00,00\r\n"
            "\"Long\"=hex:" +
                aa.substr(0, 65) + ",\\\r\n  " + aa.substr(66) + "\r\n\r\n");
}

// A watch ends with 0 on a change to the key's values or on the key's deletion. Without /s a value
// added to a subkey goes unnoticed, so the 500 ms timeout ends it with 1, while /s notices the
// same kind of change. The third case writes "y" so that its data differs from what the second
// case left.
TEST_F(ArvixReg, WatchEndsOnAChangeOrItsTimeout) {
  ASSERT_EQ(Run({"add", kKey + "\\sub"}).exit_code, 0);
  struct Case {
    const char* what;
    std::vector<std::string> watch_options;
    std::vector<std::string> change;
    int exit_code;
  };
  const Case cases[] = {
      {"value on the key", {}, {"add", kKey, "/v", "Name", "/d", "x", "/f"}, 0},
      {"value below, key only", {"/timeout", "500"}, {"add", kKey + "\\sub", "/v", "v", "/d", "x", "/f"}, 1},
      {"value below, subtree", {"/s"}, {"add", kKey + "\\sub", "/v", "v", "/d", "y", "/f"}, 0},
      {"key deleted", {}, {"delete", kKey, "/f"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args{"watch", kKey};
    args.insert(args.end(), c.watch_options.begin(), c.watch_options.end());
    auto watcher = Start(args);
    ASSERT_NE(watcher, nullptr);
    // Waiting for the "Watching" line makes sure the watch is in place before the change is made.
    ASSERT_TRUE(watcher->WaitForOutput("Watching HKEY_LOCAL_MACHINE\\SOFTWARE", kDeadline)) << watcher->Error();
    ASSERT_EQ(Run(c.change).exit_code, 0);
    EXPECT_EQ(watcher->Wait(kDeadline), std::optional<int>(c.exit_code)) << watcher->Error();
  }
  // Nothing happens: the timeout ends the watch with 1.
  ASSERT_EQ(Run({"add", kKey}).exit_code, 0);
  // The last case deleted kKey, which was added again above. A 200 ms watch with no change exits
  // with 1 and says "No change" on the error stream.
  const auto quiet = Run({"watch", kKey, "/timeout", "200"});
  EXPECT_EQ(quiet.exit_code, 1);
  EXPECT_NE(quiet.error.find("No change"), std::string::npos) << quiet.error;
}

TEST_F(ArvixReg, WatchTimeoutIsPlainDigitsThatFit) {
  ASSERT_EQ(Run({"add", kKey}).exit_code, 0);
  // A sign, blank or prefix used to slip through: "-18446744073709551615"
  // wrapped around to 1 ms.
  for (const char* bad : {"-1", "-18446744073709551615", "+25", " 25", "25 ", "", "0x10", "1e3", "4294967296",
                          "18446744073709551616", "99999999999999999999999"}) {
    // The quotes make blanks and the empty string visible in the failure trace.
    SCOPED_TRACE(std::string("\"") + bad + "\"");
    const auto r = Run({"watch", kKey, "/timeout", bad});
    EXPECT_EQ(r.exit_code, 1);
    // A refused timeout prints its message and then the usage, and the empty output shows the
    // watch never began. Values from 4294967296 up, past 32 bits, are refused like signs and
    // blanks.
    EXPECT_EQ(r.error.rfind("ERROR: /timeout needs a number of milliseconds\nUsage:\n", 0), 0u) << r.error;
    EXPECT_EQ(r.output, "") << "the watch started";
  }
  // Leading zeros are allowed, so "0030" is read as 30, and 0 is allowed too. Each good value
  // prints "Watching", times out with 1, and names its wait on the error stream.
  const struct {
    const char* text;
    const char* waited;
  } good[] = {{"0", "within 0 ms"}, {"25", "within 25 ms"}, {"0030", "within 30 ms"}};
  for (const auto& g : good) {
    SCOPED_TRACE(g.text);
    const auto r = Run({"watch", kKey, "/timeout", g.text});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.output.find("Watching "), std::string::npos) << r.error;
    EXPECT_NE(r.error.find(g.waited), std::string::npos) << r.error;
  }
}

// 4096 '#' bytes stand in place of the HKLM file. Both a query and an add must fail with 1 and
// name the corruption and the file's path.
TEST_F(ArvixReg, DamagedHiveIsNamedAndLeftAlone) {
  fs::create_directories(MachineDb().parent_path());
  const std::string garbage(4096, '#');
  std::ofstream(MachineDb(), std::ios::binary) << garbage;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"query", "HKLM\\SOFTWARE"}, {"add", "HKLM\\SOFTWARE\\x", "/v", "a", "/d", "b", "/f"}}) {
    const auto r = Run(args);
    EXPECT_EQ(r.exit_code, 1) << args[0];
    EXPECT_NE(r.error.find("The configuration registry database is corrupt."), std::string::npos) << r.error;
    EXPECT_NE(r.error.find(MachineDb().string()), std::string::npos) << r.error;
  }
  // Neither command rewrote the file, and no file with the "-wal" suffix appeared beside it.
  EXPECT_TRUE(ReadFile(MachineDb()) == garbage) << "the damaged hive was changed";
  EXPECT_FALSE(fs::exists(MachineDb().string() + "-wal"));
}

}  // namespace
