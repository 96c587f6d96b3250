// The real program, signed in against the fake service, ended as the user's session, a service
// manager or the terminal it was started from ends it: SIGTERM, SIGINT and SIGHUP all take the
// tray's quit path. Every time it sends exactly one last heartbeat and ends with 0: while it
// imports a large history, when asked twice, when asked while it is still starting, and with a named
// pipe planted beside an assistant's database. Each test runs as a ctest entry of its own
// (program_quit_import, program_quit_signals, program_quit_planted_pipe), inside a D-Bus session with
// a keyring of its own, where the program finds its sign-in.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "app/context/app_config.hpp"
#include "app/program_fixture.hpp"
#include "app/sync/settings.hpp"
#include "platform/credentials.hpp"
#include "support/codex_rollout.hpp"
#include "support/fake_service.hpp"
#include "support/private_display.hpp"
#include "support/temp_dir.hpp"

namespace vigil::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

#ifdef VIGIL_BENCH_CORPUS

class ProgramQuit : public test::ProgramTest {
 protected:
  void SetUp() override {
    if (std::getenv("VIGIL_KEYRING_TEST") == nullptr)
      GTEST_SKIP() << "runs as the ctest entries program_quit_*";
    const std::string url = service_.url();
    home_.write("ca.pem", service_.ca_pem());
    home_.write("config/com.harborlume.vigil/settings.json",
                R"({"dashboard_url":")" + url + R"(","ingest_url":")" + url +
                    R"(","device_id":"device-1","sent_device":"device-1","sent_token_fingerprint":")" +
                    token_fingerprint("device-token-1") +
                    R"(","consent_given":true,)"
                    R"("autostart_initialized":true,"account":{"email":"robin@example.com","name":"Robin",)"
                    R"("workspace_id":"ws-1","workspace_name":"Quit Workspace"}})");
    ASSERT_TRUE(platform::secret_service_store()->write(std::string(context::kIdentifier), "device-1",
                                                        "device-token-1"));
    extra_env_["VIGIL_TEST_ROOTS_FILE"] = (home_.path() / "ca.pem").string();
    std::filesystem::create_directories(home_.path() / "home");
  }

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
  // Whether the process has begun to load its desktop library: from then on start-up takes a
  // while, and a quit signal must no longer end it at once.
  static bool loading_desktop(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
      if (line.find("vigil_desktop") != std::string::npos) return true;
    }
    return false;
  }
  // Starts the program and waits until it has begun to load its desktop.
  std::unique_ptr<vigil::test::ChildProcess> start_program(const std::string& display) {
    auto program = start({VIGIL_PROGRAM_PATH, "--minimized"}, display);
    for (int i = 0; i < 60'000 && !loading_desktop(program->pid()); ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(loading_desktop(program->pid())) << "the desktop was never loaded";
    return program;
  }

  vigil::test::FakeService service_;
};

TEST_F(ProgramQuit, QuittingDuringAnImportEndsWithZeroAndOneLastHeartbeatEveryTime) {
  // A history of several scans' worth.
  const auto corpus = home_.path() / "corpus";
  const std::string generate =
      std::string(VIGIL_BENCH_CORPUS) + " --out '" + corpus.string() + "' --mb 128 --seed 11 > /dev/null";
  ASSERT_EQ(std::system(generate.c_str()), 0);
  std::filesystem::remove_all(home_.path() / "home");
  std::filesystem::rename(corpus / "home", home_.path() / "home");

  vigil::test::PrivateDisplay display;
  // Each start finds no store and imports the whole history anew (two scans and the pause between
  // them at least, about a second on a quiet machine), and quits at another moment of it: in a
  // scan, an upload or the pause between them. Every other start is asked twice. A machine that
  // finished the import before the quit proves nothing of that moment: the start is tried again
  // earlier, and a moment never reached in time is left out.
  const std::chrono::milliseconds into_the_import[] = {0ms, 25ms, 60ms, 100ms, 160ms, 250ms};
  int interrupted = 0;
  for (std::size_t round = 0; round < std::size(into_the_import); ++round) {
    for (auto moment = into_the_import[round];; moment /= 2) {
      SCOPED_TRACE("start " + std::to_string(round + 1) + ", " + std::to_string(moment.count()) + " ms in");
      for (const char* file : {"collector.sqlite", "collector.sqlite-wal", "collector.sqlite-shm"})
        std::filesystem::remove(data_dir() / file);
      const std::size_t starts = heartbeats("start");
      const std::size_t stops = heartbeats("stop");
      const std::size_t finished = heartbeats("interval");  // the end of a pass that uploaded
      auto program = start({VIGIL_PROGRAM_PATH, "--minimized"}, display.name());
      // The heartbeat "start" comes right before the pass's first scan.
      ASSERT_TRUE(eventually([&] { return heartbeats("start") > starts; })) << "the pass did not start";
      std::this_thread::sleep_for(moment);
      ::kill(program->pid(), SIGTERM);
      if (round % 2 == 1) {
        std::this_thread::sleep_for(20ms);
        ::kill(program->pid(), SIGTERM);
      }
      EXPECT_EQ(program->wait(60s), 0);
      EXPECT_EQ(heartbeats("stop"), stops + 1) << "one last heartbeat, however often asked";
      if (heartbeats("interval") == finished) {
        ++interrupted;
        break;
      }
      if (moment == 0ms) break;  // finished before even the earliest quit
    }
  }
  if (interrupted == 0) GTEST_SKIP() << "this machine finished every import before its quit";
}

// Every quit signal takes the quit path once the program runs, also while it is still starting:
// before its engine exists it ends at once without a heartbeat, after it with exactly one. Asked
// twice, close together, it still quits once.
TEST_F(ProgramQuit, EveryQuitSignalAtAnyMomentOfTheStartEndsWithZeroAndAtMostOneHeartbeat) {
  vigil::test::PrivateDisplay display;
  struct Case {
    int signal;
    std::chrono::milliseconds after;
    bool twice;
  };
  const Case cases[] = {
      {SIGTERM, 0ms, false},   {SIGTERM, 0ms, true},     {SIGTERM, 30ms, false}, {SIGTERM, 150ms, true},
      {SIGTERM, 400ms, false}, {SIGTERM, 1000ms, false}, {SIGINT, 0ms, false},   {SIGINT, 200ms, false},
      {SIGHUP, 0ms, false},    {SIGHUP, 200ms, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + " " + std::to_string(c.after.count()) +
                 " ms after its start" + (c.twice ? ", twice" : ""));
    const std::size_t stops = heartbeats("stop");
    auto program = start_program(display.name());
    std::this_thread::sleep_for(c.after);
    ::kill(program->pid(), c.signal);
    if (c.twice) ::kill(program->pid(), c.signal);
    EXPECT_EQ(program->wait(60s), 0);
    EXPECT_LE(heartbeats("stop"), stops + 1);
  }

  // Once it runs signed in, each signal sends the last heartbeat, and only one.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(std::string(strsignal(signal)) + " while it runs");
    const std::size_t starts = heartbeats("start");
    const std::size_t stops = heartbeats("stop");
    auto program = start_program(display.name());
    ASSERT_TRUE(eventually([&] { return heartbeats("start") > starts; })) << "the pass did not start";
    for (int i = 0; i < 3; ++i) ::kill(program->pid(), signal);
    EXPECT_EQ(program->wait(60s), 0);
    EXPECT_EQ(heartbeats("stop"), stops + 1);
  }
}

// Another user who may write to a folder below OpenCode's that holds a database of the user's (one
// left open to every user) has put a named pipe at the name of its journal, which SQLite opens to
// read. The first pass leaves it out, names it in the log once and goes on: the user's Codex session
// goes as ever, and the pass ends. The quit after it ends as every quit does.
TEST_F(ProgramQuit, APipePlantedBesideADatabaseHoldsNeitherThePassNorTheQuit) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of other users need root to make";
  constexpr uid_t kOther = 12345;
  const std::int64_t hour_ago = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count() -
                                3'600'000;
  const fs::path home = home_.path() / "home";
  vigil::test::write_file(home / ".codex/sessions/2026/01/01/rollout-2026-01-01T10-00-00-mine-1.jsonl",
                          vigil::test::codex_rollout_an_hour_ago("mine-1"));
  // The keyring's wrapper gives the test a data folder of its own; the program's is in its home.
  extra_env_["XDG_DATA_HOME"] = (home / ".local/share").string();
  const fs::path opencode = home / ".local/share/opencode/shared";
  fs::create_directories(opencode);
  fs::permissions(opencode, fs::perms::all);
  {
    SQLite::Database db((opencode / "opencode.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE message(id TEXT, session_id TEXT, data TEXT, time_created INTEGER)");
    SQLite::Statement insert(db, "INSERT INTO message VALUES('m1','oc-1',?1,?2)");
    insert.bind(1, R"({"time":{"created":)" + std::to_string(hour_ago) +
                       R"(},"modelID":"gpt-5","tokens":{"input":50,"output":20}})");
    insert.bind(2, hour_ago);
    insert.exec();
  }
  const fs::path pipe = opencode / "opencode.db-journal";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  ASSERT_EQ(::chown(pipe.c_str(), kOther, kOther), 0);

  vigil::test::PrivateDisplay display;
  const std::size_t stops = heartbeats("stop");
  auto program = start({VIGIL_PROGRAM_PATH, "--minimized"}, display.name());
  const auto sent = [&] {
    std::string bodies;
    for (const auto& r : service_.requests_to("POST", "/v1/desktop/ingest")) bodies += r.body;
    return bodies;
  };
  EXPECT_TRUE(eventually([&] { return heartbeats("interval") > 0; })) << "the pass never ended";
  EXPECT_NE(sent().find("mine-1"), std::string::npos) << "the user's own session goes";
  EXPECT_EQ(sent().find("oc-1"), std::string::npos);
  const std::string log = vigil::test::read_file(data_dir() / "vigil.log");
  const std::string named =
      "left out " + pipe.string() +
      ", which is a named pipe of uid 12345's, not a file: nothing in it is read as yours";
  EXPECT_NE(log.find(named), std::string::npos) << log;
  EXPECT_EQ(log.find(named), log.rfind(named)) << "named once";

  ::kill(program->pid(), SIGTERM);
  EXPECT_EQ(program->wait(60s), 0);
  EXPECT_EQ(heartbeats("stop"), stops + 1);
}

#endif

}  // namespace
}  // namespace vigil::app
