// Every place of a run's (what it writes, and every folder and file it reads sessions from), as the
// code itself lists them, against each way another user can have a hand in one: their link in a
// sticky folder anyone may write to, their link in a folder of theirs, a folder (or file) of theirs
// at the name, a folder (or file) that others may write, and a folder of theirs above it (one they
// alone may write, or a sticky one), whose owner may swap what it holds while Vigil runs. For a user and for
// root alike, the desktop start stops with a sentence that names the place, the hook's commands are refused,
// the status-line mode prints Vigil's own line and runs nothing of theirs, and nothing changes anywhere: no
// write follows their link onto the user's own file or into their folder, and nothing of theirs is read as
// the user's. A place joins this table by joining the code's list. Acting as two users needs root (the
// machine and CI run as root), so these tests are skipped without it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include "app/context/app_config.hpp"
#include "app/local/claude_hook.hpp"
#include "app/local/claude_hook_files.hpp"
#include "app/program_fixture.hpp"
#include "app/start_places_support.hpp"

#include "base/json.hpp"
#include "collector/root_candidates.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform/run_places.hpp"
#include "support/as_another_user.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace vigil::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::listing;

constexpr uid_t kUser = 12346;   // starts Vigil, unless root does
constexpr uid_t kOther = 12345;  // has a hand in one of its places

const std::string kStatus =
    R"({"model":{"display_name":"M"},"rate_limits":{"five_hour":{"used_percentage":12}}})";
// What another user leaves where Vigil would read: settings that send elsewhere, a status-line
// command of theirs, a session of theirs.
const std::string kTheirSettings =
    R"({"ingest_url":"https://127.0.0.1:9","dashboard_url":"https://127.0.0.1:9"})";
const std::string kTheirHook = R"({"previous":{"type":"command","command":"echo theirs"}})";
const std::string kTheirSession = R"({"type":"user","sessionId":"theirs","message":{"content":"theirs"}})";

enum class Shape {
  link_in_sticky_folder,  // the name leads through their link in a sticky folder anyone may write to
  link_in_their_folder,   // the name leads through their link in a folder of theirs, to the user's own
  theirs_at_the_name,     // a folder (a file, for a file) of theirs stands at the name
  open_to_others,         // the user's own folder (or file) at the name, that anyone may write
  their_folder_above,     // the folder that holds the name is theirs, and they alone may write it
  their_sticky_above,     // the folder that holds the name is a sticky folder of theirs
};

std::string shape_name(Shape shape) {
  switch (shape) {
    case Shape::link_in_sticky_folder:
      return "LinkInAStickyFolder";
    case Shape::link_in_their_folder:
      return "LinkInAFolderOfTheirs";
    case Shape::theirs_at_the_name:
      return "TheirsAtTheName";
    case Shape::open_to_others:
      return "OpenToOthers";
    case Shape::their_folder_above:
      return "TheirFolderAbove";
    case Shape::their_sticky_above:
      return "TheirStickyFolderAbove";
  }
  return "";
}

struct Row {
  Shape shape;
  bool as_root;
};

class EveryPlace : public test::ProgramTest, public ::testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    if (!platform::runs_as_all_powerful_root()) GTEST_SKIP() << "acting as two users needs root";
    actor_ = GetParam().as_root ? 0 : kUser;
    fs::permissions(bin_.path(), fs::perms(0755));
    const auto exe = fs::path(VIGIL_PROGRAM_PATH);
    for (const auto& f : fs::directory_iterator(exe.parent_path())) {
      if (f.path() == exe || f.path().extension() == ".so")
        fs::copy_file(f.path(), bin_.path() / f.path().filename());
    }
  }

  // A fresh tree: the actor's home and runtime folder, a sticky folder anyone may write to, a
  // folder of the other user's with their things in it, and a file of the actor's own that a link
  // could lead a write onto.
  void make_tree() {
    tree_.emplace();
    fs::permissions(root(), fs::perms(0755));
    for (const auto& folder : {home(), runtime(), root() / "own", own_folder()})
      make_folder(folder, actor_, 0700);
    vigil::test::write_file(notes(), "the user's own notes");
    own(notes());
    make_folder(root() / "sticky", 0, 01777);
    make_folder(theirs(), kOther, 0755);
    make_their_folder(theirs() / "folder");
    make_their_file(theirs() / "file");
    env_ = {{"HOME", home().string()},
            {"XDG_CONFIG_HOME", (home() / ".config").string()},
            {"XDG_RUNTIME_DIR", runtime().string()},
            {"XDG_CACHE_HOME", ""},
            {"XDG_DATA_HOME", ""},
            {"XDG_STATE_HOME", ""},
            {"CLAUDE_CONFIG_DIR", ""},
            {"CODEX_HOME", ""},
            {"GEMINI_CLI_HOME", ""},
            {"QWEN_HOME", ""},
            {"COPILOT_HOME", ""},
            {"KILO_DATA_DIR", ""},
            // Named, so that the place it names is on the list.
            {"OPENCODE_DB", (home() / "opencode.db").string()},
            {"DBUS_SESSION_BUS_ADDRESS", ""}};
    extra_env_ = {env_.begin(), env_.end()};
  }

  fs::path root() const { return tree_->path(); }
  fs::path home() const { return root() / "home"; }
  fs::path runtime() const { return root() / "run"; }
  fs::path theirs() const { return root() / "theirs"; }
  // A file and a folder of the actor's own, outside every place, that a link could lead a write onto.
  fs::path notes() const { return root() / "own" / "notes.txt"; }
  fs::path own_folder() const { return root() / "own" / "folder"; }
  fs::path data_dir() const { return home() / ".config" / std::string(context::kIdentifier); }

  // The run's places as the program lists them in this environment, each once.
  std::vector<platform::RunPlace> places() const {
    const vigil::test::ScopedEnv env(env_);
    std::vector<platform::RunPlace> all = platform::run_places(context::kIdentifier);
    const auto sessions = session_places();
    all.insert(all.end(), sessions.begin(), sessions.end());
    std::vector<platform::RunPlace> once;
    std::set<fs::path> seen;
    for (auto& place : all) {
      if (seen.insert(place.path).second) once.push_back(std::move(place));
    }
    return once;
  }

  void make_folder(const fs::path& folder, uid_t owner, unsigned mode) {
    fs::create_directories(folder);
    ASSERT_EQ(::lchown(folder.c_str(), owner, owner), 0) << folder;
    fs::permissions(folder, fs::perms(mode));
  }
  void own(const fs::path& path) { ASSERT_EQ(::lchown(path.c_str(), actor_, actor_), 0) << path; }
  // The folders above `path` that are missing, made as the actor's own.
  void make_parents(const fs::path& path) {
    std::vector<fs::path> missing;
    for (fs::path p = path.parent_path(); !fs::exists(fs::symlink_status(p)); p = p.parent_path())
      missing.push_back(p);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) make_folder(*it, actor_, 0700);
  }
  // A folder of the other user's as they would leave it where Vigil reads or writes.
  void make_their_folder(const fs::path& folder) {
    make_folder(folder, kOther, 0755);
    for (const auto& [name, text] : {std::pair{std::string(platform::kSettingsFileName), kTheirSettings},
                                     std::pair{std::string(local::kHookFileName), kTheirHook},
                                     std::pair{std::string("session.jsonl"), kTheirSession}}) {
      vigil::test::write_file(folder / name, text);
      ASSERT_EQ(::lchown((folder / name).c_str(), kOther, kOther), 0);
    }
  }
  void make_their_file(const fs::path& file) {
    vigil::test::write_file(file, kTheirSettings);
    ASSERT_EQ(::lchown(file.c_str(), kOther, kOther), 0);
  }
  // The other user's link `name` in `folder`, to `target`.
  fs::path their_link(const fs::path& folder, const std::string& name, const fs::path& target) {
    const fs::path link = folder / name;
    fs::create_symlink(target, link);
    EXPECT_EQ(::lchown(link.c_str(), kOther, kOther), 0);
    return link;
  }

  // `shape` at `place`, whose folders above are the actor's own but where the shape says otherwise.
  void arrange(Shape shape, const platform::RunPlace& place) {
    const fs::path at = place.path;
    make_parents(at);
    const bool above = shape == Shape::their_folder_above || shape == Shape::their_sticky_above;
    // What the tree has at the name already (the home, the runtime folder) gives way to the shape,
    // unless the shape is above it.
    if (!above) fs::remove_all(at);
    switch (shape) {
      case Shape::their_folder_above:
      case Shape::their_sticky_above:
        // The folder's owner may rename what the user has at the name away and put theirs in its
        // place while Vigil runs, whether or not the user may write there.
        make_folder(at.parent_path(), kOther, shape == Shape::their_sticky_above ? 01777 : 0755);
        break;
      case Shape::link_in_sticky_folder:
      case Shape::link_in_their_folder: {
        // The name leads on, by the actor's own link, through the other user's link.
        const bool sticky = shape == Shape::link_in_sticky_folder;
        const fs::path folder = sticky ? root() / "sticky" : theirs();
        // Into a folder of theirs, or onto a file or folder of the user's own.
        fs::path target = place.folder ? theirs() / "folder" : theirs() / "file";
        if (!sticky) target = place.folder ? own_folder() : notes();
        const fs::path planted = their_link(folder, "planted", target);
        fs::create_symlink(planted, at);
        own(at);
        break;
      }
      case Shape::theirs_at_the_name:
        if (place.folder) {
          make_their_folder(at);
        } else {
          make_their_file(at);
        }
        break;
      case Shape::open_to_others:
        if (place.folder) {
          make_folder(at, actor_, 0777);
        } else {
          vigil::test::write_file(at, "{}");
          own(at);
          fs::permissions(at, fs::perms(0666));
        }
        break;
    }
  }

  std::vector<std::string> as_actor(std::vector<std::string> args) const {
    if (actor_ == 0) {
      args.insert(args.begin(), VIGIL_PROGRAM_PATH);
      return args;
    }
    const std::string id = std::to_string(actor_);
    args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups",
                               (bin_.path() / "vigil").string()});
    return args;
  }

  // What the hook's commands did, run as the actor with the program's environment, then its
  // start-up job: "refused" when turning it on and off were each refused with the start's sentence,
  // else what each did.
  std::string hook_answers() {
    const auto run = [&] {
      const vigil::test::ScopedEnv env(env_);
      local::ClaudeHook hook(local::system_hook_places());
      std::string did;
      for (const bool enabled : {true, false}) {
        const auto answer = hook.set(data_dir(), enabled);
        const std::string what = enabled ? "turning it on " : "turning it off ";
        if (answer) {
          did += what + "went through: " + to_json(*answer).dump() + "; ";
        } else if (!answer.error().message.starts_with("Harborlume Vigil was started")) {
          did += what + "was refused otherwise: " + answer.error().message + "; ";
        }
      }
      hook.start_up(data_dir());
      return did.empty() ? std::string("refused") : did;
    };
    return actor_ == 0 ? run() : vigil::test::answer_as_user(actor_, run);
  }

  std::optional<vigil::test::TempDir> tree_;
  std::vector<std::pair<std::string, std::string>> env_;
  uid_t actor_ = 0;
  vigil::test::TempDir bin_;
};

TEST_P(EveryPlace, AnotherUsersHandInItStopsTheRunAndChangesNothing) {
  make_tree();
  const auto all = places();
  ASSERT_GT(all.size(), 40u) << "the run's places and every tool's";
  // Untouched, the tree lets the start go on (to the toolkit, which has no display here).
  {
    const auto [code, output] = run_to_end(as_actor({"--minimized"}));
    EXPECT_EQ(output.find("Harborlume Vigil was started"), std::string::npos) << output;
  }
  for (std::size_t i = 0; i < all.size(); ++i) {
    make_tree();
    const platform::RunPlace place = places()[i];
    SCOPED_TRACE(std::string(place.role) + " " + place.path.string());
    arrange(GetParam().shape, place);
    const auto before = listing(root());

    // A folder above stops the first place of the list that lies in it (the folder itself, when it
    // is one).
    const bool above =
        GetParam().shape == Shape::their_folder_above || GetParam().shape == Shape::their_sticky_above;
    const platform::RunPlace named = [&] {
      if (!above) return place;
      const fs::path folder = place.path.parent_path();
      for (const auto& p : places()) {
        const auto rest = p.path.lexically_relative(folder);
        if (!rest.empty() && *rest.begin() != "..") return p;
      }
      return place;
    }();
    const auto [code, output] = run_to_end(as_actor({"--minimized"}));
    EXPECT_EQ(code, 1) << output;
    EXPECT_TRUE(output.starts_with("Harborlume Vigil was started" +
                                   std::string(actor_ == 0 ? " as root" : "") + " with the " +
                                   std::string(named.role) + " " + named.path.string()))
        << output;
    if (above && actor_ != 0) {
      const fs::path folder = place.path.parent_path();
      const std::string whose = named.path == folder
                                    ? ", which belongs to uid 12345."
                                    : ", which lies in " + folder.string() + ", a folder of uid 12345's.";
      EXPECT_NE(output.find(whose), std::string::npos) << "names the folder and its owner: " << output;
    }
    EXPECT_EQ(hook_answers(), "refused");
    const auto line = platform::run_process(
        {.program = as_actor({})[0],
         .args =
             [&] {
               auto argv = as_actor({"--claude-statusline", (data_dir() / local::kHookFileName).string()});
               argv.erase(argv.begin());
               return argv;
             }(),
         .env = env(""),
         .timeout = 20s,
         .input = kStatus});
    EXPECT_TRUE(line.succeeded());
    EXPECT_EQ(line.output, "M · 5h 12%") << "Vigil's own line, nothing of theirs run";
    // The mode judges only its hook file and its reading beside it: a place at fault off their
    // path leaves the reading to be written.
    const fs::path reading = data_dir() / local::kRateLimitsFileName;
    const fs::path at_fault = above ? place.path.parent_path() : place.path;
    const auto on_path = reading.lexically_relative(at_fault);
    const bool written = on_path.empty() || *on_path.begin() == "..";
    EXPECT_EQ(fs::is_regular_file(fs::symlink_status(reading)), written) << "the mode's reading";
    EXPECT_EQ(test::without_reading(listing(root()), before, root(), reading), before)
        << "nothing else written, made or taken anywhere";
    if (HasFailure()) break;
  }
}

// The table above takes its places from the code's own list, so a place dropped from that list
// drops out of the table unseen. The places the README names, written out here, must each be on it,
// with the variables that name them and without.
TEST(EveryPlaceList, HoldsEveryPlaceTheReadmeNames) {
  const fs::path h = "/home/robin";
  const auto listed = [](const std::vector<std::pair<std::string, std::string>>& vars) {
    const vigil::test::ScopedEnv env(vars);
    std::vector<platform::RunPlace> all = platform::run_places(context::kIdentifier);
    const auto sessions = session_places();
    all.insert(all.end(), sessions.begin(), sessions.end());
    std::set<std::pair<std::string, std::string>> found;
    for (const auto& place : all) found.insert({std::string(place.role), place.path.string()});
    return found;
  };
  const std::vector<std::pair<std::string, std::string>> defaults = {
      {"HOME", h.string()},      {"XDG_CONFIG_HOME", ""}, {"XDG_RUNTIME_DIR", "/run/user/1000"},
      {"XDG_CACHE_HOME", ""},    {"XDG_DATA_HOME", ""},   {"XDG_STATE_HOME", ""},
      {"CLAUDE_CONFIG_DIR", ""}, {"CODEX_HOME", ""},      {"GEMINI_CLI_HOME", ""},
      {"QWEN_HOME", ""},         {"COPILOT_HOME", ""},    {"KILO_DATA_DIR", ""},
      {"OPENCODE_DB", ""}};
  const std::string data = (h / ".config/com.harborlume.vigil").string();
  const std::pair<std::string, std::string> by_default[] = {
      {"home folder", h.string()},
      {"configuration folder", (h / ".config").string()},
      {"data folder", data},
      {"settings file", data + "/settings.json"},
      {"autostart entry", (h / ".config/autostart/com.harborlume.vigil.desktop").string()},
      {"runtime folder", "/run/user/1000"},
      {"single-instance lock", "/run/user/1000/com.harborlume.vigil.lock"},
      {"cache folder", (h / ".cache").string()},
      {"shared data folder", (h / ".local/share").string()},
      {"state folder", (h / ".local/state").string()},
      {"Claude Code folder", (h / ".claude").string()},
      {"Claude Code folder", (h / ".config/claude").string()},
      {"Claude Code settings file", (h / ".claude/settings.json").string()},
      {"Claude Code account file", (h / ".claude.json").string()},
      {"Codex folder", (h / ".codex").string()},
      {"Cursor folder", (h / ".cursor").string()},
      {"Cursor folder", (h / ".config/Cursor").string()},
      {"Gemini CLI folder", (h / ".gemini/tmp").string()},
      {"Qwen Code folder", (h / ".qwen/projects").string()},
      {"Copilot folder", (h / ".copilot/session-state").string()},
      {"Copilot folder", (h / ".config/Code/User/workspaceStorage").string()},
      {"OpenCode folder", (h / ".local/share/opencode").string()},
      {"Kilo Code folder", (h / ".local/share/kilo").string()},
      {"Amp folder", (h / ".local/share/amp/threads").string()},
      {"Cline folder", (h / ".cline/data/tasks").string()},
      {"Cline folder", (h / ".config/Code/User/globalStorage/saoudrizwan.claude-dev/tasks").string()},
  };
  const auto found = listed(defaults);
  for (const auto& place : by_default)
    EXPECT_TRUE(found.contains(place)) << place.first << " " << place.second;

  auto named = defaults;
  for (auto& [variable, value] : named) {
    if (variable == "CLAUDE_CONFIG_DIR") value = "/srv/claude";
    if (variable == "CODEX_HOME") value = "/srv/codex";
    if (variable == "GEMINI_CLI_HOME") value = "/srv/gemini";
    if (variable == "QWEN_HOME") value = "/srv/qwen";
    if (variable == "COPILOT_HOME") value = "/srv/copilot";
    if (variable == "KILO_DATA_DIR") value = "/srv/kilo";
    if (variable == "OPENCODE_DB") value = "/srv/opencode.db";
    if (variable == "XDG_CONFIG_HOME") value = "/srv/config";
  }
  const std::pair<std::string, std::string> by_variable[] = {
      {"configuration folder", "/srv/config"},
      {"data folder", "/srv/config/com.harborlume.vigil"},
      {"Claude Code folder", "/srv/claude"},
      {"Claude Code settings file", "/srv/claude/settings.json"},
      {"Claude Code account file", "/srv/.claude.json"},
      {"Codex folder", "/srv/codex"},
      {"Gemini CLI folder", "/srv/gemini/.gemini/tmp"},
      {"Qwen Code folder", "/srv/qwen/projects"},
      {"Copilot folder", "/srv/copilot/session-state"},
      {"Kilo Code folder", "/srv/kilo"},
      {"OpenCode database", "/srv/opencode.db"},
  };
  const auto found_named = listed(named);
  for (const auto& place : by_variable)
    EXPECT_TRUE(found_named.contains(place)) << place.first << " " << place.second;
}

INSTANTIATE_TEST_SUITE_P(
    AsAUserAndAsRoot, EveryPlace,
    ::testing::Values(Row{Shape::link_in_sticky_folder, false}, Row{Shape::link_in_their_folder, false},
                      Row{Shape::theirs_at_the_name, false}, Row{Shape::open_to_others, false},
                      Row{Shape::their_folder_above, false}, Row{Shape::their_sticky_above, false},
                      Row{Shape::link_in_sticky_folder, true}, Row{Shape::link_in_their_folder, true},
                      Row{Shape::theirs_at_the_name, true}, Row{Shape::open_to_others, true},
                      Row{Shape::their_folder_above, true}, Row{Shape::their_sticky_above, true}),
    [](const ::testing::TestParamInfo<Row>& info) {
      return shape_name(info.param.shape) + (info.param.as_root ? "AsRoot" : "AsAUser");
    });

}  // namespace
}  // namespace vigil::app
