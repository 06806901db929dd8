/*
 * Checks, for each mask, which of the three actions run and in what order.
 */
#include "processing/registry_change.h"

#include <gtest/gtest.h>

#include <string>

#include "config/config.h"

namespace norvex {
namespace {

TEST(RegistryChangeTest, ActionsRunByTheMaskInTheOrderPortsNamePassword) {
  const std::pair<uint32_t, std::string> cases[] = {
      {0, ""},
      {PortsChanged, "P"},
      {NameChanged, "N"},
      {AdminPasswordChanged, "A"},
      {AdminPasswordChanged | NameChanged, "NA"},
      {AdminPasswordChanged | PortsChanged, "PA"},
      {AdminPasswordChanged | NameChanged | PortsChanged, "PNA"},
      {1 | 16, ""},  // bits that mean nothing here
  };
  for (const auto& [mask, order] : cases) {
    std::string seen;
    // Each action appends its letter, so `seen` records the calls in order; with mask 0 or
    // unrelated bits it stays empty.
    DispatchRegistryChange(mask, {[&] { seen += 'P'; }, [&] { seen += 'N'; }, [&] { seen += 'A'; }});
    EXPECT_EQ(seen, order) << mask;
  }
}

}  // namespace
}  // namespace norvex
