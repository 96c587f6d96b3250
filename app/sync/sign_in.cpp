#include "app/sync/sign_in.hpp"

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdio>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "app/api/endpoints.hpp"
#include "app/api/pkce.hpp"
#include "app/api/sign_in_callback.hpp"
#include "app/context/app_config.hpp"
#include "app/sync/collector_jobs.hpp"
#include "app/sync/device_token.hpp"
#include "app/sync/engine.hpp"
#include "app/sync/sign_in_gate_wait.hpp"
#include "base/utf8.hpp"
#include "base/whitespace.hpp"
#include "collector/collector.hpp"
#include "collector/outbox.hpp"
#include "platform/credentials.hpp"

namespace vigil::app {
namespace {

constexpr const char* kCancelled = "cancelled";

#if defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#else
constexpr const char* kArch = "x86_64";
#endif

// A sign-in's place among those in progress, from its start until it leaves its wait.
class InProgress {
 public:
  explicit InProgress(SignInCancels& all) : all_(all), own_(all.enter()) {}
  ~InProgress() { all_.leave(own_); }
  InProgress(const InProgress&) = delete;
  InProgress& operator=(const InProgress&) = delete;

  SignInCancel& cancel() { return *own_; }
  // The browser has opened: this sign-in takes the place of the ones that started before it;
  // false when it was itself called off meanwhile.
  [[nodiscard]] bool take_over() { return all_.take_over(own_); }

 private:
  SignInCancels& all_;
  std::shared_ptr<SignInCancel> own_;
};

std::string os_version_text(const std::optional<std::string>& pretty) {
  if (!pretty) return "unknown";
  const std::string text = lossy_utf8(*pretty);
  const std::string_view trimmed = trim_space(text);
  return trimmed.empty() ? std::string("unknown") : std::string(trimmed);
}

Json token_request(const api::CallbackOutcome& callback, const std::string& verifier,
                   const std::string& redirect, const std::string& device, const std::string& os_version) {
  Json body = Json::object();
  body["grant_type"] = "authorization_code";
  body["code"] = callback.code;
  body["code_verifier"] = verifier;
  body["redirect_uri"] = redirect;
  Json about = Json::object();
  about["name"] = device;
  about["os"] = "linux";
  about["os_version"] = os_version;
  about["arch"] = kArch;
  about["app_version"] = std::string(context::kVersion);
  body["device"] = std::move(about);
  return body;
}

Error exchange_error(const api::ApiError& error) {
  switch (error.kind) {
    case ErrorKind::signed_out:
      return Error{ErrorKind::signed_out, api::kSignedOutText};
    case ErrorKind::service:
      return Error{ErrorKind::service, "That sign-in link expired or was already used. Try again."};
    case ErrorKind::invalid_input:  // a device id it can't keep: the answer's own fault, said as such
      return Error{ErrorKind::service, error.message};
    default:
      return error.error();
  }
}

std::unexpected<Error> settings_not_saved(const Error& error) {
  return fail(ErrorKind::io, "Couldn't save the sign-in to Vigil's settings: " + error.message);
}

// What the keyring's entry held before the sign-in wrote its token: the earlier sign-in's token, or
// none when no item holds it; an error when it couldn't be read, and so is not known.
using HeldEntry = Result<std::optional<std::string>>;

// The entry of the device `settings` names, as it holds that device's sign-in: the token of its own
// item alone, never another item's (device_token.hpp).
HeldEntry held_entry(platform::CredentialStore& keyring, const std::string& service,
                     const Settings& settings) {
  VIGIL_TRY_ASSIGN(const platform::KeyringItems items, keyring.read(service, *settings.device_id));
  VIGIL_TRY_ASSIGN(const DeviceToken own, pick_device_token(settings, items));
  return own.token;
}

// After a failed sign-in whose token may be in the keyring (a write whose answer was lost may have
// stored it), the entry of a device that the settings name goes back to what it held, so that the
// earlier sign-in of this device goes on working at the next start; when its earlier content is
// not known it is left alone, since it may hold the earlier sign-in's token. The entry of a device
// they don't name is nobody's and goes, whatever it held: it may hold the token of a sign-out that
// couldn't be recorded, which must not come back. Whatever stays there, the store's texts leave only
// with the token that settings.json records its reset for (store_reset_for), so nothing here needs
// to succeed. Answers the outcome of the removal of an entry the settings don't name; none for one
// they name.
std::optional<Status> put_back(platform::CredentialStore& keyring, const std::string& service,
                               const std::string& device, const HeldEntry& held, bool named_by_settings) {
  if (!named_by_settings) return keyring.remove(service, device);
  if (held) {
    [[maybe_unused]] const Status undone =
        *held ? keyring.write(service, device, **held) : keyring.remove(service, device);
  }
  return std::nullopt;
}

// What the keyring did with the sign-in's token: took it, surely didn't (it is locked, or the name
// was refused before it was asked), or may have: a failure that may have come after it stored the
// token (an answer lost on the way back).
enum class Written { yes, no, maybe };

Written written_after(const Status& write) {
  if (write) return Written::yes;
  const ErrorKind kind = write.error().kind;
  // A write cut short by a quit may still be stored, if the user answers the prompt before the
  // program has gone.
  return kind == ErrorKind::locked || kind == ErrorKind::invalid_input ? Written::no : Written::maybe;
}

// What a failed write says the sign-in's failure is: the keyring locked, the program quitting, or a
// keyring that didn't work.
ErrorKind write_failure(ErrorKind kind) {
  return kind == ErrorKind::locked || kind == ErrorKind::cancelled ? kind : ErrorKind::io;
}

// Everything after the code arrived (the token exchange and the commit).
asio::awaitable<Status> complete_sign_in(Engine& engine, api::ApiClient client, Json body) {
  auto answer = co_await api::exchange_token(client, std::move(body));
  if (!answer) co_return std::unexpected(exchange_error(answer.error()));
  // Its device id is one the keyring reads as itself (api::read_token_answer).
  const api::TokenResponse& token = *answer;

  auto gate = co_await pass_sign_in_gate(engine.sign_in_gate);
  const std::string service(context::kIdentifier);
  const std::string& device = token.device_id;
  // The record of the earlier reset stays as it is: it names the earlier token, so a start that
  // finds this sign-in's token in the keyring (a crash from the keyring write on, or a failed
  // sign-in whose put-back a keyring refused) resets the store before anything leaves with it; and
  // until this sign-in's record names its token, a start signs in with it only where the record names
  // no token at all (device_token.hpp).
  const std::optional<Settings> naming = engine.settings.update(
      [&](const Settings& s) { return s.device_id == device ? std::optional<Settings>(s) : std::nullopt; });
  const bool settings_name_device = naming.has_value();
  const HeldEntry held =
      settings_name_device ? held_entry(*engine.credentials, service, *naming) : HeldEntry(std::nullopt);
  const auto give_back = [&](Written written) {
    auto removed = put_back(*engine.credentials, service, device, held, settings_name_device);
    if (!removed) return;
    // After a write the keyring reported as failed, nothing says the entry holds anything: one it
    // keeps is left as it was, so that a keyring that can't be reached at all changes nothing. Yet
    // it may hold this sign-in's token: while that device's sign-out is unrecorded, its notice says
    // whom a start would sign in can't be known.
    if (!*removed && written != Written::yes) {
      if (written == Written::maybe &&
          engine.settings.entry_holds_failed_sign_in(device, token.user.email, false)) {
        engine.app.publish_state(engine);
      }
      return;
    }
    // A removal here may be what records a sign-out of the same device: its notice goes. One the
    // keyring refuses lists the entry, which a save keeps on disk where it can (a quit or a crash
    // from here on still leaves it named for the next start), and the window says it stays; while
    // that device's sign-out is unrecorded, a start would find this sign-in's account there.
    const EntryRemoval removal = engine.settings.entry_removal(device, *removed);
    if (!*removed) {
      engine.settings.entry_holds_failed_sign_in(device, token.user.email, true);
      [[maybe_unused]] const Status saved = engine.settings.save();
    }
    if (removal.sign_out_recorded || removal.unlisted || !*removed) engine.app.publish_state(engine);
  };
  // A sign-out that nothing on disk says yet: this sign-in's record, once saved, says it.
  const auto signed_out = engine.settings.unrecorded_sign_out();
  if (auto saved = engine.credentials->write(service, device, token.token); !saved) {
    give_back(written_after(saved));
    co_return fail(write_failure(saved.error().kind),
                   "Couldn't save the sign-in to the system keychain: " + saved.error().message);
  }
  std::optional<std::string> previous_device;
  // The devices whose sign-ins are over once this record is on disk: the earlier device's, and the
  // one signed out before whose sign-out settings.json records only with this record.
  std::vector<std::string> earlier;
  // Whether the device is listed for removal: other items of it, in another collection than the one
  // this sign-in wrote to, were to go (a sign-out's, the keyring locked).
  bool own_listed = false;
  auto recorded = engine.settings.commit([&](Settings& s) {
    previous_device = s.device_id;
    record_sign_in_device(s, device, token.token);
    const auto& listed = s.keyring_entries_to_remove;
    own_listed = std::find(listed.begin(), listed.end(), device) != listed.end();
    s.account = Account{token.user.email, token.user.name, token.workspace.id, token.workspace.name};
    s.consent_given = true;
    if (token.ingest_url && api::check_server_address(*token.ingest_url)) s.ingest_url = *token.ingest_url;
    earlier.clear();
    for (const auto& over :
         {previous_device, signed_out ? std::optional(signed_out->device_id) : std::nullopt}) {
      if (!over || *over == device) continue;
      earlier.push_back(*over);
      // Listed in the same write that ends them, so that a quit or a crash before their removal
      // below still leaves them named for the next start to remove.
      list_entry_to_remove(s, *over);
    }
  });
  if (!recorded) {
    // The earlier sign-in goes on: its token back in the keyring, or no entry.
    give_back(Written::yes);
    co_return settings_not_saved(recorded.error());
  }
  // Committed from here on: nothing below can make the sign-in fail. settings.json names the new
  // sign-in with its reset due, so a quit from here on still finds the reset due at the next start.
  // The earlier sign-in ends first. Its pass stops, and without its token it sends and settles
  // nothing more, so the rows the reset below makes pending again go to the new account. What it
  // held for its account (policy, personal accounts, texts to send again) is not the new
  // account's: capture stays off until the new account's profile says otherwise.
  replace_session(engine, nullptr);
  engine.collector.send([](Collector& c) { c.config.capture_content = false; });
  // The client keeps the process's one HTTP client; only the addresses change.
  engine.settings.update([&](const Settings& s) {
    auto dashboard = api::check_server_address(s.dashboard_url);
    auto ingest = api::check_server_address(s.ingest_url);
    if (dashboard && ingest) engine.api.set(api::ApiClient{*dashboard, *ingest, client.http});
  });
  // A failed reset leaves the earlier sign-in's texts in the store: the new sign-in goes on, but
  // sends no text until a reset has succeeded (the sync pass retries it before each round, and
  // the next start does too). So does a reset whose record can't be saved.
  auto reset = co_await reset_store_job(engine, token.token);
  if (!reset) std::fprintf(stderr, "reset_sent after sign-in: %s\n", reset.error().message.c_str());
  if (reset) {
    [[maybe_unused]] auto saved =
        engine.settings.commit([&](Settings& s) { record_store_reset(s, token.token); });
  }
  // Their tokens leave the keyring, but only once settings.json names the new device, so that a quit
  // before the save still finds the entry of the device it names. One the keyring keeps stays listed
  // (with the keyring's reason, for the window's notice) and goes at a later save, the quit or a
  // start; one that went leaves the list on disk too.
  bool unlisted = false;
  for (const std::string& over : earlier) {
    unlisted =
        engine.settings.entry_removal(over, engine.credentials->remove(service, over)).unlisted || unlisted;
  }
  // The device's own other items go too, all but the one that holds this sign-in's token; it leaves the
  // list only once none of them is left anywhere (a locked one keeps it there).
  if (own_listed) {
    const Status removed =
        engine.credentials->remove(service, device, platform::UnlockPrompt::never,
                                   [&](std::string_view secret) { return secret == token.token; });
    unlisted = engine.settings.entry_removal(device, removed).unlisted || unlisted;
  }
  if (unlisted) {
    [[maybe_unused]] const Status saved = engine.settings.save();
  }
  replace_session(engine, std::make_shared<SignInSession>(token.token));
  gate.leave();
  engine.app.publish_state(engine);
  engine.loop.send(LoopMessage::start);
  co_return Status{};
}

}  // namespace

std::string device_name(const std::optional<std::string>& host) {
  if (!host || host->empty() || !is_valid_utf8(*host)) return "This computer";
  return first_chars(*host, kMaxDeviceNameChars);
}

// GCC 12 inlines Asio's frame allocation here and then takes the frame's own operator delete for a
// mismatch with the global operator new inside it (GCC bug 109224, a false positive: Asio pairs
// them itself).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
asio::awaitable<Status> sign_in(Engine& engine, SignInDeps deps) {
  using namespace asio::experimental::awaitable_operators;
  // The cancel handle exists from the start, so a cancel that comes before the browser opens
  // is not lost; only an opened browser lets this sign-in replace the earlier ones.
  auto in_progress = std::make_unique<InProgress>(engine.login_cancel);
  SignInCancel& cancel = in_progress->cancel();

  const api::ApiClient client = client_snapshot(engine);
  auto verifier = api::random_url_token();
  if (!verifier) co_return std::unexpected(verifier.error());
  const std::string challenge = api::code_challenge(*verifier);
  auto state = api::random_url_token();
  if (!state) co_return std::unexpected(state.error());

  const auto executor = co_await asio::this_coro::executor;
  auto listener = api::open_loopback_listener(executor);
  if (!listener) co_return std::unexpected(listener.error());
  std::error_code ec;
  const auto port = listener->local_endpoint(ec).port();
  if (ec) co_return fail(ErrorKind::io, "Couldn't start the sign-in listener.");
  const std::string redirect = "http://127.0.0.1:" + std::to_string(port) + "/callback";
  const std::string device = device_name(deps.host_name ? deps.host_name() : std::nullopt);

  const auto address = api::authorize_address(client.dashboard_url, {redirect, *state, challenge, device});
  if (cancel.fired()) co_return fail(ErrorKind::cancelled, kCancelled);
  if (!address || !deps.open_browser) co_return fail(ErrorKind::io, "Couldn't open your browser.");
  auto opening = deps.open_browser(*address);
  if (!co_await std::move(opening)) co_return fail(ErrorKind::io, "Couldn't open your browser.");
  if (!in_progress->take_over()) co_return fail(ErrorKind::cancelled, kCancelled);

  asio::steady_timer deadline(executor, deps.wait);
  auto called_off = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
  cancel.set_waker([executor, called_off] { asio::post(executor, [called_off] { called_off->cancel(); }); });
  auto first = co_await (api::wait_for_callback(*listener, *state) ||
                         deadline.async_wait(asio::experimental::as_tuple(asio::use_awaitable)) ||
                         called_off->async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
  cancel.clear_waker();
  const bool cancelled = cancel.fired();
  in_progress.reset();  // past its wait: a cancel no longer concerns this sign-in
  listener->close(ec);

  if (first.index() == 2 || (first.index() == 1 && cancelled)) {
    co_return fail(ErrorKind::cancelled, kCancelled);
  }
  if (first.index() == 1) co_return fail(ErrorKind::offline, "Sign-in timed out after 5 minutes. Try again.");
  const api::CallbackOutcome callback = std::get<0>(std::move(first));
  if (engine.app.show_main_window) engine.app.show_main_window();
  if (callback.cancelled_in_browser)
    co_return fail(ErrorKind::cancelled, "Sign-in was cancelled in the browser.");

  const std::string os_version = os_version_text(deps.os_version ? deps.os_version() : std::nullopt);
  co_return co_await complete_sign_in(engine, client,
                                      token_request(callback, *verifier, redirect, device, os_version));
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace vigil::app
