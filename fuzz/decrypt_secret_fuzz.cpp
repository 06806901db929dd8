// Fuzzes the service's reading of stored secrets: any registry text must
// give one of the four result codes, never crash, and never hand out text
// with a failure code.
//
// The first input byte picks the mode: even bytes feed the rest as the
// stored text; odd bytes treat the rest as a decrypted frame, encrypt it
// under the test key and feed that, so that the frame checks behind the
// cipher are reached too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/base64.h"
#include "common/secret_format.h"
#include "common/testing/temp_system_root.h"
#include "config/decrypt_secret.h"
#include "platform/crypto.h"

namespace {

arvix::testing::TempSystemRoot& Root() {
  static arvix::testing::TempSystemRoot* root = [] {
    auto* r = new arvix::testing::TempSystemRoot();
    r->WriteTestKeyFile();
    return r;
  }();
  return *root;
}

std::string EncryptUnderTestKey(std::vector<uint8_t> frame) {
  namespace pc = platform::crypto;
  std::string error;
  const auto material = pc::ReadSecretKeyFile(pc::SecretKeyFilePath(), &error);
  if (!material) __builtin_trap();
  frame.resize((frame.size() + 15) / 16 * 16, 0);
  pc::AlgorithmHandle algorithm;
  pc::KeyHandle key;
  std::vector<uint8_t> iv(material->iv.begin(), material->iv.end());
  size_t done = 0;
  if (pc::OpenAlgorithmProvider(algorithm, pc::kAesAlgorithm) != pc::kStatusSuccess ||
      pc::GenerateSymmetricKey(algorithm, key, material->key) != pc::kStatusSuccess ||
      pc::Encrypt(key, frame, iv, frame.data(), frame.size(), &done) != pc::kStatusSuccess) {
    __builtin_trap();
  }
  return arvix::base64::Encode(frame);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Root();
  if (size == 0) return 0;
  const bool as_frame = (data[0] & 1) != 0;
  const std::vector<uint8_t> rest(data + 1, data + size);
  const std::string stored =
      as_frame ? EncryptUnderTestKey(rest) : std::string(reinterpret_cast<const char*>(rest.data()), rest.size());

  const norvex::DecryptResult r = norvex::DecryptSecret(stored);
  switch (r.result) {
    case norvex::kDecryptOk:
    case norvex::kDecryptNotEncrypted:
    case norvex::kDecryptTooLong:
      break;
    default:
      __builtin_trap();  // the key file is there, so the cipher never fails
  }
  if (r.result != norvex::kDecryptOk && !r.text.empty()) __builtin_trap();
  if (as_frame && r.result == norvex::kDecryptOk && !rest.empty()) {
    // An accepted frame is exactly what the frame parser accepts.
    std::vector<uint8_t> padded = rest;
    padded.resize((padded.size() + 15) / 16 * 16, 0);
    const auto payload = arvix::secret::ParseFrame(padded);
    if (!payload || *payload != r.text) __builtin_trap();
  }
  return 0;
}
