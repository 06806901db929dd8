/*
 * Keeps one shared services object per instance in a map keyed by the instance's address, all
 * behind one mutex. ServicesOf builds it on the first request, and ForgetServicesOf drops the
 * map's reference.
 */
#include "instance_services.h"

#include <map>
#include <mutex>

#include "dsp_instance.h"

namespace dsp {
namespace {

std::mutex g_mutex;
std::map<const Instance*, std::shared_ptr<InstanceServices>> g_services;

}  // namespace

InstanceServices::InstanceServices(const Instance& instance) : accounts(instance.SaveFolder()) {}

std::shared_ptr<InstanceServices> ServicesOf(const Instance& instance) {
  std::lock_guard lock(g_mutex);
  // operator[] inserts an empty pointer for an address not yet seen, and the next line fills it.
  std::shared_ptr<InstanceServices>& services = g_services[&instance];
  if (!services) services = std::make_shared<InstanceServices>(instance);
  return services;
}

void ForgetServicesOf(const Instance* instance) noexcept {
  std::shared_ptr<InstanceServices> released;  // freed outside the lock
  std::lock_guard lock(g_mutex);
  auto it = g_services.find(instance);
  if (it == g_services.end()) return;
  released = std::move(it->second);
  g_services.erase(it);
}

}  // namespace dsp
