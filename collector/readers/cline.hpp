#pragma once
// Cline and the extensions that keep its task format (Roo Code, Kilo Code): a task's
// "ui_messages.json", read whole. Every message touches the task's session; each finished model
// request ("api_req_started") gives one usage record.
#include <filesystem>
#include <string_view>

#include "collector/records.hpp"

namespace vigil {

// The session is the folder holding the file (the task id). A request's record key is the session,
// ":" and its millisecond time text; a later request of the same task in the same millisecond adds
// "#" and its position among that millisecond's requests (1, 2, …), so that none replaces another.
void read_cline_task(const std::filesystem::path& path, std::string_view bytes, RecordSink& sink);

// "anthropic", "openai" (also "openai-native"), "bedrock", "vertex", "other" (any other provider) or
// "unknown" (none or empty).
std::string_view cline_route(std::string_view provider);

}  // namespace vigil
