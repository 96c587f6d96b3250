#include "collector/insights/session_list.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/time.hpp"
#include "collector/insights/prices.hpp"
#include "insights_store_fixture.hpp"

namespace vigil {
namespace {

using test::InsightsStore;
using test::ms;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// This week is [Mar 9, Mar 16); last week is the one before.
const Filter kThisWeek{std::nullopt, ms("2026-03-09T00:00:00Z"), ms("2026-03-16T00:00:00Z"), std::nullopt};
constexpr const char* kLastWeek = "2026-03-03T10:00:00Z";
constexpr const char* kMonday = "2026-03-09T10:00:00Z";
constexpr const char* kTuesday = "2026-03-10T10:00:00Z";

std::vector<std::string> ids(const std::vector<SessionRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

const SessionRow& by_id(const std::vector<SessionRow>& rows, const std::string& id) {
  for (const auto& r : rows) {
    if (r.id == id) return r;
  }
  throw std::runtime_error("no row " + id);
}

class SessionListTest : public ::testing::Test {
 protected:
  SessionListTest() : prices_(bundled_price_list()) {}

  SessionPage list(const Filter& f, std::optional<std::string_view> query = std::nullopt,
                   std::string_view sort = "recent", std::size_t limit = 50, std::size_t offset = 0) {
    if (!data_) data_ = store_.load();
    return session_list(*data_, prices_, f, query, sort, limit, offset, titles_fn());
  }

  std::optional<SessionRow> summary(std::string_view tool, std::string_view id) {
    if (!data_) data_ = store_.load();
    return session_summary(*data_, prices_, tool, id, titles_fn());
  }

  TitleFn titles_fn() {
    return [this](std::string_view tool, std::string_view id) -> std::optional<std::string> {
      title_calls_.insert(std::string(tool) + "/" + std::string(id));
      const auto it = titles_.find(std::string(id));
      if (it == titles_.end()) return std::nullopt;
      return it->second;
    };
  }

  InsightsStore store_;
  PriceList prices_;
  std::optional<LocalData> data_;
  std::map<std::string, std::string> titles_;
  std::multiset<std::string> title_calls_;
};

TEST_F(SessionListTest, SessionsInRangeCarryTheirFiguresOverAllTime) {
  store_.quarter("claude_code", "old", kLastWeek, "claude-opus-4-5", 1, 1000);
  store_.quarter("claude_code", "both", kLastWeek, "claude-opus-4-5", 1, 1000);
  store_.quarter("claude_code", "both", kMonday, "claude-opus-4-5", 2, 1000, 1000, 5000);
  store_.quarter("claude_code", "mixed", kMonday, "claude-opus-4-5", 1, 1000);
  store_.quarter("claude_code", "mixed", kMonday, "mystery-model", 1, 500);
  store_.quarter("claude_code", "unpriced", kMonday, "mystery-model", 1, 500);
  store_.quarter("opencode", "zero", kMonday, "qwen3-coder", 3, 0, 0, 40);
  store_.quarter("claude_code", "tie", kMonday, "claude-sonnet-4-5", 1, 10);
  store_.quarter("claude_code", "tie", kMonday, "claude-opus-4-5", 1, 10);
  store_.quarter("codex", "no-model", kMonday, "", 1, 50);
  store_.quarter("codex", "no-model", kMonday, "gpt-5", 1, 20);

  const auto page = list(kThisWeek);
  EXPECT_THAT(ids(page.items), UnorderedElementsAre("both", "mixed", "unpriced", "zero", "tie", "no-model"));
  EXPECT_EQ(page.total, 6);

  struct Want {
    std::string id;
    std::int64_t tokens, requests;
    std::optional<double> cost;
    std::optional<std::string> model;
  };
  const std::vector<Want> want = {
      {"both", 3000, 3, 0.005 + 0.005 + 0.025 + 0.0025, "claude-opus-4-5"},
      {"mixed", 1500, 2, 0.005, "claude-opus-4-5"},
      {"unpriced", 500, 1, std::nullopt, "mystery-model"},
      {"zero", 0, 3, 0.0, "qwen3-coder"},
      {"tie", 20, 2, 0.00008, "claude-opus-4-5"},
      {"no-model", 70, 2, 0.000025, std::nullopt},
  };
  for (const auto& w : want) {
    SCOPED_TRACE(w.id);
    const auto& row = by_id(page.items, w.id);
    EXPECT_EQ(row.tokens, w.tokens);
    EXPECT_EQ(row.requests, w.requests);
    ASSERT_EQ(row.cost_usd.has_value(), w.cost.has_value());
    if (w.cost) {
      EXPECT_DOUBLE_EQ(*row.cost_usd, *w.cost);
    }
    EXPECT_EQ(row.model, w.model);
  }
  // Without sessions rows the quarters give the times: first start and last end.
  const auto& both = by_id(page.items, "both");
  EXPECT_EQ(both.started, ms(kLastWeek));
  EXPECT_EQ(both.ended, ms(kMonday) + kQuarterMs);
}

// A session of many models, one of them coming back after others, rolled up with a sub-agent's.
TEST_F(SessionListTest, TheMainModelOfManyIsTheOneWithTheMostTokens) {
  store_.quarter("claude_code", "many", kMonday, "m-a", 1, 10);
  store_.quarter("claude_code", "many", kMonday, "m-b", 1, 20);
  store_.quarter("claude_code", "many", kMonday, "m-c", 1, 5);
  store_.quarter("claude_code", "many", kLastWeek, "m-a", 1, 25);
  store_.quarter("claude_code", "many", kMonday, "m-d", 1, 30);
  store_.quarter("claude_code", "agent", kMonday, "m-e", 1, 12);
  store_.quarter("claude_code", "agent", kMonday, "m-d", 1, 4);
  store_.session("claude_code", "many");
  store_.exec("INSERT INTO sessions(tool,session_id,parent_session_id) VALUES('claude_code','agent','many')");

  const auto page = list(kThisWeek);
  ASSERT_EQ(page.items.size(), 1u);
  EXPECT_EQ(page.items[0].tokens, 106);
  EXPECT_EQ(page.items[0].model, "m-a");  // 35 against m-d's 34
}

TEST_F(SessionListTest, SubAgentsRollUpIntoTheirRoot) {
  store_.session("claude_code", "root", "'2026-03-09T09:00:00Z'", "'2026-03-09T12:00:00Z'", "'shop'", "NULL",
                 "NULL", "'main'");
  store_.session("claude_code", "sub-late", "'2026-03-09T11:00:00Z'", "NULL", "'own'", "NULL", "'root'");
  store_.session("claude_code", "sub-early", "'2026-03-09T10:00:00Z'", "NULL", "NULL", "NULL", "'root'");
  store_.quarter("claude_code", "sub-late", kMonday, "claude-opus-4-5", 1, 1000);
  store_.quarter("claude_code", "sub-early", kLastWeek, "claude-sonnet-4-5", 4, 3000);
  titles_ = {{"root", "Fix checkout"}, {"sub-early", "Explore"}};

  const auto page = list(kThisWeek);
  ASSERT_EQ(page.total, 1);
  const auto& root = page.items.at(0);
  EXPECT_EQ(root.id, "root");
  EXPECT_EQ(root.title, "Fix checkout");
  EXPECT_EQ(root.project, "shop");
  EXPECT_EQ(root.git_branch, "main");
  EXPECT_EQ(root.started, ms("2026-03-09T09:00:00Z"));
  EXPECT_EQ(root.ended, ms("2026-03-09T12:00:00Z"));
  EXPECT_EQ(root.tokens, 4000);
  EXPECT_EQ(root.requests, 5);
  EXPECT_EQ(root.model, "claude-sonnet-4-5");
  EXPECT_DOUBLE_EQ(root.cost_usd.value(), 0.005 + 0.009);
  ASSERT_TRUE(root.subagents);
  EXPECT_THAT(ids(*root.subagents), ElementsAre("sub-early", "sub-late"));
  const auto& early = root.subagents->at(0);
  EXPECT_EQ(early.title, "Explore");
  EXPECT_EQ(early.project, "shop");
  EXPECT_EQ(early.tokens, 3000);
  EXPECT_FALSE(early.subagents.has_value());

  // One session alone: a root with everything under it regardless of dates, a sub-agent with its
  // own figures, and nothing for a session without usage.
  const auto whole = summary("claude_code", "root");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->tokens, 4000);
  EXPECT_EQ(whole->subagents->size(), 2u);
  const auto sub = summary("claude_code", "sub-late");
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->tokens, 1000);
  EXPECT_EQ(sub->project, "shop");
  ASSERT_TRUE(sub->subagents);
  EXPECT_TRUE(sub->subagents->empty());
  EXPECT_EQ(summary("claude_code", "nothing"), std::nullopt);
  EXPECT_EQ(summary("codex", "root"), std::nullopt);
}

// Sessions in a loop of parent links reach no root: each is a group of its own, in no other group,
// listed when it has usage in the range.
TEST_F(SessionListTest, EachSessionOfALoopIsAGroupOfItsOwn) {
  for (const auto& [id, parent] : {std::pair{"a", "b"}, std::pair{"b", "c"}, std::pair{"c", "a"}}) {
    store_.exec(
        std::string("INSERT INTO sessions(tool,session_id,parent_session_id) VALUES('claude_code','") + id +
        "','" + parent + "')");
  }
  store_.quarter("claude_code", "a", kMonday, "claude-opus-4-5", 1, 10);
  store_.quarter("claude_code", "b", kLastWeek, "claude-opus-4-5", 1, 20);
  store_.quarter("claude_code", "c", kMonday, "claude-opus-4-5", 1, 40);
  const auto page = list(kThisWeek);
  EXPECT_THAT(ids(page.items), UnorderedElementsAre("a", "c"));
  EXPECT_EQ(by_id(page.items, "a").tokens, 10);
  EXPECT_EQ(by_id(page.items, "c").tokens, 40);
  EXPECT_THAT(*by_id(page.items, "a").subagents, ::testing::IsEmpty());
}

// A chain deeper than eight links: the first nine sessions are one group, each one further down a
// group of its own, so the listed rows add up to what the store holds.
TEST_F(SessionListTest, AChainDeeperThanEightLinksCountsEverySessionOnce) {
  std::int64_t stored = 0;
  for (int i = 0; i < 14; ++i) {
    const std::string id = "c" + std::to_string(i);
    store_.session("claude_code", id, "NULL", "NULL", "NULL", "NULL",
                   i == 0 ? "NULL" : "'c" + std::to_string(i - 1) + "'");
    store_.quarter("claude_code", id, kMonday, "claude-opus-4-5", 1, 100 + i);
    stored += 100 + i;
  }
  const auto page = list(kThisWeek);
  EXPECT_THAT(ids(page.items), UnorderedElementsAre("c0", "c9", "c10", "c11", "c12", "c13"));
  EXPECT_EQ(by_id(page.items, "c0").subagents->size(), 8u);
  EXPECT_EQ(by_id(page.items, "c0").tokens, 936);
  std::int64_t listed = 0;
  for (const auto& row : page.items) listed += row.tokens;
  EXPECT_EQ(listed, stored);
}

// The head of a group stands for all of it: from the earliest start to the latest end of its rows,
// in the row, in the recency order and in the summary, wherever the root's own times fall.
TEST_F(SessionListTest, AGroupRunsFromItsEarliestStartToItsLatestEnd) {
  // The root ran one minute before midnight; its sub-agent went on into the next day.
  store_.session("claude_code", "root", "'2026-03-09T23:48:00Z'", "'2026-03-09T23:49:00Z'");
  store_.session("claude_code", "sub", "'2026-03-09T23:50:00Z'", "'2026-03-10T00:04:30Z'", "NULL", "NULL",
                 "'root'");
  store_.session("claude_code", "other", "'2026-03-10T00:01:00Z'", "'2026-03-10T00:02:00Z'");
  store_.quarter("claude_code", "root", "2026-03-09T23:45:00Z", "claude-opus-4-5", 1, 10);
  store_.quarter("claude_code", "sub", "2026-03-10T00:00:00Z", "claude-opus-4-5", 1, 10);
  store_.quarter("claude_code", "other", "2026-03-10T00:00:00Z", "claude-opus-4-5", 1, 10);
  const Filter tuesday{std::nullopt, ms("2026-03-10T00:00:00Z"), ms("2026-03-11T00:00:00Z"), std::nullopt};

  const auto page = list(tuesday);
  EXPECT_THAT(ids(page.items), ElementsAre("root", "other"));
  const auto& head = page.items.at(0);
  EXPECT_EQ(head.started, ms("2026-03-09T23:48:00Z"));
  EXPECT_EQ(head.ended, ms("2026-03-10T00:04:30Z"));
  EXPECT_EQ(head.subagents->at(0).ended, ms("2026-03-10T00:04:30Z"));

  const auto whole = summary("claude_code", "root");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->started, ms("2026-03-09T23:48:00Z"));
  EXPECT_EQ(whole->ended, ms("2026-03-10T00:04:30Z"));
  // A sub-agent alone keeps its own times.
  EXPECT_EQ(summary("claude_code", "sub")->started, ms("2026-03-09T23:50:00Z"));
}

TEST_F(SessionListTest, SortOrdersAndPaging) {
  store_.session("claude_code", "cheap", "NULL", "'2026-03-11T00:00:00Z'");
  store_.quarter("claude_code", "cheap", kMonday, "claude-opus-4-5", 1, 1000);
  store_.quarter("claude_code", "dear", "2026-03-09T08:00:00Z", "claude-opus-4-5", 1, 2000);
  // The same cost as "cheap" with more tokens, the extra ones unpriced.
  store_.quarter("opencode", "tied", kMonday, "anthropic/claude-opus-4-5", 1, 1000);
  store_.quarter("opencode", "tied", kMonday, "qwen3-coder", 1, 400);
  store_.quarter("opencode", "free", kTuesday, "qwen3-coder", 1, 0);
  store_.quarter("opencode", "unpriced", kTuesday, "qwen3-coder", 1, 99999);

  EXPECT_THAT(ids(list(kThisWeek, std::nullopt, "cost").items),
              ElementsAre("dear", "tied", "cheap", "free", "unpriced"));
  for (const auto* sort : {"recent", "anything"}) {
    const auto recent = ids(list(kThisWeek, std::nullopt, sort).items);
    EXPECT_EQ(recent.front(), "cheap") << sort;
    EXPECT_EQ(recent.back(), "dear") << sort;
  }

  struct Page {
    std::size_t limit, offset, want_items;
  };
  for (const auto& p : std::vector<Page>{{0, 0, 1}, {2, 4, 1}, {2, 5, 0}, {50, 99, 0}}) {
    SCOPED_TRACE(std::to_string(p.limit) + "@" + std::to_string(p.offset));
    const auto page = list(kThisWeek, std::nullopt, "recent", p.limit, p.offset);
    EXPECT_EQ(page.items.size(), p.want_items);
    EXPECT_EQ(page.total, 5);
  }
}

// Sessions equal in everything the sort compares come by tool, then id, whatever their order in the
// store, so pages of one list never overlap or skip a session.
TEST_F(SessionListTest, TiesComeByToolThenId) {
  for (const auto* id : {"s3", "s1", "s2"}) {
    store_.quarter("opencode", id, kMonday, "qwen3-coder", 1, 10);
    store_.quarter("codex", id, kMonday, "gpt-5", 1, 0);
  }
  for (const auto* sort : {"recent", "cost"}) {
    SCOPED_TRACE(sort);
    std::vector<std::string> got;
    for (std::size_t offset = 0; offset < 6; offset += 2) {
      for (const auto& row : list(kThisWeek, std::nullopt, sort, 2, offset).items) {
        got.push_back(row.tool + "/" + row.id);
      }
    }
    EXPECT_THAT(got,
                ElementsAre("codex/s1", "codex/s2", "codex/s3", "opencode/s1", "opencode/s2", "opencode/s3"));
  }
}

// A short page near the top is found without sorting every row; pages walked one after another
// must still give the order of one page holding everything, ties included.
TEST_F(SessionListTest, ShortPagesWalkTheFullOrder) {
  store_.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<60) "
      "INSERT INTO "
      "usage_q(tool,session_id,q,model,tier,route,requests,input,output,cache_read,cw5,cw1h,reasoning) "
      "SELECT CASE WHEN i % 2 = 0 THEN 'codex' ELSE 'opencode' END, 's'||(i / 2), "
      "'2026-03-09T1'||(i % 7)||':00:00Z','gpt-5','standard','',1,(i % 5)*100,0,0,0,0,0 FROM n");
  for (const auto* sort : {"recent", "cost"}) {
    SCOPED_TRACE(sort);
    const auto all = list(kThisWeek, std::nullopt, sort, 500);
    ASSERT_EQ(all.items.size(), 60u);
    std::vector<std::string> want;
    for (const auto& row : all.items) want.push_back(row.tool + "/" + row.id);
    for (const std::size_t limit : {1, 4, 7}) {
      std::vector<std::string> got;
      for (std::size_t offset = 0; offset < 60; offset += limit) {
        for (const auto& row : list(kThisWeek, std::nullopt, sort, limit, offset).items) {
          got.push_back(row.tool + "/" + row.id);
        }
      }
      EXPECT_EQ(got, want) << limit;
    }
  }
}

TEST_F(SessionListTest, PagesHoldAtMostFiveHundredRows) {
  store_.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<501) "
      "INSERT INTO "
      "usage_q(tool,session_id,q,model,tier,route,requests,input,output,cache_read,cw5,cw1h,reasoning) "
      "SELECT 'codex','s'||i,'2026-03-09T10:00:00Z','gpt-5','standard','',1,i,0,0,0,0,0 FROM n");
  const auto page = list(kThisWeek, std::nullopt, "cost", 1000);
  EXPECT_EQ(page.total, 501);
  EXPECT_EQ(page.items.size(), 500u);
  EXPECT_EQ(page.items.front().id, "s501");
}

TEST_F(SessionListTest, SearchFoldsCaseAndReadsTitlesOnlyWhereNeeded) {
  store_.session("claude_code", "root", "NULL", "NULL", "'Café-Shop'", "NULL", "NULL", "'feature/Login'");
  store_.session("claude_code", "sub", "NULL", "NULL", "NULL", "NULL", "'root'");
  store_.quarter("claude_code", "root", kMonday, "claude-opus-4-5", 1, 10);
  store_.quarter("claude_code", "sub", kMonday, "claude-opus-4-5", 1, 10);
  store_.quarter("codex", "AbC-123", kMonday, "gpt-5", 1, 10);
  store_.quarter("codex", "other", kMonday, "gpt-5-mini", 1, 10);
  titles_ = {{"other", "STRASSE bauen"}, {"sub", "hidden helper"}};

  struct Case {
    std::optional<std::string> query;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {"root", "AbC-123", "other"}},
      {" \t\u3000 ", {"root", "AbC-123", "other"}},
      {"  abc ", {"AbC-123"}},
      {"CAFÉ", {"root"}},
      {"login", {"root"}},
      {"straße", {"other"}},
      {"gpt-5", {"AbC-123", "other"}},
      {"gpt-5-MINI", {"other"}},
      {"hidden", {"root"}},  // a sub-agent's title finds its group
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query.value_or("<none>"));
    const auto page = list(kThisWeek, c.query);
    EXPECT_THAT(ids(page.items), ::testing::UnorderedElementsAreArray(c.want));
    EXPECT_EQ(page.total, static_cast<std::int64_t>(c.want.size()));
  }

  // Without a query only the page's rows and their sub-agents are titled, once each.
  title_calls_.clear();
  list(kThisWeek, std::nullopt, "recent", 50);
  EXPECT_THAT(title_calls_,
              UnorderedElementsAre("claude_code/root", "claude_code/sub", "codex/AbC-123", "codex/other"));
  title_calls_.clear();
  list(kThisWeek, "abc", "recent", 50);
  EXPECT_EQ(title_calls_.count("codex/AbC-123"), 1u);    // its id matches: titled for the page only
  EXPECT_EQ(title_calls_.count("codex/other"), 1u);      // tested only
  EXPECT_EQ(title_calls_.count("claude_code/sub"), 1u);  // tested with its group, once
}

// A group is found by any of its rows: the root's or a sub-agent's id, title, project, model or
// branch, as the list shows them; never by its tool, which the tool filter picks.
TEST_F(SessionListTest, SearchFindsAGroupByAnyOfItsRows) {
  store_.session("claude_code", "root", "NULL", "NULL", "'shop'", "NULL", "NULL", "'main'");
  store_.session("claude_code", "agent-7f3", "NULL", "NULL", "NULL", "NULL", "'root'", "'fix/timeouts'");
  store_.quarter("claude_code", "root", kMonday, "claude-opus-4-5", 1, 1000);
  store_.quarter("claude_code", "agent-7f3", kMonday, "claude-haiku-4-5", 1, 10);
  store_.quarter("codex", "other", kMonday, "gpt-5", 1, 10);
  titles_ = {{"root", "Make the client resilient"}, {"agent-7f3", "Find retry call sites"}};

  struct Case {
    const char* query;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"retry call sites", {"root"}},
      {"HAIKU", {"root"}},
      {"fix/timeouts", {"root"}},
      {"agent-7f3", {"root"}},
      {"resilient", {"root"}},
      {"gpt-5", {"other"}},
      {"no such words", {}},
      // Models as the rows name them.
      {"Claude Haiku 4.5", {"root"}},
      {"haiku 4.5", {"root"}},
      {"opus 4.5", {"root"}},
      {"GPT-5", {"other"}},
      {"claude code", {}},
      {"claude_code", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto page = list(kThisWeek, std::string_view(c.query));
    EXPECT_THAT(ids(page.items), ::testing::UnorderedElementsAreArray(c.want));
    EXPECT_EQ(page.total, static_cast<std::int64_t>(c.want.size()));
  }
  // The group comes whole, its sub-agents with it.
  const auto page = list(kThisWeek, std::string_view("retry call sites"));
  ASSERT_EQ(page.items.size(), 1u);
  EXPECT_THAT(ids(*page.items[0].subagents), ElementsAre("agent-7f3"));
  EXPECT_EQ(page.items[0].tokens, 1010);
}

// Runs of white space in the query and in the texts match one space, as the window shows both.
TEST_F(SessionListTest, SearchTakesRunsOfWhiteSpaceAsOneSpace) {
  store_.session("codex", "spaced", "NULL", "NULL", "'my  app'");
  for (const auto* id : {"plain", "tabbed", "spaced", "other"})
    store_.quarter("codex", id, kMonday, "gpt-5", 1, 10);
  titles_ = {{"plain", "Fix the parser"}, {"tabbed", "Fix\tthe \u00a0parser"}, {"other", "Fix theparser"}};

  struct Case {
    const char* query;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"fix  the parser", {"plain", "tabbed"}},
      {"fix the parser", {"plain", "tabbed"}},
      {"  fix\n\tthe\u3000parser ", {"plain", "tabbed"}},
      {"fix the  PARSER", {"plain", "tabbed"}},
      {"my app", {"spaced"}},
      {"my  app", {"spaced"}},
      {"fixthe", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto page = list(kThisWeek, std::string_view(c.query));
    EXPECT_THAT(ids(page.items), ::testing::UnorderedElementsAreArray(c.want));
  }
}

// Titles show with their code spans and bold runs rendered, so the search reads them that way:
// the words as shown match across a marker, and markers that open nothing stay searchable.
TEST_F(SessionListTest, SearchReadsTitlesAsTheyAreShown) {
  const std::map<std::string, std::string> titles = {
      {"bold", "Make the **retry backoff** configurable"},
      {"code", "Load `usage_q` rows lazily"},
      {"code-bold", "Keep `**kwargs` as `**` says"},
      {"loose", "a ** b and ` alone"},
      {"folded", "**Straße** bauen"},
  };
  for (const auto& [id, title] : titles) store_.quarter("codex", id, kMonday, "gpt-5", 1, 10);
  for (const auto& [id, title] : titles) titles_[id] = title;

  struct Case {
    const char* query;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"the retry backoff", {"bold"}},
      {"retry backoff configurable", {"bold"}},
      {"load usage_q rows", {"code"}},
      {"keep **kwargs as ** says", {"code-bold"}},  // inside code, asterisks are text
      {"a ** b and ` alone", {"loose"}},
      {"STRASSE bauen", {"folded"}},
      {"**retry", {}},  // the markers themselves are not shown
      {"`usage_q`", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto page = list(kThisWeek, std::string_view(c.query));
    EXPECT_THAT(ids(page.items), ::testing::UnorderedElementsAreArray(c.want));
  }
}

}  // namespace
}  // namespace vigil
