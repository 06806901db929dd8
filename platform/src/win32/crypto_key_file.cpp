// The machine's secret key file: 48 random bytes in a file whose access
// list lets only administrators and the system account near it.
#include <windows.h>
#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>

#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/crypto.h"
#include "platform/error_codes.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace platform::crypto {
namespace fs = std::filesystem;

// Both halves are wiped with a call that the compiler does not remove as a dead store.
SecretKeyMaterial::~SecretKeyMaterial() {
  ::SecureZeroMemory(key.data(), key.size());
  ::SecureZeroMemory(iv.data(), iv.size());
}

// A non-empty value of the environment variable overrides the default under the system root; an
// empty value counts as unset.
fs::path SecretKeyFilePath() {
  const wchar_t* configured = ::_wgetenv(L"ARVIX_SECRET_KEY_FILE");
  if (configured != nullptr && *configured != L'\0') return fs::path(configured);
  return SystemRoot() / L"keys" / L"secret.key";
}

namespace {

// Full control for SYSTEM and the Administrators group, nothing for anyone
// else, and nothing inherited from the folder ("P": protected).
constexpr const wchar_t* kKeyFileSecurity = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";

std::string Describe(const fs::path& path, const std::string& reason) {
  return "cannot use secret key file \"" + ToUtf8(path.wstring()) + "\": " + reason;
}

// For code 5, for example, this gives the system's text for 5 followed by " (error 5)".
std::string SystemText(DWORD code) {
  return ToUtf8(WindowsErrorText(code)) + " (error " + std::to_string(code) + ")";
}

// Owns a CreateFileW result; INVALID_HANDLE_VALUE, CreateFileW's failure value, is never closed.
class FileHandle {
 public:
  explicit FileHandle(HANDLE h) : h_(h) {}
  ~FileHandle() {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// Receives the buffers that the security calls allocate through their out parameters and returns
// them with LocalFree.
class LocalMemory {
 public:
  LocalMemory() = default;
  ~LocalMemory() {
    if (p_ != nullptr) ::LocalFree(p_);
  }
  LocalMemory(const LocalMemory&) = delete;
  LocalMemory& operator=(const LocalMemory&) = delete;
  void** out() { return &p_; }
  void* get() const { return p_; }

 private:
  void* p_ = nullptr;
};

// Only the local system account and the built-in Administrators group count as allowed writers.
bool IsTrustedSid(PSID sid) {
  return ::IsWellKnownSid(sid, WinLocalSystemSid) || ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

// Whoever may rewrite the key can make every program use a key of their
// choosing: an access list that allows writing to anyone but SYSTEM and
// the administrators is refused, and so is a file without one.
std::string UntrustedWriters(HANDLE file) {
  PACL dacl = nullptr;
  LocalMemory descriptor;
  // The DACL points into the descriptor's memory, so dacl stays usable only while descriptor
  // lives.
  const DWORD rc = ::GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                     nullptr, reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.out()));
  if (rc != ERROR_SUCCESS) return "its access list cannot be read: " + SystemText(rc);
  // A null DACL, unlike an empty one, grants everyone full access.
  if (dacl == nullptr) return "it has no access list, so everyone may write it";
  // Generic bits are included because an entry can hold them; DELETE, WRITE_DAC and WRITE_OWNER
  // each let the holder replace the file or its access list.
  constexpr ACCESS_MASK kWriting = FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | DELETE |
                                   GENERIC_WRITE | GENERIC_ALL;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) continue;
    const auto* header = static_cast<ACE_HEADER*>(ace);
    // Only allow entries are checked; the first one granting a writing bit to another account ends
    // the scan with its reason.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // The SID begins at SidStart inside the entry itself.
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if ((allowed->Mask & kWriting) != 0 && !IsTrustedSid(sid)) {
      LocalMemory text;
      std::string who = "another account";
      if (::ConvertSidToStringSidW(sid, reinterpret_cast<LPWSTR*>(text.out()))) {
        who = ToUtf8(static_cast<const wchar_t*>(text.get()));
      }
      return "it is writable by " + who + ", not only by administrators and SYSTEM";
    }
  }
  return {};
}

std::optional<SecretKeyMaterial> ReadKeyFile(const fs::path& path, std::string* error, bool* missing) {
  *missing = false;
  // READ_CONTROL lets the same handle read the access list; sharing read only makes the open fail
  // while another handle may write, and blocks writers while this one is held.
  FileHandle file(::CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    *missing = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
    if (error) *error = Describe(path, *missing ? "the file does not exist" : SystemText(err));
    return std::nullopt;
  }
  // Devices, pipes and consoles are refused, since their reads are not the file's stored bytes.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
    if (error) *error = Describe(path, "it is not a regular file");
    return std::nullopt;
  }
  if (std::string writers = UntrustedWriters(file.get()); !writers.empty()) {
    if (error) *error = Describe(path, writers);
    return std::nullopt;
  }
  // One spare byte tells a longer file from one of exactly kSecretKeyFileSize bytes without
  // reading all of it.
  uint8_t bytes[kSecretKeyFileSize + 1];
  DWORD got = 0;
  DWORD total = 0;
  bool read_ok = true;
  // ReadFile may return fewer bytes than asked, so reading goes on until the buffer is full, the
  // end of the file (got is 0) or an error.
  while (total < sizeof bytes) {
    if (!::ReadFile(file.get(), bytes + total, sizeof bytes - total, &got, nullptr)) {
      read_ok = false;
      break;
    }
    if (got == 0) break;
    total += got;
  }
  // The error code is taken before any later call can overwrite it.
  const DWORD read_error = read_ok ? 0 : ::GetLastError();
  std::optional<SecretKeyMaterial> result;
  if (!read_ok) {
    if (error) *error = Describe(path, SystemText(read_error));
  } else if (total != kSecretKeyFileSize) {
    if (error) {
      *error = Describe(path, total > kSecretKeyFileSize
                                  ? "it is longer than " + std::to_string(kSecretKeyFileSize) + " bytes"
                                  : "it holds " + std::to_string(total) + " bytes instead of " +
                                        std::to_string(kSecretKeyFileSize));
    }
  } else {
    result.emplace();
    // The key comes first in the file and the IV follows it directly.
    std::memcpy(result->key.data(), bytes, kSecretKeySize);
    std::memcpy(result->iv.data(), bytes + kSecretKeySize, kSecretIvSize);
  }
  ::SecureZeroMemory(bytes, sizeof bytes);
  return result;
}

// Writes fresh random bytes to a private temporary file beside `path` and
// moves it into place unless a file is there already (a move without
// MOVEFILE_REPLACE_EXISTING never replaces), so the first process wins and
// every other one reads the winner's bytes.
bool CreateKeyFile(const fs::path& path, std::string* error) {
  // A bare file name has no parent, so its folder is the current directory.
  const fs::path folder = path.parent_path().empty() ? fs::path(L".") : path.parent_path();
  LocalMemory descriptor;
  // The descriptor is built once and given to both the folder and the temporary file, so each is
  // created with the restricted list instead of having it set afterwards.
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
          kKeyFileSecurity, SDDL_REVISION_1, reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.out()), nullptr)) {
    if (error) *error = Describe(path, "cannot build its access list: " + SystemText(::GetLastError()));
    return false;
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
  std::error_code ec;
  if (!fs::exists(folder, ec)) {
    // Ancestors get default access and their error is ignored, because CreateDirectoryW below
    // reports any failure; only the key's own folder gets the restricted list.
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
    // ERROR_ALREADY_EXISTS covers another process creating the folder in between.
    if (!::CreateDirectoryW(folder.c_str(), &attributes) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      if (error) *error = Describe(path, "cannot create its folder: " + SystemText(::GetLastError()));
      return false;
    }
  }
  uint8_t bytes[kSecretKeyFileSize];
  if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    if (error) *error = Describe(path, "no random bytes are available");
    return false;
  }
  // The process and thread ids in the name, as in .secret.key.1234.5678, keep concurrent creators
  // from colliding on CREATE_NEW.
  const fs::path temp = folder / (L".secret.key." + std::to_wstring(::GetCurrentProcessId()) + L"." +
                                  std::to_wstring(::GetCurrentThreadId()));
  bool ok = false;
  std::string reason;
  {
    // CREATE_NEW with no sharing makes the file new, restricted from creation, and closed to every
    // other open while it is written.
    FileHandle file(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                  nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
      reason = "cannot create a temporary file beside it: " + SystemText(::GetLastError());
    } else {
      DWORD written = 0;
      // Flushing before the move puts the bytes on disk before the file can appear under its final
      // name.
      ok = ::WriteFile(file.get(), bytes, sizeof bytes, &written, nullptr) && written == sizeof bytes &&
           ::FlushFileBuffers(file.get());
      if (!ok) reason = "cannot write a temporary file beside it: " + SystemText(::GetLastError());
    }
  }
  ::SecureZeroMemory(bytes, sizeof bytes);
  // A target that already exists counts as success, since the winner's file is then read back;
  // MOVEFILE_WRITE_THROUGH returns only once the move is on disk. The temporary is deleted
  // afterwards, which removes it when the move failed or lost.
  if (ok && !::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) {
    const DWORD err = ::GetLastError();
    if (err != ERROR_ALREADY_EXISTS && err != ERROR_FILE_EXISTS) {
      ok = false;
      reason = "cannot move it into place: " + SystemText(err);
    }
  }
  ::DeleteFileW(temp.c_str());
  if (!ok && error) *error = Describe(path, reason);
  return ok;
}

}  // namespace

// Never creates the file; whether it was missing is not reported apart from the message.
std::optional<SecretKeyMaterial> ReadSecretKeyFile(const fs::path& path, std::string* error) {
  bool missing = false;
  return ReadKeyFile(path, error, &missing);
}

std::optional<SecretKeyMaterial> ReadOrCreateSecretKeyFile(const fs::path& path, std::string* error) {
  bool missing = false;
  auto material = ReadKeyFile(path, error, &missing);
  // Only a missing file leads to creation; a file that exists but fails a check stays an error and
  // is never replaced.
  if (material || !missing) return material;
  if (!CreateKeyFile(path, error)) return std::nullopt;
  // The file is read back through the same checks, so a process that lost the race gets the
  // winner's key.
  return ReadKeyFile(path, error, &missing);
}

}  // namespace platform::crypto
