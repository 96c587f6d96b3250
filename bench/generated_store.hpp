#pragma once
// What the generated stores of the insight benchmarks share: the folder they are written to, the
// empty store opened for writing, session ids shaped like the tools' own, and session topics.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include "collector/store.hpp"

namespace vigil::bench {

// A fresh folder under the system's temporary folder.
inline std::filesystem::path make_temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vigil-bench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

// The store in `dir`, created with its schema, no assistant folders to read.
inline Collector open_generated_store(const std::filesystem::path& dir) {
  CollectorConfig config;
  config.data_dir = dir;
  config.roots = ToolRoots{};
  auto c = open_store(std::move(config));
  if (!c) throw std::runtime_error(c.error().message);
  return std::move(*c);
}

// A UUID derived from the session's number, so every run generates the same ids.
inline std::string uuid_of(int n) {
  std::mt19937_64 rng(static_cast<std::uint64_t>(n) * 7919 + 1);
  char id[37];
  std::snprintf(id, sizeof id, "%08x-%04x-4%03x-a%03x-%012llx", static_cast<unsigned>(rng()),
                static_cast<unsigned>(rng() & 0xffff), static_cast<unsigned>(rng() & 0xfff),
                static_cast<unsigned>(rng() & 0xfff),
                static_cast<unsigned long long>(rng() & 0xffffffffffffULL));
  return id;
}

inline constexpr std::array<const char*, 11> kTopics = {
    "Fix the flaky login test",    "Refactor the Parser of config files",
    "Add retries to the uploader", "Explain the build failure",
    "Speed up the cache lookups",  "Write docs for the CLI",
    "Migrate the schema",          "Review the pull request",
    "Port the tray icon to GTK 4", "Track down the memory leak",
    "Rename the settings keys",
};

}  // namespace vigil::bench
