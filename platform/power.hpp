#pragma once
// Whether the computer runs on battery, read from the kernel's power-supply class
// (/sys/class/power_supply/<name>/{type,status,online}).
#include <filesystem>

namespace vigil::platform {

enum class PowerSource {
  mains,    // a mains supply is online, or a battery charges or is full
  battery,  // a battery discharges and no mains supply is online
  unknown,  // nothing readable reports a status
};

// On battery when a supply of type "Battery" reports the status "Discharging" and no supply of
// type "Mains" is online. A folder that cannot be read, or supplies that report nothing usable,
// give unknown. Never fails.
PowerSource power_source(const std::filesystem::path& supplies = "/sys/class/power_supply");

}  // namespace vigil::platform
