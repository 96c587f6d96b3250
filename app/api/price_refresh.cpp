/*
 * refresh_prices_once checks the saved file's age, and only when it is stale fetches, installs and
 * then saves the list. refresh_prices repeats this for good, ignoring each result and waiting
 * kPricesRecheck between looks.
 */
#include "app/api/price_refresh.hpp"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app/api/endpoints.hpp"
#include "platform/file_replace.hpp"

namespace vigil::api {
namespace {

// Younger than a day, and not dated after now.
bool is_fresh(const std::filesystem::path& file, SysTime now) {
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(file, ec);
  if (ec) return false;
  const auto at = std::chrono::file_clock::to_sys(written);
  // A write time after now counts as stale, so such a file is fetched again.
  return now >= at && now - at < kPricesFreshFor;
}

}  // namespace

asio::awaitable<PriceRefreshResult> refresh_prices_once(PriceRefresh refresh) {
  const auto file = refresh.data_dir / kPricesFile;
  if (is_fresh(file, refresh.clock())) co_return PriceRefreshResult::fresh;

  auto document = co_await fetch_prices(refresh.client());
  if (!document) co_return PriceRefreshResult::fetch_failed;
  // Compact text with invalid UTF-8 replaced rather than thrown on, so install and the saved file
  // get the same text.
  const std::string text = document->dump(-1, ' ', false, Json::error_handler_t::replace);
  if (!refresh.install(text)) co_return PriceRefreshResult::rejected;
  // Saved through a temporary file and a rename: a failed write leaves the old file whole.
  if (!platform::replace_file(file, text)) co_return PriceRefreshResult::installed_unsaved;
  co_return PriceRefreshResult::installed;
}

asio::awaitable<void> refresh_prices(PriceRefresh refresh) {
  for (;;) {
    co_await refresh_prices_once(refresh);
    asio::steady_timer timer(co_await asio::this_coro::executor, kPricesRecheck);
    std::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // A wait that ends in error, as when the timer is called off, ends the task.
    if (ec) co_return;
  }
}

}  // namespace vigil::api
