/*
 * Builds and checks the plaintext frame of a stored secret. BuildFrame puts the payload's CRC-32
 * and its 16-bit length in front of the UTF-8 payload and pads the result with filler to whole
 * blocks. ParseFrame undoes that after decryption. Crc32 serves both, so they agree on the
 * checksum.
 */
#include "common/secret_format.h"

#include <zlib.h>

#include <algorithm>

namespace arvix::secret {

uint32_t Crc32(std::span<const uint8_t> data) {
  // zlib takes the length as uInt; feed it in pieces so any size works.
  uLong crc = ::crc32(0L, Z_NULL, 0);
  const uint8_t* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    // Pieces of at most 2^30 bytes fit in the uInt length that zlib's crc32 takes.
    const uInt piece = left > 0x40000000u ? 0x40000000u : static_cast<uInt>(left);
    crc = ::crc32(crc, p, piece);
    p += piece;
    left -= piece;
  }
  return static_cast<uint32_t>(crc);
}

std::optional<std::vector<uint8_t>> BuildFrame(std::string_view secret) {
  if (secret.size() > kMaxSecretSize) return std::nullopt;
  const size_t length = secret.size();
  // The outer modulo keeps an aligned frame from gaining a whole block: 10 bytes give (16 - 16 %
  // 16) % 16 = 0, and 7 bytes give 3 for a 16-byte frame.
  const size_t padding = (kBlockSize - (length + kHeaderSize) % kBlockSize) % kBlockSize;
  std::vector<uint8_t> frame(kHeaderSize + length + padding);
  const auto* payload = reinterpret_cast<const uint8_t*>(secret.data());
  const uint32_t crc = Crc32({payload, length});
  // Least significant byte first, as is the length below; the kMaxSecretSize check keeps the
  // length within 16 bits.
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<uint8_t>(crc >> (8 * i));
  frame[4] = static_cast<uint8_t>(length);
  frame[5] = static_cast<uint8_t>(length >> 8);
  std::copy(payload, payload + length, frame.begin() + kHeaderSize);
  // padding is at most 15, so the copy never runs past kFiller.
  std::copy(kFiller.begin(), kFiller.begin() + static_cast<std::ptrdiff_t>(padding),
            frame.begin() + static_cast<std::ptrdiff_t>(kHeaderSize + length));
  return frame;
}

std::optional<std::string_view> ParseFrame(std::span<const uint8_t> frame) {
  if (frame.size() < kHeaderSize) return std::nullopt;
  const size_t length = static_cast<size_t>(frame[4]) | (static_cast<size_t>(frame[5]) << 8);
  // Bytes after the payload are padding and are never compared.
  if (length + kHeaderSize > frame.size()) return std::nullopt;
  const uint32_t stored = static_cast<uint32_t>(frame[0]) | (static_cast<uint32_t>(frame[1]) << 8) |
                          (static_cast<uint32_t>(frame[2]) << 16) | (static_cast<uint32_t>(frame[3]) << 24);
  const auto payload = frame.subspan(kHeaderSize, length);
  if (Crc32(payload) != stored) return std::nullopt;
  // The view points into frame, which must outlive it.
  return std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size());
}

}  // namespace arvix::secret
