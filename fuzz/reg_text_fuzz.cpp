// Fuzzes arvix-reg's reading of its command line and of value data: the
// options never throw and keep to their operation, /timeout takes plain
// digits that fit 32 bits, and DWORD, QWORD and binary data read back to
// the same bytes from the form "reg query" shows.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/registry_value.h"
#include "platform/text.h"
#include "reg_options.h"
#include "reg_text.h"

namespace {

using arvix::fuzz::Check;
namespace r = platform::registry;
namespace reg = arvix::reg;

constexpr const wchar_t* kOperations[] = {L"query", L"add", L"delete", L"export", L"watch", L"WATCH", L"x", L""};
constexpr uint32_t kTypes[] = {r::kRegNone,     r::kRegSz,       r::kRegExpandSz, r::kRegBinary,
                               r::kRegDword,    r::kRegMultiSz,  r::kRegQword,    r::kRegLink};

// What a /timeout value must be, written as plainly as possible: one to
// many digits, at most 4294967295 once leading zeros are gone.
bool IsMilliseconds(const std::wstring& text) {
  if (text.empty() || text.find_first_not_of(L"0123456789") != std::wstring::npos) return false;
  const std::wstring digits = text.substr(std::min(text.find_first_not_of(L'0'), text.size() - 1));
  return digits.size() < 10 || (digits.size() == 10 && digits <= L"4294967295");
}

void CheckParsedData(uint32_t type, const std::wstring& text, const std::wstring& separator);

void CheckOptions(uint8_t selector, const std::vector<std::wstring>& words) {
  std::vector<std::wstring> args{kOperations[selector & 7], L"HKLM\\SOFTWARE\\x"};
  args.insert(args.end(), words.begin(), words.end());
  reg::Options options;
  std::string problem;
  if (!reg::ParseOptions(args, &options, &problem)) {
    Check(!problem.empty());
    return;
  }
  const std::wstring& op = options.operation;
  if (options.timeout_ms) Check(op == L"watch");
  if (options.all_values) Check(op == L"delete");
  if (options.force) Check(op == L"add" || op == L"delete" || op == L"export");
  if (options.subtree) Check(op == L"query" || op == L"watch");
  if (op != L"export") Check(options.file.empty());
  // "reg add" goes on from the options to the type and the data.
  uint32_t type = 0;
  if (op == L"add" && r::ParseTypeName(options.type, &type)) {
    Check(platform::FoldCase(r::TypeName(type)) == platform::FoldCase(options.type));
    CheckParsedData(type, options.data, options.separator);
  }
}

void CheckMilliseconds(const std::wstring& text) {
  uint32_t ms = 0;
  const bool ok = reg::ParseMilliseconds(text, &ms);
  Check(ok == IsMilliseconds(text));
  if (ok) Check(std::to_wstring(ms) == text.substr(std::min(text.find_first_not_of(L'0'), text.size() - 1)));
}

// Data typed for "reg add /d": what is accepted shows in "reg query" in a
// form that reads back to the same bytes.
void CheckParsedData(uint32_t type, const std::wstring& text, const std::wstring& separator) {
  std::vector<uint8_t> bytes;
  std::wstring error;
  if (!reg::ParseData(type, text, separator, &bytes, &error)) {
    Check(!error.empty());
    return;
  }
  if (type == r::kRegDword) Check(bytes.size() == 4);
  if (type == r::kRegQword) Check(bytes.size() == 8);
  const std::wstring shown = reg::FormatData(type, bytes);
  const bool text_has_nul = text.find(L'\0') != std::wstring::npos;
  if (type == r::kRegSz || type == r::kRegExpandSz || (type == r::kRegMultiSz && separator == L"\\0")) {
    if (!text_has_nul) Check(shown == text);
    return;
  }
  if (type == r::kRegMultiSz) return;
  std::vector<uint8_t> again;
  Check(reg::ParseData(type, shown, separator, &again, &error));
  Check(again == bytes);
}

// Stored bytes of any kind: shown and read back where the type's form can
// hold them, and written as a .reg line without trouble.
void CheckStoredData(uint32_t type, const std::vector<uint8_t>& bytes) {
  const bool fits = (type == r::kRegDword && bytes.size() == 4) || (type == r::kRegQword && bytes.size() == 8) ||
                    type == r::kRegBinary || type == r::kRegNone || type == r::kRegLink;
  if (fits) {
    std::vector<uint8_t> again;
    std::wstring error;
    Check(reg::ParseData(type, reg::FormatData(type, bytes), L"\\0", &again, &error));
    Check(again == bytes);
  } else {
    reg::FormatData(type, bytes);
  }
  const std::wstring line = reg::RegFileValueLine(L"Name", type, bytes);
  Check(line.rfind(L"\"Name\"=", 0) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  const uint8_t selector = data[0];
  const uint8_t* rest = data + 1;
  const size_t rest_size = size - 1;

  std::vector<std::wstring> words;
  for (const std::string& word : arvix::fuzz::SplitWords(rest, rest_size)) words.push_back(platform::FromUtf8(word));
  CheckOptions(selector, words);

  const std::wstring text = platform::FromUtf8(std::string(reinterpret_cast<const char*>(rest), rest_size));
  CheckMilliseconds(text);
  const uint32_t type = kTypes[(selector >> 3) & 7];
  CheckParsedData(type, text, (selector & 0x40) ? L"," : L"\\0");
  CheckStoredData(type, std::vector<uint8_t>(rest, rest + rest_size));
  return 0;
}
