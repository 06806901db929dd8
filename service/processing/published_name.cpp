#include "processing/published_name.h"

#include <algorithm>
#include <thread>

namespace norvex {

CPublishedName::CPublishedName(const std::wstring& initial) : copies_{initial, initial} {}

void CPublishedName::Publish(const std::wstring& name) {
  const int next = 1 - current_.load();
  // A reader that took `next` as current before the last flip may still be
  // copying it out; its copy takes microseconds.
  while (readers_[next].load() != 0) std::this_thread::yield();
  copies_[next] = name;
  current_.store(next);
}

std::wstring_view CPublishedName::Read(NameBuffer& buffer) const noexcept {
  for (;;) {
    const int index = current_.load();
    readers_[index].fetch_add(1);
    // Announced first, checked second: a writer that starts on this copy
    // after the announcement waits for it; one that started before has
    // flipped the index away (or is about to), so the check fails and the
    // read starts over on the other copy.
    if (current_.load() != index) {
      readers_[index].fetch_sub(1);
      continue;
    }
    const std::wstring& text = copies_[index];
    buffer.length_ = std::min(text.size(), NameBuffer::kCapacity);
    std::copy_n(text.data(), buffer.length_, buffer.chars_.data());
    buffer.chars_[buffer.length_] = L'\0';
    readers_[index].fetch_sub(1);
    return buffer.View();
  }
}

}  // namespace norvex
