/*
 * Scans words from index 1 and returns option letters one per call; place_ carries the rest of a
 * bundle of short letters between calls, index_ the next word, and value_ and unknown_letter_
 * describe only the latest result.
 */
#include "host/option_scanner.h"

#include <cstdlib>

namespace norvex {

// POSIXLY_CORRECT is read once here, so changing it later does not affect this scanner.
OptionScanner::OptionScanner(std::span<const std::wstring> argv, std::wstring_view short_options,
                             std::span<const LongOption> long_options,
                             std::function<void(const std::wstring&)> diagnostic)
    : argv_(argv),
      short_options_(short_options),
      long_options_(long_options),
      diagnostic_(std::move(diagnostic)),
      posixly_correct_(std::getenv("POSIXLY_CORRECT") != nullptr) {}

void OptionScanner::Diagnose(const std::wstring& message) const {
  if (diagnostic_) diagnostic_(message);
}

std::optional<wchar_t> OptionScanner::Next() {
  value_.clear();
  unknown_letter_ = 0;
  if (!place_.empty()) return NextShort();

  // Find the next option word. Words that are not options are skipped,
  // unless POSIXLY_CORRECT asks to stop at the first of them.
  while (index_ < argv_.size()) {
    const std::wstring& word = argv_[index_];
    // A lone "-" is not an option word, so it is skipped like any other non-option.
    if (word.size() >= 2 && word[0] == L'-') break;
    if (posixly_correct_) return std::nullopt;
    ++index_;
  }
  if (index_ >= argv_.size()) return std::nullopt;

  const std::wstring& word = argv_[index_];
  if (word == L"--") {
    ++index_;
    return std::nullopt;
  }
  if (word[1] == L'-') {
    ++index_;
    return ParseLong(std::wstring_view(word).substr(2));
  }
  place_ = std::wstring_view(word).substr(1);
  return NextShort();
}

std::optional<wchar_t> OptionScanner::NextShort() {
  const wchar_t letter = place_.front();
  place_.remove_prefix(1);
  // ':' is the value marker in the short string and '-' cannot start a bundle here; both are
  // treated as unknown letters.
  const size_t at = (letter == L':' || letter == L'-') ? std::wstring_view::npos
                                                       : short_options_.find(letter);
  if (at == std::wstring_view::npos) {
    // The word is consumed only when this was its last letter; otherwise the next call continues
    // in the same bundle, as with "-vxe".
    if (place_.empty()) ++index_;
    Diagnose(std::wstring(L"unknown option -- ") + letter);
    unknown_letter_ = letter;
    return kBadOption;
  }
  const bool takes_value = at + 1 < short_options_.size() && short_options_[at + 1] == L':';
  if (!takes_value) {
    if (place_.empty()) ++index_;
    return letter;
  }
  if (!place_.empty()) {
    // The value follows the letter in the same word.
    value_.assign(place_);
    place_ = {};
    ++index_;
    return letter;
  }
  // The value is the next word, whatever it looks like.
  ++index_;
  if (index_ >= argv_.size()) {
    Diagnose(std::wstring(L"option requires an argument -- ") + letter);
    return kBadOption;
  }
  value_ = argv_[index_++];
  return letter;
}

// Matches the text before '=' as a prefix of each name: "--vers" matches only version, "--ver"
// matches version and verbose and is ambiguous, and an exact name ends the search even when other
// names share it as a prefix.
wchar_t OptionScanner::ParseLong(std::wstring_view text) {
  const size_t equal = text.find(L'=');
  const std::wstring_view name = text.substr(0, equal);
  const LongOption* match = nullptr;
  bool ambiguous = false;
  for (const LongOption& option : long_options_) {
    if (option.name.substr(0, name.size()) != name) continue;
    if (option.name.size() == name.size()) {  // an exact match always wins
      match = &option;
      ambiguous = false;
      break;
    }
    if (match == nullptr) match = &option;
    else ambiguous = true;  // every option differs from the others in what it returns
  }
  if (ambiguous) {
    Diagnose(L"ambiguous option -- " + std::wstring(name));
    return kBadOption;
  }
  if (match == nullptr) {
    // Unlike the other diagnostics, this one includes any "=value" part of the typed text.
    Diagnose(L"unknown option -- " + std::wstring(text));
    return kBadOption;
  }
  if (!match->requires_value) {
    if (equal != std::wstring_view::npos) {
      Diagnose(L"option doesn't take an argument -- " + std::wstring(name));
      return kBadOption;
    }
    return match->value;
  }
  if (equal != std::wstring_view::npos) {
    value_.assign(text.substr(equal + 1));  // may be empty: "--remove-device="
    return match->value;
  }
  if (index_ >= argv_.size()) {
    // Without '=' the text is the name as typed, so a prefix such as "remove" appears shortened in
    // the message.
    Diagnose(L"option requires an argument -- " + std::wstring(text));
    return kBadOption;
  }
  value_ = argv_[index_++];
  return match->value;
}

}  // namespace norvex
