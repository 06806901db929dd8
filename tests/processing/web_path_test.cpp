// The device's web server inside the running service: a port change moves
// the server without touching the audio, a password change reaches the
// library as an account whose file holds only a hash, and the live link
// shows the levels of what is played into the device.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/registry.h"
#include "platform/text.h"
#include "processing/service_run.h"
#include "tools/crypto/crypto.h"
#include "wav_file.h"
#include "web_test_client.h"

namespace arvix::test {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using namespace std::chrono_literals;
using nlohmann::json;

const std::wstring kInstances = L"SOFTWARE\\NORVEX\\Arvix.drv\\instances\\";

class WebPathTest : public ServiceRunTest {
 protected:
  WebPathTest() { free_run_ = false; }

  void SetPort(const std::string& key, const std::wstring& value, uint32_t port) {
    reg::Key instance;
    ASSERT_EQ(reg::Key::Create(reg::Hive::kLocalMachine, kInstances + platform::FromUtf8(key), reg::kKeyAllAccess,
                               instance),
              0u);
    ASSERT_EQ(instance.SetDword(value, port), 0u);
  }
  // Stores the password as the manager does: encrypted.
  void SetPassword(const std::string& key, const std::string& password) {
    auto [encrypted, error] = crypto::Encrypt(password);
    ASSERT_FALSE(error) << error.Text();
    SetInstanceString(key, L"AdminPassword", platform::FromUtf8(encrypted));
  }
  static bool Serves(int port) {
    const auto reply = webtest::Http(port, "GET", "/");
    return reply && reply->status == 200;
  }
  // The session cookie of a login, empty when the login was refused.
  static std::string Login(int port, const std::string& password) {
    const auto reply =
        webtest::Http(port, "POST", "/login", json{{"user", "admin"}, {"password", password}}.dump());
    if (!reply || reply->status != 200) return {};
    const std::string cookie = reply->fields.count("set-cookie") ? reply->fields.at("set-cookie") : "";
    return cookie.substr(0, cookie.find(';'));
  }
  // One request over a fresh live link; the parsed answer (discarded when none).
  static json Ask(int port, const std::string& request, const std::string& cookie = {}) {
    auto link = webtest::OpenLink(port, cookie);
    if (!link || !link->Send(request)) return json::value_t::discarded;
    const auto answer = link->Receive();
    return answer ? json::parse(*answer, nullptr, false) : json(json::value_t::discarded);
  }
  static std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(WebPathTest, APortChangeMovesTheServerWithoutStoppingTheAudio) {
  const std::string key = AddDevice(L"Desk");
  const int first = webtest::FreePort();
  SetPort(key, L"HttpPort", static_cast<uint32_t>(first));
  StartService();
  ASSERT_TRUE(Eventually([&] { return Serves(first); }, 10s)) << service_->Error();
  ASSERT_TRUE(Eventually([&] { return OpenHandles(key) == 1; }));

  const int second = webtest::FreePort();
  SetPort(key, L"HttpPort", static_cast<uint32_t>(second));
  EXPECT_TRUE(Eventually([&] { return Serves(second); }, 10s)) << service_->Error();
  EXPECT_TRUE(Eventually([&] { return !webtest::Http(first, "GET", "/"); }, 10s)) << "the old port still serves";
  // Ports 0 and 0: no server at all.
  SetPort(key, L"HttpPort", 0);
  EXPECT_TRUE(Eventually([&] { return !webtest::Http(second, "GET", "/"); }, 10s));

  // The device stayed open and the library instance was not rebuilt.
  EXPECT_EQ(Count("Creating process for"), 1) << service_->Error();
  EXPECT_EQ(Count("Instance stopping for"), 0) << service_->Error();
  EXPECT_EQ(Count("Failed to start Webserver for"), 0) << service_->Error();
  EXPECT_EQ(OpenHandles(key), 1);
  InterruptService();
}

TEST_F(WebPathTest, ThePasswordBecomesAnAccountThatOnlyAHashRemembers) {
  const std::string key = AddDevice(L"Desk");
  const int port = webtest::FreePort();
  SetPort(key, L"HttpPort", static_cast<uint32_t>(port));
  const std::string first = "fi\"rst\\pa\tss\x01word";
  SetPassword(key, first);
  const fs::path auth = DeviceFolder(key) / "auth.json";
  ASSERT_FALSE(fs::exists(auth));
  StartService();
  ASSERT_TRUE(Eventually([&] { return fs::exists(auth) && Serves(port); }, 10s)) << service_->Error();

  // The file holds a hash that the password verifies, never the password.
  std::string stored = ReadFile(auth);
  EXPECT_NE(stored.find("$argon2id$"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("rst"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("word"), std::string::npos) << stored;
  EXPECT_EQ(Login(port, "wrong"), "");
  const std::string session = Login(port, first);
  EXPECT_NE(session, "");
  // The first account of a folder without one allows viewing without login,
  // changes only with it.
  EXPECT_TRUE(Ask(port, R"({"get":{"processorname":null}})").contains("get"));
  EXPECT_TRUE(Ask(port, R"({"set":{"settings":{"general":{"gain":-3}}}})").contains("ERROR"));
  EXPECT_TRUE(Ask(port, R"({"set":{"settings":{"general":{"gain":-3}}}})", session).contains("set"));

  // A new password: a new account, without viewing for everyone.
  SetPassword(key, "second");
  ASSERT_TRUE(Eventually([&] { return ReadFile(auth) != stored && !Login(port, "second").empty(); }, 10s))
      << service_->Error();
  EXPECT_EQ(Login(port, first), "");
  EXPECT_EQ(ReadFile(auth).find("second"), std::string::npos);
  EXPECT_TRUE(Ask(port, R"({"get":{"processorname":null}})").contains("ERROR"));
  EXPECT_TRUE(Ask(port, R"({"get":{"processorname":null}})", Login(port, "second")).contains("get"));

  // The audio and the library instance went on through both.
  EXPECT_EQ(Count("Creating process for"), 1) << service_->Error();
  EXPECT_EQ(OpenHandles(key), 1);
  InterruptService();

  // A later run finds the account: no viewing without login any more.
  StartService();
  ASSERT_TRUE(Eventually([&] { return Serves(port); }, 10s)) << service_->Error();
  EXPECT_TRUE(Eventually([&] { return Ask(port, R"({"get":{"processorname":null}})").contains("ERROR"); }));
  InterruptService();
}

TEST_F(WebPathTest, TheLiveLinkShowsTheLevelsOfWhatIsPlayed) {
  const std::string key = AddDevice(L"Desk");
  const int port = webtest::FreePort();
  SetPort(key, L"HttpPort", static_cast<uint32_t>(port));
  StartService();
  ASSERT_TRUE(Eventually([&] { return Serves(port); }, 10s)) << service_->Error();
  auto link = webtest::OpenLink(port);
  ASSERT_TRUE(link);
  const std::string subscription =
      R"({"change":{"processorname":null,"vu":{"in":{"standby":null,"vu":{"pk":null}},"out":{"vu":{"pk":null}}}}})";
  // The loudest input and output channel, in dBFS, and the standby flag.
  const auto levels = [&](double* in, double* out, bool* standby) {
    if (!link->Send(subscription)) return false;
    const auto answer = link->Receive();
    const json values = answer ? json::parse(*answer, nullptr, false) : json();
    if (!values.contains("change")) return false;
    const json& vu = values["change"]["vu"];
    *in = std::max(vu["in"]["vu"]["pk"][0].get<double>(), vu["in"]["vu"]["pk"][1].get<double>());
    *out = std::max(vu["out"]["vu"]["pk"][0].get<double>(), vu["out"]["vu"]["pk"][1].get<double>());
    *standby = vu["in"]["standby"].get<bool>();
    return values["change"]["processorname"] == "Desk";
  };
  double in = 0, out = 0;
  bool standby = false;
  ASSERT_TRUE(levels(&in, &out, &standby));
  EXPECT_LT(in, -60);
  EXPECT_TRUE(standby);

  // Three seconds of a sine at -6 dBFS.
  std::vector<int32_t> sine(3 * 48000 * 2);
  for (size_t i = 0; i < sine.size(); ++i) {
    sine[i] = static_cast<int32_t>(0.5 * 2147483647.0 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i / 2) / 48000));
  }
  const fs::path file = root_->Path() / "sine.wav";
  std::string error;
  ASSERT_TRUE(vad::WriteWav(file.string(), sine, &error)) << error;
  auto player = platform::ChildProcess::Start({(BinDir() / "arvix-vad").string(), "play", key, file.string()}, options_);
  ASSERT_TRUE(player);
  EXPECT_TRUE(Eventually([&] { return levels(&in, &out, &standby) && in > -7 && in < -5 && !standby; }, 5s))
      << "input " << in;
  EXPECT_GT(out, -10);  // the library's gain is 0 dB: the output follows
  ASSERT_EQ(player->Wait(30s).value_or(-1), 0) << player->Error();
  // After the signal the input falls back.
  EXPECT_TRUE(Eventually([&] { return levels(&in, &out, &standby) && in < -60; }, 10s)) << "input " << in;
  InterruptService();
}

}  // namespace
}  // namespace arvix::test
