/*
 * Helpers that run arvix-service and the driver host as child programs inside a private system
 * root, and check what comes back. SetUp makes the root and runs the service's -D setup.
 * AddDevice, SetInstanceString and SetParameter write the registry keys the service watches.
 * StartService launches it and waits until it catches the interrupt signal; Count and WaitCount
 * search everything it has printed on its error stream. OpenHandles asks the host for its device
 * list, and the play helpers push a WAV through a device for ExpectReturned to compare.
 * InterruptService and Count read service_, so StartService must come first.
 */
#include "processing/service_run.h"

#include <cstdio>
#include <algorithm>
#include <cmath>
#include <sstream>

#include "platform/pnp_store.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "support/proc_status.h"
#include "wav_file.h"

namespace arvix::test {

namespace reg = platform::registry;
using namespace std::chrono_literals;

namespace {
// The POSIX signal number of SIGINT, the signal that InterruptService sends by the name "INT".
constexpr int kSigInt = 2;
// Ends in a backslash so that a device key can be appended to it directly.
const std::wstring kInstances = L"SOFTWARE\\NORVEX\\Arvix.drv\\instances\\";
const std::wstring kParameters = L"SOFTWARE\\NORVEX\\Arvix.drv\\parameters";
}  // namespace

// free_run_ is read here, so a derived test must set it in its constructor, which runs before
// SetUp.
void ServiceRunTest::SetUp() {
  root_ = std::make_unique<ProcessRoot>();
  options_ = root_->Root().Options();
  options_.working_directory = BinDir().string();
  if (free_run_) options_.set_env["ARVIX_VAD_FREE_RUN"] = "1";
  ASSERT_EQ(Program({"arvix-service", "-D"}).exit_code, 0);
}

// The service goes first and the host is stopped next, while the root they run in still exists;
// the root is released last.
void ServiceRunTest::TearDown() {
  service_.reset();
  Program({"arvix-vad", "stop"});
  root_.reset();
}

// args[0] names a program in the build folder and must be present; each run is cut off after 60
// seconds.
platform::RunResult ServiceRunTest::Program(const std::vector<std::string>& args) {
  std::vector<std::string> argv{(BinDir() / args[0]).string()};
  argv.insert(argv.end(), args.begin() + 1, args.end());
  return platform::RunProgram(argv, options_, 60s);
}

// The key is the first line that -a prints. If the output is empty, the key is empty and no
// registry values are written.
std::string ServiceRunTest::AddDevice(const std::wstring& name) {
  const platform::RunResult added = Program({"arvix-service", "-a"});
  EXPECT_EQ(added.exit_code, 0) << added.error;
  std::string key = added.output.substr(0, added.output.find('\n'));
  if (key.empty()) return key;
  SetInstanceString(key, L"Name", name);
  reg::Key instance;
  EXPECT_EQ(reg::Key::Create(reg::Hive::kLocalMachine, kInstances + platform::FromUtf8(key), reg::kKeyAllAccess,
                             instance),
            0u);
  EXPECT_EQ(instance.SetDword(L"HttpPort", 0), 0u);
  EXPECT_EQ(instance.SetDword(L"HttpsPort", 0), 0u);
  return key;
}

void ServiceRunTest::SetInstanceString(const std::string& key, const std::wstring& value, const std::wstring& text) {
  reg::Key instance;
  ASSERT_EQ(reg::Key::Create(reg::Hive::kLocalMachine, kInstances + platform::FromUtf8(key), reg::kKeyAllAccess,
                             instance),
            0u);
  ASSERT_EQ(instance.SetString(value, text), 0u);
}

void ServiceRunTest::SetParameter(const std::wstring& value, const std::wstring& text) {
  reg::Key parameters;
  ASSERT_EQ(reg::Key::Create(reg::Hive::kLocalMachine, kParameters, reg::kKeyAllAccess, parameters), 0u);
  ASSERT_EQ(parameters.SetString(value, text), 0u);
}

std::filesystem::path ServiceRunTest::DeviceFolder(const std::string& key) const {
  return root_->Path() / "ProgramData" / "NORVEX" / "Arvix.drv" / key;
}

// Waiting up to 20 s for the process to catch signal 2 means a slow start fails here, not in a
// later wait.
void ServiceRunTest::StartService(const std::vector<std::string>& extra) {
  std::vector<std::string> argv{(BinDir() / "arvix-service").string(), "-v"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  service_ = platform::ChildProcess::Start(argv, options_);
  ASSERT_TRUE(service_);
  ASSERT_TRUE(WaitUntilCatching(service_->Pid(), kSigInt, 20s)) << service_->Error();
}

void ServiceRunTest::StartWithDevices(const std::vector<std::wstring>& names) {
  for (const std::wstring& name : names) ASSERT_FALSE(AddDevice(name).empty());
  StartService();
  for (const std::wstring& name : names) {
    ASSERT_TRUE(WaitCount("Creating process for " + platform::ToUtf8(name), 1)) << service_->Error();
  }
}

// Wait allows 20 s but the default limit is 3 s: a run that ends in between still gives its exit
// code and fails only the time check.
void ServiceRunTest::InterruptService(std::chrono::milliseconds limit) {
  ASSERT_TRUE(service_);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(service_->Signal("INT"));
  const std::optional<int> code = service_->Wait(20s);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(code.has_value()) << service_->Error();
  EXPECT_EQ(*code, 0) << service_->Error();
  EXPECT_LT(took, limit) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

// The search resumes after each match, so matches never overlap: "aa" occurs once in "aaa".
int ServiceRunTest::Count(const std::string& text) const {
  const std::string error = service_ ? service_->Error() : std::string();
  int count = 0;
  for (size_t at = error.find(text); at != std::string::npos; at = error.find(text, at + text.size())) ++count;
  return count;
}

bool ServiceRunTest::WaitCount(const std::string& text, int times, std::chrono::milliseconds deadline) {
  return Eventually([&] { return Count(text) >= times; }, deadline);
}

// Gives -1 when the host command fails or the key is not listed; std::stoi throws if the third
// field is not a number.
int ServiceRunTest::OpenHandles(const std::string& key) {
  std::string answer;
  if (platform::pnp::HostCommand("list", &answer, 2000) != 0) return -1;
  std::istringstream lines(answer);
  std::string line;
  // Lines: instance id, socket, open handles, clock.
  std::string id = key;
  // The device key uses '#' where the host's instance id has '\\'. Both sides are case-folded
  // before the comparison.
  for (char& c : id) c = c == '#' ? '\\' : c;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string instance, socket, handles;
    std::getline(fields, instance, '\t');
    std::getline(fields, socket, '\t');
    std::getline(fields, handles, '\t');
    if (platform::ToUtf8(platform::FoldCase(platform::FromUtf8(instance))) ==
        platform::ToUtf8(platform::FoldCase(platform::FromUtf8(id)))) {
      return std::stoi(handles);
    }
  }
  return -1;
}

// 12000 frames of two channels give 24000 samples; multiplying the index by a constant scatters
// the values. Both branches set a bit, so no sample is zero: the exact form keeps bit 8 above
// eight cleared bits, and the other form is always odd.
std::vector<int32_t> Pattern(bool float_exact) {
  std::vector<int32_t> samples(12000 * 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    const uint32_t value = static_cast<uint32_t>((i + 1) * 2654435761u);
    samples[i] = static_cast<int32_t>(float_exact ? (value & 0xFFFFFF00u) | 0x100u : value | 1u);
  }
  return samples;
}

// The loop stops on an empty recording, one that starts in silence, or a test failure; only a
// recording whose first sample is loud is tried again. The last recording is returned either way.
std::vector<int32_t> ServiceRunTest::PlayAndRecord(const std::string& key, const std::vector<int32_t>& played) {
  constexpr int kPlays = 3;
  std::vector<int32_t> recorded;
  for (int play = 1; play <= kPlays; ++play) {
    recorded = PlayAndRecordOnce(key, played);
    if (recorded.empty() || recorded.front() == 0 || HasFailure()) break;
    std::fprintf(stderr, "play %d of %d into %s: the recording began inside the played audio (its recorder came late)\n",
                 play, kPlays, key.c_str());
  }
  return recorded;
}

// The file names come from the key, so each device has its own WAV pair under the root.
std::vector<int32_t> ServiceRunTest::PlayAndRecordOnce(const std::string& key, const std::vector<int32_t>& played) {
  const std::filesystem::path in = root_->Path() / (key + "-in.wav"), out = root_->Path() / (key + "-out.wav");
  std::string error;
  EXPECT_TRUE(vad::WriteWav(in.string(), played, &error)) << error;
  auto recorder = platform::ChildProcess::Start(
      {(BinDir() / "arvix-vad").string(), "record", key, out.string(), "3"}, options_);
  EXPECT_TRUE(recorder);
  if (!recorder) return {};
  // Two handles are the service's own plus the recorder's, so playing before that could start
  // outside the recording.
  EXPECT_TRUE(Eventually([&] { return OpenHandles(key) == 2; }));
  const platform::RunResult play = Program({"arvix-vad", "play", key, in.string()});
  EXPECT_EQ(play.exit_code, 0) << play.error;
  const std::optional<int> code = recorder->Wait(30s);
  EXPECT_EQ(code.value_or(-1), 0) << recorder->Error();
  std::vector<int32_t> recorded;
  EXPECT_TRUE(vad::ReadWav(out.string(), &recorded, &error)) << error;
  return recorded;
}

void ServiceRunTest::ExpectReturned(const std::vector<int32_t>& recorded, const std::vector<int32_t>& played,
                                    double factor, double tolerance) {
  // The first non-zero sample marks where the played audio begins. Because Pattern never yields
  // zero, any silence before it is the path's delay.
  const auto first = std::find_if(recorded.begin(), recorded.end(), [](int32_t s) { return s != 0; });
  ASSERT_NE(first, recorded.end()) << "nothing came back";
  const size_t lead = static_cast<size_t>(first - recorded.begin());
  // At least one whole block of 512 samples must lead, and an even lead keeps the stereo channels
  // in place.
  EXPECT_GE(lead, kBlockSamples);
  EXPECT_EQ(lead % 2, 0u);
  ASSERT_GE(recorded.size(), lead + played.size());
  size_t wrong = 0;
  for (size_t i = 0; i < played.size(); ++i) {
    // The int is widened to double before the subtraction. With factor 0.5 and tolerance 512, a
    // played 1000 passes if it returns anywhere from -12 to 1012.
    if (std::fabs(recorded[lead + i] - played[i] * factor) > tolerance) ++wrong;
  }
  EXPECT_EQ(wrong, 0u) << "of " << played.size() << " samples";
  EXPECT_TRUE(std::all_of(recorded.begin() + lead + played.size(), recorded.end(), [](int32_t s) { return s == 0; }));
}

}  // namespace arvix::test
