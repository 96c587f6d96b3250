/*
 * Turns the manifest's text into a Release for one platform, checking each field's type before
 * reading it. newer_than then keeps that release only when it is newer than the running version,
 * and update_info and update_info_json shape the {"version","notes"} object that check answers
 * carry.
 */
#include "app/update/manifest.hpp"

#include "base/json_parse.hpp"

#include "base/whitespace.hpp"

namespace vigil::app::update {
namespace {

auto malformed(std::string what) {
  return fail(ErrorKind::invalid_input, "The release manifest " + std::move(what) + ".");
}

// Null when the key is absent, so callers test presence and type in one condition. The pointer is
// into `object` and lives only as long as it does.
const Json* member(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

Result<Release> parse_manifest(std::string_view text, std::string_view platform) {
  const auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return malformed("is not a JSON object");
  const Json& doc = *parsed;
  Release release;
  const Json* version = member(doc, "version");
  if (version == nullptr || !version->is_string() || !parse_version(version->get<std::string>())) {
    return malformed("has no semantic version");
  }
  release.version = version->get<std::string>();
  // Absent and null notes both leave release.notes empty; any other value that is not a string
  // fails the whole manifest.
  if (const Json* notes = member(doc, "notes"); notes != nullptr && !notes->is_null()) {
    if (!notes->is_string()) return malformed("has notes that are not text");
    release.notes = notes->get<std::string>();
  }
  const Json* platforms = member(doc, "platforms");
  // A missing or non-object "platforms" is reported the same way as a missing platform entry.
  const Json* entry = platforms != nullptr && platforms->is_object() ? member(*platforms, platform) : nullptr;
  if (entry == nullptr || !entry->is_object())
    return malformed("has no package for " + std::string(platform));
  const Json* url = member(*entry, "url");
  const Json* signature = member(*entry, "signature");
  if (url == nullptr || !url->is_string() || signature == nullptr || !signature->is_string()) {
    return malformed("names no package address and signature for " + std::string(platform));
  }
  release.url = url->get<std::string>();
  release.signature = signature->get<std::string>();
  return release;
}

std::optional<Release> newer_than(Release release, const Version& running) {
  const auto offered = parse_version(release.version);
  // A stored version that does not parse counts as not newer, and so does an equal one: 0.5.0
  // against a running 0.5.0 gives none.
  if (!offered || *offered <= running) return std::nullopt;
  return release;
}

UpdateInfo update_info(const Release& release) {
  UpdateInfo info{release.version, std::nullopt};
  // Notes of nothing but spaces or newlines become null, while kept notes stay the untrimmed
  // original.
  if (release.notes && !trim_space(*release.notes).empty()) info.notes = release.notes;
  return info;
}

Json update_info_json(const UpdateInfo& info) {
  Json j = Json::object();
  j["version"] = info.version;
  j["notes"] = info.notes ? Json(*info.notes) : Json(nullptr);
  return j;
}

}  // namespace vigil::app::update
