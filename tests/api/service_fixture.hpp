#pragma once
// A fake service and a client that trusts its certificate authority (and nothing else).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "app/api/client.hpp"
#include "support/fake_service.hpp"

namespace vigil::test {

class ServiceTest : public ::testing::Test {
 protected:
  // A client of the fake with both base addresses at `base_path` (e.g. "/base//").
  api::ApiClient make_client(std::chrono::milliseconds total_limit = std::chrono::seconds(60),
                             std::string_view base_path = "") {
    auto built =
        api::build_api_client(service.url() + std::string(base_path), service.url() + std::string(base_path),
                              {.total_limit = total_limit, .test_roots_pem = service.ca_pem()});
    if (!built) throw std::runtime_error(built.error().message);
    return *built;
  }

  api::Request get(std::string_view path) { return client.request("GET", service.url() + std::string(path)); }

  FakeService service;  // first: it outlives every client connection to it
  api::ApiClient client = make_client();
};

}  // namespace vigil::test
