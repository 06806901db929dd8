// The machine's secret key file: 48 random bytes, readable by its owner only.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "file_descriptor.h"
#include "platform/crypto.h"
#include "platform/error_codes.h"
#include "platform/paths.h"

namespace platform::crypto {
namespace fs = std::filesystem;

SecretKeyMaterial::~SecretKeyMaterial() {
  OPENSSL_cleanse(key.data(), key.size());
  OPENSSL_cleanse(iv.data(), iv.size());
}

fs::path SecretKeyFilePath() {
  const char* configured = std::getenv("ARVIX_SECRET_KEY_FILE");
  if (configured != nullptr && *configured != '\0') return fs::path(configured);
  return SystemRoot() / "keys" / "secret.key";
}

namespace {

std::string Describe(const fs::path& path, const std::string& reason) {
  return "cannot use secret key file \"" + path.string() + "\": " + reason;
}

bool ReadFully(int fd, uint8_t* buffer, size_t size, size_t* got) {
  *got = 0;
  while (*got < size) {
    const ssize_t n = ::read(fd, buffer + *got, size - *got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return true;
}

bool WriteFully(int fd, const uint8_t* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, buffer + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads the file; `missing` tells the caller that it does not exist (as
// opposed to existing and being unusable).
std::optional<SecretKeyMaterial> ReadKeyFile(const fs::path& path, std::string* error, bool* missing) {
  *missing = false;
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    const int err = errno;
    *missing = err == ENOENT;
    if (error) *error = Describe(path, *missing ? "the file does not exist" : ErrnoText(err));
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    if (error) *error = Describe(path, ErrnoText(errno));
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    if (error) *error = Describe(path, "it is not a regular file");
    return std::nullopt;
  }
  // Whoever may rewrite the key can make every program use a key of their
  // choosing; such a file is refused rather than trusted.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    if (error) *error = Describe(path, "it is writable by other users");
    return std::nullopt;
  }
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
    if (error) *error = Describe(path, "it is owned by user " + std::to_string(st.st_uid) + ", not by root");
    return std::nullopt;
  }
  uint8_t bytes[kSecretKeyFileSize + 1];
  size_t got = 0;
  const bool read_ok = ReadFully(fd.get(), bytes, sizeof bytes, &got);
  const int read_errno = errno;
  std::optional<SecretKeyMaterial> result;
  if (!read_ok) {
    if (error) *error = Describe(path, ErrnoText(read_errno));
  } else if (got != kSecretKeyFileSize) {
    if (error) {
      *error = Describe(path, got > kSecretKeyFileSize ? "it is longer than " + std::to_string(kSecretKeyFileSize) + " bytes"
                                                       : "it holds " + std::to_string(got) + " bytes instead of " +
                                                             std::to_string(kSecretKeyFileSize));
    }
  } else {
    result.emplace();
    std::memcpy(result->key.data(), bytes, kSecretKeySize);
    std::memcpy(result->iv.data(), bytes + kSecretKeySize, kSecretIvSize);
  }
  OPENSSL_cleanse(bytes, sizeof bytes);
  return result;
}

// Writes fresh random bytes to a private temporary file beside `path` and
// links it into place unless a file is there already. Returns false with
// `error` set only when neither this process nor another one has put a key
// file in place.
bool CreateKeyFile(const fs::path& path, std::string* error) {
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::error_code ec;
  if (!fs::exists(folder, ec)) {
    // Ancestors keep the usual permissions; the key's own folder is private.
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      if (error) *error = Describe(path, "cannot create its folder: " + ErrnoText(errno));
      return false;
    }
  }

  std::string temp_name = (folder / (".secret.key.XXXXXX")).string();
  FileDescriptor fd(::mkostemp(temp_name.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    if (error) *error = Describe(path, "cannot create a temporary file beside it: " + ErrnoText(errno));
    return false;
  }
  uint8_t bytes[kSecretKeyFileSize];
  bool ok = RAND_bytes(bytes, sizeof bytes) == 1;
  std::string reason = ok ? "" : "no random bytes are available";
  if (ok && (::fchmod(fd.get(), 0600) != 0 || !WriteFully(fd.get(), bytes, sizeof bytes) || ::fsync(fd.get()) != 0)) {
    ok = false;
    reason = "cannot write a temporary file beside it: " + ErrnoText(errno);
  }
  OPENSSL_cleanse(bytes, sizeof bytes);
  ::close(fd.release());
  // link() never replaces an existing name, so the first process to get
  // here wins and every other one reads the winner's bytes.
  if (ok && ::link(temp_name.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    ok = false;
    reason = "cannot link it into place: " + ErrnoText(errno);
  }
  ::unlink(temp_name.c_str());
  if (!ok) {
    if (error) *error = Describe(path, reason);
    return false;
  }
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return true;
}

}  // namespace

std::optional<SecretKeyMaterial> ReadSecretKeyFile(const fs::path& path, std::string* error) {
  bool missing = false;
  return ReadKeyFile(path, error, &missing);
}

std::optional<SecretKeyMaterial> ReadOrCreateSecretKeyFile(const fs::path& path, std::string* error) {
  bool missing = false;
  auto material = ReadKeyFile(path, error, &missing);
  if (material || !missing) return material;
  if (!CreateKeyFile(path, error)) return std::nullopt;
  return ReadKeyFile(path, error, &missing);
}

}  // namespace platform::crypto
