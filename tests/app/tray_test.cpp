// The tray's menu, the image of each phase, and what a publication changes on it.
#include "app/shell/tray.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/as_another_user.hpp"
#include "support/temp_dir.hpp"

namespace vigil::app {
namespace {

using Kind = platform::gui::TrayItem::Kind;

TEST(Tray, MenuHasTheSevenItemsInOrder) {
  const auto menu = tray_menu();
  // The size check is an assertion so that a wrong count stops the test before the loop indexes
  // past the seven expected rows; each failure message carries the row index.
  ASSERT_EQ(menu.size(), 7u);
  const struct {
    const char* id;
    Kind kind;
    const char* text;
    bool enabled;
  } expected[] = {
      {"status", Kind::plain, "Starting", false},
      {"", Kind::separator, "", true},
      {"open", Kind::plain, "Open Harborlume Vigil", true},
      {"dashboard", Kind::plain, "Open dashboard", true},
      {"pause", Kind::check, "Pause syncing", true},
      {"", Kind::separator, "", true},
      {"quit", Kind::plain, "Quit Harborlume Vigil", true},
  };
  for (std::size_t i = 0; i < menu.size(); ++i) {
    EXPECT_EQ(menu[i].id, expected[i].id) << i;
    EXPECT_EQ(menu[i].kind, expected[i].kind) << i;
    EXPECT_EQ(menu[i].text, expected[i].text) << i;
    EXPECT_EQ(menu[i].enabled, expected[i].enabled) << i;
    // No item starts checked, not even the pause item.
    EXPECT_FALSE(menu[i].checked) << i;
  }
}

// Phase names are matched exactly: "Syncing" with a capital letter and the empty string both fall
// through to the plain image.
TEST(Tray, EachPhaseHasItsImage) {
  const struct {
    const char* phase;
    TrayImage image;
  } cases[] = {
      {"syncing", TrayImage::busy},        {"attention", TrayImage::badge},   {"offline", TrayImage::badge},
      {"needs_consent", TrayImage::badge}, {"logged_out", TrayImage::dimmed}, {"idle", TrayImage::plain},
      {"paused", TrayImage::plain},        {"Syncing", TrayImage::plain},     {"", TrayImage::plain},
  };
  for (const auto& c : cases) EXPECT_EQ(tray_image_for_phase(c.phase), c.image) << c.phase;
  for (TrayImage image : {TrayImage::dimmed, TrayImage::plain, TrayImage::badge, TrayImage::busy}) {
    const auto png = tray_image_png(image);
    // Byte 23 is the last byte read below, so at least 24 bytes are needed.
    ASSERT_GT(png.size(), 24u);
    // A PNG signature starts with one byte followed by the letters "PNG", so bytes 1 to 3 spell
    // it.
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // The IHDR's width and height: 44 × 44.
    EXPECT_EQ(static_cast<unsigned char>(png[19]), 44);
    EXPECT_EQ(static_cast<unsigned char>(png[23]), 44);
  }
}

// Records each call on the view as one string, so a test can compare both which setters ran and
// their order; take() hands back the record and empties it.
class RecordingView : public TrayView {
 public:
  void set_status_text(const std::string& t) override { calls.push_back("status:" + t); }
  void set_tooltip(const std::string& t) override { calls.push_back("tooltip:" + t); }
  void set_image(TrayImage i) override { calls.push_back("image:" + std::string(tray_image_file_name(i))); }
  void set_pause_item(bool checked, bool enabled) override {
    calls.push_back(std::string("pause:") + (checked ? "checked" : "unchecked") + "," +
                    (enabled ? "on" : "off"));
  }
  std::vector<std::string> take() { return std::exchange(calls, {}); }
  std::vector<std::string> calls;
};

TEST(Tray, APublicationChangesOnlyWhatChanged) {
  TrayPresenter presenter;
  RecordingView view;
  // On a fresh presenter, the first publication sets the status, the tooltip, the image and the
  // pause item.
  presenter.show(view, "Not signed in", "logged_out", false);
  EXPECT_EQ(view.take(),
            (std::vector<std::string>{"status:Not signed in", "tooltip:Harborlume Vigil: Not signed in",
                                      "image:tray-dimmed.png", "pause:unchecked,off"}));
  presenter.show(view, "Not signed in", "logged_out", false);
  // With an unchanged state, only the pause item is set again; status, tooltip and image are sent
  // only when they change.
  EXPECT_EQ(view.take(), (std::vector<std::string>{"pause:unchecked,off"})) << "the same state again";
  presenter.show(view, "Syncing paused", "paused", true);
  EXPECT_EQ(view.take(),
            (std::vector<std::string>{"status:Syncing paused", "tooltip:Harborlume Vigil: Syncing paused",
                                      "image:tray-plain.png", "pause:checked,on"}));
  // Going from paused to offline changes the text and the image, so the image is the third call,
  // at index 2.
  presenter.show(view, "Offline, retrying in 2 min", "offline", false);
  EXPECT_EQ(view.take()[2], "image:tray-badge.png");
  // The phase stays offline and only the text changes, so no image call appears; pause is
  // unchecked and enabled here, and it was disabled only while logged out.
  presenter.show(view, "Offline, retrying in 1 min", "offline", false);
  EXPECT_EQ(view.take(), (std::vector<std::string>{"status:Offline, retrying in 1 min",
                                                   "tooltip:Harborlume Vigil: Offline, retrying in 1 min",
                                                   "pause:unchecked,on"}));
}

TEST(Tray, ImagesGoToAPrivateFolderUnderTheRuntimeDirectory) {
  vigil::test::TempDir runtime, data;
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  auto dir = write_tray_images(data.path());
  ASSERT_TRUE(dir) << dir.error().message;
  EXPECT_EQ(*dir, runtime.path() / "com.harborlume.vigil-tray");
  struct stat st {};
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  // Masking with 0777 drops the file-type bits, leaving only the permission bits: 0700 for the
  // folder and 0600 for each image.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((*dir / "tray-busy.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(vigil::test::read_file(*dir / "tray-busy.png"), tray_image_png(TrayImage::busy));

  ::unsetenv("XDG_RUNTIME_DIR");
  // Without XDG_RUNTIME_DIR, the images go to a "tray" folder inside the data folder passed in.
  auto fallback = write_tray_images(data.path());
  ASSERT_TRUE(fallback);
  EXPECT_EQ(*fallback, data.path() / "tray");
}

// A start as root with the user's environment (sudo -E) leaves the images' folder under the runtime
// directory as root's; the user's next start writes them into its own data folder instead of
// failing. Becoming that user needs root, so the test is skipped without it.
TEST(Tray, ImagesOfAStartAsRootCostTheUsersNextStartNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
  constexpr uid_t kUser = 12345;
  vigil::test::TempDir runtime, data;
  const auto roots = runtime.path() / "com.harborlume.vigil-tray";
  // The folder is made by root with mode 0700, so the user can neither write nor enter it.
  std::filesystem::create_directory(roots);
  std::filesystem::permissions(roots, std::filesystem::perms::owner_all);
  // Both temporary folders go to the user so the user can reach them and create the fallback
  // folder.
  for (const auto& dir : {runtime.path(), data.path()}) ASSERT_EQ(::chown(dir.c_str(), kUser, kUser), 0);
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);

  // The lambda runs as kUser and returns either the chosen path or the error message, so a failure
  // shows its reason in the mismatch.
  const std::string answer = vigil::test::answer_as_user(kUser, [&] {
    auto dir = write_tray_images(data.path());
    return dir ? dir->string() : dir.error().message;
  });
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(answer, (data.path() / "tray").string());
  EXPECT_EQ(vigil::test::read_file(data.path() / "tray" / "tray-plain.png"),
            tray_image_png(TrayImage::plain));
  // Nothing was written into root's folder.
  EXPECT_TRUE(std::filesystem::is_empty(roots)) << "root's folder stays as it was";
}

}  // namespace
}  // namespace vigil::app
