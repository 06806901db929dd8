// Tests of the library-instance wrapper with the processing library
// stand-in (<build>/bin/norvex.arvix.so) and its variants.
#include "processing/library_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;
using helper::CDynLoader;
using library::CInstance;

// Each variant of the library sits in its own folder under the executable's "fixtures" folder with
// the same file name, so a variant is loaded by full path while the plain file name loads the
// default library.
fs::path Fixture(const std::string& variant) {
  return platform::ExecutableFolder() / "fixtures" / variant / "norvex.arvix.so";
}

// The library's messages, from any of its threads.
struct LibraryLog {
  // The severity is ignored and each message is kept whole; the mutex is needed because the
  // library calls this from its update thread as well as from the test thread.
  static void Callback(int severity, const char* text) {
    std::lock_guard lock(mutex);
    lines.emplace_back(text);
  }
  // Matches substrings, so a short part such as "ended" is found in any line containing it,
  // "update loop ended" included.
  static bool Seen(const std::string& part) {
    std::lock_guard lock(mutex);
    for (const std::string& line : lines) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }
  static void Clear() {
    std::lock_guard lock(mutex);
    lines.clear();
  }
  // Static, so the lines are shared by every test in the binary; SetUp clears them so each test
  // sees only its own messages.
  static inline std::mutex mutex;
  static inline std::vector<std::string> lines;
};

// A wrapper that records its update-thread hooks.
class RecordingInstance : public CInstance {
 public:
  using CInstance::CInstance;
  ~RecordingInstance() override { Close(); }  // the hooks must not outlive this class

  // The counters are atomic because the hooks write them on the update thread while the test
  // thread reads them.
  void OnUpdateThreadStart() override {
    start_thread = std::this_thread::get_id();
    ++starts;
  }
  void OnUpdateThreadStop() override {
    stop_thread = std::this_thread::get_id();
    ++stops;
  }

  std::atomic<int> starts{0}, stops{0};
  std::thread::id start_thread, stop_thread;
};

class LibraryInstanceTest : public ::testing::Test {
 protected:
  // The process id and the test's name make the folder differ between concurrent test processes
  // and between tests; remove_all clears what an earlier run with the same name left behind.
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("library_instance_test_" + std::to_string(platform::CurrentProcessId()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    LibraryLog::Clear();
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing inside TearDown.
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  static CDynLoader& Load(CDynLoader& loader, const std::wstring& file) {
    // EXPECT rather than ASSERT lets the function still return the loader; callers then stop with
    // their own ASSERT on IsLoaded.
    EXPECT_TRUE(loader.LoadProcessingLibrary(file));
    // The logger and severity setters are called only on a loaded library, as they are reached
    // through it.
    if (loader.IsLoaded()) {
      loader.SetLoggerCallback()(&LibraryLog::Callback);
      loader.SetLogSeverity()(5);
    }
    return loader;
  }

  fs::path folder_;
};

TEST_F(LibraryInstanceTest, CreatesWithInitProcess3AndRunsTheUpdateLoopOnItsOwnThread) {
  CDynLoader loader;
  Load(loader, L"norvex.arvix.so");
  ASSERT_TRUE(loader.IsLoaded());
  {
    RecordingInstance wrapper(&loader);
    EXPECT_NE(wrapper.Parameters(), nullptr);
    // Before Create the wrapper already holds parameters but no library instance, so the buffers
    // are null.
    EXPECT_FALSE(wrapper.HasInstance());
    EXPECT_EQ(wrapper.BufferIn(), nullptr);

    ASSERT_TRUE(wrapper.Create((folder_ / "device").string()));
    EXPECT_TRUE(wrapper.HasInstance());
    EXPECT_TRUE(LibraryLog::Seen("instance created by InitProcess3"));
    EXPECT_TRUE(fs::is_directory(folder_ / "device"));
    // The loop is ready only after the start hook ran, on another thread.
    EXPECT_EQ(wrapper.starts.load(), 1);
    EXPECT_NE(wrapper.start_thread, std::this_thread::get_id());
    EXPECT_EQ(wrapper.stops.load(), 0);
    EXPECT_NE(wrapper.BufferIn(), nullptr);
    EXPECT_NE(wrapper.BufferOut(), nullptr);
    // Input and output are separate buffers.
    EXPECT_NE(wrapper.BufferIn(), wrapper.BufferOut());

    wrapper.Close();
    EXPECT_FALSE(wrapper.HasInstance());
    EXPECT_EQ(wrapper.stops.load(), 1);
    // Both hooks ran on the one update thread, which is not the test's thread.
    EXPECT_EQ(wrapper.stop_thread, wrapper.start_thread);
    EXPECT_TRUE(LibraryLog::Seen("update loop ended"));
    EXPECT_TRUE(LibraryLog::Seen("ended"));
    // Ending the instance saved its state in the save folder.
    EXPECT_TRUE(fs::exists(folder_ / "device" / "state.json"));
    wrapper.Close();  // again: nothing left to end
    EXPECT_EQ(wrapper.stops.load(), 1);
  }
  // The wrapper's scope has closed, so its instance is ended before the callback is removed and
  // the loader is destroyed.
  loader.SetLoggerCallback()(nullptr);
}

TEST_F(LibraryInstanceTest, WithoutInitProcess3TheInstanceComesFromInitProcess2) {
  CDynLoader loader;
  Load(loader, Fixture("no_initprocess3").wstring());
  ASSERT_TRUE(loader.IsLoaded());
  // This variant leaves InitProcess3 unresolved, the case in which Create falls back to
  // InitProcess2.
  ASSERT_EQ(loader.InitProcess3(), nullptr);
  {
    RecordingInstance wrapper(&loader);
    ASSERT_TRUE(wrapper.Create(folder_.string()));
    EXPECT_TRUE(LibraryLog::Seen("instance created by InitProcess2"));
    EXPECT_FALSE(LibraryLog::Seen("created by InitProcess3"));
  }  // the destructor ends the instance and joins the update thread
  EXPECT_TRUE(LibraryLog::Seen("update loop ended"));
  loader.SetLoggerCallback()(nullptr);
}

TEST_F(LibraryInstanceTest, ParametersReachTheLibraryInstance) {
  CDynLoader loader;
  Load(loader, L"norvex.arvix.so");
  RecordingInstance wrapper(&loader);
  // A parameter set on the handle before Create reaches the instance that Create makes from it, as
  // the get below shows.
  ASSERT_EQ(loader.SetParameter()(wrapper.Parameters(), "processorname", "From the wrapper"), 0);
  ASSERT_TRUE(wrapper.Create(folder_.string()));
  const std::string answer = wrapper.SendJsonRequest(R"({"get":{"processorname":null}})");
  EXPECT_EQ(answer, R"({"get":{"processorname":"From the wrapper"}})");
  loader.SetLoggerCallback()(nullptr);
}

TEST_F(LibraryInstanceTest, AFailedCreationLeavesNoInstance) {
  CDynLoader loader;
  Load(loader, L"norvex.arvix.so");
  fs::create_directories(folder_);
  { std::ofstream(folder_ / "file") << "x"; }
  RecordingInstance wrapper(&loader);
  EXPECT_FALSE(wrapper.Create((folder_ / "file" / "device").string()));
  EXPECT_FALSE(wrapper.HasInstance());
  // Zero starts shows the update thread was never started after the failed creation.
  EXPECT_EQ(wrapper.starts.load(), 0);
  // Without a library instance no client can be made, which surfaces as std::bad_alloc.
  EXPECT_THROW(wrapper.NewClient(), std::bad_alloc);
  EXPECT_THROW(wrapper.SendJsonRequest("{}"), std::bad_alloc);
  wrapper.Close();  // nothing to end
  loader.SetLoggerCallback()(nullptr);
}

TEST_F(LibraryInstanceTest, ClientsSendRequestsAndCopyTheAnswer) {
  CDynLoader loader;
  Load(loader, L"norvex.arvix.so");
  RecordingInstance wrapper(&loader);
  ASSERT_TRUE(wrapper.Create(folder_.string()));

  std::shared_ptr<CInstance::CClient> client = wrapper.NewClient();
  ASSERT_NE(client->Handle(), nullptr);
  std::shared_ptr<CInstance::CClient> shared = client;  // one client, two holders
  // The answer is normalised: the request's extra spaces are gone from it.
  EXPECT_EQ(client->Send(R"({ "set": { "processorname":"Desk"}})"), R"({"set":{"processorname":"Desk"}})");
  // Dropping one holder leaves the client alive for the other.
  client.reset();
  EXPECT_EQ(shared->Send(R"({"get":{"processorname":null}})"), R"({"get":{"processorname":"Desk"}})");
  // Error answers come back as text too; the caller decides what to do.
  EXPECT_NE(shared->Send("not json").find("\"ERROR\""), std::string::npos);
  shared.reset();

  // A client made directly from the wrapper's handle talks to the same instance, so the name set
  // earlier is still there; a null instance yields no client and throws.
  auto direct = CInstance::CClient::Create(&loader, wrapper.Handle());
  EXPECT_NE(direct->Send(R"({"get":null})").find("\"processorname\":\"Desk\""), std::string::npos);
  EXPECT_THROW(CInstance::CClient::Create(&loader, nullptr), std::bad_alloc);
  loader.SetLoggerCallback()(nullptr);
}

TEST_F(LibraryInstanceTest, WebServerStartsWhenTheLibraryHasOne) {
  {
    CDynLoader loader;
    ASSERT_TRUE(loader.LoadProcessingLibrary(Fixture("no_webserver_tcp2").wstring()));
    RecordingInstance wrapper(&loader);
    ASSERT_TRUE(wrapper.Create(folder_.string()));
    // The variant without a web server refuses the start and leaves no server handle behind.
    EXPECT_FALSE(wrapper.StartWebServer(18080, 0));
    EXPECT_EQ(wrapper.WebServer(), NVX_NO_SERVER);
    loader.SetLoggerCallback()(nullptr);
  }
  CDynLoader loader;
  Load(loader, L"norvex.arvix.so");
  RecordingInstance wrapper(&loader);
  ASSERT_TRUE(wrapper.Create(folder_.string()));
  // Another test may hold a port of the range; a taken port is a refusal,
  // so the first free one serves.
  bool started = false;
  for (int port = 18080; port < 18180 && !started; ++port) {
    started = wrapper.StartWebServer(port, 0);
    // A refused start may keep its server handle, so it is stopped before the next port is tried;
    // up to 100 ports are tried.
    if (!started) wrapper.StopWebServer();
  }
  ASSERT_TRUE(started);
  EXPECT_NE(wrapper.WebServer(), NVX_NO_SERVER);
  wrapper.StopWebServer();
  EXPECT_EQ(wrapper.WebServer(), NVX_NO_SERVER);
  loader.SetLoggerCallback()(nullptr);
}

// The library answers -1 for a server it does not know; that must not read
// as "every bit set", i.e. as both ports listening.
TEST(WebServerListensTest, BitsOfTheRequestedPortsDecideAndANegativeStatusFails) {
  struct Case {
    int http, https;
    int32_t status;
    bool listens;
  };
  // No requested port with a zero status listens, yet the same request with -1 fails, and a bit
  // for the other port never counts.
  const Case cases[] = {
      {8080, 0, NVX_SERVER_HTTP_LISTENING, true},
      {8080, 0, 0, false},
      {8080, 0, NVX_SERVER_HTTPS_LISTENING, false},
      {0, 8443, NVX_SERVER_HTTPS_LISTENING, true},
      {8080, 8443, NVX_SERVER_HTTP_LISTENING, false},
      {8080, 8443, NVX_SERVER_HTTP_LISTENING | NVX_SERVER_HTTPS_LISTENING, true},
      {0, 0, 0, true},
      {8080, 0, -1, false},
      {8080, 8443, -1, false},
      {0, 0, -1, false},
  };
  for (const Case& c : cases) {
    // The streamed values name the failing case in the test output.
    EXPECT_EQ(library::WebServerListens(c.http, c.https, c.status), c.listens)
        << c.http << " " << c.https << " " << c.status;
  }
}

TEST(EscapeJsonTextTest, EscapesWhatJsonNeeds) {
  struct Case {
    std::wstring in;
    std::string out;
  };
  const Case cases[] = {
      {L"Studio A", "Studio A"},
      {L"say \"hi\"", "say \\\"hi\\\""},
      {L"C:\\audio\\", "C:\\\\audio\\\\"},
      {L"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {std::wstring(1, L'\x01') + L"x" + std::wstring(1, L'\x1f'), "\\u0001x\\u001f"},
      {L"Ä🎙", "\xC3\x84\xF0\x9F\x8E\x99"},
      {L"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeJsonText(c.in), c.out) << platform::ToUtf8(c.in);
}

TEST_F(LibraryInstanceTest, AnEscapedNameArrivesUnchanged) {
  CDynLoader loader;
  Load(loader, L"norvex.arvix.so");
  RecordingInstance wrapper(&loader);
  ASSERT_TRUE(wrapper.Create(folder_.string()));
  // The name mixes every escaped class with non-ASCII characters.
  const std::wstring name = L"Q\"uote\\ \b\f\n\r\t" + std::wstring(1, L'\x02') + L" Ü🎙";
  // The set's answer is ignored; the get below checks the result.
  wrapper.SendJsonRequest(R"({ "set": { "processorname":")" + EscapeJsonText(name) + "\"}}");
  const std::string answer = wrapper.SendJsonRequest(R"({"get":{"processorname":null}})");
  // The name comes back escaped exactly as it was sent, so the library stores the unescaped text
  // and escapes it again the same way.
  EXPECT_EQ(answer, R"({"get":{"processorname":")" + EscapeJsonText(name) + "\"}}");
  loader.SetLoggerCallback()(nullptr);
}

}  // namespace
}  // namespace norvex
