#include "platform/process_runner.h"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <cwctype>
#include <mutex>
#include <thread>
#include <utility>

#include "../posix/child_output.h"
#include "platform/error_codes.h"
#include "platform/text.h"

namespace platform {

namespace {

// Owns a kernel handle.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { Reset(); }
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE Get() const { return h_; }
  HANDLE Release() { return std::exchange(h_, nullptr); }
  HANDLE* Out() {
    Reset();
    return &h_;
  }
  void Reset() {
    if (h_ != nullptr) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

std::string SystemError(const std::string& what, DWORD code) {
  return what + ": " + ToUtf8(WindowsErrorText(code)) + " (error " + std::to_string(code) + ")";
}

// One argument quoted as CommandLineToArgvW and the C runtime read it back:
// backslashes are literal except before a quotation mark.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
    else line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

bool SameName(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  }
  return true;
}

// The caller's environment with the options applied, as a block of
// "name=value" strings ending in an empty one. Names compare without case,
// as Windows compares them.
std::wstring EnvironmentBlock(const ProcessOptions& options) {
  std::vector<std::pair<std::wstring, std::wstring>> vars;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
      const std::wstring entry(p);
      // Entries such as "=C:=C:\x" (the per-drive folders) start with '='.
      const size_t eq = entry.find(L'=', 1);
      if (eq == std::wstring::npos) continue;
      vars.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    ::FreeEnvironmentStringsW(block);
  }
  auto erase = [&vars](const std::wstring& name) {
    std::erase_if(vars, [&](const auto& v) { return SameName(v.first, name); });
  };
  for (const auto& name : options.unset_env) erase(FromUtf8(name));
  for (const auto& [name, value] : options.set_env) {
    erase(FromUtf8(name));
    vars.emplace_back(FromUtf8(name), FromUtf8(value));
  }
  // Windows keeps the block sorted by name without regard to case.
  std::sort(vars.begin(), vars.end(), [](const auto& a, const auto& b) {
    return ::CompareStringOrdinal(a.first.c_str(), static_cast<int>(a.first.size()), b.first.c_str(),
                                  static_cast<int>(b.first.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring out;
  for (const auto& [name, value] : vars) {
    out += name + L"=" + value;
    out += L'\0';
  }
  out += L'\0';
  return out;
}

}  // namespace

struct ChildProcess::Pipes : ChildOutput {
  Handle process;
  std::mutex streams_mutex;
  int open_streams = 2;

  void Read(HANDLE pipe, bool error_stream) {
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) Append(error_stream, std::string_view(buffer, n));
    ::CloseHandle(pipe);
    std::lock_guard lock(streams_mutex);
    if (--open_streams == 0) MarkDone();
  }
};

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string>& argv,
                                                  const ProcessOptions& options, std::string* error) {
  if (argv.empty()) {
    if (error) *error = "no program given";
    return nullptr;
  }
  // Only the child's ends are inheritable, and only they are passed on
  // (the handle list), so that a child started at the same time on another
  // thread does not hold this child's pipes open.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle out_read, out_write, err_read, err_write, in_read, in_write;
  if (!::CreatePipe(out_read.Out(), out_write.Out(), &inheritable, 0) ||
      !::CreatePipe(err_read.Out(), err_write.Out(), &inheritable, 0) ||
      !::CreatePipe(in_read.Out(), in_write.Out(), &inheritable, 0)) {
    if (error) *error = SystemError("cannot create the pipes for " + argv[0], ::GetLastError());
    return nullptr;
  }
  ::SetHandleInformation(out_read.Get(), HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_read.Get(), HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(in_write.Get(), HANDLE_FLAG_INHERIT, 0);

  HANDLE inherited[3] = {in_read.Get(), out_write.Get(), err_write.Get()};
  SIZE_T attribute_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
  std::vector<char> attribute_storage(attribute_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size) ||
      !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                   nullptr, nullptr)) {
    if (error) *error = SystemError("cannot prepare the start of " + argv[0], ::GetLastError());
    return nullptr;
  }
  struct AttributeListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~AttributeListGuard() { ::DeleteProcThreadAttributeList(list); }
  } attribute_guard{attributes};

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in_read.Get();
  startup.StartupInfo.hStdOutput = out_write.Get();
  startup.StartupInfo.hStdError = err_write.Get();
  startup.lpAttributeList = attributes;

  std::wstring program;
  std::wstring command_line;
  std::wstring environment;
  std::wstring folder;
  try {
    program = FromUtf8(argv[0]);
    for (const auto& arg : argv) {
      if (!command_line.empty()) command_line += L' ';
      AppendQuoted(command_line, FromUtf8(arg));
    }
    environment = EnvironmentBlock(options);
    folder = FromUtf8(options.working_directory);
  } catch (const std::exception& e) {
    if (error) *error = argv[0] + ": " + e.what();
    return nullptr;
  }
  // A child in a process group of its own shares this console, so that
  // Ctrl+Break can reach it (Signal("INT")); any other child runs without
  // a console (no window, and no console host started for it): it has the
  // pipes.
  DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT |
                (options.new_process_group ? CREATE_NEW_PROCESS_GROUP : DETACHED_PROCESS);
  PROCESS_INFORMATION info{};
  // The program is named by its path (lpApplicationName): PATH is not
  // searched, nor the current folder.
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags, environment.data(),
                        folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &info)) {
    if (error) *error = SystemError(argv[0], ::GetLastError());
    return nullptr;
  }
  ::CloseHandle(info.hThread);
  out_write.Reset();
  err_write.Reset();
  in_read.Reset();
  if (options.standard_input) {
    const std::string& data = *options.standard_input;
    size_t done = 0;
    while (done < data.size()) {
      DWORD n = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1 << 16));
      if (!::WriteFile(in_write.Get(), data.data() + done, chunk, &n, nullptr) || n == 0) break;
      done += n;
    }
  }
  in_write.Reset();

  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->pid_ = static_cast<long>(info.dwProcessId);
  child->pipes_ = std::make_shared<Pipes>();
  child->pipes_->process = Handle(info.hProcess);
  // The readers are detached and share the pipes: a grandchild that keeps
  // the child's output open (a daemon it started) must not block us.
  std::thread([pipes = child->pipes_, pipe = out_read.Release()] { pipes->Read(pipe, false); }).detach();
  std::thread([pipes = child->pipes_, pipe = err_read.Release()] { pipes->Read(pipe, true); }).detach();
  return child;
}

ChildProcess::~ChildProcess() {
  if (!exit_code_ && pipes_) Kill();
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds deadline) {
  if (exit_code_) return exit_code_;
  const DWORD wait = static_cast<DWORD>(std::min<long long>(deadline.count(), INFINITE - 1));
  if (::WaitForSingleObject(pipes_->process.Get(), wait) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  if (!::GetExitCodeProcess(pipes_->process.Get(), &code)) return std::nullopt;
  exit_code_ = static_cast<int>(code);
  // Let the readers collect the last output before callers look at it.
  pipes_->WaitDone(std::chrono::seconds(2));
  return exit_code_;
}

bool ChildProcess::Running() { return !Wait(std::chrono::milliseconds(0)).has_value(); }

// "KILL" ends the child at once. "INT" is Ctrl+Break to the child's process
// group, which only a child started with new_process_group has of its own,
// and which reaches it only when this process has a console.
// Windows has no counterpart of "TERM" and "HUP" for a console program that
// another program started: they are refused.
bool ChildProcess::Signal(const std::string& name) {
  if (exit_code_) return false;
  if (name == "KILL") return ::TerminateProcess(pipes_->process.Get(), 137) != 0;
  if (name == "INT") return ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(pid_)) != 0;
  return false;
}

void ChildProcess::Kill() {
  if (exit_code_) return;
  ::TerminateProcess(pipes_->process.Get(), 137);
  Wait(std::chrono::seconds(10));
}

std::string ChildProcess::Output() const { return pipes_->Text(false); }

std::string ChildProcess::Error() const { return pipes_->Text(true); }

bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds deadline,
                                 bool error_stream) {
  return pipes_->WaitFor(text, deadline, error_stream);
}

}  // namespace platform
