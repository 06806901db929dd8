/*
 * Encrypts and decrypts stored passwords with the machine's key file, and converts the password
 * field the user interface exchanges. Encrypt checks the length, loads or creates the key, wraps
 * the text in a frame, ciphers it in place and encodes it as base64. Decrypt checks shape and size
 * before it touches the key, then deciphers and parses the frame. Empty input gives empty output
 * both ways without reading any key.
 */
#include "tools/crypto/crypto.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "common/secret_format.h"
#include "platform/crypto.h"
#include "platform/process.h"

namespace crypto {
namespace pc = platform::crypto;

// Each error is one object built on first use and returned by reference, so results can be tested
// against it with errors::Is.
const errors::Error& ErrNotEncrypted() {
  static const errors::Error err = errors::New("string is not encrypted");
  return err;
}

const errors::Error& ErrTooLong() {
  static const errors::Error err = errors::New("string is too long to encrypt/decrypt");
  return err;
}

const errors::Error& ErrKeyUnavailable() {
  static const errors::Error err = errors::New("secret key file unavailable");
  return err;
}

namespace {

// Ties the header's published limit to the frame format's own.
static_assert(kMaxSecretBytes == arvix::secret::kMaxSecretSize);

// Encrypted values longer than this (decoded) are refused outright.
constexpr size_t kMaxDecodedBytes = 65535;

// The machine's key. Only an administrator's process may create the file;
// everybody else can only use one that exists.
std::optional<pc::SecretKeyMaterial> LoadKey(bool may_create, errors::Error* err) {
  const std::filesystem::path path = pc::SecretKeyFilePath();
  std::string reason;
  // Only a call that may create and runs elevated may write the file; any other call only reads
  // it.
  auto material = may_create && platform::IsElevated() ? pc::ReadOrCreateSecretKeyFile(path, &reason)
                                                       : pc::ReadSecretKeyFile(path, &reason);
  if (!material) {
    std::error_code ec;
    // The hint is added only when the file is really absent, so a damaged or unreadable file keeps
    // just its own reason; this form of exists does not throw.
    if (may_create && !std::filesystem::exists(path, ec)) {
      reason += "; only a process with administrator rights can create it";
    }
    *err = errors::Wrap(ErrKeyUnavailable(), reason);
  }
  return material;
}

errors::Error CipherFailed(const char* step, pc::NtStatus status) {
  char text[80];
  std::snprintf(text, sizeof text, "%s failed with status 0x%x", step, static_cast<unsigned>(status));
  return errors::New(text);
}

// Encrypts or decrypts whole blocks in place with a cipher of its own.
errors::Error RunCipher(bool encrypt, const pc::SecretKeyMaterial& material, std::vector<uint8_t>& data) {
  pc::AlgorithmHandle algorithm;
  pc::NtStatus status = pc::OpenAlgorithmProvider(algorithm, pc::kAesAlgorithm);
  if (status != pc::kStatusSuccess) return CipherFailed("opening the AES provider", status);
  const std::u16string mode(pc::kChainingModeCbc);
  // The property value is the mode's UTF-16 text with its terminator, so its size is (length + 1)
  // * 2 bytes.
  status = pc::SetProperty(algorithm, pc::kChainingModeProperty, mode.c_str(), (mode.size() + 1) * sizeof(char16_t));
  if (status != pc::kStatusSuccess) return CipherFailed("setting CBC chaining", status);
  pc::KeyHandle key;
  status = pc::GenerateSymmetricKey(algorithm, key, material.key);
  if (status != pc::kStatusSuccess) return CipherFailed("generating the key", status);
  // Each call starts from the key file's vector, so the same password always gives the same stored
  // text.
  std::array<uint8_t, pc::kSecretIvSize> iv = material.iv;
  size_t done = 0;
  status = encrypt ? pc::Encrypt(key, data, iv, data.data(), data.size(), &done)
                   : pc::Decrypt(key, data, iv, data.data(), data.size(), &done);
  if (status != pc::kStatusSuccess) return CipherFailed(encrypt ? "encrypting" : "decrypting", status);
  return {};
}

}  // namespace

std::pair<std::string, errors::Error> Encrypt(std::string_view text) {
  // Checked before the key is loaded, so an overlong text is refused even with no key file.
  if (text.size() > kMaxSecretBytes) return {{}, ErrTooLong()};
  // Returns before LoadKey, so an empty password never creates a key file.
  if (text.empty()) return {{}, {}};
  errors::Error err;
  const auto material = LoadKey(/*may_create=*/true, &err);
  if (!material) return {{}, err};
  auto frame = arvix::secret::BuildFrame(text);
  if (!frame) return {{}, ErrTooLong()};
  if (err = RunCipher(true, *material, *frame); err) return {{}, err};
  return {arvix::base64::Encode(*frame), {}};
}

std::pair<std::string, errors::Error> Decrypt(std::string_view encrypted) {
  std::vector<uint8_t> data;
  size_t bad_offset = 0;
  if (!arvix::base64::DecodeStrict(encrypted, &data, &bad_offset)) {
    return {{}, errors::New("illegal base64 data at input byte " + std::to_string(bad_offset))};
  }
  // These checks need no key: 65536 decoded bytes fail as too long, 3 bytes as not whole blocks.
  if (data.size() > kMaxDecodedBytes) return {{}, ErrTooLong()};
  if (data.empty()) return {{}, {}};
  if (data.size() % arvix::secret::kBlockSize != 0) return {{}, ErrNotEncrypted()};
  errors::Error err;
  // Decrypt never creates the key file; without one the error is ErrKeyUnavailable, never
  // ErrNotEncrypted.
  const auto material = LoadKey(/*may_create=*/false, &err);
  if (!material) return {{}, err};
  if (err = RunCipher(false, *material, data); err) return {{}, err};
  // A wrong key or a changed byte leaves bytes whose frame does not parse.
  const auto payload = arvix::secret::ParseFrame(data);
  if (!payload) return {{}, ErrNotEncrypted()};
  return {std::string(*payload), {}};
}

// Any error, a missing key included, gives back the stored text unchanged.
std::string PasswordEncrypted::Decrypt() const {
  auto [secret, err] = crypto::Decrypt(text);
  return err ? text : secret;
}

std::string WebPasswordEncryptedHidden::MarshalText() const {
  return text.empty() ? std::string() : std::string(kHiddenMarker);
}

std::string WebPasswordEncryptedHidden::MarshalJSON() const { return nlohmann::json(MarshalText()).dump(); }

errors::Error WebPasswordEncryptedHidden::UnmarshalText(std::string_view raw) {
  // Byte for byte: the marker sent back unchanged keeps the stored secret.
  if (raw == kHiddenMarker) {
    text = std::string(kHiddenMarker);
    return {};
  }
  // Empty raw text encrypts to empty and so clears the password; on error the field is untouched.
  auto [encrypted, err] = Encrypt(raw);
  if (err) return err;
  text = std::move(encrypted);
  return {};
}

errors::Error WebPasswordEncryptedHidden::UnmarshalJSON(std::string_view json) {
  // Malformed JSON comes back discarded instead of throwing and is quoted by at most 64
  // characters.
  const nlohmann::json value = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return errors::New("invalid JSON for a password: " + std::string(json.substr(0, 64)));
  if (value.is_null()) return UnmarshalText({});
  if (!value.is_string()) {
    return errors::New(std::string("json: cannot unmarshal ") + value.type_name() + " into a password string");
  }
  return UnmarshalText(value.get_ref<const std::string&>());
}

}  // namespace crypto
