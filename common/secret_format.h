#pragma once
// The encrypted-password format that the manager writes and the service
// reads.
//
// A secret travels as a frame that is a whole number of AES blocks:
//
//   offset 0   4 bytes  CRC-32 (zlib's) of the payload, little-endian
//   offset 4   2 bytes  payload length L, little-endian
//   offset 6   L bytes  the secret as UTF-8, no terminator
//   then       P bytes  the first P bytes of kFiller, P = (16 - (L + 6) % 16) % 16
//
// The frame is encrypted with AES-256-CBC under the machine's key and vector
// (platform/crypto.h) and stored as base64 text. The empty secret is stored
// as the empty text. Everything here is pure and thread-safe.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace arvix::secret {

inline constexpr size_t kBlockSize = 16;
inline constexpr size_t kHeaderSize = 6;
// The 16-bit length field and the readers bound a frame to 65535 bytes;
// whole blocks make that 65520, which leaves room for 65514 payload bytes.
inline constexpr size_t kMaxFrameSize = 65535;
inline constexpr size_t kMaxSecretSize = (kMaxFrameSize / kBlockSize) * kBlockSize - kHeaderSize;  // 65514

// Padding bytes. Readers never look at them, so their value is arbitrary.
inline constexpr std::array<uint8_t, kBlockSize> kFiller = {0x6e, 0x6f, 0x72, 0x76, 0x65, 0x78, 0x2d, 0x66,
                                                            0x69, 0x6c, 0x6c, 0x65, 0x72, 0x2d, 0x2d, 0x2d};

// zlib's CRC-32 (IEEE 802.3, reflected, all-ones start, final complement).
uint32_t Crc32(std::span<const uint8_t> data);

// The frame of `secret`, padded to whole blocks. The caller keeps secrets
// within kMaxSecretSize; a longer one is refused with nullopt.
std::optional<std::vector<uint8_t>> BuildFrame(std::string_view secret);

// The payload of a decrypted frame when the frame is well formed: longer
// than 5 bytes, L + 6 within the frame and the CRC equal. nullopt otherwise.
// The view points into `frame`.
std::optional<std::string_view> ParseFrame(std::span<const uint8_t> frame);

}  // namespace arvix::secret
