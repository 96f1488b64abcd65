// Lookups, fallbacks and decompression of the embedded page files.
#include "ui/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace th::ui {

// Turns a request path into a page file with its content type and decompressed bytes. serve_asset
// drives the rest: resolve_asset tries several spellings through the exact binary search, then the
// type is chosen from the path found and the file is unpacked. The search needs the table sorted
// by path, and the pointers returned refer to the table's own entries.
const Asset* find_asset(const AssetTable& table, std::string_view path) {
  const auto it = std::lower_bound(table.files.begin(), table.files.end(), path,
                                   [](const Asset& asset, std::string_view key) { return asset.path < key; });
  if (it == table.files.end() || it->path != path) return nullptr;
  return &*it;
}

const Asset* resolve_asset(const AssetTable& table, std::string_view request_path) {
  // With no query or fragment the search yields npos, and substr then keeps the whole path.
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  std::string key;
  if (!path.starts_with('/')) key = "/";
  key += path;
  // "/guide" is tried as "/guide", "/guide.html" and "/guide/index.html". For "/" none of the
  // three matches in an ordinary table, so the fallback below answers it.
  for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
    if (const Asset* asset = find_asset(table, candidate)) return asset;
  }
  return find_asset(table, "/index.html");
}

std::string_view content_type_for(std::string_view path) {
  struct Type {
    std::string_view extension;
    std::string_view content_type;
  };
  static constexpr Type kTypes[] = {
      {".css", "text/css"},          {".html", "text/html"},        {".ico", "image/x-icon"},
      {".js", "text/javascript"},    {".json", "application/json"}, {".mjs", "text/javascript"},
      {".png", "image/png"},         {".svg", "image/svg+xml"},     {".txt", "text/plain"},
      {".wasm", "application/wasm"}, {".woff2", "font/woff2"},
  };
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // The dot must come after the last slash, or "/dir.d/file" would take its extension from the
  // folder. The comparison is by case, so ".PNG" stays unknown.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const std::string_view extension = path.substr(dot);
    for (const Type& type : kTypes) {
      if (type.extension == extension) return type.content_type;
    }
  }
  return "application/octet-stream";
}

Result<std::string> decompress(const Asset& asset) {
  std::string bytes(asset.size, '\0');
  // Goes in as the room available and comes back as the count written. Longer output fails in the
  // decoder; shorter output is caught by comparing the sizes.
  size_t size = bytes.size();
  const auto status = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &size,
                                              reinterpret_cast<uint8_t*>(bytes.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size) {
    return fail_message("embedded file " + std::string(asset.path) + " is damaged");
  }
  return bytes;
}

Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path) {
  const Asset* asset = resolve_asset(table, request_path);
  if (!asset) return fail_message("the program carries no page");
  // The type follows the file found, not the request: "/docs" answered by "/docs.html" is served
  // as text/html.
  return ServedAsset{asset->path, content_type_for(asset->path), TH_TRY(decompress(*asset))};
}

}  // namespace th::ui
