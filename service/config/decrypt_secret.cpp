/*
 * Turns a stored secret back into text. DecryptSecret decodes the base64 leniently and rejects
 * inputs by size. It then reads the key and IV from the secret key file, has DecryptBlocks run the
 * block cipher through the platform crypto wrappers, and unpacks the decrypted frame. Each outcome
 * maps to a DecryptResult code, which GetAdminPassword turns into the password, the stored text or
 * the empty text.
 */
#include "config/decrypt_secret.h"

#include <algorithm>
#include <memory>
#include <new>

#include "common/base64.h"
#include "common/secret_format.h"
#include "logging/log.h"
#include "platform/crypto.h"

namespace norvex {
namespace crypto = platform::crypto;

namespace {

// Decoded inputs from this length on are refused outright.
constexpr size_t kRefusedDecodedSize = 65536;

// Logs the failing call's name with its status in hex.
void LogStatus(const wchar_t* what, crypto::NtStatus status) {
  NLOG(LogSeverity::kError) << what << L" failed with error 0x" << logging::Hex(static_cast<uint32_t>(status));
}

}  // namespace

std::optional<std::vector<uint8_t>> DecryptBlocks(std::span<const uint8_t> cipher_text, const CipherSetup& setup) {
  // The handles close themselves on every way out of this function, which
  // is the "destroy the key, free the vector, close the provider" of CNG.
  crypto::AlgorithmHandle algorithm;
  crypto::NtStatus status = crypto::OpenAlgorithmProvider(algorithm, setup.algorithm);
  if (status != crypto::kStatusSuccess) {
    LogStatus(L"BCryptOpenAlgorithmProvider", status);
    return std::nullopt;
  }

  // Decryption updates the vector in place, so it works on a copy.
  std::unique_ptr<uint8_t[]> iv(new (std::nothrow) uint8_t[crypto::kAesBlockSize]);
  if (!iv) {
    NLOG(LogSeverity::kError) << L"memory allocation failed";
    return std::nullopt;
  }
  // An IV shorter than a block leaves the rest of the block zero; a longer one is cut to the block
  // size.
  std::fill_n(iv.get(), crypto::kAesBlockSize, uint8_t{0});
  std::copy_n(setup.iv.begin(), std::min(setup.iv.size(), crypto::kAesBlockSize), iv.get());

  // The property value is the mode's UTF-16 text with its terminator.
  const std::u16string mode(setup.chaining_mode);
  // The size counts the terminator: a three-character mode gives (3 + 1) * 2 = 8 bytes.
  status = crypto::SetProperty(algorithm, crypto::kChainingModeProperty, mode.c_str(),
                               (mode.size() + 1) * sizeof(char16_t));
  if (status != crypto::kStatusSuccess) {
    LogStatus(L"BCryptSetProperty BCRYPT_CHAIN_MODE_CBC", status);
    return std::nullopt;
  }

  crypto::KeyHandle key;
  status = crypto::GenerateSymmetricKey(algorithm, key, setup.key);
  if (status != crypto::kStatusSuccess) {
    LogStatus(L"BCryptGenerateSymmetricKey", status);
    return std::nullopt;
  }

  const std::span<uint8_t> iv_span(iv.get(), crypto::kAesBlockSize);
  size_t plain_size = 0;
  // The first call passes no output buffer and only learns the plaintext size.
  status = crypto::Decrypt(key, cipher_text, iv_span, nullptr, 0, &plain_size);
  if (status != crypto::kStatusSuccess) {
    LogStatus(L"BCryptDecrypt(1)", status);
    return std::nullopt;
  }

  std::vector<uint8_t> plain(plain_size);
  status = crypto::Decrypt(key, cipher_text, iv_span, plain.data(), plain.size(), &plain_size);
  if (status != crypto::kStatusSuccess) {
    LogStatus(L"BCryptDecrypt(2)", status);
    return std::nullopt;
  }
  // The second call may report fewer bytes than the first, so the vector is cut to what was
  // written.
  plain.resize(plain_size);
  return plain;
}

DecryptResult DecryptSecret(std::string_view encrypted) {
  const std::vector<uint8_t> decoded = arvix::base64::DecodeLenient(encrypted);
  // The size limit is checked before emptiness, and an empty decode counts as success with an
  // empty text.
  if (decoded.size() >= kRefusedDecodedSize) return {{}, kDecryptTooLong};
  if (decoded.empty()) return {{}, kDecryptOk};
  // Ciphertext must be whole blocks and at least a header long; anything else is treated as text
  // that was never encrypted.
  if (decoded.size() % arvix::secret::kBlockSize != 0 || decoded.size() < arvix::secret::kHeaderSize) {
    return {{}, kDecryptNotEncrypted};
  }

  std::string key_error;
  // The key material is read from the file on every call.
  const auto material = crypto::ReadSecretKeyFile(crypto::SecretKeyFilePath(), &key_error);
  if (!material) {
    NLOG(LogSeverity::kError) << L"Secret key unavailable: " << std::string_view(key_error);
    return {{}, kDecryptCipherFailed};
  }
  const auto frame = DecryptBlocks(decoded, CipherSetup{.key = material->key, .iv = material->iv});
  if (!frame) return {{}, kDecryptCipherFailed};

  const auto payload = arvix::secret::ParseFrame(*frame);
  // A frame that does not parse also counts as unencrypted, so GetAdminPassword returns the stored
  // text unchanged.
  if (!payload) return {{}, kDecryptNotEncrypted};
  return {std::string(*payload), kDecryptOk};
}

}  // namespace norvex
