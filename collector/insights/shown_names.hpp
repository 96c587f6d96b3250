#pragma once
// The names the window gives a model id and a tool id ("claude-sonnet-4-5-20250929" reads
// "Claude Sonnet 4.5", "gemini_cli" reads "Gemini CLI"), so that a search finds a session by what
// its row reads. The window makes the same names itself (ui/src/format.ts, ui/src/tools.ts); one
// table of cases, tests/fixtures/shown_names.json, is checked against both.
#include <string>
#include <string_view>

namespace vigil {

// The model's name: the part after the last "/", without a date, "latest" or "preview" suffix, its
// pieces between "-" and "_" as words, runs of one- or two-digit pieces joined by dots ("4.5"),
// capitalised save for version-like words, "GPT" joined to the version after it. "Unknown model"
// for an empty id.
std::string model_label(std::string_view model);

// The tool's name: its own for the tools this build knows, else its pieces between "_" and "-" as
// words, a short first piece (three characters at most, a vendor's initials) in capitals.
std::string tool_label(std::string_view tool);

}  // namespace vigil
