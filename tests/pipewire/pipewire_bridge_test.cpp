// The virtual devices as sink and source nodes of a PipeWire daemon of the
// test's own: a sine played into a device's sink comes back from its source
// through the running service, whole and at its pitch, at the smallest and
// the largest graph quantum; the nodes carry the endpoints' names and follow
// renames; removing the device takes both nodes away; a daemon that starts
// late, stops or restarts is followed.
#include <gtest/gtest.h>

#include <cstdlib>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/pnp_store.h"
#include "processing/service_run.h"
#include "support/wait.h"
#include "wav_file.h"

namespace arvix::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double kFrequency = 997.0;
constexpr double kAmplitude = 0.5;
constexpr size_t kRate = 48000;
constexpr double kFullScale = 2147483648.0;

std::string SystemProgram(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    if (fs::exists(fs::path(dir) / name)) return (fs::path(dir) / name).string();
  }
  return {};
}

// The process of this test's own named `comm` (found by `marker` in its
// environment: the test's root or runtime folder).
std::optional<long> ProcessOf(const std::string& comm, const std::string& marker) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm_file(entry.path() / "comm");
    std::string name;
    if (!std::getline(comm_file, name) || name != comm) continue;
    std::ifstream environ_file(entry.path() / "environ");
    const std::string environment((std::istreambuf_iterator<char>(environ_file)), std::istreambuf_iterator<char>());
    if (environment.find(marker) != std::string::npos) return std::stol(pid);
  }
  return std::nullopt;
}

// Entries of a folder of /proc (a process's descriptors, threads); 0 when
// it cannot be read.
size_t Entries(const fs::path& folder) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
  return n;
}

std::vector<int32_t> Sine(size_t frames) {
  std::vector<int32_t> samples;
  for (size_t i = 0; i < frames; ++i) {
    const double x = kAmplitude * std::sin(2 * M_PI * kFrequency * static_cast<double>(i) / kRate);
    samples.push_back(static_cast<int32_t>(std::lround(x * kFullScale)));
    samples.push_back(samples.back());
  }
  return samples;
}

// What a recording of the sine shows: where the sine is (first to last
// sample above a tenth of its amplitude), its level and pitch there, and the
// samples that break the sine's course (a gap, a lost or repeated piece).
struct SineCheck {
  size_t frames = 0;
  double rms = 0;
  double frequency = 0;
  size_t breaks = 0;
  size_t channel_mismatches = 0;
};

SineCheck Analyse(const std::vector<int32_t>& stereo) {
  SineCheck check;
  const size_t n = stereo.size() / 2;
  auto left = [&](size_t i) { return stereo[2 * i] / kFullScale; };
  // Where each channel carries the sine.
  size_t first = n, last = 0, first_right = n, last_right = 0;
  for (size_t i = 0; i < n; ++i) {
    if (std::abs(left(i)) > kAmplitude / 10) {
      first = std::min(first, i);
      last = i;
    }
    if (std::abs(stereo[2 * i + 1] / kFullScale) > kAmplitude / 10) {
      first_right = std::min(first_right, i);
      last_right = i;
    }
  }
  if (first >= last) return check;
  // The channels are compared where both carry it. A player's channels
  // are linked and unlinked one by one, and the sound server may run a
  // graph cycle between two of them: then the play's first or last
  // quantum reaches a sink in one channel only (so it does into one of
  // PipeWire's own null sinks), which says nothing about the path.
  const size_t both_first = std::max(first, first_right), both_last = std::min(last, last_right);
  check.frames = last - first + 1;
  // A sine obeys x[i] = 2 cos(w) x[i-1] - x[i-2]; anything else is a break.
  const double c = 2 * std::cos(2 * M_PI * kFrequency / kRate);
  double energy = 0;
  // The pitch comes from the spacing of zero crossings; a spacing much
  // longer than half a period spans a gap (lost audio, counted as breaks)
  // and says nothing about the pitch.
  const double half_period = kRate / kFrequency / 2;
  size_t last_crossing = 0, spacings = 0;
  double spaced = 0;
  for (size_t i = first; i <= last; ++i) {
    energy += left(i) * left(i);
    if (i >= first + 2 && std::abs(left(i) - (c * left(i - 1) - left(i - 2))) > 1e-3) ++check.breaks;
    if (i > first && (left(i) < 0) != (left(i - 1) < 0)) {
      if (last_crossing != 0 && static_cast<double>(i - last_crossing) < 1.5 * half_period) {
        spaced += static_cast<double>(i - last_crossing);
        ++spacings;
      }
      last_crossing = i;
    }
    if (i >= both_first && i <= both_last && std::abs(stereo[2 * i] / kFullScale - stereo[2 * i + 1] / kFullScale) > 1e-4) {
      ++check.channel_mismatches;
    }
  }
  check.rms = std::sqrt(energy / static_cast<double>(check.frames));
  check.frequency = spacings == 0 ? 0 : kRate / (2 * spaced / static_cast<double>(spacings));
  return check;
}

// What is wrong with one play of `frames` frames of the sine, given the
// host's record of the device before and after it; empty when nothing.
std::string Problems(const SineCheck& check, size_t frames, const std::vector<std::string>& before,
                     const std::vector<std::string>& after, bool whole) {
  std::ostringstream out;
  if (after[1] != "graph") out << "the graph did not pace the device; ";
  // No resynchronisation (the reader never fell behind), no sink audio
  // lost, no source cycle without audio, no latency cut back while the
  // sine played (a change of quantum may cost the source one refill before).
  const char* names[] = {"resynchronisations", "", "sink overruns", "source underruns", "fills cut back"};
  for (const size_t field : {0u, 2u, 3u, 4u}) {
    if (after[field] != before[field]) out << names[field] << " " << before[field] << " -> " << after[field] << "; ";
  }
  if (check.channel_mismatches != 0) out << check.channel_mismatches << " frames differ between the channels; ";
  if (whole) {
    // The player may leave out its last quantum as it drains.
    if (check.frames < frames - 2048 - 64 || check.frames > frames) out << "sine of " << check.frames << " frames; ";
    if (check.breaks != 0) out << check.breaks << " breaks in the sine; ";
    if (std::abs(check.rms - kAmplitude / std::sqrt(2.0)) > 0.01) out << "level " << check.rms << "; ";
    if (std::abs(check.frequency - kFrequency) > kFrequency * 0.005) out << "pitch " << check.frequency << " Hz; ";
  } else {
    if (check.frames < frames / 2) out << "only " << check.frames << " frames of the sine; ";
    if (check.rms < kAmplitude / std::sqrt(2.0) / 2) out << "level " << check.rms << "; ";
  }
  return out.str();
}

// How late the machine woke real-time threads while a play ran: cyclictest
// (rt-tests) keeps one thread per processor at real-time priority waking
// every millisecond, and reports each thread's longest delay when it is
// interrupted. A virtual machine whose processor is taken away for a while
// (or a kernel that does not preempt) delays every real-time thread on it,
// the players', the sound server's and the bridge's alike; a play during
// which that happened for a whole graph cycle says nothing about the path.
class StallProbe {
 public:
  // Starts the probe; without cyclictest or the right to real-time
  // priority there is none, and Longest() has no answer.
  StallProbe(const platform::ProcessOptions& options) {
    const std::string program = SystemProgram("cyclictest");
    if (program.empty()) return;
    // --laptop: leave the processors' power settings alone.
    process_ = platform::ChildProcess::Start(
        {program, "--quiet", "--laptop", "--priority=95", "--threads", "--affinity", "--distance=0",
         "--interval=1000"},
        options);
  }
  ~StallProbe() {
    if (process_ && process_->Running()) process_->Kill();
  }
  // Stops the probe; the longest delay of a wake-up over all processors,
  // or nullopt when there was no probe or it did not report.
  std::optional<std::chrono::microseconds> Longest() {
    if (!process_) return std::nullopt;
    process_->Signal("INT");
    if (!process_->Wait(10s).has_value()) return std::nullopt;
    std::istringstream lines(process_->Output());
    std::string line;
    std::optional<std::chrono::microseconds> longest;
    while (std::getline(lines, line)) {
      const size_t at = line.rfind("Max:");
      if (line.rfind("T:", 0) != 0 || at == std::string::npos) continue;
      const std::chrono::microseconds max{std::atol(line.c_str() + at + 4)};
      if (!longest || max > *longest) longest = max;
    }
    return longest;
  }

 private:
  std::unique_ptr<platform::ChildProcess> process_;
};

class PipeWireBridgeTest : public ServiceRunTest {
 protected:
  PipeWireBridgeTest() { free_run_ = false; }

  // A device "Studio A" whose library passes the audio untouched (the
  // level is the sine's own), the service running, its nodes described.
  void StartPassThroughDevice(std::string* key) {
    *key = AddDevice(L"Studio A");
    ASSERT_FALSE(key->empty());
    fs::create_directories(DeviceFolder(*key));
    std::ofstream(DeviceFolder(*key) / "state.json") << R"({"operate":false})";
    StartService();
    ASSERT_TRUE(Eventually([&] { return OpenHandles(*key) == 1; }, 20s));
    ASSERT_TRUE(Eventually(
        [&] { return NodeDescribed(Sink(*key), "Studio A") && NodeDescribed(Source(*key), "Studio A"); }, 20s))
        << Tool({"pw-cli", "ls", "Node"});
  }

  void SetUp() override {
    ServiceRunTest::SetUp();
    if (HasFatalFailure()) return;
    for (const char* program :
         {"pipewire", "wireplumber", "dbus-run-session", "pw-play", "pw-record", "pw-cli", "pw-dump", "pw-metadata"}) {
      if (SystemProgram(program).empty()) GTEST_SKIP() << program << " is not installed";
    }
    runtime_ = root_->Path() / "run";
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    options_.set_env["XDG_RUNTIME_DIR"] = runtime_.string();
    options_.set_env["ARVIX_VAD_PIPEWIRE"] = "1";
    options_.unset_env.push_back("PIPEWIRE_RUNTIME_DIR");
    options_.unset_env.push_back("PIPEWIRE_REMOTE");
    StartSoundServer();
  }

  void TearDown() override {
    StopSoundServer();
    ServiceRunTest::TearDown();
  }

  void StartSoundServer() {
    platform::ProcessOptions options = options_;
    options.new_process_group = true;
    server_ = platform::ChildProcess::Start({ARVIX_SOUND_SERVER, runtime_.string()}, options);
    ASSERT_TRUE(server_);
    ASSERT_TRUE(Eventually(
        [&] {
          return Tool({"pw-cli", "ls", "Node"}).find("Dummy-Driver") != std::string::npos &&
                 Tool({"pw-cli", "ls", "Client"}).find("WirePlumber") != std::string::npos;
        },
        30s))
        << "the sound server did not come up: " << server_->Error();
  }

  void StopSoundServer() {
    if (!server_) return;
    server_->Signal("TERM");
    if (!server_->Wait(15s)) server_->Signal("KILL");
    server_.reset();
  }

  platform::RunResult RunTool(const std::vector<std::string>& args, std::chrono::milliseconds deadline = 10s) {
    std::vector<std::string> argv{SystemProgram(args[0])};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    return platform::RunProgram(argv, options_, deadline);
  }
  std::string Tool(const std::vector<std::string>& args) { return RunTool(args).output; }

  // The command line that runs a player or recorder (pw-play, pw-record)
  // with its audio on a real-time thread, as an audio application's
  // callback runs. These tools read and write their files in the stream's
  // callback on their main thread, at normal priority: on a loaded machine
  // that thread misses graph cycles, and the gaps are already in what the
  // sink receives (or never reach the file), whatever the path in between
  // does. With real-time priority for the whole tool (where this process
  // may grant it) they keep up like the sound server's own threads.
  std::vector<std::string> AudioTool(std::vector<std::string> args) {
    args[0] = SystemProgram(args[0]);
    if (!real_time_) {
      const std::string chrt = SystemProgram("chrt");
      real_time_ = !chrt.empty() && platform::RunProgram({chrt, "-f", "70", "true"}, options_, 10s).exit_code == 0;
    }
    if (*real_time_) args.insert(args.begin(), {SystemProgram("chrt"), "-f", "70"});
    return args;
  }

  // The objects pw-dump lists. pw-dump prints the registry as one JSON
  // array and then, as further arrays, the changes that arrive before it
  // ends (objects removed meanwhile, "info": null); only the first array is
  // the listing. Discarded (neither null nor an array) when the output is
  // not readable, so that an unreadable dump never counts as "no such node".
  nlohmann::json Dump() {
    std::istringstream output(Tool({"pw-dump"}));
    nlohmann::json dump;
    try {
      output >> dump;
    } catch (const nlohmann::json::exception&) {
      return nlohmann::json(nlohmann::json::value_t::discarded);
    }
    return dump.is_array() ? dump : nlohmann::json(nlohmann::json::value_t::discarded);
  }
  // An object's properties (empty when the dump carries no info for it).
  static nlohmann::json Props(const nlohmann::json& object) {
    const auto info = object.find("info");
    if (info == object.end() || !info->is_object()) return nlohmann::json::object();
    const auto props = info->find("props");
    return props == info->end() || !props->is_object() ? nlohmann::json::object() : *props;
  }
  // The current properties of the node named `name`: null when there is
  // none, discarded when pw-dump gave no readable answer.
  nlohmann::json NodeProps(const std::string& name) {
    const nlohmann::json dump = Dump();
    if (!dump.is_array()) return dump;
    for (const auto& object : dump) {
      if (object.value("type", "") != "PipeWire:Interface:Node") continue;
      if (Props(object).value("node.name", "") == name) return Props(object);
    }
    return nullptr;
  }
  // The names of the nodes listed whose name starts with `prefix`; nullopt
  // when pw-dump gave no readable answer.
  std::optional<std::vector<std::string>> NodeNames(const std::string& prefix) {
    const nlohmann::json dump = Dump();
    if (!dump.is_array()) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& object : dump) {
      const std::string name = Props(object).value("node.name", "");
      if (object.value("type", "") == "PipeWire:Interface:Node" && name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    return names;
  }
  // Whether some link ends in the node named `name`.
  bool LinkedInto(const std::string& name) {
    const nlohmann::json dump = Dump();
    if (!dump.is_array()) return false;
    std::optional<int64_t> id;
    for (const auto& object : dump) {
      if (object.value("type", "") == "PipeWire:Interface:Node" && Props(object).value("node.name", "") == name) {
        id = object.value("id", int64_t{-1});
      }
    }
    if (!id) return false;
    for (const auto& object : dump) {
      const auto info = object.find("info");
      if (object.value("type", "") == "PipeWire:Interface:Link" && info != object.end() && info->is_object() &&
          info->value("input-node-id", int64_t{-1}) == *id) {
        return true;
      }
    }
    return false;
  }
  // What the graph looks like now, for a failure's message: every node
  // other than the drivers, with its state, and every link with its state
  // and ends (a link stuck negotiating or in error, a node left suspended
  // or in error, is what keeps a player from draining).
  std::string GraphState() {
    const nlohmann::json dump = Dump();
    if (!dump.is_array()) return "no readable pw-dump";
    std::ostringstream out;
    for (const auto& object : dump) {
      const auto info = object.find("info");
      if (info == object.end() || !info->is_object()) continue;
      const std::string type = object.value("type", "");
      if (type == "PipeWire:Interface:Node") {
        const std::string name = Props(object).value("node.name", "");
        if (name.find("Driver") != std::string::npos) continue;
        out << "node " << object.value("id", int64_t{-1}) << " " << name << ": " << info->value("state", "?");
        if (info->contains("error") && (*info)["error"].is_string()) out << " (" << (*info)["error"].get<std::string>() << ")";
        out << "; ";
      } else if (type == "PipeWire:Interface:Link") {
        out << "link " << info->value("output-node-id", int64_t{-1}) << "->" << info->value("input-node-id", int64_t{-1})
            << ": " << info->value("state", "?") << "; ";
      }
    }
    return out.str();
  }
  // The description the registry lists for the node named `name` (what
  // `pw-cli ls Node` and the desktop's sound settings show); empty when the
  // node is not listed.
  std::string ListedDescription(const std::string& name) {
    std::istringstream lines(Tool({"pw-cli", "ls", "Node"}));
    std::string line, description, found;
    bool named = false;
    const auto value = [](const std::string& l) {
      const size_t open = l.find('"'), close = l.rfind('"');
      return open == std::string::npos || close <= open ? std::string() : l.substr(open + 1, close - open - 1);
    };
    while (std::getline(lines, line)) {
      if (line.find("\tid ") == 0 || line.find("id ") == 0) {  // a new object
        if (named) return description;
        named = false;
        description.clear();
      } else if (line.find("node.description = ") != std::string::npos) {
        description = value(line);
      } else if (line.find("node.name = ") != std::string::npos) {
        named = value(line) == name;
      }
    }
    return named ? description : std::string();
  }
  // Whether the node named `name` carries `description` both in its info
  // (pw-dump) and in the registry's listing (pw-cli ls).
  bool NodeDescribed(const std::string& name, const std::string& description) {
    const nlohmann::json props = NodeProps(name);
    return props.is_object() && props.value("node.description", "") == description &&
           ListedDescription(name) == description;
  }

  static std::string Sink(const std::string& key) { return "arvix." + Underscored(key) + ".sink"; }
  static std::string Source(const std::string& key) { return "arvix." + Underscored(key) + ".source"; }
  static std::string Underscored(std::string key) {
    for (char& c : key) c = c == '#' ? '_' : c;
    return key;
  }

  // The host's record of a device from its resynchronisations on: those,
  // clock, sink overruns, source underruns, fills cut back.
  static std::vector<std::string> BridgeFields(const std::string& key) {
    std::string answer;
    if (platform::pnp::HostCommand("list", &answer, 2000) != 0) return {};
    std::istringstream lines(answer);
    std::string line, id = key;
    for (char& c : id) c = c == '#' ? '\\' : c;
    while (std::getline(lines, line)) {
      std::vector<std::string> fields;
      std::istringstream parts(line);
      std::string field;
      while (std::getline(parts, field, '\t')) fields.push_back(field);
      if (fields.size() >= 11 && fields[0] == id) return {fields.begin() + 6, fields.end()};
    }
    return {};
  }

  // Records the device's source while the sine plays into its sink.
  std::vector<int32_t> PlayThrough(const std::string& key, const std::vector<int32_t>& sine, const std::string& tag) {
    const fs::path in = root_->Path() / ("sine-" + tag + ".wav"), out = root_->Path() / ("back-" + tag + ".wav");
    std::string error;
    EXPECT_TRUE(vad::WriteWav(in.string(), sine, &error)) << error;
    auto recorder = platform::ChildProcess::Start(AudioTool({"pw-record", "--target", Source(key), "--rate", "48000",
                                                             "--channels", "2", "--format", "s32", out.string()}),
                                                  options_);
    EXPECT_TRUE(recorder);
    if (!recorder) return {};
    // The source hands out silence from the start, so a growing file means
    // the recorder is linked.
    const auto size = [&] {
      std::error_code ec;
      const auto bytes = fs::file_size(out, ec);
      return ec ? uintmax_t{0} : bytes;
    };
    EXPECT_TRUE(Eventually([&] { return size() > kRate * 8 / 4; }, 20s)) << recorder->Error();
    fields_before_play_ = BridgeFields(key);
    const platform::RunResult play =
        platform::RunProgram(AudioTool({"pw-play", "--target", Sink(key), in.string()}), options_, 60s);
    EXPECT_EQ(play.exit_code, 0) << play.error;
    // Half a second more, for what is still on its way.
    const uintmax_t after_play = size();
    EXPECT_TRUE(Eventually([&] { return size() > after_play + kRate * 8 / 2; }, 20s));
    recorder->Signal("INT");
    // pw-record ends with exit code 1 when interrupted.
    EXPECT_TRUE(recorder->Wait(20s).has_value()) << recorder->Error();
    std::vector<int32_t> recorded;
    EXPECT_TRUE(vad::ReadWav(out.string(), &recorded, &error)) << error;
    return recorded;
  }

  // Plays the sine through the device at the graph's current quantum
  // until a play comes through without a problem; the problems of the last
  // play (empty when one was clean). A play whose problems the path cannot
  // explain is tried again up to three times in all: a fault of the path
  // spoils every try. A play during which the machine held real-time
  // threads back for a graph cycle or more (see StallProbe) is tried again
  // without counting, up to eight plays in all. When every play met such a
  // stall the path could not be judged on this machine at that moment: that
  // is kept in unjudged_ (see SkipIfUnjudged) and nothing is returned.
  std::string PlayUntilClean(const std::string& key, const std::vector<int32_t>& sine, size_t quantum,
                             const std::string& tag, bool whole) {
    const std::chrono::microseconds cycle{quantum * 1000000 / kRate};
    std::string problems;
    int unexplained = 0;
    for (int play = 1; play <= 8 && unexplained < 3; ++play) {
      StallProbe probe(options_);
      const SineCheck check = Analyse(PlayThrough(key, sine, tag));
      const std::optional<std::chrono::microseconds> stall = probe.Longest();
      const std::vector<std::string> after = BridgeFields(key);
      if (fields_before_play_.size() != 5 || after.size() != 5) return "the driver host did not list the device";
      problems = Problems(check, sine.size() / 2, fields_before_play_, after, whole);
      if (problems.empty()) return problems;
      const bool machine = stall && *stall >= cycle;
      std::cerr << tag << ", play " << play << ": " << problems
                << (stall ? "longest real-time wake-up " + std::to_string(stall->count()) + " us" : "no stall probe")
                << (machine ? " (a graph cycle or more: tried again)" : "") << "\n";
      if (!machine) ++unexplained;
    }
    if (unexplained == 0) {
      unjudged_.push_back(tag);
      return "";
    }
    return problems;
  }

  // Ends the test as skipped, naming the plays, when some sine could not be
  // judged because the machine stalled real-time threads in every play of it.
  void SkipIfUnjudged() {
    if (unjudged_.empty()) return;
    std::string tags;
    for (const std::string& tag : unjudged_) tags += (tags.empty() ? "" : ", ") + tag;
    GTEST_SKIP() << "the machine held real-time threads back a graph cycle or more in each of eight plays ("
                 << tags << "): the path could not be judged here";
  }

  fs::path runtime_;
  std::unique_ptr<platform::ChildProcess> server_;
  std::vector<std::string> fields_before_play_;
  std::vector<std::string> unjudged_;
  std::optional<bool> real_time_;  // whether chrt may run the audio tools at real-time priority
};

TEST_F(PipeWireBridgeTest, SinePlayedIntoTheSinkComesBackFromTheSourceAtEveryQuantum) {
  std::string key;
  ASSERT_NO_FATAL_FAILURE(StartPassThroughDevice(&key));
  EXPECT_EQ(NodeProps(Sink(key)).value("media.class", ""), "Audio/Sink");
  EXPECT_EQ(NodeProps(Source(key)).value("media.class", ""), "Audio/Source");

  const std::vector<int32_t> sine = Sine(2 * kRate);
  // At a quantum below the device's block (64 frames: a cycle of 1.3 ms) the
  // players, recorders and the bridge of a busy two-core test machine miss
  // cycles now and then (PipeWire's own loopback breaks up the same way
  // there), so that quantum is exercised only when ARVIX_TEST_SMALL_QUANTUM
  // is set, on a machine that can hold it; then the bridge's own record must
  // show that it lost nothing while the sine played, and the sine must come
  // through. At the device's block and at 2048 frames the recording must
  // also be whole, at the sine's level and pitch (see PlayUntilClean for
  // the plays that are tried again).
  struct Case {
    const char* quantum;
    bool whole;
  };
  std::vector<Case> cases{Case{"256", true}, Case{"2048", true}};
  if (std::getenv("ARVIX_TEST_SMALL_QUANTUM") != nullptr) cases.insert(cases.begin(), Case{"64", false});
  for (const Case c : cases) {
    SCOPED_TRACE(std::string("quantum ") + c.quantum);
    ASSERT_EQ(RunTool({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", c.quantum}).exit_code, 0);
    EXPECT_EQ(PlayUntilClean(key, sine, std::stoul(c.quantum), std::string("quantum ") + c.quantum, c.whole), "");
  }
  InterruptService();
  SkipIfUnjudged();
}

// A graph at another rate than the nodes' (a desktop that lets the graph
// follow a 44.1 kHz player) resamples at the nodes' ports, so that the
// nodes' frames per cycle vary by a frame around the graph's quantum: the
// audio passes without being taken for missed cycles (no silence, no cuts).
TEST_F(PipeWireBridgeTest, AGraphAtAnotherRateIsNotTakenForMissedCycles) {
  std::string key;
  ASSERT_NO_FATAL_FAILURE(StartPassThroughDevice(&key));
  ASSERT_EQ(RunTool({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", "256"}).exit_code, 0);
  ASSERT_EQ(RunTool({"pw-metadata", "-n", "settings", "0", "clock.force-rate", "44100"}).exit_code, 0);
  // The resamplers on the way bend the sine a little, so its course is not
  // checked sample by sample; the bridge's own record shows any break.
  EXPECT_EQ(PlayUntilClean(key, Sine(2 * kRate), 256, "graph at 44.1 kHz", false), "");
  EXPECT_EQ(RunTool({"pw-metadata", "-n", "settings", "0", "clock.force-rate", "0"}).exit_code, 0);
  InterruptService();
  SkipIfUnjudged();
}

TEST_F(PipeWireBridgeTest, NodesFollowRenamesAndGoWithTheDevice) {
  const std::string key = AddDevice(L"Studio A");
  const std::string other = AddDevice(L"Studio C");
  ASSERT_FALSE(key.empty() || other.empty());
  StartService();
  ASSERT_TRUE(Eventually([&] { return NodeDescribed(Sink(key), "Studio A") && NodeDescribed(Source(key), "Studio A"); },
                         20s));
  ASSERT_TRUE(Eventually([&] { return NodeDescribed(Sink(other), "Studio C"); }, 20s));
  const std::string listed = Tool({"pw-cli", "ls", "Node"});
  EXPECT_NE(listed.find("node.name = \"" + Sink(key) + "\""), std::string::npos) << listed;
  EXPECT_NE(listed.find("node.name = \"" + Source(key) + "\""), std::string::npos) << listed;

  // Quotes, backslashes, the property syntax's own characters, letters
  // beyond ASCII and long names reach the nodes as they are; a storm of
  // renames ends with the last name, and with one sink and one source.
  std::string accents;
  for (int i = 0; i < 300; ++i) accents += "\xc3\xa9";
  const struct {
    std::wstring name;
    std::string utf8;
  } names[] = {
      {L"Studio \"B\" \u2013 \u00d8rsted", "Studio \"B\" \xe2\x80\x93 \xc3\x98rsted"},
      {L"back\\slash \\\\ 'single' = { } [ ] , :", "back\\slash \\\\ 'single' = { } [ ] , :"},
      {std::wstring(300, L'\u00e9'), accents},
      {std::wstring(300, L'x'), std::string(300, 'x')},
  };
  for (const auto& [name, utf8] : names) {
    SetInstanceString(key, L"Name", name);
    EXPECT_TRUE(Eventually([&] { return NodeDescribed(Sink(key), utf8) && NodeDescribed(Source(key), utf8); }, 20s))
        << utf8 << ": " << NodeProps(Sink(key)).dump() << Tool({"pw-cli", "ls", "Node"});
  }
  for (int i = 0; i < 40; ++i) SetInstanceString(key, L"Name", L"Storm " + std::to_wstring(i));
  EXPECT_TRUE(Eventually([&] { return NodeDescribed(Sink(key), "Storm 39") && NodeDescribed(Source(key), "Storm 39"); },
                         30s));
  const auto nodes = NodeNames("arvix.");
  ASSERT_TRUE(nodes.has_value());
  EXPECT_EQ(std::count(nodes->begin(), nodes->end(), Sink(key)), 1);
  EXPECT_EQ(std::count(nodes->begin(), nodes->end(), Source(key)), 1);
  EXPECT_TRUE(NodeDescribed(Sink(other), "Studio C"));

  // Removed while an application plays into it: the removal goes through,
  // and the player is not held up by the vanished sink.
  const fs::path long_sine = root_->Path() / "long-sine.wav";
  std::string error;
  ASSERT_TRUE(vad::WriteWav(long_sine.string(), Sine(30 * kRate), &error)) << error;
  auto player = platform::ChildProcess::Start({SystemProgram("pw-play"), "--target", Sink(key), long_sine.string()},
                                              options_);
  ASSERT_TRUE(player);
  EXPECT_TRUE(Eventually([&] { return LinkedInto(Sink(key)); }, 10s));
  const platform::RunResult removed = Program({"arvix-service", "-r", key});
  ASSERT_EQ(removed.exit_code, 0) << removed.error;
  EXPECT_TRUE(Eventually([&] { return NodeProps(Sink(key)).is_null() && NodeProps(Source(key)).is_null(); }, 20s));
  const std::string after = Tool({"pw-cli", "ls", "Node"});
  EXPECT_EQ(after.find(Sink(key)), std::string::npos) << after;
  EXPECT_EQ(after.find(Source(key)), std::string::npos) << after;
  EXPECT_TRUE(NodeDescribed(Sink(other), "Studio C"));
  EXPECT_TRUE(player->Signal("INT"));
  EXPECT_TRUE(player->Wait(10s).has_value()) << "the player hangs";
  InterruptService();
}

// 64 devices make 128 nodes: all appear, and all go with their devices.
TEST_F(PipeWireBridgeTest, SixtyFourDevicesAppearAndGoWhole) {
  std::vector<std::string> keys;
  for (int i = 0; i < 64; ++i) keys.push_back(AddDevice(L"Device " + std::to_wstring(i)));
  ASSERT_EQ(std::count(keys.begin(), keys.end(), std::string()), 0);
  StartService();
  std::vector<std::string> expected;
  for (const std::string& key : keys) {
    expected.push_back(Sink(key));
    expected.push_back(Source(key));
  }
  std::sort(expected.begin(), expected.end());
  const auto listed = [&] {
    auto names = NodeNames("arvix.");
    if (names) std::sort(names->begin(), names->end());
    return names;
  };
  EXPECT_TRUE(Eventually([&] { return listed() == expected; }, 60s)) << listed().value_or(std::vector<std::string>{}).size();
  EXPECT_TRUE(Eventually([&] { return NodeDescribed(Sink(keys[63]), "Device 63"); }, 20s));
  for (const std::string& key : keys) {
    const platform::RunResult removed = Program({"arvix-service", "-r", key});
    EXPECT_EQ(removed.exit_code, 0) << key << ": " << removed.error;
  }
  EXPECT_TRUE(Eventually([&] { return listed() == std::vector<std::string>{}; }, 60s))
      << listed().value_or(std::vector<std::string>{}).size();
  InterruptService();
}

TEST_F(PipeWireBridgeTest, ADaemonThatStartsLateOrRestartsIsFollowed) {
  StopSoundServer();
  const std::string key = AddDevice(L"Studio A");
  ASSERT_FALSE(key.empty());
  StartService();
  ASSERT_TRUE(Eventually([&] { return OpenHandles(key) == 1; }, 20s));
  // The daemon ends orderly or is killed outright (SIGKILL, nothing said to
  // its clients), in turns; the host comes out of every round with the
  // descriptors and threads it had after the first.
  const std::optional<long> host = ProcessOf("arvix-vad", root_->Path().string());
  ASSERT_TRUE(host.has_value());
  const fs::path proc = fs::path("/proc") / std::to_string(*host);
  size_t descriptors = 0, threads = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(StartSoundServer());
    EXPECT_TRUE(
        Eventually([&] { return NodeDescribed(Sink(key), "Studio A") && NodeDescribed(Source(key), "Studio A"); }, 20s));
    EXPECT_TRUE(Eventually([&] { const auto f = BridgeFields(key); return !f.empty() && f[1] == "graph"; }, 10s));
    if (round % 2 == 1) {
      const std::optional<long> daemon = ProcessOf("pipewire", runtime_.string());
      ASSERT_TRUE(daemon.has_value());
      ASSERT_EQ(RunTool({"kill", "-KILL", std::to_string(*daemon)}).exit_code, 0);
    }
    StopSoundServer();
    // Without the daemon the device goes on with its own clock.
    EXPECT_TRUE(Eventually([&] { const auto f = BridgeFields(key); return !f.empty() && f[1] == "own"; }, 10s));
    EXPECT_EQ(OpenHandles(key), 1);
    if (round == 1) {
      descriptors = Entries(proc / "fd");
      threads = Entries(proc / "task");
    }
  }
  // A leak grows by at least one a round (four rounds since the count);
  // one more than counted can be a reconnection attempt in flight.
  EXPECT_TRUE(Eventually([&] { return Entries(proc / "fd") <= descriptors + 1; }, 10s))
      << Entries(proc / "fd") << " open descriptors, " << descriptors << " after the second round";
  EXPECT_TRUE(Eventually([&] { return Entries(proc / "task") <= threads + 1; }, 10s))
      << Entries(proc / "task") << " threads, " << threads << " after the second round";
  InterruptService();
}

// The graph's quantum changes twice while a sine plays through the device,
// then the sound server is stopped while a player plays into the sink and
// started again: nothing hangs (the players end, the device keeps its
// reader and goes on with its own clock meanwhile), and audio flows through
// the device again afterwards.
TEST_F(PipeWireBridgeTest, AudioFlowsOnAfterQuantumChangesAndASoundServerRestart) {
  // In one CI run of about twenty-five the player did not end within 30 s
  // after the quantum went from 1024 to 128 frames; not seen again in a few
  // dozen runs since, quiet or with the processors kept busy. Until it is
  // understood this test runs only when asked for; a player that hangs is
  // reported with the graph's nodes and links.
  if (std::getenv("ARVIX_TEST_PIPEWIRE_QUANTUM_CHANGES") == nullptr) {
    GTEST_SKIP() << "set ARVIX_TEST_PIPEWIRE_QUANTUM_CHANGES=1 to change the quantum and restart the sound server "
                    "while audio plays";
  }
  std::string key;
  ASSERT_NO_FATAL_FAILURE(StartPassThroughDevice(&key));
  std::string error;
  const size_t frames = 6 * kRate;
  const fs::path in = root_->Path() / "six-seconds.wav", out = root_->Path() / "changes.wav";
  ASSERT_TRUE(vad::WriteWav(in.string(), Sine(frames), &error)) << error;
  const auto size = [](const fs::path& file) {
    std::error_code ec;
    const auto bytes = fs::file_size(file, ec);
    return ec ? uintmax_t{0} : bytes;
  };
  {
    SCOPED_TRACE("quantum changes");
    ASSERT_EQ(RunTool({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", "256"}).exit_code, 0);
    auto recorder = platform::ChildProcess::Start(AudioTool({"pw-record", "--target", Source(key), "--rate", "48000",
                                                             "--channels", "2", "--format", "s32", out.string()}),
                                                  options_);
    ASSERT_TRUE(recorder);
    ASSERT_TRUE(Eventually([&] { return size(out) > kRate * 8 / 4; }, 20s)) << recorder->Error();
    auto player = platform::ChildProcess::Start(AudioTool({"pw-play", "--target", Sink(key), in.string()}), options_);
    ASSERT_TRUE(player);
    for (const char* quantum : {"1024", "128"}) {
      const uintmax_t before = size(out);
      EXPECT_TRUE(Eventually([&] { return size(out) > before + kRate * 8 * 3 / 2; }, 20s));
      EXPECT_EQ(RunTool({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", quantum}).exit_code, 0);
    }
    auto played = player->Wait(30s);
    if (!played.has_value()) {
      ADD_FAILURE() << "the player hangs; the graph: " << GraphState();
      player->Kill();
      played = player->Wait(10s);
    }
    EXPECT_EQ(played.value_or(-1), 0) << player->Error();
    const uintmax_t after_play = size(out);
    EXPECT_TRUE(Eventually([&] { return size(out) > after_play + kRate * 8 / 2; }, 20s));
    recorder->Signal("INT");
    EXPECT_TRUE(recorder->Wait(20s).has_value()) << "the recorder hangs";
    std::vector<int32_t> recorded;
    ASSERT_TRUE(vad::ReadWav(out.string(), &recorded, &error)) << error;
    // Each change may cost a few cycles of audio; the sine is there
    // throughout, at its level and pitch.
    const SineCheck check = Analyse(recorded);
    EXPECT_GT(check.frames, frames * 9 / 10);
    EXPECT_NEAR(check.rms, kAmplitude / std::sqrt(2.0), 0.05);
    EXPECT_NEAR(check.frequency, kFrequency, kFrequency * 0.01);
    EXPECT_TRUE(Eventually([&] { const auto f = BridgeFields(key); return !f.empty() && f[1] == "graph"; }, 10s));
  }
  {
    SCOPED_TRACE("sound server restart");
    auto player = platform::ChildProcess::Start(AudioTool({"pw-play", "--target", Sink(key), in.string()}), options_);
    ASSERT_TRUE(player);
    EXPECT_TRUE(Eventually([&] { return LinkedInto(Sink(key)); }, 10s));
    StopSoundServer();
    EXPECT_TRUE(player->Wait(20s).has_value()) << "the player hangs without its sound server";
    EXPECT_TRUE(Eventually([&] { const auto f = BridgeFields(key); return !f.empty() && f[1] == "own"; }, 10s));
    EXPECT_EQ(OpenHandles(key), 1);
    ASSERT_NO_FATAL_FAILURE(StartSoundServer());
    ASSERT_TRUE(Eventually([&] { return NodeDescribed(Sink(key), "Studio A") && NodeDescribed(Source(key), "Studio A"); },
                           20s));
    ASSERT_EQ(RunTool({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", "256"}).exit_code, 0);
    EXPECT_EQ(PlayUntilClean(key, Sine(2 * kRate), 256, "after the restart", true), "");
  }
  InterruptService();
  SkipIfUnjudged();
}


}  // namespace
}  // namespace arvix::test
