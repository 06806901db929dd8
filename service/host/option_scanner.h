#pragma once
// A getopt_long-style scanner over a wide argument vector.
//
// The service parses its own command line with this scanner rather than the
// C library's getopt_long: the vector is wide text, the scan must restart
// for every call of the entry body (the service's run slot parses a second,
// rebuilt vector in the same process), and the diagnostics must be exactly
// the ones users and scripts already know.
//
// Thread: one scanner per scan, used by one thread. Nothing is global.
// Failure: never throws for bad input; a bad option is reported through
// the diagnostic sink and returned as '?'.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace norvex {

struct LongOption {
  std::wstring_view name;
  bool requires_value;
  wchar_t value;  // what the scanner returns for this option
};

class OptionScanner {
 public:
  // `short_options` in getopt form ("ab:c": b takes a value). `diagnostic`
  // receives each message without program name or line feed.
  OptionScanner(std::span<const std::wstring> argv, std::wstring_view short_options,
                std::span<const LongOption> long_options,
                std::function<void(const std::wstring&)> diagnostic);

  static constexpr wchar_t kBadOption = L'?';

  // The next option character, kBadOption after a diagnostic, or nullopt
  // when the options are exhausted.
  std::optional<wchar_t> Next();

  // Value of the option just returned, for options that take one.
  const std::wstring& Value() const { return value_; }
  // For kBadOption caused by an unknown option letter: that letter;
  // otherwise 0.
  wchar_t UnknownLetter() const { return unknown_letter_; }

 private:
  std::optional<wchar_t> NextShort();
  wchar_t ParseLong(std::wstring_view text);
  void Diagnose(const std::wstring& message) const;

  std::span<const std::wstring> argv_;
  std::wstring_view short_options_;
  std::span<const LongOption> long_options_;
  std::function<void(const std::wstring&)> diagnostic_;
  bool posixly_correct_;
  size_t index_ = 1;         // next word to look at
  std::wstring_view place_;  // rest of a word of bundled short options
  std::wstring value_;
  wchar_t unknown_letter_ = 0;
};

}  // namespace norvex
