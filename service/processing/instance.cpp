/*
 * Runs one virtual device on its own thread in repeated cycles. Each cycle makes a fresh library
 * wrapper, reopens and watches the instance key, loads the configuration and creates the library
 * instance. It then starts the web server and applies the name and password. After that it
 * alternates between opening the device, retrying each second, and transfer phases that each have
 * their own registry watcher thread. A cycle ends when the stop or reload flag is set. Those flags
 * are set under mutex_ and paired with a channel cancel and wake-ups, so a blocked transfer or
 * wait returns promptly.
 */
#include "processing/instance.h"

#include <chrono>
#include <filesystem>

#include "config/config_errors.h"
#include "config/text.h"
#include "devices/endpoint_naming.h"
#include "logging/log.h"
#include "logging/thread_name.h"
#include "platform/error_codes.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "processing/admin_account.h"
#include "processing/trace_guid.h"
#include "processing/transfer_loop.h"

namespace norvex {

namespace {
// Longest pause between failed device opens; a stop or reload ends it early through wake_.
constexpr std::chrono::seconds kOpenRetryWait{1};
// Error code carried by the EventError thrown when the registry poll reports neither signalled nor
// timeout.
constexpr uint32_t kWaitFailed = 0xFFFFFFFF;  // WAIT_FAILED
}  // namespace

// What the channel asks of its instance after a failed transfer. Called on
// the instance thread.
class CInstance::DriverOwner final : public CDriverOwner {
 public:
  // Holds a reference; owner_ is a member of the same instance, so the reference stays valid for
  // the owner's whole life.
  explicit DriverOwner(const CInstance& instance) : instance_(instance) {}
  bool IsStopRequested() const override { return instance_.stop_.load(); }
  bool IsReloadRequested() const override { return instance_.reload_.load(); }
  // Reads the published name into a local buffer, so this call never takes mutex_.
  std::wstring GetDisplayName() const override {
    NameBuffer buffer;
    return std::wstring(instance_.published_name_.Read(buffer));
  }

 private:
  const CInstance& instance_;
};

// device_key_ reads config_ after it was moved in; this works because config_ is declared before
// device_key_.
CInstance::CInstance(helper::CDynLoader* library, std::wstring interface_path,
                     std::shared_ptr<CConfigInstance> config)
    : library_(library),
      interface_path_(std::move(interface_path)),
      config_(std::move(config)),
      device_key_(config_->DeviceKey),
      display_name_(device_key_),
      published_name_(device_key_),
      owner_(std::make_unique<DriverOwner>(*this)) {}

// Once the thread is joined, RunThread has already reset the wrapper and closed the registry
// event.
CInstance::~CInstance() {
  RequestStop();
  if (thread_.joinable()) thread_.join();
}

std::wstring CInstance::DisplayName() const {
  std::lock_guard lock(mutex_);
  return display_name_;
}

// The flags are cleared before the joinable check, even on a call that then refuses to start a
// second thread.
void CInstance::StartThread() {
  stop_.store(false);
  reload_.store(false);
  if (thread_.joinable()) {
    NLOG(LogSeverity::kFatal) << L"Thread already running for " << DisplayName();
    return;
  }
  thread_ = std::thread(&CInstance::RunThread, this);
}

// A repeated stop returns at once. The channel cancel ends a blocked request, wake_ ends the
// open-retry wait, and wake_event_ ends the transfer loop's back-off.
void CInstance::RequestStop() {
  std::lock_guard lock(mutex_);
  if (stop_.load()) return;
  stop_.store(true);
  channel_.Cancel();
  wake_.notify_all();
  wake_event_.Set();
}

// Returns false while a reload is pending. RunCycle clears the flag once the new cycle's watch is
// armed.
bool CInstance::RequestReload() {
  std::lock_guard lock(mutex_);
  if (reload_.load()) return false;
  reload_.store(true);
  wake_.notify_all();
  channel_.Cancel();
  wake_event_.Set();
  return true;
}

// Caller holds mutex_. The published name feeds DriverOwner and the transfer context, and the
// wrapper is renamed only while one exists.
void CInstance::SetDisplayNameLocked(const std::wstring& name) {
  display_name_ = name;
  published_name_.Publish(name);
  logging::SetThreadName(name);
  if (wrapper_) wrapper_->SetDisplayName(name);
}

void CInstance::ArmRegistryWatch() {
  const uint32_t rc = config_->Key.Key().NotifyChange(
      false,
      platform::registry::kNotifyChangeName | platform::registry::kNotifyChangeLastSet |
          platform::registry::kNotifyThreadAgnostic,
      &registry_event_.Native());
  // Any non-zero result from NotifyChange becomes RegistryError, which RunCycle treats as a lost
  // registry.
  if (rc != 0) throw RegistryError(kCannotWatchRegistry, rc);
}

void CInstance::ReopenInstanceKey() {
  const CConfig* global = config_->Global;
  // Without global parameters or an open instances key, the current key handle is kept.
  if (global == nullptr || !global->InstancesKey.IsOpen()) return;
  CRegistry key;
  key.OpenKey(global->InstancesKey, device_key_);
  config_->Key = std::move(key);  // closing the old handle ends its watches
}

void CInstance::StartWebServerLocked() {
  // With both ports 0 no web server runs. A failed start is only logged, and the cycle goes on.
  if (config_->HttpPort == 0 && config_->HttpsPort == 0) return;
  if (!wrapper_->StartWebServer(static_cast<int>(config_->HttpPort), static_cast<int>(config_->HttpsPort))) {
    NLOG(LogSeverity::kError) << L"Failed to start Webserver for " << display_name_;
  }
}

// ---------------------------------------------------------------------------
// Instance thread

void CInstance::RunThread() {
  try {
    // The block holds two values per frame, so 256 frames give 512 samples; a non-positive count
    // gives an empty block.
    const int32_t frames = library_->GetChunkSizeInFrames()();
    logging::SetThreadName(DisplayName());
    trace::Activity wdm(trace::kWdmThread);
    wdm.Start(DisplayName());
    // One block in the driver's format, silent at first; it keeps its
    // content from one transfer phase and one cycle to the next.
    std::vector<int32_t> audio(2 * static_cast<size_t>(frames > 0 ? frames : 0), 0);
    while (!stop_.load()) RunCycle(audio);
    wdm.Stop(DisplayName());
  } catch (const std::exception& e) {
    // The exception ends only this instance: the stop flag stays set until the instance is
    // destroyed.
    NLOG(LogSeverity::kFatal) << L"Instance thread exception for " << DisplayName() << L": " << e.what()
                              << L" - stopping this instance";
    RequestStop();
  } catch (...) {
    NLOG(LogSeverity::kFatal) << L"Instance thread unknown exception for " << DisplayName()
                              << L" - stopping this instance";
    RequestStop();
  }
  // Whatever ended the thread, the cycle's library instance ends here too.
  wrapper_.reset();
  registry_event_.Close();
}

void CInstance::RunCycle(std::span<int32_t> audio) {
  trace::Activity loop(trace::kLoop);
  loop.Start(DisplayName());
  // A fresh event each cycle, before the watch is armed on the reopened key.
  registry_event_ = CEvent();
  wrapper_ = std::make_unique<CProcessingInstance>(library_, DisplayName());
  // The tracing function is optional; when it is absent, the instance gets no activity id.
  if (NvxSetInstanceTracingFn tracing = library_->SetInstanceTracing()) {
    const NvxGuid activity = ActivityGuid(loop.Id());
    tracing(wrapper_->Parameters(), &trace::Provider(), &activity);
  }

  try {
    ReopenInstanceKey();
    ArmRegistryWatch();
  } catch (const RegistryError&) {
    const std::wstring name = DisplayName();
    NLOG(LogSeverity::kWarn) << L"Registry lost for " << name;
    trace::WriteEvent(trace::kRegistryLost, name);
    RequestStop();
    wrapper_.reset();
    registry_event_.Close();
    // Returns before EndCycle, since no library instance has been created yet.
    return;  // "Loop" ends as stopped automatically
  }
  // Cleared only now, so a reload requested before this point is covered by the configuration load
  // and instance creation below.
  reload_.store(false);

  config_->Load();  // what changed does not matter: everything is applied below
  {
    std::lock_guard lock(mutex_);
    SetDisplayNameLocked(config_->Name);
  }
  const std::wstring name = DisplayName();

  NLOG(LogSeverity::kWarn) << L"Creating process for " << name;
  trace::Activity creating(trace::kCreatingInstance);
  creating.Start(name);
  NLOG(LogSeverity::kWarn) << L"Creating auth process for " << name;
  const std::filesystem::path folder = std::filesystem::path(config_->Global->SavePath) / device_key_;
  // Checked before Create, which may write the file; true is passed on to ApplyAdminPassword only
  // when the file was absent.
  const bool had_account = std::filesystem::exists(folder / "auth.json");
  // A failed Create is only traced. HasInstance is then false, the buffers stay null, and the
  // driver loop still runs.
  if (!wrapper_->Create(ToUtf8(folder.wstring()))) trace::WriteEvent(trace::kCreatingInstanceFailed, name);
  creating.Stop(name);

  float* buffer_in = nullptr;
  float* buffer_out = nullptr;
  if (wrapper_->HasInstance()) {
    buffer_in = wrapper_->BufferIn();
    buffer_out = wrapper_->BufferOut();
    {
      std::lock_guard lock(mutex_);
      StartWebServerLocked();
    }
    ApplyDeviceName(interface_path_, *wrapper_, name);
    ApplyAdminPassword(*wrapper_, config_->GetAdminPassword(), !had_account);
  }
  RunDriverLoop(audio, buffer_in, buffer_out);
  EndCycle(loop);
}

void CInstance::RunDriverLoop(std::span<int32_t> audio, float* buffer_in, float* buffer_out) {
  CDriverChannel channel(channel_);
  const TransferContext context{.library = library_,
                                .wrapper = wrapper_.get(),
                                .buffer_in = buffer_in,
                                .buffer_out = buffer_out,
                                .audio = audio,
                                .stop = &stop_,
                                .reload = &reload_,
                                .owner = owner_.get(),
                                .name = &published_name_,
                                .wake = &wake_event_};

  for (;;) {
    // Checked first on every round, including after a failed open and after each transfer phase.
    if (reload_.load()) return;
    // A change of the instance key while no transfer phase runs rebuilds
    // the library instance with the new values.
    const platform::Event* watched[] = {&registry_event_.Native()};
    // A zero timeout only polls the event and never blocks.
    const platform::WaitResult polled = platform::WaitForAny(watched, std::chrono::milliseconds(0));
    if (polled.status == platform::WaitStatus::kSignalled) {
      // A change found between transfer phases is handled like RequestReload: reload is set under
      // mutex_ and control returns to RunCycle, which ends the cycle.
      if (!registry_event_.Native().Reset()) throw EventError(kCannotResetEvent, platform::kErrorGenFailure);
      std::lock_guard lock(mutex_);
      reload_.store(true);
      return;
    }
    if (polled.status != platform::WaitStatus::kTimeout) throw EventError(kWaitForEventFailed, kWaitFailed);

    if (!channel.IsUsable()) {
      const std::wstring name = DisplayName();
      trace::Activity opening(trace::kOpeningDriver);
      opening.Start(name);
      if (channel_.Open(interface_path_)) {
        opening.Stop(name);
        // A non-zero result means the priority was not raised; this is only warned about.
        if (platform::SetCurrentThreadPriority(platform::ThreadPriority::kTimeCritical) != 0) {
          NLOG(LogSeverity::kWarn) << L"Failed to get high priority for processing task for " << name;
        }
      } else {
        NLOG(LogSeverity::kInfo) << L"Failed to open audio driver for " << name;
        trace::WriteEvent(trace::kOpeningDriverFailed, name);
        // While the device is unavailable the thread drops to above-normal priority until the next
        // successful open.
        platform::SetCurrentThreadPriority(platform::ThreadPriority::kAboveNormal);
        trace::WriteEvent(trace::kOpeningDriverFailedRetry, name);
        {
          std::unique_lock lock(mutex_);
          wake_.wait_for(lock, kOpenRetryWait, [&] { return stop_.load() || reload_.load(); });
        }
        opening.Stop(name);
        // After a reload wake-up, the next round returns through the reload check.
        if (stop_.load()) return;
        continue;
      }
    }

    // A stop that came while the device was being opened found nothing to
    // cancel (opening clears the cancelled flag): look at the flag itself.
    if (stop_.load()) return;
    {
      CEvent watcher_stop;
      // The watcher gets a stop event of its own, so it follows the key only during this transfer
      // phase.
      std::thread watcher(&CInstance::RunRegistryWatcher, this, &watcher_stop);
      // The watcher lives exactly as long as the transfer phase, also when
      // the phase ends by an exception.
      struct JoinWatcher {
        CEvent& stop;
        std::thread& thread;
        ~JoinWatcher() {
          try {
            stop.Set();
          } catch (const EventError&) {
            // An invalid stop event already made the watcher end.
          }
          // The join comes before Close, so the watcher never waits on a closed event.
          thread.join();
          stop.Close();
        }
      } join_watcher{watcher_stop, watcher};
      RunTransferLoop(channel, context);
    }
    // Otherwise the loop runs again: reload check, registry poll, and a reopen when the channel
    // became unusable.
    if (stop_.load()) return;
  }
}

// Only reached after RunCycle created the wrapper, so wrapper_ is non-null here.
void CInstance::EndCycle(trace::Activity& loop) {
  const std::wstring name = DisplayName();
  trace::WriteEvent(trace::kClosingDriver, name);
  channel_.Cancel();  // the handle stays open until the next Open or the end
  trace::WriteEvent(trace::kClosedDriver, name);
  NLOG(LogSeverity::kWarn) << L"Instance stopping for " << name;
  trace::WriteEvent(trace::kStoppingInstance, name);
  // The library instance is closed before the wrapper is destroyed and the cycle's event closed.
  wrapper_->Close();
  trace::WriteEvent(trace::kStoppedInstance, name);
  loop.Stop(name);
  wrapper_.reset();
  registry_event_.Close();
}

}  // namespace norvex
