/*
 * Implements the process-wide tables. Add scans upward from the shared counter for the first index
 * free in the given table. The lookups move or copy the stored function out under the lock, so
 * callers run it unlocked. dispatchEntry and bindingCall pair such a lookup with the call.
 */
#include "webview/registries.h"

#include <nlohmann/json.hpp>

namespace webview {

template <class Table, class Value>
std::uintptr_t Registries::Add(Table& table, Value value) {
  std::lock_guard lock(mu);
  while (table.contains(counter)) ++counter;
  table.emplace(counter, std::move(value));
  return counter;
}

std::uintptr_t Registries::AddDispatch(std::function<void()> task) { return Add(dispatches, std::move(task)); }

std::function<void()> Registries::TakeDispatch(std::uintptr_t index) {
  std::lock_guard lock(mu);
  auto found = dispatches.find(index);
  if (found == dispatches.end()) return {};
  // Moved out before the erase, so the caller owns the function and a second take of the index
  // finds nothing.
  std::function<void()> task = std::move(found->second);
  dispatches.erase(found);
  return task;
}

std::uintptr_t Registries::AddBinding(BoundCallHandler handler) { return Add(bindings, std::move(handler)); }

BoundCallHandler Registries::Binding(std::uintptr_t index) {
  std::lock_guard lock(mu);
  auto found = bindings.find(index);
  // Copied rather than moved, so the binding stays for later calls.
  return found == bindings.end() ? BoundCallHandler{} : found->second;
}

std::uintptr_t Registries::Counter() {
  std::lock_guard lock(mu);
  return counter;
}

std::size_t Registries::PendingDispatches() {
  std::lock_guard lock(mu);
  return dispatches.size();
}

Registries& ProcessRegistries() {
  static Registries registries;
  return registries;
}

void dispatchEntry(std::uintptr_t index) {
  std::function<void()> task = ProcessRegistries().TakeDispatch(index);
  if (task) task();
}

BindReply bindingCall(std::uintptr_t index, const std::string& seq, const std::string& request) {
  BoundCallHandler handler = ProcessRegistries().Binding(index);
  // The error is a JSON string, for example "no bound function at index 5".
  if (!handler) return {-1, nlohmann::json("no bound function at index " + std::to_string(index)).dump()};
  return handler(seq, request);
}

}  // namespace webview
