/*
 * Serves an embedded asset for a request path by trying four keys in turn: the path itself, the
 * path plus ".html", the path plus "/index.html", and the root "index.html". A debug note comes
 * before each fallback. The first candidate that is found and decompresses is returned with a MIME
 * type taken from its extension. An HTML body then goes through apply_content_policy with that
 * key's script hashes, which fills in its nonce placeholders and yields the header.
 */
#include "host/page/asset_server.h"

#include <algorithm>

#include "host/page/brotli_decode.h"
#include "host/page/percent_decode.h"

namespace quelo::host {
namespace {

// The first listed extension that the key ends with wins, compared case-sensitively; any other
// key, including one without an extension, gets application/octet-stream.
std::string mime_type_of(std::string_view key) {
  const std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html"}, {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},   {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},  {".ico", "image/x-icon"},      {".wasm", "application/wasm"},
      {".txt", "text/plain"}};
  for (const auto& [extension, type] : types) {
    if (key.ends_with(extension)) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace

// For example, "/docs/" becomes "/docs" and then "docs"; "/" and "" both become "index.html".
std::string asset_path_of(std::string_view request_path) {
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = percent_decode_lossy(request_path);
  if (path.empty()) return "index.html";
  if (path.starts_with('/')) path.erase(0, 1);
  return path;
}

std::expected<ServedAsset, std::string> AssetServer::serve(std::string_view request_path) const {
  const std::string path = asset_path_of(request_path);
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
  const std::string missing = "Asset `" + path + "` not found; fallback to ";
  const std::string notes[] = {missing + path + ".html", missing + path + "/index.html",
                               missing + "index.html"};
  for (std::size_t i = 0; i < std::size(candidates); ++i) {
    // The note for candidate i is sent just before that candidate is tried, so a hit on the path
    // itself sends none, and each note names the candidate about to be tried.
    if (i > 0) note(notes[i - 1]);
    const std::string key = "/" + candidates[i];
    auto asset = std::ranges::find(page.assets, key, &EmbeddedAsset::key);
    if (asset == page.assets.end()) continue;
    auto body = brotli_decompress(asset->stored, asset->served_size);
    if (!body) continue;  // undecodable data counts as missing

    ServedAsset served{.key = key,
                       .body = std::move(*body),
                       .mime_type = mime_type_of(key),
                       .content_security_policy = std::nullopt};
    // Only .html keys get a policy; a key with no hashes entry passes an empty span, which leaves
    // script-src as configured.
    if (key.ends_with(".html")) {
      std::span<const std::string_view> hashes;
      if (auto listed = std::ranges::find(page.hashes, key, &PolicyHashes::key);
          listed != page.hashes.end()) {
        hashes = listed->script_hashes;
      }
      auto policed = apply_content_policy(configured_policy, std::move(served.body), hashes, next_nonce);
      served.body = std::move(policed.text);
      served.content_security_policy = std::move(policed.header);
    }
    return served;
  }
  return std::unexpected("asset not found: " + path);
}

}  // namespace quelo::host
