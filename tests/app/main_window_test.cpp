/*
 * Checks how dashboard_page_url turns a configured dashboard address into its page URL: the
 * scheme, host and port are kept with the path replaced by /vigil, and plain http or a query gives
 * none.
 */
#include "app/shell/main_window.hpp"

#include <gtest/gtest.h>

namespace vigil::app {
namespace {

TEST(DashboardPage, KeepsSchemeHostAndPortAndReplacesThePath) {
  EXPECT_EQ(dashboard_page_url("https://harborlume.com"), "https://harborlume.com/vigil");
  EXPECT_EQ(dashboard_page_url("https://dash.example:8443/team/home"), "https://dash.example:8443/vigil");
  EXPECT_EQ(dashboard_page_url(" https://dash.example/ "), "https://dash.example/vigil");
  EXPECT_FALSE(dashboard_page_url("http://dash.example").has_value());
  EXPECT_FALSE(dashboard_page_url("https://dash.example/?q=1").has_value());
}

}  // namespace
}  // namespace vigil::app
