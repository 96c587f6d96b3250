#pragma once
// The PNG images compiled into the program (app/shell/images/, embedded at build time).
#include <string_view>

namespace vigil::app::images {

// The notification-area images, 44 × 44.
std::string_view tray_dimmed();
std::string_view tray_plain();
std::string_view tray_badge();
std::string_view tray_busy();
// The application's icon, 128 × 128: windows and the autostart entry.
std::string_view app_icon();

}  // namespace vigil::app::images
