/*
 * Tests the registry-backed device store against a temporary system root set up by StoreTest,
 * using scripted service programs from FakeService and WorkingService where adds and removes are
 * needed. Each test writes instance keys either directly or through the store, then waits with
 * Eventually, because the list changes only after the watch task reads the registry again.
 * CallbackCounter counts update callbacks, which tells the silent first reading apart from later
 * ones. The cases cover ordering, deleted and re-created keys, values of the wrong type, adding,
 * updating, removing, locking, concurrent use and the JSON form.
 */
#include <gtest/gtest.h>

#include "tools/crypto/crypto.h"
#include "vdm/devices/device_manager.h"
#include "vdm/store_test_support.h"

namespace devices {
namespace {

using namespace storetest;

class DeviceStoreTest : public StoreTest {
 protected:
  // Creates the instances key before any store is made, so each test starts from an existing,
  // empty parent key.
  void SetUp() override { Make(kInstances); }
  // An empty path makes the store use its default service program; every store made here reports
  // to the same counter.
  std::unique_ptr<DeviceManager> Store(const std::filesystem::path& service = {}) {
    return NewDriverDeviceManager("arvix", counter_.Callback(), StoreOptions{service});
  }
  // Writes only Name and HttpPort; Groups and AdminPassword are left unset.
  void Instance(const std::wstring& key, const std::wstring& name, uint32_t port = 0) {
    reg::Key k = Make(kInstances + L"\\" + key);
    EXPECT_EQ(k.SetString(L"Name", name), 0u);
    EXPECT_EQ(k.SetDword(L"HttpPort", port), 0u);
  }
  // Waits until the store shows device `key` named `name` (the watch has
  // read the values that the add wrote after the key appeared).
  static bool Shows(DeviceManager& store, const std::string& key, const std::string& name) {
    return Eventually([&] { return store.GetDevice(key).first.Name == name; });
  }

  // Shared by every store made with Store(); its counter is atomic because the callback runs on
  // the watch task.
  CallbackCounter counter_;
};

TEST_F(DeviceStoreTest, TheFirstReadingFillsTheListWithoutACallbackAndKeepsFirstSeenOrder) {
  Instance(L"ROOT#MEDIA#0001", L"second", 8081);
  Instance(L"ROOT#MEDIA#0000", L"first", 8080);
  // Both keys exist before the store is made, so they belong to the first reading, which fills the
  // list without a callback.
  auto store = Store();
  ASSERT_TRUE(Eventually([&] { return store->GetDevicesCount() == 2; }));
  EXPECT_EQ(counter_.calls.load(), 0) << "the first reading calls no callback";
  // 0000 is at index 0 even though its key was created after 0001.
  EXPECT_EQ(store->GetDeviceAt(0).first.UUID, "ROOT#MEDIA#0000");
  EXPECT_EQ(store->GetDeviceAt(1).first.Name, "second");
  EXPECT_EQ(store->GetDeviceAt(1).first.HttpPort, 8081u);

  // A key that sorts first still joins at the end: entries keep the order
  // in which they were first seen.
  Instance(L"AAA#0", L"late");
  ASSERT_TRUE(Eventually([&] { return store->GetDevicesCount() == 3; }));
  EXPECT_EQ(store->GetDeviceAt(2).first.UUID, "AAA#0");
  EXPECT_TRUE(Eventually([&] { return counter_.calls.load() >= 1; })) << "later readings call the callback";

  // Both -1 and the count itself are out of range; the error repeats the index and the returned
  // device is empty.
  for (int index : {-1, 3}) {
    auto [device, err] = store->GetDeviceAt(index);
    EXPECT_EQ(err.Text(), "Device at " + std::to_string(index) + " not found");
    EXPECT_EQ(device, Device{});
  }
  // Registry key names ignore case, but the store compares device keys exactly, so a key that
  // differs only in case is not found.
  EXPECT_EQ(store->GetDevice("rooT#MEDIA#0000").second.Text(), "Device \"rooT#MEDIA#0000\" not found")
      << "device keys compare exactly";
}

TEST_F(DeviceStoreTest, AnInstanceKeyDeletedByAnotherProcessLeavesTheList) {
  Instance(L"ROOT#MEDIA#0000", L"one");
  Instance(L"ROOT#MEDIA#0001", L"two");
  auto store = Store();
  ASSERT_TRUE(Eventually([&] { return store->GetDevicesCount() == 2; }));
  // The deletion comes from outside the store, through the reg command, so the store learns of it
  // only through the watch.
  const auto removed = Reg({"delete", "HKLM\\SOFTWARE\\NORVEX\\Arvix.drv\\instances\\ROOT#MEDIA#0000", "/f"});
  ASSERT_EQ(removed.exit_code, 0) << removed.error;
  ASSERT_TRUE(Eventually([&] { return store->GetDevicesCount() == 1; }));
  EXPECT_EQ(store->GetDeviceAt(0).first.Name, "two");
  EXPECT_TRUE(Eventually([&] { return counter_.calls.load() >= 1; }));
}

// Removing a device and adding one again can give the same device key. When
// both happen between two readings, the entry's handle points at the deleted
// key: the store must read (and write) the new key of that name.
TEST_F(DeviceStoreTest, AnInstanceKeyDeletedAndCreatedAgainBetweenReadingsIsReadAfresh) {
  Instance(L"ROOT#MEDIA#0000", L"old", 8080);
  auto store = Store();
  ASSERT_TRUE(Shows(*store, "ROOT#MEDIA#0000", "old"));
  // Locking holds the watch back, so the delete and the re-create both land between two readings
  // and the entry's handle is left on the deleted key.
  store->LockRegistry();
  ASSERT_EQ(Reg({"delete", "HKLM\\SOFTWARE\\NORVEX\\Arvix.drv\\instances\\ROOT#MEDIA#0000", "/f"}).exit_code, 0);
  Instance(L"ROOT#MEDIA#0000", L"new", 9090);
  store->UnlockRegistry();
  ASSERT_TRUE(Eventually([&] { return counter_.calls.load() >= 1; }));
  // LoadIfChanged gets the deleted-key error on its handle, reopens the key by name and reads port
  // 9090 from the new key.
  EXPECT_TRUE(Shows(*store, "ROOT#MEDIA#0000", "new"));
  EXPECT_EQ(store->GetDevice("ROOT#MEDIA#0000").first.HttpPort, 9090u);

  Device renamed = store->GetDevice("ROOT#MEDIA#0000").first;
  renamed.Name = "renamed";
  // Save writes through the entry's handle; after the reopen that handle is the live key, which is
  // checked below by reading it directly.
  EXPECT_FALSE(store->UpdateDevice(renamed).second) << "the save goes to the key that exists";
  reg::Key k;
  std::wstring name;
  ASSERT_EQ(reg::Key::Open(reg::Hive::kLocalMachine, kInstances + L"\\ROOT#MEDIA#0000", reg::kKeyRead, k), 0u);
  ASSERT_EQ(k.GetString(L"Name", &name), 0u);
  EXPECT_EQ(name, L"renamed");
}

TEST_F(DeviceStoreTest, AValueOfTheWrongTypeKeepsTheEntryWithWhatWasReadBeforeIt) {
  reg::Key k = Make(kInstances + L"\\BAD#0");
  ASSERT_EQ(k.SetString(L"Name", L"bad port"), 0u);
  // HttpPort is stored as a string instead of a DWORD; Name is read first, so the entry keeps that
  // name and the port stays 0.
  ASSERT_EQ(k.SetString(L"HttpPort", L"8080"), 0u);
  auto store = Store();
  ASSERT_TRUE(Eventually([&] { return store->GetDevicesCount() == 1; }));
  EXPECT_EQ(store->GetDevice("BAD#0").first.Name, "bad port");
  EXPECT_EQ(store->GetDevice("BAD#0").first.HttpPort, 0u);
}

TEST_F(DeviceStoreTest, AddingWritesExactlyTheFourValuesAndRefusesAnIdenticalName) {
  // Skipped unless the temporary root can protect key files; this test encrypts a password.
  ARVIX_SKIP_UNLESS_KEY_FILES_CAN_BE_PROTECTED(root_);
  auto store = Store(WorkingService());
  Device device;
  device.Name = "Studio";
  device.Groups = "a,b";
  device.HttpPort = 8090;
  device.AdminPassword.text = crypto::Encrypt("secret").first;
  auto [added, err] = store->AddDevice(device);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(added.UUID, "FAKE#0") << "the printed key without its line feed";
  // The expected names are in alphabetical order; UUID never appears because it is the key's name.
  EXPECT_EQ(ValueNames(kInstances + L"\\FAKE#0"),
            (std::vector<std::string>{"AdminPassword", "Groups", "HttpPort", "Name"}));
  // The watch may read the key between two of the add's writes; a later
  // change notification brings the rest.
  ASSERT_TRUE(Eventually([&] { return store->GetDevice("FAKE#0").first == added; }));
  auto [listed, get_err] = store->GetDevice("FAKE#0");
  EXPECT_EQ(listed.AdminPassword.Decrypt(), "secret");

  // The number of service runs so far; a duplicate name must not add to it.
  const size_t calls = ServiceCalls().size();
  auto [dup, dup_err] = store->AddDevice(device);
  EXPECT_EQ(dup_err.Text(), "Device \"Studio\" already exist");
  EXPECT_EQ(ServiceCalls().size(), calls) << "an identical name fails before the service program runs";

  // Only an exact match counts as a duplicate, so "studio" is added beside "Studio".
  device.Name = "studio";
  auto [other, other_err] = store->AddDevice(device);
  EXPECT_FALSE(other_err) << "names differing in case are different names";
  ASSERT_TRUE(Eventually([&] { return store->GetDevicesCount() == 2; }));
}

TEST_F(DeviceStoreTest, AServiceProgramThatFailsAddsNothing) {
  struct Case {
    const char* what;
    std::filesystem::path program;
  };
  // Each program fails in a different way: it does not exist, it exits non-zero, it prints
  // something that is not a device key, it prints nothing, it prints a registry path, or it is the
  // case labelled restart needed.
  const Case cases[] = {
      {"missing", root_.Path() / "no-such-program"},
      {"failing", FakeService("fail", "print ROOT#MEDIA#0000\nexit 1")},
      {"garbage", FakeService("garbage", "print this is not a device key")},
      {"empty", FakeService("empty", "exit 0")},
      {"a path", FakeService("path", "print SOFTWARE\\NORVEX")},
      {"restart needed", WorkingService("restart", "2")},
  };
  // Watches the registry for whatever the failing stores leave behind.
  auto store = Store();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto failing = NewDriverDeviceManager("arvix", nullptr, StoreOptions{c.program});
    Device device;
    device.Name = "New";
    auto [added, err] = failing->AddDevice(device);
    // Every failure gives the same text and an empty device.
    EXPECT_EQ(err.Text(), "Faile to add Device \"New\"");
    EXPECT_EQ(added, Device{});
  }
  EXPECT_TRUE(ValueNames(kInstances).empty()) << "nothing was written into the instances key itself";
  // The device of the restart case exists with an empty key; it joins the
  // list with default values.
  ASSERT_TRUE(Eventually([&] { return store->GetDevicesCount() == 1; }));
  // The device key comes from the service output; every other field keeps its default, since no
  // values were saved.
  EXPECT_EQ(store->GetDeviceAt(0).first, (Device{"FAKE#0", "", {}, "", 0}));
  EXPECT_TRUE(ValueNames(kInstances + L"\\FAKE#0").empty());
}

TEST_F(DeviceStoreTest, UpdatingKeepsAHiddenPasswordByteForByteAndChecksNames) {
  ARVIX_SKIP_UNLESS_KEY_FILES_CAN_BE_PROTECTED(root_);
  auto store = Store(WorkingService());
  Device first;
  first.Name = "First";
  first.AdminPassword.text = crypto::Encrypt("pw").first;
  ASSERT_FALSE(store->AddDevice(first).second);
  Device second;
  second.Name = "Second";
  ASSERT_FALSE(store->AddDevice(second).second);
  // Waits until the watch has read the saved password, so the raw bytes taken next are the final
  // ciphertext.
  ASSERT_TRUE(Eventually([&] { return store->GetDevice("FAKE#0").first.AdminPassword == first.AdminPassword; }));
  ASSERT_TRUE(Shows(*store, "FAKE#1", "Second"));
  const std::wstring path = kInstances + L"\\FAKE#0";
  // Raw returns the value's bytes as stored, so the ciphertext can be compared exactly.
  const std::vector<uint8_t> stored = Raw(path, L"AdminPassword");
  ASSERT_FALSE(stored.empty());

  WebDevice web;
  // The JSON carries the hidden marker as its password, which the update takes to mean keep the
  // stored one.
  ASSERT_FALSE(UnmarshalJSON(R"({"UUID":"FAKE#0","Name":"Renamed","AdminPassword":"④password hidden④",)"
                             R"("Groups":"g","HttpPort":9000})",
                             web));
  auto [updated, err] = store->UpdateWebDevice(web);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(updated.Name, "Renamed");
  EXPECT_EQ(Raw(path, L"AdminPassword"), stored) << "the stored ciphertext stays byte for byte";
  uint32_t port = 0;
  reg::Key k;
  ASSERT_EQ(reg::Key::Open(reg::Hive::kLocalMachine, path, reg::kKeyRead, k), 0u);
  ASSERT_EQ(k.GetDword(L"HttpPort", &port), 0u);
  EXPECT_EQ(port, 9000u);
  // Read back, the password again shows as the marker, never as the ciphertext.
  EXPECT_EQ(MarshalJSON(updated),
            R"({"UUID":"FAKE#0","Name":"Renamed","AdminPassword":"④password hidden④","Groups":"g","HttpPort":9000})");

  web.Name = "Renamed";  // its own name again
  // UnmarshalJSON keeps absent keys, so only the password changes, to empty; the name is the
  // device's own, which does not count as a duplicate.
  ASSERT_FALSE(UnmarshalJSON(R"({"AdminPassword":""})", web));
  ASSERT_FALSE(store->UpdateWebDevice(web).second);
  // An empty string value is stored as two zero bytes, the terminator of an empty wide string.
  EXPECT_EQ(Raw(path, L"AdminPassword"), (std::vector<uint8_t>{0, 0})) << "an empty password clears it";

  web.Name = "Second";
  // Another device's name is refused; an unknown device key is reported by the device's name, not
  // by its key.
  EXPECT_EQ(store->UpdateWebDevice(web).second.Text(), "Device \"Second\" already exist");
  Device unknown;
  unknown.UUID = "NOPE";
  unknown.Name = "Nope";
  EXPECT_EQ(store->UpdateDevice(unknown).second.Text(), "Device \"Nope\" not found");
}

TEST_F(DeviceStoreTest, RemovingRunsTheServiceProgramAndTheWatchTakesTheEntryAway) {
  auto store = Store(WorkingService());
  // Three adds through the working service give the keys FAKE#0, FAKE#1 and FAKE#2 in that order.
  for (const char* name : {"a", "b", "c"}) {
    Device d;
    d.Name = name;
    ASSERT_FALSE(store->AddDevice(d).second);
  }
  ASSERT_TRUE(Eventually([&] { return store->GetDevicesCount() == 3; }));
  EXPECT_EQ(store->RemoveDevice("NOPE").Text(), "Device \"NOPE\" not found");
  // Runs the service with "-r FAKE#1"; the entry leaves the list only when the watch sees the key
  // gone.
  ASSERT_FALSE(store->RemoveDevice("FAKE#1"));
  ASSERT_TRUE(Eventually([&] { return store->GetDevicesCount() == 2; }));

  const int before = counter_.calls.load();
  ASSERT_FALSE(store->RemoveAllDevices());
  ASSERT_TRUE(Eventually([&] { return store->GetDevicesCount() == 0 && counter_.calls.load() > before; }));
  const auto calls = ServiceCalls();
  // RemoveAllDevices runs one removal for each remaining device, in list order.
  EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
            (std::vector<std::string>{"-r FAKE#0", "-r FAKE#2"}));

  Instance(L"KEEP#0", L"kept");
  ASSERT_TRUE(Eventually([&] { return store->GetDevicesCount() == 1; }));
  // This store's service program does not exist, yet it still lists KEEP#0 from the registry.
  auto missing = NewDriverDeviceManager("arvix", nullptr, StoreOptions{root_.Path() / "no-such-program"});
  ASSERT_TRUE(Eventually([&] { return missing->GetDevicesCount() == 1; }));
  EXPECT_FALSE(missing->RemoveDevice("KEEP#0")) << "the outcome of the service program is ignored";
}

TEST_F(DeviceStoreTest, WhileLockedChangesWaitForTheUnlock) {
  auto store = Store();
  // Waits for the first reading of the empty registry to finish, without a callback, before
  // locking.
  ASSERT_TRUE(Eventually([&] { return counter_.calls.load() == 0 && store->GetDevicesCount() == 0; }));
  store->LockRegistry();
  Instance(L"ROOT#MEDIA#0000", L"added while locked");
  // Long enough for an unlocked watch to pick the key up; while locked, neither the list nor the
  // callback count changes.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(store->GetDevicesCount(), 0);
  EXPECT_EQ(counter_.calls.load(), 0);
  store->UnlockRegistry();
  // Unlocking brings exactly one reading and one callback for the change made while locked.
  ASSERT_TRUE(Eventually([&] { return store->GetDevicesCount() == 1 && counter_.calls.load() == 1; }));
  EXPECT_EQ(store->GetAllWebDevices().at(0).Name, "added while locked");
}

// Callers, the watch and a writer beside the store all at once: updates and
// reads from several threads, the watch stopped and started, instance keys
// deleted and created again and values rewritten, and a callback that reads
// the store. Afterwards the list is exactly what the registry holds, and
// destroying the store while changes still arrive ends cleanly.
TEST_F(DeviceStoreTest, ParallelCallersWatchAndWriterLeaveTheListEqualToTheRegistry) {
  constexpr int kKeys = 8;
  auto key_name = [](int i) { return "PAR#" + std::to_string(i); };
  for (int i = 0; i < kKeys; ++i) Instance(platform::FromUtf8(key_name(i)), L"dev" + std::to_wstring(i));
  // The callback reads the store through this pointer; it is set after construction and cleared
  // before destruction, and a callback that runs while it is null reads nothing.
  std::atomic<DeviceManager*> self{nullptr};
  std::atomic<int> seen{0};
  // Calling GetDevicesCount from inside the callback relies on the callback running after the list
  // lock is released.
  auto store = NewDriverDeviceManager("arvix", [&] {
    if (DeviceManager* s = self.load()) seen += s->GetDevicesCount() >= 0 ? 1 : 0;
  }, StoreOptions{});
  self = store.get();
  ASSERT_TRUE(Eventually([&] { return store->GetDevicesCount() == kKeys; }));

  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  // Two updater threads and two reader threads; the updaters pick keys offset by t, so they meet
  // on the same devices at different moments.
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; !stop; ++n) {
        auto [device, err] = store->GetDevice(key_name((n + t) % kKeys));
        // The key may be gone for a moment while the writer re-creates it; such rounds are
        // skipped.
        if (err) continue;
        device.Name = "upd" + std::to_string(t) + "-" + std::to_string(n);
        device.HttpPort = static_cast<uint32_t>(n);
        store->UpdateDevice(device);
      }
    });
    threads.emplace_back([&] {
      while (!stop) {
        for (const WebDevice& w : store->GetAllWebDevices()) EXPECT_FALSE(w.UUID.empty());
        // Count minus one may already be out of range after a concurrent removal; the call only
        // has to return an error.
        store->GetDeviceAt(store->GetDevicesCount() - 1);
      }
    });
  }
  // Stops and starts the watch over and over, always as a pair, as the store requires.
  threads.emplace_back([&] {
    for (int n = 0; !stop; ++n) {
      store->LockRegistry();
      std::this_thread::sleep_for(1ms);
      store->UnlockRegistry();
      std::this_thread::sleep_for(5ms);
    }
  });
  // 60 rounds over 8 keys; every third round deletes the key tree first and then creates it again
  // with a new name.
  for (int n = 0; n < 60; ++n) {
    const std::wstring key = kInstances + L"\\" + platform::FromUtf8(key_name(n % kKeys));
    reg::Key root = Make(kInstances);
    if (n % 3 == 0) { ASSERT_EQ(root.DeleteTree(platform::FromUtf8(key_name(n % kKeys))), 0u); }
    reg::Key k = Make(key);
    ASSERT_EQ(k.SetString(L"Name", L"raw" + std::to_wstring(n)), 0u);
    std::this_thread::sleep_for(2ms);
  }
  stop = true;
  for (std::thread& t : threads) t.join();

  // The final word is the registry's: one more write per key, then the list
  // must show exactly those values.
  for (int i = 0; i < kKeys; ++i) {
    reg::Key k = Make(kInstances + L"\\" + platform::FromUtf8(key_name(i)));
    ASSERT_EQ(k.SetString(L"Name", L"final" + std::to_wstring(i)), 0u);
    ASSERT_EQ(k.SetDword(L"HttpPort", 7000 + i), 0u);
  }
  ASSERT_TRUE(Eventually([&] {
    const std::vector<Device> all = store->GetAllDevices();
    if (all.size() != kKeys) return false;
    for (const Device& d : all) {
      // Device keys are "PAR#<i>", so the index starts at character 4: "PAR#5" gives 5.
      const int i = std::stoi(d.UUID.substr(4));
      if (d.Name != "final" + std::to_string(i) || d.HttpPort != 7000u + i) return false;
    }
    return true;
  })) << [&] {
    std::string shown;
    for (const Device& d : store->GetAllDevices()) shown += Describe(d) + "\n";
    return shown;
  }();
  // The callback ran at least once with the pointer set, that is, while it could read the live
  // store.
  EXPECT_GT(seen.load(), 0);

  std::thread late_writer([&] {
    for (int n = 0; n < 20; ++n) {
      reg::Key k = Make(kInstances + L"\\PAR#0");
      k.SetDword(L"HttpPort", n);
    }
  });
  // Cleared first, so the callback stops reading the store before reset destroys it while the late
  // writer keeps changing the key.
  self = nullptr;
  store.reset();
  late_writer.join();
}

TEST(WebDeviceJson, FieldNamesAreTheKeysAndTheSecretNeverShows) {
  arvix::testing::TempSystemRoot root;
  ARVIX_SKIP_UNLESS_KEY_FILES_CAN_BE_PROTECTED(root);
  // Aggregate order follows the fields: UUID, Name, AdminPassword, Groups, HttpPort.
  Device device{"K", "N", {crypto::Encrypt("x").first}, "G", 1};
  EXPECT_EQ(MarshalJSON(ToWebDevice(device).first),
            R"({"UUID":"K","Name":"N","AdminPassword":"④password hidden④","Groups":"G","HttpPort":1})");
  device.AdminPassword.text.clear();
  // An empty stored password stays empty in JSON instead of becoming the marker.
  EXPECT_EQ(MarshalJSON(ToWebDevice(device).first), R"({"UUID":"K","Name":"N","AdminPassword":"","Groups":"G","HttpPort":1})");

  WebDevice web;
  // Absent keys keep their values; the typed password is not kept as plain text.
  ASSERT_FALSE(UnmarshalJSON(R"({"Name":"typed","AdminPassword":"plain"})", web));
  EXPECT_EQ(crypto::Decrypt(web.AdminPassword.text).first, "plain") << "a typed password arrives encrypted";
  // A negative port, a quoted port and a document that is not an object each return an error.
  EXPECT_TRUE(UnmarshalJSON(R"({"HttpPort":-1})", web));
  EXPECT_TRUE(UnmarshalJSON(R"({"HttpPort":"80"})", web));
  EXPECT_TRUE(UnmarshalJSON(R"([1])", web));
}

// A record handed over by a caller may hold bytes that are not UTF-8; the
// JSON form (also the form in which the store logs a device) shows them as
// U+FFFD, as the page's JSON reader would, instead of failing.
TEST(WebDeviceJson, TextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
  arvix::testing::TempSystemRoot root;
  // The bytes \xff and \xfe are never valid in UTF-8; each one becomes a U+FFFD, encoded as EF BF
  // BD.
  const Device device{"K", "bad \xff\xfe end", {}, "", 1};
  EXPECT_EQ(Describe(device), "{\"UUID\":\"K\",\"Name\":\"bad \xEF\xBF\xBD\xEF\xBF\xBD end\",\"AdminPassword\":\"\","
                              "\"Groups\":\"\",\"HttpPort\":1}");
  auto store = NewDriverDeviceManager("arvix", nullptr, StoreOptions{root.Path() / "no-such-program"});
  // The error text keeps the raw bytes; only the JSON form replaces them.
  EXPECT_EQ(store->AddDevice(device).second.Text(), "Faile to add Device \"bad \xff\xfe end\"");
}

}  // namespace
}  // namespace devices
