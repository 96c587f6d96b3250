/*
 * Tests that profile_dir and roaming_app_data_dir follow HOME and XDG_CONFIG_HOME, and that
 * profile_dir still yields an absolute path when HOME is unset. EnvGuard saves each variable
 * before a test changes it and puts it back when the test ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/folders.hpp"

namespace vigil::platform {
namespace {

// Restores an environment variable when the test ends.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    // An unset variable leaves old_ empty, so the destructor unsets it again instead of setting an
    // empty value.
    if (const char* v = std::getenv(name)) old_ = v;
  }
  ~EnvGuard() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // A copy would restore the same variable twice.
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the guard; string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Folders, ProfileAndRoamingFollowTheEnvironment) {
  EnvGuard home("HOME");
  EnvGuard xdg("XDG_CONFIG_HOME");
  setenv("HOME", "/home/tess", 1);
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(profile_dir(), std::filesystem::path("/home/tess"));
  EXPECT_EQ(roaming_app_data_dir(), std::filesystem::path("/home/tess/.config"));
  setenv("XDG_CONFIG_HOME", "/srv/conf", 1);
  EXPECT_EQ(roaming_app_data_dir(), std::filesystem::path("/srv/conf"));
  // A relative XDG_CONFIG_HOME is ignored, and the path falls back to HOME plus .config.
  setenv("XDG_CONFIG_HOME", "relative/conf", 1);
  EXPECT_EQ(roaming_app_data_dir(), std::filesystem::path("/home/tess/.config"));
}

TEST(Folders, ProfileFallsBackToThePasswdEntry) {
  EnvGuard home("HOME");
  unsetenv("HOME");
  const auto dir = profile_dir();
  ASSERT_TRUE(dir.has_value());
  EXPECT_TRUE(dir->is_absolute());
}

}  // namespace
}  // namespace vigil::platform
