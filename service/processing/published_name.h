#pragma once
// CPublishedName: an instance's display name as the audio loop reads it,
// without a lock and without allocating.
//
// Two copies and the index of the current one: a writer fills the copy that
// is not current and then flips the index. Readers copy the current text
// into a buffer of their own (NameBuffer), announcing the copy they read in
// a per-copy reader count, so that a writer never rewrites a copy while a
// reader takes it out. The writer waits only for such a copy in progress
// (a few hundred characters), never for a reader's block of audio.
//
// Threads: Publish is called by one writer at a time (the instance's threads
// under the instance mutex); Read from any thread, typically the audio
// thread, where it neither blocks nor allocates.
#include <array>
#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

namespace norvex {

// A reader's copy of the name. Longer names are cut at kCapacity
// characters: the audio loop uses the name only in trace fields and in
// messages.
class NameBuffer {
 public:
  static constexpr std::size_t kCapacity = 255;
  std::wstring_view View() const noexcept { return {chars_.data(), length_}; }

 private:
  friend class CPublishedName;
  std::array<wchar_t, kCapacity + 1> chars_{};
  std::size_t length_ = 0;
};

class CPublishedName {
 public:
  explicit CPublishedName(const std::wstring& initial);
  CPublishedName(const CPublishedName&) = delete;
  CPublishedName& operator=(const CPublishedName&) = delete;

  // Writes `name` into the copy that is not current, then makes it current.
  void Publish(const std::wstring& name);
  // Copies the current name into `buffer` and returns a view of it.
  std::wstring_view Read(NameBuffer& buffer) const noexcept;

 private:
  std::array<std::wstring, 2> copies_;
  std::atomic<int> current_{0};
  mutable std::array<std::atomic<int>, 2> readers_{};
};

}  // namespace norvex
