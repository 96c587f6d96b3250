#pragma once
// The web UI compiled into the program: each file as one Brotli stream, decompressed on every
// request, plus the CSP hash sources of its scripts. The table is generated at build time from
// the front end's dist folder.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vigil::app::context {

struct AssetEntry {
  std::string_view path;        // "/index.html", "/assets/index-abc.js"
  std::string_view compressed;  // views static (or caller-owned) bytes
};

enum class CspHashKind { script, style };

struct CspHashSource {
  CspHashKind kind;
  std::string source;  // "'sha256-...'"
  friend bool operator==(const CspHashSource&, const CspHashSource&) = default;
};

class EmbeddedAssets {
 public:
  EmbeddedAssets(std::vector<AssetEntry> files, std::vector<CspHashSource> global_hashes,
                 std::map<std::string, std::vector<CspHashSource>, std::less<>> page_hashes);

  // The file's bytes; none for an unknown path or a stream that does not decompress.
  std::optional<std::string> get(std::string_view path) const;
  // Every file, in table order.
  const std::vector<AssetEntry>& files() const { return files_; }
  // The global hash sources, then the page's own.
  std::vector<CspHashSource> hash_sources(std::string_view page) const;

 private:
  std::vector<AssetEntry> files_;
  std::vector<CspHashSource> global_hashes_;
  std::map<std::string, std::vector<CspHashSource>, std::less<>> page_hashes_;
};

// The table generated from the front end at build time.
EmbeddedAssets compiled_assets();

}  // namespace vigil::app::context
