// The price-list refresh against the fake service, wired to the collector's price list as the
// shell wires it.
#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <filesystem>

#include "api/service_fixture.hpp"
#include "app/api/price_refresh.hpp"
#include "collector/insights/prices.hpp"
#include "support/run_async.hpp"
#include "support/temp_dir.hpp"
#include "support/unreplaceable.hpp"

namespace vigil::test {
namespace {

using namespace std::chrono_literals;
using api::PriceRefreshResult;

// install replaces a list shared by the whole process, so the destructor puts the bundled list
// back for later tests; each test gets its own temporary directory.
class PriceRefreshTest : public ServiceTest {
 protected:
  ~PriceRefreshTest() override { replace_price_list(bundled_price_list()); }

  // The task uses the fixture's client, installs by building and swapping in the list, and reads a
  // fixed clock so that file ages can be set exactly.
  api::PriceRefresh refresh(SysTime now = system_now()) {
    return api::PriceRefresh{
        .data_dir = dir.path(),
        .client = [this] { return client; },
        .install = [](std::string_view text) -> Status {
          // A list that fails to build returns its error here, and the current list stays in
          // place.
          VIGIL_TRY_ASSIGN(auto list, build_price_list(text));
          replace_price_list(std::move(list));
          return {};
        },
        .clock = [now] { return now; },
    };
  }

  std::filesystem::path file() const { return dir / "prices.json"; }

  // The write time is converted from the system clock to the file clock, because the refresh
  // judges freshness by the file's age.
  void write_file_dated(std::string_view text, SysTime when) {
    dir.write("prices.json", text);
    std::filesystem::last_write_time(file(), std::chrono::file_clock::from_sys(when));
  }

  // claude-fake-1 appears only in the served document, so finding it shows that the served list
  // was installed.
  static bool knows_fake_model() {
    return current_price_list()->find_price("anthropic", "claude-fake-1") != nullptr;
  }

  TempDir dir;
};

// The saved file must match this text byte for byte.
constexpr const char* kServedDocument =
    R"({"schema":1,"prices":[{"provider":"anthropic","model_id":"claude-fake-1","input":1.5,"output":7.5,)"
    R"("cache_read":0.15,"cache_write":1.875}],"aliases":[{"provider":"anthropic","model_raw":"fake-1",)"
    R"("model_id":"claude-fake-1"}]})";

TEST_F(PriceRefreshTest, WithoutAFileAGoodListBecomesCurrentAndIsSaved) {
  ASSERT_FALSE(knows_fake_model());
  EXPECT_EQ(run_async(api::refresh_prices_once(refresh())), PriceRefreshResult::installed);
  EXPECT_TRUE(knows_fake_model());
  EXPECT_EQ(read_file(file()), kServedDocument) << "compact, members in the order they arrived";
  // The directory holds only prices.json, so any temporary file used for the save is gone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
      << "no temporary file left";
  const auto seen = service.requests_to("GET", "/v1/desktop/prices");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Authorization"), std::nullopt) << "no sign-in needed";
}

TEST_F(PriceRefreshTest, AFileYoungerThanADayIsLeftAloneUntilItIsNot) {
  // Flooring to whole seconds keeps the stored file time equal to the clock values computed from
  // it.
  const SysTime written = std::chrono::floor<std::chrono::seconds>(system_now()) - 48h;
  write_file_dated("{}", written);
  // At 23 hours the file is under a day old: the result is fresh and nothing is fetched.
  EXPECT_EQ(run_async(api::refresh_prices_once(refresh(written + 23h))), PriceRefreshResult::fresh);
  EXPECT_TRUE(service.requests().empty());
  // The next look, 6 hours later, finds it 29 hours old.
  EXPECT_EQ(run_async(api::refresh_prices_once(refresh(written + 23h + api::kPricesRecheck))),
            PriceRefreshResult::installed);
  EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(PriceRefreshTest, AFileDatedInTheFutureIsStale) {
  const SysTime now = system_now();
  // A write time one hour in the future is not trusted as fresh.
  write_file_dated("{}", now + 1h);
  EXPECT_EQ(run_async(api::refresh_prices_once(refresh(now))), PriceRefreshResult::installed);
  EXPECT_EQ(read_file(file()), kServedDocument);
}

TEST_F(PriceRefreshTest, ABadListOrAFailedFetchChangesNothing) {
  const SysTime old = system_now() - 30h;
  struct Case {
    Reply reply;
    PriceRefreshResult want;
  };
  const Case cases[] = {
      {Reply::json(R"({"schema":1,"prices":[],"aliases":[]})"), PriceRefreshResult::rejected},
      {Reply::json(R"({"prices":"many"})"), PriceRefreshResult::rejected},
      {Reply::malformed(), PriceRefreshResult::rejected},  // null is no price list
      {Reply::problem(503), PriceRefreshResult::fetch_failed},
      {Reply::unauthorized(), PriceRefreshResult::fetch_failed},
  };
  // The old file is rewritten and dated 30 hours back each time, so every case fetches and finds
  // it untouched afterwards.
  for (const auto& c : cases) {
    write_file_dated("{\"old\":true}", old);
    service.script("GET", "/v1/desktop/prices", c.reply);
    // A list that fetches but fails to build is rejected; a 503 or a 401 counts as fetch_failed.
    EXPECT_EQ(run_async(api::refresh_prices_once(refresh())), c.want) << c.reply.body;
    EXPECT_EQ(read_file(file()), "{\"old\":true}");
    EXPECT_FALSE(knows_fake_model());
  }
}

TEST_F(PriceRefreshTest, AFailedSaveKeepsTheOldFileWholeAndTheNewListCurrent) {
  write_file_dated("{\"old\":true}", system_now() - 30h);
  // The file cannot be replaced.
  const test::Unreplaceable held(file());
  // installed_unsaved means the new list is in use even though the file kept its old text.
  EXPECT_EQ(run_async(api::refresh_prices_once(refresh())), PriceRefreshResult::installed_unsaved);
  EXPECT_EQ(read_file(file()), "{\"old\":true}");
  EXPECT_TRUE(knows_fake_model());
}

TEST_F(PriceRefreshTest, TheTaskLooksAtOnceAndThenWaits) {
  using namespace asio::experimental::awaitable_operators;
  auto task = refresh();
  // The refresh loop runs for real, so the fixed clock is swapped for the system one.
  task.clock = system_now;
  // Runs the task until the file is saved; its next look is 6 hours away.
  const auto saved = [this]() -> asio::awaitable<void> {
    asio::steady_timer tick(co_await asio::this_coro::executor);
    // The check runs every 5 ms, up to 6000 times, which is 30 seconds, and stops once the file
    // exists.
    for (int i = 0; i < 6000 && !std::filesystem::exists(file()); ++i) {
      tick.expires_after(5ms);
      co_await tick.async_wait(asio::use_awaitable);
    }
  };
  run_async([](api::PriceRefresh task, auto saved) -> asio::awaitable<void> {
    // With ||, whichever side finishes first cancels the other, so the endless refresh loop stops
    // once the file is saved.
    co_await (api::refresh_prices(std::move(task)) || saved());
  }(std::move(task), saved));
  // A single request shows the first look came at once and no second look came before the wait.
  EXPECT_EQ(service.requests().size(), 1u);
  EXPECT_TRUE(knows_fake_model());
}

}  // namespace
}  // namespace vigil::test
