// Claude Code's settings.json as the status-line hook edits it: any file the hook accepts, turned
// on and then off again, comes back byte for byte; without the copy taken at install it comes back
// as the same JSON value (a null entry aside, which only the copy can tell from a missing one).
// The hook's entry is Vigil's own, the other members keep their values, and turning on twice
// changes nothing the second time.
#include <nlohmann/json.hpp>

#include "app/local/claude_hook.hpp"
#include "base/json_parse.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vigil;
  using namespace vigil::app::local;
  static const test::TempDir folder;
  static const std::filesystem::path path = folder.path() / "settings.json";
  static const std::string command =
      hook_command_line("/opt/Vigil's \"app\"/vigil", "/home/u/.config/vigil\\data/claude-statusline.json");
  const std::string_view text = fuzz::text_of(data, size);
  test::write_file(path, text);
  const auto settings = read_claude_settings(path);
  if (!settings) return 0;
  const Json before = *parse_json(text);
  const auto entry = before.find("statusLine");
  const bool had_own = entry != before.end() && is_own_status_line(*entry);

  const std::string on = hooked_settings_text(text, command);
  const auto on_value = parse_json(on);
  VIGIL_FUZZ_CHECK(on_value.has_value() && on_value->is_object());
  const auto hooked_at = on_value->find("statusLine");
  VIGIL_FUZZ_CHECK(hooked_at != on_value->end() && is_own_status_line(*hooked_at));
  const Json& hooked = *hooked_at;
  VIGIL_FUZZ_CHECK(hooked.at("command") == command && hooked.at("type") == "command");
  Json others = *on_value;
  others.erase("statusLine");
  Json expected_others = before;
  expected_others.erase("statusLine");
  VIGIL_FUZZ_CHECK(others == expected_others);
  VIGIL_FUZZ_CHECK(hooked_settings_text(on, command) == on);
  if (had_own) return 0;  // no copy is taken over Vigil's own entry

  // What the hook file keeps: the entry it replaced, or nothing for a missing or null one.
  std::optional<Json> kept;
  if (entry != before.end() && !entry->is_null()) kept = *entry;
  VIGIL_FUZZ_CHECK(unhooked_settings_text(on, kept, std::string(text)) == text);

  const auto off_value = parse_json(unhooked_settings_text(on, kept, std::nullopt));
  Json expected = before;
  if (entry != before.end() && entry->is_null()) expected.erase("statusLine");
  VIGIL_FUZZ_CHECK(off_value.has_value() && *off_value == expected);
  return 0;
}
