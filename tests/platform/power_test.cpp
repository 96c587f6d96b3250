// The power source from a made-up power-supply folder.
#include "platform/power.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace vigil::platform {
namespace {

using Supply = std::map<std::string, std::string>;  // attribute -> content

// Makes one folder per Supply, named supply0, supply1 and so on, under a temporary folder. Each
// attribute is written as a file holding its value and a line feed. The power_source result is
// computed before the temporary folder goes away on return.
PowerSource source_of(const std::vector<Supply>& supplies) {
  vigil::test::TempDir dir;
  int n = 0;
  for (const Supply& supply : supplies) {
    const auto folder = dir.path() / ("supply" + std::to_string(n++));
    std::filesystem::create_directories(folder);
    for (const auto& [name, value] : supply) std::ofstream(folder / name) << value << "\n";
  }
  return power_source(dir.path());
}

TEST(Power, BatteryOnlyWhenDischargingWithoutMains) {
  const Supply discharging{{"type", "Battery"}, {"status", "Discharging"}};
  const Supply charging{{"type", "Battery"}, {"status", "Charging"}};
  const Supply mains_on{{"type", "Mains"}, {"online", "1"}};
  const Supply mains_off{{"type", "Mains"}, {"online", "0"}};
  const Supply usb{{"type", "USB"}, {"online", "1"}};
  struct Case {
    std::vector<Supply> supplies;
    PowerSource expected;
  };
  // Battery only when a battery is discharging and no mains supply is online. A charging battery
  // counts as mains. No supplies, a USB supply alone, or a battery without a status give unknown.
  const std::vector<Case> cases = {
      {{discharging}, PowerSource::battery},
      {{discharging, mains_off}, PowerSource::battery},
      {{discharging, mains_on}, PowerSource::mains},
      {{charging}, PowerSource::mains},
      {{mains_on}, PowerSource::mains},
      {{}, PowerSource::unknown},
      {{usb}, PowerSource::unknown},
      {{Supply{{"type", "Battery"}}}, PowerSource::unknown},
  };
  // The case index is streamed so that a failure names its row.
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(source_of(cases[i].supplies), cases[i].expected) << i;
  // A folder that does not exist gives unknown rather than an error.
  EXPECT_EQ(power_source("/nonexistent/power_supply"), PowerSource::unknown);
}

}  // namespace
}  // namespace vigil::platform
