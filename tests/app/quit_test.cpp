// The real program, signed in against the fake service, ended as the session's end ends it (SIGTERM,
// the tray's quit path) while it imports a large history: every time it sends its last heartbeat
// and ends with 0. Runs as the ctest entry program_quit, inside a D-Bus session with a keyring of
// its own, where the program finds its sign-in.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "app/context/app_config.hpp"
#include "app/program_fixture.hpp"
#include "platform/credentials.hpp"
#include "support/fake_service.hpp"
#include "support/private_display.hpp"

namespace vigil::app {
namespace {

using namespace std::chrono_literals;

#ifdef VIGIL_BENCH_CORPUS

class ProgramQuit : public test::ProgramTest {
 protected:
  // How many heartbeats of the event `event` the service has had.
  std::size_t heartbeats(const std::string& event) const {
    std::size_t n = 0;
    for (const auto& r : service_.requests_to("POST", "/v1/desktop/heartbeat")) {
      if (nlohmann::json::parse(r.body, nullptr, false).value("event", "") == event) ++n;
    }
    return n;
  }
  // Waits up to a minute for `done`.
  static bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 1200; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return done();
  }

  vigil::test::FakeService service_;
};

TEST_F(ProgramQuit, QuittingDuringAnImportEndsWithZeroAndALastHeartbeatEveryTime) {
  if (std::getenv("VIGIL_KEYRING_TEST") == nullptr) GTEST_SKIP() << "runs as the ctest entry program_quit";
  // A history of several scans' worth.
  const auto corpus = home_.path() / "corpus";
  const std::string generate =
      std::string(VIGIL_BENCH_CORPUS) + " --out '" + corpus.string() + "' --mb 128 --seed 11 > /dev/null";
  ASSERT_EQ(std::system(generate.c_str()), 0);
  std::filesystem::rename(corpus / "home", home_.path() / "home");

  const std::string url = service_.url();
  home_.write("ca.pem", service_.ca_pem());
  home_.write("config/com.harborlume.vigil/settings.json",
              R"({"dashboard_url":")" + url + R"(","ingest_url":")" + url +
                  R"(","device_id":"device-1","sent_device":"device-1","consent_given":true,)"
                  R"("autostart_initialized":true,"account":{"email":"robin@example.com","name":"Robin",)"
                  R"("workspace_id":"ws-1","workspace_name":"Quit Workspace"}})");
  ASSERT_TRUE(platform::secret_service_store()->write(std::string(context::kIdentifier), "device-1",
                                                      "device-token-1"));
  extra_env_["VIGIL_TEST_ROOTS_FILE"] = (home_.path() / "ca.pem").string();

  vigil::test::PrivateDisplay display;
  // Each start finds no store and imports the whole history anew (two scans and the pause between
  // them at least, about a second on a quiet machine), and quits at another moment of it: in a
  // scan, an upload or the pause between them. Every other start is asked twice.
  const std::chrono::milliseconds into_the_import[] = {0ms, 25ms, 60ms, 100ms, 160ms, 250ms};
  for (std::size_t round = 0; round < std::size(into_the_import); ++round) {
    SCOPED_TRACE("start " + std::to_string(round + 1));
    for (const char* file : {"collector.sqlite", "collector.sqlite-wal", "collector.sqlite-shm"})
      std::filesystem::remove(data_dir() / file);
    const std::size_t starts = heartbeats("start");
    const std::size_t stops = heartbeats("stop");
    const std::size_t finished = heartbeats("interval");  // the end of a pass that uploaded
    auto program = start({VIGIL_PROGRAM_PATH, "--minimized"}, display.name());
    // The heartbeat "start" comes right before the pass's first scan.
    ASSERT_TRUE(eventually([&] { return heartbeats("start") > starts; })) << "the pass did not start";
    std::this_thread::sleep_for(into_the_import[round]);
    ::kill(program->pid(), SIGTERM);
    if (round % 2 == 1) {
      std::this_thread::sleep_for(20ms);
      ::kill(program->pid(), SIGTERM);
    }
    EXPECT_EQ(program->wait(60s), 0);
    EXPECT_GT(heartbeats("stop"), stops) << "the last heartbeat";
    EXPECT_EQ(heartbeats("interval"), finished) << "the import had ended before the quit";
  }
}

#endif

}  // namespace
}  // namespace vigil::app
