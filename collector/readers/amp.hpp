#pragma once
// Amp threads: one JSON file per thread ("T-….json"), read whole. Each message whose "usage" has a
// time gives one usage record; a session that got one has entrypoint "cli".
#include <filesystem>
#include <string_view>

#include "collector/records.hpp"

namespace vigil {

// The session is the thread's "id", else the file stem. A record's key is the session, ":" and the
// message's integer "messageId", else its 0-based position in "messages". Position keys move when
// a message is inserted before them, so a readable thread is authoritative for its session: the
// sink asks `ingest` to replace the session's records inside the look-back window.
void read_amp_thread(const std::filesystem::path& path, std::string_view bytes, RecordSink& sink);

}  // namespace vigil
