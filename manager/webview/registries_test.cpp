/*
 * Checks the index rule of Registries, that a dispatch entry is taken once while bindings stay,
 * and that two threads queuing through the process registries each get their own index and
 * function. Most tests use a local Registries. The threaded and unknown-index tests go through
 * ProcessRegistries, the registries that dispatchEntry and bindingCall read.
 */
#include "webview/registries.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace webview {
namespace {

TEST(Registries, ANewEntryTakesTheFirstFreeIndexFromTheCounterAndLeavesTheCounterThere) {
  Registries r;
  EXPECT_EQ(r.AddDispatch([] {}), 0u);
  EXPECT_EQ(r.Counter(), 0u);
  EXPECT_EQ(r.AddDispatch([] {}), 1u) << "0 is taken in the dispatch table";
  EXPECT_EQ(r.Counter(), 1u);
  // Index 1 is free in the binding table, so this binding shares index 1 with a dispatch entry.
  EXPECT_EQ(r.AddBinding([](const std::string&, const std::string&) { return BindReply{}; }), 1u)
      << "the binding table is empty at the counter";
  ASSERT_TRUE(r.TakeDispatch(0));
  ASSERT_TRUE(r.TakeDispatch(1));
  // Both dispatch entries are gone and the scan starts at the counter, 1, so 1 is reused while 0
  // stays free below it.
  EXPECT_EQ(r.AddDispatch([] {}), 1u) << "a removed dispatch entry frees its index; the counter does not go back";
  // Index 1 is held by the first binding, so the scan moves on to 2.
  EXPECT_EQ(r.AddBinding([](const std::string&, const std::string&) { return BindReply{}; }), 2u)
      << "binding entries are never removed";
  EXPECT_EQ(r.Counter(), 2u);
  EXPECT_EQ(r.AddDispatch([] {}), 2u);
  EXPECT_EQ(r.PendingDispatches(), 2u);
}

TEST(Registries, ADispatchEntryRunsOnceAndIsGone) {
  Registries r;
  int runs = 0;
  const auto index = r.AddDispatch([&runs] { ++runs; });
  auto task = r.TakeDispatch(index);
  ASSERT_TRUE(task);
  task();
  EXPECT_FALSE(r.TakeDispatch(index)) << "taken once";
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(r.PendingDispatches(), 0u);
}

TEST(Registries, BindingsAreFoundByIndexAndStay) {
  Registries r;
  const auto a = r.AddBinding([](const std::string& seq, const std::string&) { return BindReply{0, "\"a" + seq + "\""}; });
  const auto b = r.AddBinding([](const std::string&, const std::string& req) { return BindReply{-1, req}; });
  EXPECT_NE(a, b);
  EXPECT_EQ(r.Binding(a)("7", "[]").result, "\"a7\"");
  EXPECT_EQ(r.Binding(a)("8", "[]").result, "\"a8\"") << "still there after a call";
  EXPECT_EQ(r.Binding(b)("1", "[2]").result, "[2]");
  // b + 100 lies above every index this registry has handed out, so the lookup is empty.
  EXPECT_FALSE(r.Binding(b + 100));
}

// Two threads queue back to back, as the desktop window does: the index is
// chosen in the registry, then handed to the window kit's queue, and the
// window thread later runs the dispatch entry for each queued index in turn.
TEST(Registries, TwoDispatchesFromTwoThreadsRunOnceEachInQueueOrderWithTheirOwnFunction) {
  // Repeated so that the two threads get many chances to interleave.
  for (int round = 0; round < 200; ++round) {
    std::mutex queue_mu;
    std::deque<std::pair<std::uintptr_t, int>> kit_queue;  // index, and who queued it
    std::vector<int> ran;
    const auto queue = [&](int id) {
      const auto index = ProcessRegistries().AddDispatch([&ran, id] { ran.push_back(id); });
      std::lock_guard lock(queue_mu);
      kit_queue.emplace_back(index, id);
    };
    {
      // The jthreads join when the block ends, so both entries are queued before the checks.
      std::jthread one(queue, 1);
      std::jthread two(queue, 2);
    }
    ASSERT_EQ(kit_queue.size(), 2u);
    EXPECT_NE(kit_queue[0].first, kit_queue[1].first) << "each dispatch has its own index";
    for (const auto& [index, id] : kit_queue) dispatchEntry(index);
    for (const auto& [index, id] : kit_queue) dispatchEntry(index);  // a second run of an index does nothing
    // The run order is the kit queue's order, which depends on which thread took queue_mu first.
    EXPECT_EQ(ran, (std::vector<int>{kit_queue[0].second, kit_queue[1].second}));
  }
}

TEST(Registries, TheBindingCallOfAnUnknownIndexRejects) {
  // The largest index, far above the counter in this test process, has no handler.
  const BindReply reply = bindingCall(static_cast<std::uintptr_t>(-1), "1", "[]");
  EXPECT_EQ(reply.status, -1);
}

}  // namespace
}  // namespace webview
