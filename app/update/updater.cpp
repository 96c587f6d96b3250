/*
 * Builds an Updater only from settings it can use, sends the manifest and package GETs through
 * api::send_raw, and verifies the bytes. Every transfer failure and non-2xx answer becomes an
 * offline error with a sentence for the user, while an unreadable manifest passes parse_manifest's
 * error through. check and verify both compare with the running version that build parsed once.
 */
#include "app/update/updater.hpp"

#include <nlohmann/json.hpp>

#include <utility>

#include "app/api/driver.hpp"
#include "app/context/app_config.hpp"

namespace vigil::app::update {
namespace {

auto no_update(std::string why) {
  return fail(ErrorKind::offline, std::move(why));
}

api::Request get(const std::shared_ptr<api::HttpClient>& http, std::string url) {
  return api::Request{http, api::HttpRequest{"GET", std::move(url), {}, std::nullopt}};
}

std::string transfer_failure(api::HttpFailure failure) {
  switch (failure) {
    case api::HttpFailure::timed_out:
      return "The download timed out.";
    case api::HttpFailure::cancelled:
      return "The download was called off.";
    case api::HttpFailure::unreachable:
      break;
  }
  // Reached for unreachable and for any value outside the listed cases, so a sentence is always
  // returned.
  return "The download server could not be reached.";
}

}  // namespace

UpdaterSettings compiled_updater_settings(std::shared_ptr<api::HttpClient> http) {
  const auto config = context::build_app_config();
  return UpdaterSettings{config.updater.endpoints.empty() ? std::string() : config.updater.endpoints.front(),
                         config.updater.pubkey, config.version, std::move(http)};
}

Updater::Updater(UpdaterSettings settings, PublicKey key, Version running)
    : settings_(std::move(settings)), key_(key), running_(std::move(running)) {}

Result<Updater> Updater::build(UpdaterSettings settings) {
  // The key is parsed first, so a bad key is reported ahead of a bad version, endpoint or client.
  VIGIL_TRY_ASSIGN(PublicKey key, parse_public_key(settings.pubkey));
  const auto running = parse_version(settings.running_version);
  if (!running) return fail(ErrorKind::invalid_input, "The running version is not a semantic version.");
  if (!settings.endpoint.starts_with("https://")) {
    return fail(ErrorKind::invalid_input, "The update endpoint is not an https address.");
  }
  if (!settings.http) return fail(ErrorKind::invalid_input, "The updater has no HTTP client.");
  return Updater(std::move(settings), key, *running);
}

asio::awaitable<Result<std::optional<Release>>> Updater::check() const {
  // Named, not temporaries of the co_await expression: GCC 12 destroys such temporaries twice.
  api::Request request = get(settings_.http, settings_.endpoint);
  api::TransferOptions options{.body_limit = kManifestLimit};
  const api::HttpOutcome outcome = co_await api::send_raw(std::move(request), std::move(options));
  if (!outcome) co_return no_update(transfer_failure(outcome.error()));
  // A 404 ends here as "The release manifest could not be fetched (404)."; a body stopped at
  // kManifestLimit is refused even with status 200.
  if (outcome->status < 200 || outcome->status > 299 || !outcome->body_complete) {
    co_return no_update("The release manifest could not be fetched (" + std::to_string(outcome->status) +
                        ").");
  }
  auto release = parse_manifest(outcome->body);
  if (!release) co_return std::unexpected(release.error());
  co_return newer_than(*std::move(release), running_);
}

asio::awaitable<Result<std::string>> Updater::download(const Release& release,
                                                       api::PieceCallback on_piece) const {
  api::Request request = get(settings_.http, release.url);
  // Unlike check, this passes the piece callback, kDownloadLimit and the settings' package limit.
  api::TransferOptions options{std::move(on_piece), kDownloadLimit, settings_.package_limit};
  api::HttpOutcome outcome = co_await api::send_raw(std::move(request), std::move(options));
  if (!outcome) co_return no_update(transfer_failure(outcome.error()));
  if (outcome->status < 200 || outcome->status > 299) {
    co_return no_update("The package could not be downloaded (" + std::to_string(outcome->status) + ").");
  }
  // Also a package longer than the limit, whose reading stopped there.
  if (!outcome->body_complete) co_return no_update("The package download was cut short.");
  co_return std::move(outcome->body);
}

Status Updater::verify(const Release& release, std::string_view package) const {
  VIGIL_TRY_ASSIGN(std::string comment, verify_signature(key_, release.signature, package));
  const auto version = signed_version(comment);
  // A missing or doubled version field and a mismatch all end here: a package signed
  // "version:1.2.0" offered as release 1.2.1 is refused.
  if (!version || *version != release.version) {
    return fail(ErrorKind::invalid_input, "The package is signed for another version.");
  }
  const auto parsed = parse_version(*version);
  // An unparsable signed version counts as not newer, and an equal one is refused too.
  if (!parsed || *parsed <= running_) {
    return fail(ErrorKind::invalid_input, "The package is not newer than the running version.");
  }
  return {};
}

std::optional<std::string> signed_version(std::string_view comment) {
  constexpr std::string_view kField = "version:";
  std::optional<std::string> found;
  std::size_t i = 0;
  // Splits on spaces and tabs only, skipping runs of them: "ts:1 version:1.2.0" gives "1.2.0",
  // while "version:1 version:2" gives none.
  while (i < comment.size()) {
    while (i < comment.size() && (comment[i] == ' ' || comment[i] == '\t')) ++i;
    std::size_t end = i;
    while (end < comment.size() && comment[end] != ' ' && comment[end] != '\t') ++end;
    const auto field = comment.substr(i, end - i);
    if (field.starts_with(kField)) {
      if (found) return std::nullopt;
      // A bare "version:" token yields an empty string, not none.
      found = std::string(field.substr(kField.size()));
    }
    i = end;
  }
  return found;
}

}  // namespace vigil::app::update
