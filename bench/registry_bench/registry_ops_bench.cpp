// bench/run registry-ops
//
// Value reads and writes per second through the registry layer, against raw
// SQLite statements doing the same data work on a table of the same shape,
// same pragmas (WAL, synchronous=NORMAL), in the same run. Each side runs
// three times, alternating, and keeps its best pass. The ratio is ours /
// raw for the weaker of reads and writes (goal: at least 0.5).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/text.h"
#include "registry_bench_support.h"

namespace {

namespace reg = platform::registry;
using Clock = std::chrono::steady_clock;
using arvix::bench::RawTable;

constexpr int kNames = 100;
constexpr auto kPass = std::chrono::milliseconds(700);

// Operations per second of `op` run in a loop for one pass.
double Rate(const std::function<void(int)>& op) {
  const auto start = Clock::now();
  int n = 0;
  while (Clock::now() - start < kPass) {
    for (int k = 0; k < 64; ++k, ++n) op(n);
  }
  return n / std::chrono::duration<double>(Clock::now() - start).count();
}


}  // namespace

int main() {
  arvix::bench::ScratchRoot root;
  reg::Key key;
  if (reg::Key::Create(reg::Hive::kLocalMachine, L"SOFTWARE\\Bench", reg::kKeyAllAccess, key) != 0) {
    std::cerr << "registry-ops: cannot create the key (run as root)\n";
    return 1;
  }
  RawTable raw(root.Path() / "raw.db");
  std::vector<std::wstring> names;
  std::vector<std::string> utf8;
  std::vector<std::string> folded;
  for (int i = 0; i < kNames; ++i) {
    names.push_back(L"Value" + std::to_wstring(i));
    utf8.push_back(platform::ToUtf8(names.back()));
    folded.push_back(platform::ToUtf8(platform::FoldCase(names.back())));
  }

  volatile uint32_t sink = 0;
  double ours_write = 0, raw_write = 0, ours_read = 0, raw_read = 0;
  for (int pass = 0; pass < 3; ++pass) {
    ours_write = std::max(ours_write, Rate([&](int n) { key.SetDword(names[n % kNames], static_cast<uint32_t>(n)); }));
    raw_write = std::max(raw_write, Rate([&](int n) { raw.Write(utf8[n % kNames], folded[n % kNames], n); }));
    ours_read = std::max(ours_read, Rate([&](int n) {
                           uint32_t v = 0;
                           key.GetDword(names[n % kNames], &v);
                           sink = sink + v;
                         }));
    raw_read = std::max(raw_read, Rate([&](int n) { sink = sink + raw.Read(folded[n % kNames]); }));
  }

  const double write_ratio = ours_write / raw_write;
  const double read_ratio = ours_read / raw_read;
  std::printf("writes/s  registry %10.0f   raw SQLite %10.0f   ratio %.2f\n", ours_write, raw_write, write_ratio);
  std::printf("reads/s   registry %10.0f   raw SQLite %10.0f   ratio %.2f\n", ours_read, raw_read, read_ratio);
  const bool writes_weaker = write_ratio <= read_ratio;
  std::printf("RESULT registry-ops ratio=%.2f ours=%.0f peer=%.0f unit=%s/s\n", writes_weaker ? write_ratio : read_ratio,
              writes_weaker ? ours_write : ours_read, writes_weaker ? raw_write : raw_read,
              writes_weaker ? "writes" : "reads");
  return 0;
}
