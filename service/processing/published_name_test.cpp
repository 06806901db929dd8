#include "processing/published_name.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace norvex {
namespace {

TEST(PublishedNameTest, ReadsTheLastPublishedNameAndCutsLongOnes) {
  CPublishedName name(L"ROOT#MEDIA#0000");
  NameBuffer buffer;
  EXPECT_EQ(name.Read(buffer), L"ROOT#MEDIA#0000");
  name.Publish(L"Desk");
  EXPECT_EQ(name.Read(buffer), L"Desk");
  name.Publish(L"Studio");
  name.Publish(L"Stage");
  EXPECT_EQ(name.Read(buffer), L"Stage");
  const std::wstring long_name(NameBuffer::kCapacity + 40, L'x');
  name.Publish(long_name);
  EXPECT_EQ(name.Read(buffer), long_name.substr(0, NameBuffer::kCapacity));
}

// Readers never see a mixture of two names while a writer renames as fast as
// it can (and the sanitizer builds see no race).
TEST(PublishedNameTest, ReadersSeeWholeNamesWhileAWriterRenames) {
  const std::vector<std::wstring> names = {std::wstring(200, L'a'), std::wstring(3, L'b'), std::wstring(90, L'c'),
                                           L""};
  CPublishedName name(names[0]);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      NameBuffer buffer;
      while (!done) {
        const std::wstring_view seen = name.Read(buffer);
        bool whole = false;
        for (const std::wstring& n : names) whole = whole || seen == n;
        if (!whole) ++torn;
        ++reads;
      }
    });
  }
  // Rename until the readers have read a good many times (bounded).
  for (int i = 0; i < 20000 || (reads < 2000 && i < 50000000); ++i) name.Publish(names[i % names.size()]);
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(reads.load(), 0);
}

}  // namespace
}  // namespace norvex
