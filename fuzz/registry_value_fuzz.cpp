// Fuzzes the decoding of registry values: whatever bytes another program
// stored, the readers' decoders and RegGetValue's shaping must neither crash
// nor break their promises.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "platform/registry_value.h"

namespace r = platform::registry;

namespace {

using arvix::fuzz::Check;

// The low three bits of the first byte pick one of these eight stored types.
constexpr uint32_t kTypes[] = {r::kRegNone,  r::kRegSz,      r::kRegExpandSz, r::kRegBinary,
                               r::kRegDword, r::kRegMultiSz, r::kRegQword,    99};
// Bits three and up of the first byte pick a flag set modulo ten. A first byte of 0x58 gives 11 %
// 10 = 1, which is kRrfRtRegSz with kRrfNoExpand.
constexpr uint32_t kFlags[] = {r::kRrfRtRegSz,
                               r::kRrfRtRegSz | r::kRrfNoExpand,
                               r::kRrfRtRegSz | r::kRrfRtRegExpandSz | r::kRrfNoExpand,
                               r::kRrfRtRegDword,
                               r::kRrfRtDword,
                               r::kRrfRtRegQword,
                               r::kRrfRtRegMultiSz,
                               r::kRrfRtAny,
                               r::kRrfRtAny | r::kRrfNoExpand,
                               r::kRrfRtRegBinary};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte is the selector. The stored value is every byte after it and may be empty.
  if (size < 1) return 0;
  const uint32_t stored_type = kTypes[data[0] & 7];
  const uint32_t flags = kFlags[(data[0] >> 3) % (sizeof kFlags / sizeof kFlags[0])];
  const std::span<const uint8_t> stored(data + 1, size - 1);

  // Text decodes, and what it decodes to survives a round trip.
  const std::wstring text = r::DecodeString(stored);
  Check(text.find(L'\0') == std::wstring::npos);
  // Encoding and then decoding must give back the same text, so a decoded string can contain
  // nothing that EncodeString would change.
  Check(r::DecodeString(r::EncodeString(text)) == text);

  const std::vector<std::wstring> list = r::DecodeMultiString(stored);
  for (const std::wstring& s : list) Check(!s.empty() && s.find(L'\0') == std::wstring::npos);
  Check(r::DecodeMultiString(r::EncodeMultiString(list)) == list);

  // A decoded DWORD or QWORD must re-encode to exactly the stored bytes, so any length the
  // decoders accept is checked byte for byte.
  if (const auto dword = r::DecodeDword(stored)) Check(r::EncodeDword(*dword) == std::vector<uint8_t>(stored.begin(), stored.end()));
  if (const auto qword = r::DecodeQword(stored)) Check(r::EncodeQword(*qword) == std::vector<uint8_t>(stored.begin(), stored.end()));

  // This runs only to catch crashes and bad reads; its result is not checked.
  r::ExpandEnvironmentText(text);

  uint32_t type = 0;
  std::vector<uint8_t> out;
  // The checks apply only when ShapeValue returns zero.
  if (r::ShapeValue(flags, stored_type, stored, &type, &out) == 0) {
    if (type == r::kRegSz || type == r::kRegExpandSz || type == r::kRegMultiSz) {
      // Text reaches the reader terminated, in whole UTF-16 units.
      Check(out.size() >= 2 && out.size() % 2 == 0);
      Check(out[out.size() - 1] == 0 && out[out.size() - 2] == 0);
      if (type == stored_type) Check(r::DecodeString(out) == text);
    }
    // Sizes are checked only when the flags do not include every kRrfRtAny bit.
    if (type == r::kRegDword && (flags & r::kRrfRtAny) != r::kRrfRtAny) Check(out.size() == 4);
    if (type == r::kRegQword && (flags & r::kRrfRtAny) != r::kRrfRtAny) Check(out.size() == 8);
  }
  return 0;
}
