#pragma once
// The window wrapper's registries: what the window kit's call-backs find by
// index. One set per process, shared by every window: a dispatch table
// (index -> queued function), a binding table (index -> bound-call handler),
// one index counter shared by both, and one lock.
//
// A new entry takes the first index, counting up from the counter, that is
// free in its own table, and leaves the counter at that index. Dispatch
// entries are removed when they are taken to run, so their indices come
// back; binding entries live as long as the process.
//
// Threads: every operation may be called from any thread. The lock is held
// only while a table is read or written, never while a function or a
// handler runs.
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "webview/window.h"

namespace webview {

class Registries {
 public:
  // Stores `task` in the dispatch table; returns its index.
  std::uintptr_t AddDispatch(std::function<void()> task);
  // Removes the dispatch entry at `index` and returns its function; an
  // empty function when there is none (taken already).
  std::function<void()> TakeDispatch(std::uintptr_t index);
  // Stores `handler` in the binding table; returns its index.
  std::uintptr_t AddBinding(BoundCallHandler handler);
  // The handler at `index`; empty when there is none.
  BoundCallHandler Binding(std::uintptr_t index);

  // The counter's current value (for tests of the index rule).
  std::uintptr_t Counter();
  // How many dispatch entries wait to run.
  std::size_t PendingDispatches();

 private:
  template <class Table, class Value>
  std::uintptr_t Add(Table& table, Value value);

  std::mutex mu;
  std::unordered_map<std::uintptr_t, std::function<void()>> dispatches;
  std::unordered_map<std::uintptr_t, BoundCallHandler> bindings;
  std::uintptr_t counter = 0;
};

// The process's registries.
Registries& ProcessRegistries();

// The dispatch entry of the window kit's call-back: takes the function at
// `index` out of the process's dispatch table (under the lock) and runs it
// (outside the lock). An index without an entry does nothing.
void dispatchEntry(std::uintptr_t index);

// The binding entry's lookup and call: fetches the handler at `index` from
// the process's binding table (under the lock) and calls it with the call's
// sequence id and request text (outside the lock). An index without a
// handler answers status -1 with a JSON text naming the index.
BindReply bindingCall(std::uintptr_t index, const std::string& seq, const std::string& request);

}  // namespace webview
