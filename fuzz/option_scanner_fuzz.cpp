// Fuzzes the service's option scanner over real argument vectors, with and
// without POSIXLY_CORRECT: it must end, return only the service's option
// letters or '?', give values only to the option that takes one, take them
// from the vector, and scan a vector the same way every time.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host/command_line_options.h"
#include "host/option_scanner.h"
#include "platform/text.h"

namespace {

using arvix::fuzz::Check;

struct Step {
  wchar_t option;
  std::wstring value;
  wchar_t unknown_letter;
  size_t diagnostics;  // messages given during this step
  bool operator==(const Step&) const = default;
};

bool TakesValue(wchar_t letter) {
  const std::wstring_view options = norvex::kShortOptions;
  const size_t at = options.find(letter);
  return at != std::wstring_view::npos && at + 1 < options.size() && options[at + 1] == L':';
}

bool IsOptionLetter(wchar_t letter) {
  return letter != L':' && std::wstring_view(norvex::kShortOptions).find(letter) != std::wstring_view::npos;
}

// Whether `value` is part of one word of `argv`: a value is never put
// together from several words nor read from beyond the vector.
bool FromOneWord(const std::vector<std::wstring>& argv, const std::wstring& value) {
  for (size_t i = 1; i < argv.size(); ++i) {
    if (argv[i].find(value) != std::wstring::npos) return true;
  }
  return false;
}

// Scans `argv` as the service's command line does and checks each step.
std::vector<Step> Scan(const std::vector<std::wstring>& argv, bool posixly_correct) {
  if (posixly_correct) {
    ::setenv("POSIXLY_CORRECT", "1", 1);
  } else {
    ::unsetenv("POSIXLY_CORRECT");
  }
  size_t messages = 0;
  norvex::OptionScanner scanner(argv, norvex::kShortOptions, norvex::kLongOptions,
                                [&](const std::wstring& message) {
                                  Check(!message.empty());
                                  ++messages;
                                });
  // Every step uses up at least one letter or word, so the scan ends
  // within that many steps.
  size_t limit = argv.size() + 1;
  for (const std::wstring& word : argv) limit += word.size();

  std::vector<Step> steps;
  while (const std::optional<wchar_t> option = scanner.Next()) {
    Check(steps.size() < limit);
    Step step{*option, scanner.Value(), scanner.UnknownLetter(), messages};
    messages = 0;
    if (step.option == norvex::OptionScanner::kBadOption) {
      Check(step.diagnostics == 1);
      Check(step.value.empty());
    } else {
      Check(IsOptionLetter(step.option));
      Check(step.diagnostics == 0);
      Check(step.unknown_letter == 0);
      // Only -r / --remove-device has a value; it may be empty
      // ("--remove-device=") but always comes from the vector.
      if (!TakesValue(step.option)) Check(step.value.empty());
      if (!step.value.empty()) Check(FromOneWord(argv, step.value));
    }
    steps.push_back(std::move(step));
  }
  Check(messages == 0);
  return steps;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::vector<std::wstring> argv{L"arvix-service"};
  for (const std::string& word : arvix::fuzz::SplitWords(data, size)) argv.push_back(platform::FromUtf8(word));
  argv.shrink_to_fit();  // so that a read past the end lands in ASan's red zone

  const std::vector<Step> permuting = Scan(argv, false);
  const std::vector<Step> posix = Scan(argv, true);
  // Both scans agree up to the first word that is not an option, where the
  // POSIX one stops.
  Check(posix.size() <= permuting.size());
  for (size_t i = 0; i < posix.size(); ++i) Check(posix[i] == permuting[i]);
  // Nothing is kept between scans: the service scans a rebuilt vector again
  // in the same process.
  Check(Scan(argv, false) == permuting);
  return 0;
}
