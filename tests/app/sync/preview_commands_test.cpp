// preview_payload and recent_sessions through the command registry, on a real store, with a
// stand-in for the collector thread: the answers as the page receives them, and the crash sentence
// when a job is lost.
#include "app/sync/preview_commands.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/panic.hpp"
#include "support/store_fixture.hpp"

namespace vigil::app {
namespace {

using nlohmann::ordered_json;

class PreviewCommands : public test::StoreTest {
 protected:
  PreviewCommands() {
    // Stands in for the collector thread: runs each job at once inside a panic boundary and drops
    // it afterwards, or drops it unrun once the thread has ended.
    register_preview_commands(registry, [this](std::move_only_function<void(Collector&)> job) {
      if (thread == Thread::ended) return;
      Collector& c = thread == Thread::job_panics ? no_store : collector_;
      (void)panic_boundary([&] { job(c); });
    });
    set_panic_hook([](const PanicInfo&) {});
  }
  ~PreviewCommands() override { set_panic_hook(hook); }

  // One call; the answer as the page receives it.
  Result<std::string> call(const std::string& name) {
    auto answer = std::make_shared<Result<std::string>>(fail(ErrorKind::internal, "no answer"));
    context::CommandCall c(name, Json::object(), context::CommandReply([answer](Result<std::string> a) {
                             *answer = std::move(a);
                           }));
    EXPECT_TRUE(registry.dispatch(c));
    return *answer;
  }

  enum class Thread { runs, job_panics, ended } thread = Thread::runs;
  Collector no_store;  // asking it for its connection is a panic
  context::CommandRegistry registry;
  PanicHook hook = take_panic_hook();
};

TEST_F(PreviewCommands, AnEmptyStoreAnswersNothingPendingAndNoSessions) {
  EXPECT_EQ(call("preview_payload"), R"({"json":"","tool":null,"sessions":0,"rows":0})");
  EXPECT_EQ(call("recent_sessions"), "[]");
}

TEST_F(PreviewCommands, AnswersAreTheStoresRowsInTheirKeyOrder) {
  db().exec(R"sql(
    INSERT INTO sessions(tool,session_id,started_at,last_activity_at,is_subagent,name)
    VALUES ('codex','a','2025-03-01T10:00:00.000Z','2025-03-01T11:00:00.000Z',0,'alpha'),
           ('claude_code','b','2025-03-02T10:00:00.000Z','2025-03-02T10:30:00.000Z',0,NULL),
           ('claude_code','b:agent','2025-03-02T10:05:00.000Z','2025-03-02T10:06:00.000Z',1,'alpha');
    UPDATE sessions SET parent_session_id = 'b' WHERE session_id = 'b:agent';
    INSERT INTO usage_q VALUES
      ('codex','a','2025-03-01T10:00:00Z','gpt-5','standard','openai',1,10,20,500,0,0,0),
      ('codex','a','2025-03-01T11:00:00Z','gpt-5-mini','standard','openai',1,1,1,0,0,0,0);
    INSERT INTO usage_hourly VALUES
      ('codex','a','2025-03-01T10:00:00Z','gpt-5','standard','openai','f',1,10,20,500,0,0,0,1,0),
      ('codex','a','2025-03-01T11:00:00Z','gpt-5-mini','standard','openai','f',1,1,1,0,0,0,0,1,0);
  )sql");

  EXPECT_EQ(call("recent_sessions"),
            R"j([{"tool":"claude_code","project":"(no project)","model":"","tokens":0,)j"
            R"j("last_activity_at":"2025-03-02T10:30:00.000Z"},)j"
            R"j({"tool":"codex","project":"alpha","model":"gpt-5","tokens":32,)j"
            R"j("last_activity_at":"2025-03-01T11:00:00.000Z"}])j");

  const auto preview = call("preview_payload");
  ASSERT_TRUE(preview) << preview.error().message;
  const auto value = ordered_json::parse(*preview);
  EXPECT_EQ(value.dump().substr(0, 9), R"({"json":")");
  EXPECT_EQ(value["tool"], "claude_code");  // first in tool order
  EXPECT_EQ(value["sessions"], 2);
  EXPECT_EQ(value["rows"], 0);
  EXPECT_EQ(ordered_json::parse(value["json"].get<std::string>())["sessions"][0]["session_id"], "b");
}

TEST_F(PreviewCommands, ALostJobAnswersTheCrashSentenceAndTheNextCallWorks) {
  for (const auto lost : {Thread::job_panics, Thread::ended}) {
    thread = lost;
    for (const char* command : {"preview_payload", "recent_sessions"}) {
      const auto answer = call(command);
      ASSERT_FALSE(answer) << command;
      EXPECT_EQ(answer.error().message, "reading local data crashed (details in vigil.log)");
    }
  }
  thread = Thread::runs;
  EXPECT_TRUE(call("preview_payload"));
  EXPECT_TRUE(call("recent_sessions"));
}

TEST_F(PreviewCommands, AJobsErrorIsTheCommandsErrorUnchanged) {
  db().exec(
      "INSERT INTO sessions(tool,session_id,started_at,last_activity_at,is_subagent) "
      "VALUES('codex','a',NULL,'2025-03-01T11:00:00.000Z',0)");
  const auto preview = call("preview_payload");
  ASSERT_FALSE(preview);
  EXPECT_NE(preview.error().message.find("started_at"), std::string::npos) << preview.error().message;

  db().exec("DROP TABLE usage_q");
  const auto recent = call("recent_sessions");
  ASSERT_FALSE(recent);
  EXPECT_EQ(recent.error().message, "Vigil's local data couldn't be read.");
}

}  // namespace
}  // namespace vigil::app
