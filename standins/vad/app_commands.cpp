/*
 * Implements the application-side commands that act on the virtual devices: listing the device
 * nodes together with what the driver host reports about them, stopping the host, playing a WAV
 * file into a device's render side, and recording its capture side into a WAV file. The listing
 * joins the device node store with the host's tab-separated "list" answer, matching entries by
 * case-folded instance id. Play and record open the control link plus "\Render" or "\Capture" and
 * move audio in requests no larger than the wire maximum, each one started and awaited through
 * Move. Recording runs under a Watchdog that cancels a blocked request once SECONDS plus ten
 * seconds have passed.
 */
#include "app_commands.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/device_file.h"
#include "platform/device_interface.h"
#include "platform/device_wire.h"
#include "platform/endpoints.h"
#include "platform/error_codes.h"
#include "platform/pnp_store.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "wav_file.h"

namespace vad {
namespace pnp = platform::pnp;
namespace wire = platform::wire;

namespace {

void Error(const std::string& text) { std::fprintf(stderr, "arvix-vad: %s\n", text.c_str()); }

std::string ErrorText(uint32_t code) { return platform::ToUtf8(platform::WindowsErrorText(code)); }

// DEVICE as the user wrote it, turned into the control interface's link.
std::wstring LinkOf(const std::string& device) {
  std::wstring text = platform::FromUtf8(device);
  if (text.rfind(L"\\\\?\\", 0) == 0) return text;
  std::replace(text.begin(), text.end(), L'#', L'\\');
  return platform::InterfaceSymbolicLink(text, platform::kControlInterfaceClass);
}

// The running devices as the host reports them: instance id (folded) to
// its line's remaining fields.
std::map<std::wstring, std::string> RunningDevices(bool* host_runs) {
  std::map<std::wstring, std::string> running;
  std::string answer;
  *host_runs = pnp::HostCommand("list", &answer, 5000) == platform::kErrorSuccess;
  std::istringstream lines(answer);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    std::string field;
    while (std::getline(parts, field, '\t')) fields.push_back(field);
    // The fields are instance id, socket name, open handle count and clock mode, then block
    // statistics from field 7 and PipeWire statistics from field 11. For example,
    // "ID\tS\t1\treal-time\t5\t0\t0" becomes "real-time, 1 open handle, 5 blocks, 0 late, 0
    // resynchronised".
    if (fields.size() < 4) continue;
    // The key is case-folded so that ListCommand finds the entry through
    // FoldCase(node.instance_id), whatever the case the host reported.
    running[platform::FoldCase(platform::FromUtf8(fields[0]))] =
        fields[3] + ", " + fields[2] + (fields[2] == "1" ? " open handle" : " open handles") +
        (fields.size() >= 7 && fields[3] == "real-time"
             ? ", " + fields[4] + " blocks, " + fields[5] + " late, " + fields[6] + " resynchronised"
             : "") +
        (fields.size() >= 11 ? ", PipeWire: " + fields[7] + " clock, " + fields[8] + " sink overruns, " + fields[9] +
                                   " source underruns, " + fields[10] + " fills cut back"
                             : "");
  }
  return running;
}

std::string FriendlyNameOf(const std::wstring& endpoint_id) {
  platform::endpoints::PropertyStore store;
  std::wstring name;
  if (platform::endpoints::PropertyStore::Open(endpoint_id, false, &store) != platform::kErrorSuccess ||
      store.GetString(platform::endpoints::kFriendlyName, &name) != platform::kErrorSuccess)
    return "(no name)";
  return "\"" + platform::ToUtf8(name) + "\"";
}

std::string KsFilterName(const std::wstring& device_key, const wchar_t* category, const wchar_t* filter) {
  platform::registry::Key key;
  std::wstring name;
  // The path runs from the device class key through the category, then "##?#" with the device key,
  // then the category again and the filter name, ending at that filter's Device Parameters subkey.
  const std::wstring path = std::wstring(pnp::kDeviceClassesKey) + L"\\" + category + L"\\##?#" + device_key + L"#" +
                            category + L"\\#" + filter + L"\\Device Parameters";
  if (platform::registry::Key::Open(platform::registry::Hive::kLocalMachine, path, platform::registry::kKeyRead,
                                    key) != platform::kErrorSuccess ||
      key.GetString(L"FriendlyName", &name) != platform::kErrorSuccess)
    return "(none)";
  return "\"" + platform::ToUtf8(name) + "\"";
}

// Cancels a blocked request when the deadline passes, from its own thread.
class Watchdog {
 public:
  // The thread waits until the deadline or until destruction sets done_. If the deadline comes
  // first, it records expiry and cancels I/O on the file, so that a blocked Move returns with an
  // error.
  Watchdog(std::shared_ptr<platform::DeviceFile> file, std::chrono::steady_clock::time_point deadline)
      : file_(std::move(file)), thread_([this, deadline] {
          std::unique_lock lock(mutex_);
          if (!wake_.wait_until(lock, deadline, [this] { return done_; })) {
            expired_ = true;
            file_->CancelIo();
          }
        }) {}
  // done_ is set under the mutex before notifying, so the waiting thread cannot miss the wake-up.
  // The join guarantees the thread no longer touches file_ once the watchdog is gone.
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  // RecordCommand reads this after a failed request to tell a deadline cancellation apart from a
  // device error.
  bool Expired() {
    std::lock_guard lock(mutex_);
    return expired_;
  }

 private:
  std::shared_ptr<platform::DeviceFile> file_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  bool expired_ = false;
  // thread_ is declared last, so its lambda starts only after the mutex, the condition variable
  // and the flags have been constructed.
  std::thread thread_;
};

// Opens one side ("Render", "Capture") of a device; false after printing
// why it could not.
bool OpenSide(const std::string& device, const wchar_t* side, std::shared_ptr<platform::DeviceFile>* handle) {
  // For example, LinkOf(device) + "\Render" names the playback side of the device.
  const std::wstring path = LinkOf(device) + L"\\" + side;
  if (const uint32_t rc = platform::DeviceFile::Open(path, handle); rc != platform::kErrorSuccess) {
    Error("cannot open " + platform::ToUtf8(path) + ": " + ErrorText(rc));
    return false;
  }
  return true;
}

// One request to its end: 0 with the bytes moved, or the error.
uint32_t Move(platform::DeviceFile& handle, platform::IoDirection direction, void* data, uint32_t bytes,
              uint32_t* moved) {
  *moved = 0;
  const uint32_t rc = handle.StartTransfer(direction, data, bytes);
  // Only a request that goes pending is waited on for its byte count; any other start result is
  // returned as it is.
  return rc == platform::kErrorIoPending ? handle.WaitTransfer(moved) : rc;
}

}  // namespace

int ListCommand() {
  // The registry keeps its database open only while a key is open; the
  // listing reads a few keys per device, which would otherwise each open it
  // anew.
  platform::registry::Key machine_hive;
  platform::registry::Key::Open(platform::registry::Hive::kLocalMachine, L"", platform::registry::kKeyRead,
                                machine_hive);
  std::vector<pnp::DeviceNode> nodes;
  if (const uint32_t rc = pnp::ListDeviceNodes(&nodes); rc != platform::kErrorSuccess) {
    Error("cannot read the device nodes: " + ErrorText(rc));
    return 1;
  }
  bool host_runs = false;
  const auto running = RunningDevices(&host_runs);
  std::printf("Driver host: %s\n", host_runs ? "running" : "not running");
  if (nodes.empty()) {
    std::printf("No virtual audio devices.\n");
    return 0;
  }
  for (const auto& node : nodes) {
    std::wstring key = node.instance_id;
    // Turning the backslashes of the instance id into '#' gives the device key, the form users
    // pass to play and record, which is also used in the KS filter paths.
    std::replace(key.begin(), key.end(), L'\\', L'#');
    const auto run = running.find(platform::FoldCase(node.instance_id));
    const char* state = node.state == pnp::NodeState::kStarted      ? "started"
                        : node.state == pnp::NodeState::kRegistered ? "registered, no driver"
                                                                    : "not registered";
    std::printf("%s  device key %s  %s%s%s\n", platform::ToUtf8(node.instance_id).c_str(),
                platform::ToUtf8(key).c_str(), state, node.remove_at_restart ? ", removed at the next restart" : "",
                run == running.end() ? ", not running" : (", running (" + run->second + ")").c_str());
    std::printf("  description %s\n", platform::ToUtf8(node.description).c_str());
    if (node.state == pnp::NodeState::kStarted) {
      std::printf("  control interface %s\n",
                  platform::ToUtf8(platform::InterfaceSymbolicLink(node.instance_id, platform::kControlInterfaceClass))
                      .c_str());
    }
    for (const auto& child : node.children) {
      // The endpoint id is whatever follows the last backslash of the child's path. Ids that begin
      // with "{0.0.0." are shown as render endpoints, and all others as capture.
      const std::wstring id = child.substr(child.rfind(L'\\') + 1);
      const bool render = id.rfind(L"{0.0.0.", 0) == 0;
      std::printf("  %s endpoint %s %s\n", render ? "render " : "capture", platform::ToUtf8(id).c_str(),
                  FriendlyNameOf(id).c_str());
    }
    if (node.state == pnp::NodeState::kStarted) {
      // This category identifier is used in each KS filter's registry path, both as the class
      // subkey and inside the interface name.
      const wchar_t* audio = L"{6994ad04-93ef-11d0-a3cc-00a0c9223196}";
      std::printf("  KS filters: WaveRender %s, WaveCapture %s, TopologyRender %s, TopologyCapture %s\n",
                  KsFilterName(key, audio, L"WaveRender").c_str(), KsFilterName(key, audio, L"WaveCapture").c_str(),
                  KsFilterName(key, audio, L"TopologyRender").c_str(),
                  KsFilterName(key, audio, L"TopologyCapture").c_str());
    }
  }
  return 0;
}

int StopCommand() {
  const uint32_t rc = pnp::HostCommand("stop", nullptr, 5000);
  // A host that is not active counts as already stopped, so the command returns 0.
  if (rc == platform::kErrorServiceNotActive) {
    std::printf("No driver host runs for %s\n", wire::DriverHostFolder().parent_path().c_str());
    return 0;
  }
  if (rc != platform::kErrorSuccess) {
    Error("the driver host did not stop: " + ErrorText(rc));
    return 1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Once "stop" succeeds, the host is pinged every 10 ms until it reports not active. If it is
  // still answering after ten seconds, the command fails.
  while (pnp::HostCommand("ping", nullptr, 1000) != platform::kErrorServiceNotActive) {
    if (std::chrono::steady_clock::now() > deadline) {
      Error("the driver host still answers after ten seconds");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::printf("Driver host stopped\n");
  return 0;
}

int PlayCommand(const std::string& device, const std::string& file) {
  std::vector<int32_t> audio;
  std::string error;
  if (!ReadWav(file, &audio, &error)) {
    Error(error);
    return 1;
  }
  std::shared_ptr<platform::DeviceFile> handle;
  if (!OpenSide(device, L"Render", &handle)) return 1;
  // The samples are 32-bit and interleaved two per frame, which is why the frame count printed
  // below is audio.size() / 2.
  const size_t total = audio.size() * sizeof(int32_t);
  auto* bytes = reinterpret_cast<uint8_t*>(audio.data());
  for (size_t done = 0; done < total;) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(total - done, wire::kMaxTransferBytes));
    uint32_t moved = 0;
    const uint32_t rc = Move(*handle, platform::IoDirection::kWrite, bytes + done, n, &moved);
    // A write that moves fewer bytes than were asked counts as a failure as well, and ends the
    // playback.
    if (rc != platform::kErrorSuccess || moved != n) {
      Error("playing into " + device + " failed: " + ErrorText(rc));
      return 1;
    }
    done += n;
  }
  std::printf("Played %zu frames into %s\n", audio.size() / 2, device.c_str());
  return 0;
}

int RecordCommand(const std::string& device, const std::string& file, const std::string& seconds_text) {
  char* end = nullptr;
  const double seconds = std::strtod(seconds_text.c_str(), &end);
  // The whole text must parse as a number, so "2.5" is accepted while "2s" is rejected. !(seconds
  // > 0) also rejects NaN, and the upper bound caps a recording at one day.
  if (end == seconds_text.c_str() || *end != '\0' || !(seconds > 0) || seconds > 86400) {
    Error("SECONDS must be a number of seconds above 0, not \"" + seconds_text + "\"");
    return 1;
  }
  std::shared_ptr<platform::DeviceFile> handle;
  if (!OpenSide(device, L"Capture", &handle)) return 1;
  // wanted counts samples, not frames: whole frames at the wire sample rate, doubled for the two
  // samples of each frame.
  const size_t wanted = static_cast<size_t>(seconds * wire::kSampleRate) * 2;
  std::vector<int32_t> audio(wanted);
  size_t got = 0;
  uint32_t failure = platform::kErrorSuccess;
  {
    // The deadline is the recording length plus ten seconds; for example, 2.5 seconds gives 12500
    // ms.
    Watchdog watchdog(handle, std::chrono::steady_clock::now() +
                                  std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000) + 10000));
    while (got < wanted) {
      // Each request asks for the remaining samples at four bytes each, capped at the wire maximum
      // per transfer.
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>((wanted - got) * 4, wire::kMaxTransferBytes));
      uint32_t moved = 0;
      const uint32_t rc = Move(*handle, platform::IoDirection::kRead, audio.data() + got, n, &moved);
      if (rc != platform::kErrorSuccess) {
        // When the watchdog has expired, the cancellation is reported as a wait timeout rather
        // than as the cancel error.
        failure = watchdog.Expired() ? platform::kErrorWaitTimeout : rc;
        break;
      }
      // Bytes of a partial sample are not counted, so the next read overwrites them.
      got += moved / 4;
    }
  }
  // Only whole frames are kept, so an odd sample count loses its last sample. What was captured is
  // written to the file even when the recording failed.
  audio.resize(got - got % 2);
  std::string error;
  if (!WriteWav(file, audio, &error)) {
    Error(error);
    return 1;
  }
  if (failure != platform::kErrorSuccess) {
    Error("recording from " + device + " stopped after " + std::to_string(got / 2) + " of " +
          std::to_string(wanted / 2) + " frames: " + ErrorText(failure));
    return 1;
  }
  std::printf("Recorded %zu frames from %s\n", got / 2, device.c_str());
  return 0;
}

}  // namespace vad
