/*
 * Holds the asset table. get finds a file by a linear scan for its exact path and decompresses it
 * on each call, with no cached copy. hash_sources merges the sources shared by every page with
 * those stored under the page's own path.
 */
#include "app/context/embedded_assets.hpp"

#include <algorithm>

#include "app/context/asset_codec.hpp"

namespace vigil::app::context {

EmbeddedAssets::EmbeddedAssets(std::vector<AssetEntry> files, std::vector<CspHashSource> global_hashes,
                               std::map<std::string, std::vector<CspHashSource>, std::less<>> page_hashes)
    : files_(std::move(files)),
      global_hashes_(std::move(global_hashes)),
      page_hashes_(std::move(page_hashes)) {}

std::optional<std::string> EmbeddedAssets::get(std::string_view path) const {
  auto it = std::find_if(files_.begin(), files_.end(), [&](const AssetEntry& e) { return e.path == path; });
  if (it == files_.end()) return std::nullopt;
  return brotli_decompress(it->compressed);
}

std::vector<CspHashSource> EmbeddedAssets::hash_sources(std::string_view page) const {
  // Global sources come first, then the page's own. A page with no entry gets only the global
  // ones, and duplicates are not removed.
  std::vector<CspHashSource> out = global_hashes_;
  if (auto it = page_hashes_.find(page); it != page_hashes_.end()) {
    out.insert(out.end(), it->second.begin(), it->second.end());
  }
  return out;
}

}  // namespace vigil::app::context
