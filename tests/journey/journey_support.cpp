// The journey test's helpers that need Vigil's own code, for its driver script to call:
//
//   journey_support serve DIR
//     runs the fake service, writes its certificate authority to DIR/ca.pem and prints its
//     address as the first line; then answers "requests" on stdin with one line holding every
//     request it logged (a JSON array), until stdin ends.
//   journey_support keyring-put SERVICE ACCOUNT SECRET
//   journey_support keyring-has SERVICE ACCOUNT
//     stores an entry in the session's Secret Service, or prints "present" or "absent".
//   journey_support token-fingerprint TOKEN
//     prints the name settings.json gives the token its store was reset for.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/sync/settings.hpp"
#include "collector/insights/prices.hpp"
#include "platform/credentials.hpp"
#include "support/fake_service.hpp"

namespace {

int serve(const std::filesystem::path& dir) {
  vigil::test::FakeService service;
  // The price list the program ships with, so that the screens show real costs.
  service.set_default("GET", "/v1/desktop/prices",
                      vigil::test::Reply::json(std::string(vigil::bundled_prices_json())));
  std::ofstream(dir / "ca.pem") << service.ca_pem();
  std::cout << service.url() << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    if (line != "requests") continue;
    auto all = nlohmann::json::array();
    for (const auto& r : service.requests()) {
      auto headers = nlohmann::json::object();
      for (const auto& [name, value] : r.headers) headers[name] = value;
      all.push_back({{"method", r.method}, {"path", r.path}, {"headers", headers}, {"body", r.body}});
    }
    std::cout << all.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
  }
  return 0;
}

int keyring(const std::vector<std::string>& args) {
  auto store = vigil::platform::secret_service_store();
  if (args[0] == "keyring-put" && args.size() == 4) {
    if (auto written = store->write(args[1], args[2], args[3]); !written) {
      std::cerr << written.error().message << "\n";
      return 1;
    }
    return 0;
  }
  if (args[0] == "keyring-has" && args.size() == 3) {
    auto read = store->read(args[1], args[2]);
    if (!read) {
      std::cerr << read.error().message << "\n";
      return 1;
    }
    std::cout << (read->secrets.empty() && read->locked == 0 ? "absent" : "present") << "\n";
    return 0;
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "serve") return serve(args[1]);
  if (!args.empty() && args[0].starts_with("keyring-")) {
    if (int rc = keyring(args); rc != 2) return rc;
  }
  if (args.size() == 2 && args[0] == "token-fingerprint") {
    std::cout << vigil::app::token_fingerprint(args[1]) << "\n";
    return 0;
  }
  std::cerr << "usage: journey_support serve DIR | keyring-put SERVICE ACCOUNT SECRET | "
               "keyring-has SERVICE ACCOUNT | token-fingerprint TOKEN\n";
  return 2;
}
