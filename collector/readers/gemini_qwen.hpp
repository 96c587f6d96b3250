#pragma once
// Gemini CLI and Qwen Code chats: session activity, session facts (entrypoint "cli", sub-agent
// flag, working folder, branch, tool version) and one usage record per message that carries the
// Gemini API's token counts. Whatever a reader cannot use it skips; none of them fails.
#include <filesystem>
#include <string_view>

#include "collector/readers/session_state.hpp"
#include "collector/records.hpp"

namespace vigil {

// How a chat file is read: line by line, whole, or not at all.
enum class ChatFileKind { none, lines, whole_file };

// A "session-…" file in a folder named "chats": ".jsonl" by lines, ".json" whole.
ChatFileKind gemini_file_kind(const std::filesystem::path& path);
// A ".jsonl" file whose folder, or the folder above it, is named "chats": by lines.
ChatFileKind qwen_file_kind(const std::filesystem::path& path);

// A Gemini CLI chat saved as one JSON document.
void read_gemini_chat(const std::filesystem::path& path, std::string_view bytes, RecordSink& sink);

// One line of a Gemini CLI JSON Lines chat. The file's first valid JSON line decides its session
// id, kept in `state` for the lines that follow.
void parse_gemini_line(std::string_view line, const std::filesystem::path& path, SessionState& state,
                       RecordSink& sink);

// One line of a Qwen Code chat; every line names its own session.
void parse_qwen_line(std::string_view line, const std::filesystem::path& path, RecordSink& sink);

}  // namespace vigil
