/*
 * Exercises the parameters stores against a real registry under the fresh system root that
 * StoreTest provides. The tests cover creating a missing key with defaults, reading a partial key,
 * following writes from another process, password handling, a value of the wrong type and the
 * per-user store. Each test writes or inspects keys with raw reg::Key access beside the store.
 * Results are awaited with Eventually, because the store's watch task reloads asynchronously and
 * runs the update callback from that task.
 */
#include <gtest/gtest.h>

#include "vdm/parameters/parameters_manager.h"
#include "vdm/store_test_support.h"

namespace parameters {
namespace {

using namespace storetest;

// Gives each test a callback counter whose Callback is handed to a store, so the test can count
// the reloads that notified.
class ParametersStoreTest : public StoreTest {
 protected:
  CallbackCounter counter_;
};

// No key exists yet, so creating the store writes all five values, with StartupCheckUpdate as the
// DWORD 1. The first reload runs the callback exactly once, and what the store reads equals a
// value-initialised Parameters.
TEST_F(ParametersStoreTest, AMissingGlobalKeyIsCreatedWithTheDefaultsAndTheCallbackRunsOnce) {
  auto [store, err] = NewParametersManager("arvix", counter_.Callback());
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(ValueNames(kParameters),
            (std::vector<std::string>{"AdminPassword", "Groups", "SSLCertificate", "SSLPrivate", "StartupCheckUpdate"}));
  reg::Key key;
  ASSERT_EQ(reg::Key::Open(reg::Hive::kLocalMachine, kParameters, reg::kKeyRead, key), 0u);
  uint32_t check = 0;
  ASSERT_EQ(key.GetDword(L"StartupCheckUpdate", &check), 0u);
  EXPECT_EQ(check, 1u);
  // Awaited rather than checked at once, because the callback comes from the watch task's first
  // reload, which can finish after construction returns.
  ASSERT_TRUE(Eventually([&] { return counter_.calls.load() == 1; })) << "told once when the watch has read it";
  EXPECT_EQ(store->GetAllParameters(), Parameters{});
}

// Only Groups exists before the store starts. The store reads it, keeps StartupCheckUpdate true
// because that value is absent, and leaves the key holding that single value.
TEST_F(ParametersStoreTest, DefaultsSurviveAPartialKeyAndChangesFromAnotherProcessArrive) {
  reg::Key key = Make(kParameters);
  ASSERT_EQ(key.SetString(L"Groups", L"g1,g2"), 0u);
  auto [store, err] = NewParametersManager("arvix", counter_.Callback());
  ASSERT_FALSE(err) << err.Text();
  ASSERT_TRUE(Eventually([&] { return counter_.calls.load() == 1; }));
  const Parameters read = store->GetAllParameters();
  EXPECT_EQ(read.Groups, "g1,g2");
  EXPECT_TRUE(read.StartupCheckUpdate) << "a key without StartupCheckUpdate keeps true";
  EXPECT_EQ(ValueNames(kParameters), std::vector<std::string>{"Groups"}) << "an existing key is not rewritten";

  // The helper program writes SSLCertificate as a separate process, so the store can only learn of
  // it through its registry watch. That reload is expected to run the callback a second time.
  const auto written = Reg({"add", "HKLM\\SOFTWARE\\NORVEX\\Arvix.drv\\parameters", "/v", "SSLCertificate", "/d",
                            "/etc/cert.pem", "/f"});
  ASSERT_EQ(written.exit_code, 0) << written.error;
  ASSERT_TRUE(Eventually([&] { return store->GetAllParameters().SSLCertificate == "/etc/cert.pem"; }));
  EXPECT_TRUE(Eventually([&] { return counter_.calls.load() >= 2; }));
}

// Each case writes a raw AdminPassword and waits for the store to read it. Base64 text that is not
// an encrypted value reads as empty, and text that is not base64 is used unchanged. A genuine
// encrypted value is passed through as that encrypted text. Reading never rewrites the registry
// value.
TEST_F(ParametersStoreTest, APlainPasswordThatLooksLikeBase64ReadsAsEmpty) {
  ARVIX_SKIP_UNLESS_KEY_FILES_CAN_BE_PROTECTED(root_);
  reg::Key key = Make(kParameters);
  struct Case {
    std::wstring stored;
    std::string read;
  };
  // Supplies the text of a genuine encrypted value for the last case.
  const auto [encrypted, encrypt_err] = crypto::Encrypt("real");
  ASSERT_FALSE(encrypt_err) << encrypt_err.Text();
  const Case cases[] = {
      {L"QUJDREVGR0hJSktMTU5PUA==", ""},      // valid base64, 16 bytes, not an encrypted value
      {L"QUJD", ""},                          // valid base64, not a whole block
      {L"plain password", "plain password"},  // not base64: used unchanged
      {platform::FromUtf8(encrypted), encrypted},
  };
  auto [store, err] = NewParametersManager("arvix", nullptr);
  ASSERT_FALSE(err);
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.stored));
    ASSERT_EQ(key.SetString(L"AdminPassword", c.stored), 0u);
    // Each case waits for the reload that its own write starts. The read keeps the encrypted form,
    // so the last case compares against the ciphertext rather than the plain text.
    ASSERT_TRUE(Eventually([&] { return store->GetAllParameters().AdminPassword.text == c.read; }));
    std::wstring kept;
    ASSERT_EQ(key.GetString(L"AdminPassword", &kept), 0u);
    EXPECT_EQ(kept, c.stored) << "the registry keeps its value";
  }
}

// SetupWebAdmin stores the password encrypted. Given the hidden-password marker,
// SetAllWebParameters keeps the stored password while taking every other field, and
// GetAllWebParameters hides the password again in its JSON. An empty password through
// SetupWebAdmin clears it, while a 70000-character one fails with the encryption error, which is
// also printed to stdout with a prefix.
TEST_F(ParametersStoreTest, WebParametersKeepAHiddenPasswordAndSetupWebAdminClearsAnEmptyOne) {
  ARVIX_SKIP_UNLESS_KEY_FILES_CAN_BE_PROTECTED(root_);
  auto [store, err] = NewParametersManager("arvix", nullptr);
  ASSERT_FALSE(err);
  ASSERT_FALSE(store->SetupWebAdmin("admin secret"));
  const std::string stored = store->GetAllParameters().AdminPassword.text;
  EXPECT_EQ(crypto::Decrypt(stored).first, "admin secret");

  WebParameters web;
  ASSERT_FALSE(UnmarshalJSON(R"({"AdminPassword":"④password hidden④","SSLCertificate":"c","SSLPrivate":"p",)"
                             R"("Groups":"x","StartupCheckUpdate":false})",
                             web));
  // The marker stands for the stored password, so this write must leave the existing ciphertext
  // exactly as it was.
  ASSERT_FALSE(store->SetAllWebParameters(web));
  Parameters now = store->GetAllParameters();
  EXPECT_EQ(now.AdminPassword.text, stored);
  EXPECT_EQ(now.SSLPrivate, "p");
  EXPECT_FALSE(now.StartupCheckUpdate);
  reg::Key key;
  ASSERT_EQ(reg::Key::Open(reg::Hive::kLocalMachine, kParameters, reg::kKeyRead, key), 0u);
  std::wstring text;
  ASSERT_EQ(key.GetString(L"AdminPassword", &text), 0u);
  // The registry holds the same ciphertext that the store reports.
  EXPECT_EQ(platform::ToUtf8(text), stored);
  EXPECT_EQ(MarshalJSON(store->GetAllWebParameters().first),
            R"({"AdminPassword":"④password hidden④","SSLCertificate":"c","SSLPrivate":"p","Groups":"x",)"
            R"("StartupCheckUpdate":false})");

  ASSERT_FALSE(store->SetupWebAdmin(""));
  EXPECT_EQ(store->GetAllParameters().AdminPassword.text, "");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(store->SetupWebAdmin(std::string(70000, 'x')).Text(), "string is too long to encrypt/decrypt");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "error encrypting password:  string is too long to encrypt/decrypt\n");
}

// StartupCheckUpdate is stored as a string where the store expects a bool. An explicit reload
// reports the unmarshal error, and 200 ms later the counter still reads zero, so neither the start
// nor the failed reload ran the callback.
TEST_F(ParametersStoreTest, AValueOfTheWrongTypeFailsTheReloadWithoutCallback) {
  reg::Key key = Make(kParameters);
  ASSERT_EQ(key.SetString(L"StartupCheckUpdate", L"yes"), 0u);
  auto [store, err] = NewParametersManager("arvix", counter_.Callback());
  ASSERT_FALSE(err);
  EXPECT_EQ(store->UpdateFromregistry(true).Text(),
            "reg: cannot unmarshal bool into struct field Parameters.bool of type bool");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(counter_.calls.load(), 0);
}

// The user store creates its four values under the same path in the current user's hive.
// SetAllParameters round-trips, a raw write to Search is followed, and after Close a further raw
// write is no longer seen.
TEST_F(ParametersStoreTest, TheUserStoreLivesInTheUsersHive) {
  auto [store, err] = NewUserParametersManager("arvix", nullptr);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(ValueNames(kParameters, reg::Hive::kCurrentUser),
            (std::vector<std::string>{"ActiveGroups", "ActiveSearch", "Search", "SelectedGroups"}));
  UserParameters state{"g", true, false, "find"};
  ASSERT_FALSE(store->SetAllParameters(state));
  EXPECT_EQ(store->GetAllParameters(), state);
  reg::Key key = Make(kParameters, reg::Hive::kCurrentUser);
  ASSERT_EQ(key.SetString(L"Search", L"typed elsewhere"), 0u);
  ASSERT_TRUE(Eventually([&] { return store->GetAllParameters().Search == "typed elsewhere"; }));
  store->Close();
  ASSERT_EQ(key.SetString(L"Search", L"after close"), 0u);
  // A fixed sleep instead of Eventually: the test proves an absence, so it can only wait a while
  // and then check.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(store->GetAllParameters().Search, "typed elsewhere") << "a closed store no longer follows the key";
}

}  // namespace
}  // namespace parameters
