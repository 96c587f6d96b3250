#pragma once
// The name the window gives a model id ("claude-sonnet-4-5-20250929" reads "Claude Sonnet 4.5"),
// so that a search finds a session by the model its row reads. The window makes the same name
// itself (ui/src/format.ts); one table of cases, tests/fixtures/search/shown_names.json, is
// checked against both.
#include <string>
#include <string_view>

namespace vigil {

// The model's name: the part after the last "/", without a date, "latest" or "preview" suffix, its
// pieces between "-" and "_" as words, runs of one- or two-digit pieces joined by dots ("4.5"),
// capitalised save for version-like words, "GPT" joined to the version after it. "Unknown model"
// for an empty id.
std::string model_label(std::string_view model);

}  // namespace vigil
