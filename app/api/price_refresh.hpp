#pragma once
// Keeps prices.json in the application data directory fresh: a task that runs for the program's
// lifetime, fetches the service's price list (no sign-in needed) when the file is missing, older
// than 24 hours or dated in the future, makes a good list current at once and saves it, and looks
// again every 6 hours. Every failure is silent and changes nothing: an unreachable service, an
// error answer, a document that is no price list. A failed save still leaves the new list current
// for this run.
//
// The price list itself belongs to the collector; the caller hands in how to build and install
// one from its JSON text (the shell wires the collector's build_price_list and
// replace_price_list there).
#include <asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

#include "app/api/client.hpp"
#include "base/result.hpp"
#include "base/time.hpp"

namespace vigil::api {

inline constexpr const char* kPricesFile = "prices.json";
inline constexpr std::chrono::hours kPricesFreshFor{24};
inline constexpr std::chrono::seconds kPricesRecheck{21'600};

struct PriceRefresh {
  std::filesystem::path data_dir;
  // The client to fetch with, taken afresh for each fetch (a snapshot of the engine's client).
  std::function<ApiClient()> client;
  // Builds a price list from the document's compact JSON text and makes it the current list; an
  // error (no price list, an empty one) must leave the current list as it was.
  std::function<Status(std::string_view json_text)> install;
  Clock clock = system_now;
};

enum class PriceRefreshResult {
  fresh,              // the file is younger than a day: nothing sent
  fetch_failed,       // the request ended in an ApiError
  rejected,           // the answer is no usable price list: nothing changed
  installed,          // the list is current and saved
  installed_unsaved,  // the list is current; prices.json could not be replaced and stays as it was
};

// One look: steps from the file's age to the saved list.
asio::awaitable<PriceRefreshResult> refresh_prices_once(PriceRefresh refresh);

// Looks at once and then every kPricesRecheck, until the task is called off.
asio::awaitable<void> refresh_prices(PriceRefresh refresh);

}  // namespace vigil::api
