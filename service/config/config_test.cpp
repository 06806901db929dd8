/*
 * Exercises CConfig and CConfigInstance against the registry and the folders under root_. The
 * tests cover first start, how the save path is created, keys differing only in case, reading and
 * replacing the globals, where Load stops, the change mask, and how GetAdminPassword picks,
 * decrypts and logs. Keys are written through reg::Key with all access, the way another program
 * would write them. They are then read back through the classes under test.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <fstream>

#include <filesystem>
#include <functional>

#include "common/testing/temp_system_root.h"
#include "config/config_errors.h"
#include "logging/log.h"
#include "platform/error_codes.h"
#include "platform/text.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using arvix::testing::TempSystemRoot;

constexpr const wchar_t* kDevice = L"ROOT#MEDIA#0000";
// The product part of these paths must match config.ProductKey, which the first test checks is
// Arvix.drv.
constexpr const wchar_t* kParametersPath = L"SOFTWARE\\NORVEX\\Arvix.drv\\parameters";
constexpr const wchar_t* kInstancesPath = L"SOFTWARE\\NORVEX\\Arvix.drv\\instances";

class ConfigTest : public ::testing::Test {
 protected:
  // A key as another program (the manager) sees it, with all access.
  static reg::Key Machine(const std::wstring& path) {
    reg::Key key;
    // Create returns zero on success; a failure is recorded with the path and the test goes on.
    EXPECT_EQ(reg::Key::Create(reg::Hive::kLocalMachine, path, reg::kKeyAllAccess, key), 0u) << platform::ToUtf8(path);
    return key;
  }
  // Creates, or opens when present, the key of one device below the instances path.
  static reg::Key Device(const std::wstring& device_key = kDevice) {
    return Machine(std::wstring(kInstancesPath) + L"\\" + device_key);
  }

  TempSystemRoot root_;
};

TEST_F(ConfigTest, FirstStartCreatesKeysSavePathAndEmptyGlobals) {
  const fs::path save_path = root_.Path() / "ProgramData" / "NORVEX" / "Arvix.drv";
  // The parent is absent, so the constructor has to create both NORVEX and the save path.
  ASSERT_FALSE(fs::exists(save_path.parent_path()));
  CConfig config;
  EXPECT_EQ(config.ProductKey, L"Arvix.drv");
  EXPECT_EQ(fs::path(platform::ToUtf8(config.SavePath)), save_path);
  EXPECT_TRUE(fs::is_directory(save_path));
  EXPECT_TRUE(config.ParametersKey.IsOpen());
  EXPECT_TRUE(config.InstancesKey.IsOpen());
  for (const wchar_t* path : {kParametersPath, kInstancesPath}) {
    reg::Key key;
    EXPECT_EQ(reg::Key::Open(reg::Hive::kLocalMachine, path, reg::kKeyRead, key), 0u) << platform::ToUtf8(path);
  }
  // Nothing is read or written before LoadGlobal.
  reg::Key parameters = Machine(kParametersPath);
  reg::KeyInfo info;
  ASSERT_EQ(parameters.QueryInfo(&info), 0u);
  // Zero values shows that construction creates the parameters key but writes nothing into it.
  EXPECT_EQ(info.values, 0u);

  // On first start every value is unreadable, so LoadGlobal writes each field's empty text.
  config.LoadGlobal();
  for (const wchar_t* name : {L"SSLCertificate", L"SSLPrivate", L"AdminPassword"}) {
    std::wstring text = L"unset";
    uint32_t type = 0;
    std::vector<uint8_t> bytes;
    ASSERT_EQ(parameters.QueryValue(name, &type, &bytes), 0u) << platform::ToUtf8(name);
    EXPECT_EQ(type, reg::kRegSz);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0})) << "the empty text with its terminator";
  }
  EXPECT_TRUE(config.SSLCertificate.empty() && config.SSLPrivate.empty() && config.AdminPassword.empty());
}

TEST_F(ConfigTest, SavePathCreatesOnlyItselfAndItsParent) {
  // With the parent already there only the last folder is made.
  fs::create_directories(root_.Path() / "ProgramData" / "NORVEX");
  { CConfig config; }
  EXPECT_TRUE(fs::is_directory(root_.Path() / "ProgramData" / "NORVEX" / "Arvix.drv"));

  // Without the parent, the parent and the save path are made.
  fs::remove_all(root_.Path() / "ProgramData" / "NORVEX");
  { CConfig config; }
  EXPECT_TRUE(fs::is_directory(root_.Path() / "ProgramData" / "NORVEX" / "Arvix.drv"));

  // A parent that cannot hold folders fails the construction.
  fs::remove_all(root_.Path() / "ProgramData" / "NORVEX");
  { std::ofstream blocker(root_.Path() / "ProgramData" / "NORVEX"); }
  // A plain file named NORVEX exists, so the parent is not recreated and creating the save path
  // below it fails.
  try {
    CConfig config;
    ADD_FAILURE() << "no exception";
  } catch (const RegistryError&) {
    ADD_FAILURE() << "wrong exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed to create save path directory");
  }
  // The failed construction leaves the blocking file in place.
  EXPECT_TRUE(fs::is_regular_file(root_.Path() / "ProgramData" / "NORVEX"));
}

TEST_F(ConfigTest, KeysTheManagerCreatedInLowerCaseAreTheSameKeys) {
  // Registry key names compare without case, so these lower-case keys are the ones CConfig opens
  // as Arvix.drv.
  reg::Key manager_instances = Machine(L"SOFTWARE\\NORVEX\\arvix.drv\\instances");
  reg::Key manager_device = Machine(std::wstring(L"SOFTWARE\\NORVEX\\arvix.drv\\instances\\") + kDevice);
  manager_device.SetString(L"Name", L"Studio A");
  reg::Key parameters = Machine(L"SOFTWARE\\NORVEX\\arvix.drv\\parameters");
  parameters.SetString(L"SSLCertificate", L"/etc/cert.pem");

  CConfig config;
  config.LoadGlobal();
  EXPECT_EQ(config.SSLCertificate, L"/etc/cert.pem");
  // The device key the manager created is the only subkey CConfig sees.
  EXPECT_EQ(config.InstancesKey.GetSubKeyNames(), std::vector<std::wstring>{kDevice});
  auto instance = config.GetInstanceConfig(kDevice);
  ASSERT_TRUE(instance);
  EXPECT_EQ(instance->Name, L"Studio A");
  // The case of whoever created the key first stays.
  reg::Key norvex = Machine(L"SOFTWARE\\NORVEX");
  std::wstring name;
  // The product key is the only key created below NORVEX in this test, so index 0 reads its stored
  // name.
  ASSERT_EQ(norvex.EnumKey(0, &name), 0u);
  EXPECT_EQ(name, L"arvix.drv");
}

TEST_F(ConfigTest, LoadGlobalReadsValuesAndReplacesUnreadableOnes) {
  reg::Key parameters = Machine(kParametersPath);
  parameters.SetString(L"SSLCertificate", L"/c.pem");
  parameters.SetDword(L"SSLPrivate", 5);  // wrong type: unreadable as text
  parameters.SetString(L"AdminPassword", L"stored");
  CConfig config;
  config.LoadGlobal();
  EXPECT_EQ(config.SSLCertificate, L"/c.pem");
  // The DWORD fails GetString, so the field keeps its empty text and LoadGlobal writes that text
  // over the DWORD.
  EXPECT_EQ(config.SSLPrivate, L"");
  EXPECT_EQ(config.AdminPassword, L"stored");
  std::wstring text;
  EXPECT_EQ(parameters.GetString(L"SSLPrivate", &text), 0u) << "rewritten as text";
  EXPECT_EQ(text, L"");
}

TEST_F(ConfigTest, ReloadGlobalReportsChangesAndKeepsWhatItCannotRead) {
  reg::Key parameters = Machine(kParametersPath);
  parameters.SetString(L"SSLCertificate", L"/a.pem");
  CConfig config;
  config.LoadGlobal();
  EXPECT_FALSE(config.ReloadGlobal()) << "nothing changed";

  parameters.SetString(L"AdminPassword", L"new");
  // Only AdminPassword differs from what LoadGlobal read, and one changed value is enough for
  // true.
  EXPECT_TRUE(config.ReloadGlobal());
  EXPECT_EQ(config.AdminPassword, L"new");
  EXPECT_FALSE(config.ReloadGlobal());

  // Re-writing the same text is no change.
  parameters.SetString(L"AdminPassword", L"new");
  EXPECT_FALSE(config.ReloadGlobal());

  // A deleted value and a DWORD both fail GetString, so both fields keep what they held and
  // ReloadGlobal returns false.
  ASSERT_EQ(parameters.DeleteValue(L"SSLCertificate"), 0u);
  parameters.SetDword(L"SSLPrivate", 1);
  EXPECT_FALSE(config.ReloadGlobal()) << "unreadable values keep their previous text";
  EXPECT_EQ(config.SSLCertificate, L"/a.pem");
  EXPECT_EQ(config.SSLPrivate, L"");

  // Once SSLPrivate is text again, it is read and counts as a change from the empty text.
  parameters.SetString(L"SSLPrivate", L"/k.pem");
  EXPECT_TRUE(config.ReloadGlobal());
  EXPECT_EQ(config.SSLPrivate, L"/k.pem");
}

// What one device key holds before Load, and what Load must make of it.
struct LoadCase {
  const char* what;
  // fill writes the key's values. The four fields after it are checked after GetInstanceConfig,
  // whose constructor has already run Load.
  std::function<void(reg::Key&)> fill;
  std::wstring name;
  std::wstring password;
  uint32_t http;
  uint32_t https;
};

TEST_F(ConfigTest, LoadStopsAtTheFirstValueItCannotRead) {
  // Load reads Name, AdminPassword, HttpPort and HttpsPort in that order. Each expectation shows
  // the defaults left behind by the first failed read.
  const LoadCase cases[] = {
      {"no values", [](reg::Key&) {}, L"", L"", 0, 0},
      {"everything",
       [](reg::Key& k) {
         k.SetString(L"Name", L"Studio");
         k.SetString(L"AdminPassword", L"pw");
         k.SetDword(L"HttpPort", 8080);
         k.SetDword(L"HttpsPort", 8443);
       },
       L"Studio", L"pw", 8080, 8443},
      {"no HttpsPort (the normal case)",
       [](reg::Key& k) {
         k.SetString(L"Name", L"Studio");
         k.SetString(L"AdminPassword", L"pw");
         k.SetDword(L"HttpPort", 8080);
       },
       L"Studio", L"pw", 8080, 0},
      {"no password: optional",
       [](reg::Key& k) {
         k.SetString(L"Name", L"Studio");
         k.SetDword(L"HttpPort", 8080);
         k.SetDword(L"HttpsPort", 8443);
       },
       L"Studio", L"", 8080, 8443},
      {"Name but no HttpPort",
       [](reg::Key& k) {
         // HttpPort is missing, so the read stops there and the HttpsPort written here is never
         // read.
         k.SetString(L"Name", L"Studio");
         k.SetString(L"AdminPassword", L"pw");
         k.SetDword(L"HttpsPort", 8443);
       },
       L"Studio", L"pw", 0, 0},
      {"no Name: nothing after it is read",
       [](reg::Key& k) {
         k.SetString(L"AdminPassword", L"pw");
         k.SetDword(L"HttpPort", 8080);
         k.SetDword(L"HttpsPort", 8443);
       },
       L"", L"", 0, 0},
      {"Name of the wrong type",
       [](reg::Key& k) {
         // A DWORD Name fails the first read, so HttpPort 8080 is never reached.
         k.SetDword(L"Name", 1);
         k.SetDword(L"HttpPort", 8080);
       },
       L"", L"", 0, 0},
      {"password of the wrong type",
       [](reg::Key& k) {
         k.SetString(L"Name", L"Studio");
         // The password exists but fails to read as text, so the read stops before HttpPort.
         k.SetDword(L"AdminPassword", 1);
         k.SetDword(L"HttpPort", 8080);
       },
       L"Studio", L"", 0, 0},
      {"HttpPort as text",
       [](reg::Key& k) {
         k.SetString(L"Name", L"Studio");
         // A text HttpPort fails GetDWORD, so both ports stay 0.
         k.SetString(L"HttpPort", L"8080");
         k.SetDword(L"HttpsPort", 8443);
       },
       L"Studio", L"", 0, 0},
      {"HttpsPort as QWORD",
       [](reg::Key& k) {
         k.SetString(L"Name", L"Studio");
         k.SetDword(L"HttpPort", 8080);
         // A QWORD does not read as a DWORD, so only HttpsPort stays 0.
         k.SetQword(L"HttpsPort", 8443);
       },
       L"Studio", L"", 8080, 0},
      {"expandable name",
       [](reg::Key& k) {
         // The expected name is the variable's value, so GetString must return REG_EXPAND_SZ text
         // with its variables expanded.
         k.SetString(L"Name", L"%ARVIX_SYSTEM_ROOT%", reg::kRegExpandSz);
       },
       platform::FromUtf8(std::getenv("ARVIX_SYSTEM_ROOT")), L"", 0, 0},
  };
  CConfig config;
  int index = 0;
  for (const LoadCase& c : cases) {
    // Each case gets its own device key, so every instance is new and its constructor's Load reads
    // the values just written.
    const std::wstring device_key = L"ROOT#MEDIA#" + std::to_wstring(index++);
    reg::Key key = Device(device_key);
    c.fill(key);
    auto instance = config.GetInstanceConfig(device_key);
    ASSERT_TRUE(instance) << c.what;
    EXPECT_EQ(instance->DeviceKey, device_key);
    EXPECT_EQ(instance->Name, c.name) << c.what;
    EXPECT_EQ(instance->AdminPassword, c.password) << c.what;
    EXPECT_EQ(instance->HttpPort, c.http) << c.what;
    EXPECT_EQ(instance->HttpsPort, c.https) << c.what;
    // The key opens even when it holds no values.
    EXPECT_TRUE(instance->Key.IsOpen());
  }
}

TEST_F(ConfigTest, LoadReportsWhatChanged) {
  CConfig config;
  reg::Key key = Device();
  auto instance = config.GetInstanceConfig(kDevice);
  ASSERT_TRUE(instance);
  EXPECT_EQ(instance->Load(), 0u) << "an empty key read twice";

  key.SetString(L"Name", L"Studio");
  EXPECT_EQ(instance->Load(), static_cast<uint32_t>(NameChanged)) << "HttpPort is still missing, so ports stay 0";
  key.SetDword(L"HttpPort", 8080);
  // HttpPort now reads as 8080 while HttpsPort is still missing and stays 0, so only the ports bit
  // is set.
  EXPECT_EQ(instance->Load(), static_cast<uint32_t>(PortsChanged));
  key.SetDword(L"HttpsPort", 8443);
  EXPECT_EQ(instance->Load(), static_cast<uint32_t>(PortsChanged));
  key.SetString(L"AdminPassword", L"pw");
  // The password sits between Name and HttpPort in the read order, and adding it changes only its
  // own bit.
  EXPECT_EQ(instance->Load(), static_cast<uint32_t>(AdminPasswordChanged));
  key.SetString(L"AdminPassword", L"pw");
  key.SetString(L"Name", L"Studio");
  EXPECT_EQ(instance->Load(), 0u) << "re-saving the same values changes nothing";
  EXPECT_EQ(instance->Name, L"Studio");
  key.SetString(L"Name", L"studio");
  EXPECT_EQ(instance->Load(), static_cast<uint32_t>(NameChanged)) << "texts compare exactly";
  key.SetString(L"Name", L"B");
  key.SetString(L"AdminPassword", L"other");
  key.SetDword(L"HttpsPort", 1);
  EXPECT_EQ(instance->Load(), static_cast<uint32_t>(NameChanged | AdminPasswordChanged | PortsChanged));

  // A failed read resets what comes after it, and the mask says so.
  ASSERT_EQ(key.DeleteValue(L"Name"), 0u);
  // Worked case: deleting Name stops the read at once. Name B, password other and ports 8080 and 1
  // all fall back to their defaults, so all three bits are set.
  EXPECT_EQ(instance->Load(), static_cast<uint32_t>(NameChanged | AdminPasswordChanged | PortsChanged));
  EXPECT_EQ(instance->HttpPort, 0u);
}

TEST_F(ConfigTest, KeyDeletedUnderTheReaderReadsAsEmpty) {
  CConfig config;
  {
    reg::Key key = Device();
    key.SetString(L"Name", L"Studio");
    key.SetDword(L"HttpPort", 8080);
    // HttpsPort is 0 already, so after the deletion only Name and HttpPort differ from their
    // defaults.
    key.SetDword(L"HttpsPort", 0);
  }
  auto instance = config.GetInstanceConfig(kDevice);
  ASSERT_TRUE(instance);
  ASSERT_EQ(instance->HttpPort, 8080u);
  reg::Key instances = Machine(kInstancesPath);
  ASSERT_EQ(instances.DeleteSubKey(kDevice), 0u);
  // The instance still holds its open key, but its reads now fail and reset every field.
  // AdminPassword was empty before, so its bit stays clear.
  EXPECT_EQ(instance->Load(), static_cast<uint32_t>(NameChanged | PortsChanged));
  EXPECT_EQ(instance->Name, L"");
  EXPECT_EQ(instance->HttpPort, 0u);
}

TEST_F(ConfigTest, GetInstanceConfigKeepsAnExistingEntry) {
  CConfig config;
  reg::Key key = Device();
  key.SetString(L"Name", L"First");
  auto first = config.GetInstanceConfig(kDevice);
  ASSERT_TRUE(first);
  key.SetString(L"Name", L"Second");
  auto again = config.GetInstanceConfig(kDevice);
  EXPECT_EQ(again, first) << "the existing object is returned";
  EXPECT_EQ(again->Name, L"First") << "with its fields as they were";
  EXPECT_EQ(config.Instances.size(), 1u);
  EXPECT_EQ(first.use_count(), 3) << "map, first, again";
  // Once the entry is gone a new object reads the key afresh.
  config.Instances.erase(kDevice);
  auto fresh = config.GetInstanceConfig(kDevice);
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh, first);
  EXPECT_EQ(fresh->Name, L"Second");
}

TEST_F(ConfigTest, GetInstanceConfigCreatesTheKeyOrGivesNothing) {
  CConfig config;
  // A key that does not exist yet is created, and the instance reads it as all defaults.
  auto created = config.GetInstanceConfig(L"ROOT#MEDIA#0042");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->Name, L"");
  EXPECT_EQ(created->HttpPort, 0u);
  reg::Key key;
  EXPECT_EQ(reg::Key::Open(reg::Hive::kLocalMachine, std::wstring(kInstancesPath) + L"\\ROOT#MEDIA#0042", reg::kKeyRead, key), 0u);

  // A name the registry refuses: no key, no entry, an empty pointer.
  const std::wstring too_long(300, L'x');
  // 300 characters is more than the registry allows for a key name, so CreateKey throws and
  // GetInstanceConfig returns nullptr.
  EXPECT_EQ(config.GetInstanceConfig(too_long), nullptr);
  EXPECT_EQ(config.Instances.count(too_long), 0u);
  // Only the earlier device remains in the map.
  EXPECT_EQ(config.Instances.size(), 1u);
}

class AdminPasswordTest : public ConfigTest {
 protected:
  // The key file is written before the CConfig is built and before any decryption reads it.
  void SetUp() override {
    root_.WriteTestKeyFile();
    config_ = std::make_unique<CConfig>();
    device_ = Device();
  }
  // After the first call, GetInstanceConfig returns the cached instance without reading the key
  // again. The explicit Load below is what picks up a new device password.
  std::wstring Read(const std::wstring& device_password, const std::wstring& global_password) {
    reg::Key parameters = Machine(kParametersPath);
    parameters.SetString(L"AdminPassword", global_password);
    // Both calls read the value just written, so afterwards the global field equals
    // global_password.
    config_->LoadGlobal();
    config_->ReloadGlobal();
    device_.SetString(L"Name", L"Studio");
    device_.SetString(L"AdminPassword", device_password);
    auto instance = config_->GetInstanceConfig(kDevice);
    EXPECT_TRUE(instance);
    instance->Load();
    return instance->GetAdminPassword();
  }
  std::unique_ptr<CConfig> config_;
  reg::Key device_;
  logging::CapturedLog log_;
};

TEST_F(AdminPasswordTest, DeviceFirstThenGlobalDecrypted) {
  const std::wstring ten = platform::FromUtf8(arvix::testing::kGoldenTenBytes);
  const std::wstring unicode = platform::FromUtf8(arvix::testing::kGoldenUnicode);
  // The device password is set, so the global one is ignored; the test expects its golden text to
  // decrypt to the ten digits.
  EXPECT_EQ(Read(ten, unicode), L"0123456789");
  EXPECT_EQ(Read(L"", unicode), L"pässwörd④") << "the global password applies";
  EXPECT_EQ(Read(L"", L""), L"");
  // Successful decryptions and empty passwords write no log line.
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(AdminPasswordTest, PlainTextAndFailuresAsTheServiceHandlesThem) {
  struct Case {
    const char* what;
    std::wstring stored;
    std::wstring expected;
    std::vector<std::pair<int, std::wstring>> lines;
  };
  const int verb5 = static_cast<int>(LogSeverity::kVerb5);
  const int error = static_cast<int>(LogSeverity::kError);
  // Each case runs with an empty global password, so only the device's stored text is decrypted.
  // The outside-the-alphabet case expects the empty text and no line. GetAdminPassword gives that
  // only when DecryptSecret reports success with an empty text.
  const Case cases[] = {
      {"plain text", L"hunter2", L"hunter2", {{verb5, L"\"Password\" decrypt failed, return error -1"}}},
      {"plain text outside the alphabet", L"#hunter2", L"", {}},
      {"too long",
       platform::FromUtf8(std::string(87384, 'A')),  // decodes to 65538 bytes
       L"",
       {{verb5, L"\"Password\" decrypt failed, return error -2"}, {error, L"Failed to decrypt password"}}},
  };
  for (const Case& c : cases) {
    log_.Clear();
    EXPECT_EQ(Read(c.stored, L""), c.expected) << c.what;
    EXPECT_EQ(log_.Lines(), c.lines) << c.what;
  }

  // Without the key file the cipher step fails: empty password, three lines.
  std::filesystem::remove(root_.KeyFile());
  // DecryptSecret logs the key error first, then GetAdminPassword adds its verbose line and its
  // error line.
  log_.Clear();
  EXPECT_EQ(Read(platform::FromUtf8(arvix::testing::kGoldenTenBytes), L""), L"");
  const auto lines = log_.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].first, error);
  // Only the prefix is checked; the reason after it comes from reading the key file.
  EXPECT_EQ(lines[0].second.rfind(L"Secret key unavailable: ", 0), 0u);
  EXPECT_EQ(lines[1], std::make_pair(verb5, std::wstring(L"\"Password\" decrypt failed, return error -4")));
  EXPECT_EQ(lines[2], std::make_pair(error, std::wstring(L"Failed to decrypt password")));
}

}  // namespace
}  // namespace norvex
