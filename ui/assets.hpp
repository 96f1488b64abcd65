// The page's files carried inside the program (brotli-compressed at build time) and their lookups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "records/base/error.hpp"

namespace th::ui {

// One file of the page: its path (the key, beginning with "/"), the compressed
// bytes and the size they decompress to.
struct Asset {
  std::string_view path;
  std::span<const unsigned char> compressed;
  std::size_t size = 0;
};

// A script-source expression: kind "script", source "'sha256-<base64>'".
struct ScriptHash {
  std::string_view kind;
  std::string_view source;
};

// Files sorted by path; the hashes of the .js files in path order; the hashes
// of scripts written inside HTML pages (always empty: the page has none).
struct AssetTable {
  std::span<const Asset> files;
  std::span<const ScriptHash> script_hashes;
  std::span<const ScriptHash> inline_script_hashes;
};

// The table generated from this build's page.
const AssetTable& embedded_assets();

// The file at exactly this path, or nullptr.
const Asset* find_asset(const AssetTable& table, std::string_view path);

// The file a request path is answered with: the path itself, then the path
// with ".html", then with "/index.html", and finally "/index.html". A path
// without its leading "/" is read as if it had one; a query or fragment is
// ignored. nullptr only when the table has no page at all.
const Asset* resolve_asset(const AssetTable& table, std::string_view request_path);

// Content type by file extension; unknown extensions are plain bytes.
std::string_view content_type_for(std::string_view path);

// The file's bytes; an error when the stored bytes do not decompress to the recorded size.
Result<std::string> decompress(const Asset& asset);

// What the window's scheme and the test host answer for a request path.
struct ServedAsset {
  std::string_view path;  // the path that was found
  std::string_view content_type;
  std::string bytes;
};
Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path);

}  // namespace th::ui
