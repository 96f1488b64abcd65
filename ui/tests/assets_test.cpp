// The generated asset table against the page's build output: sizes, bytes, hashes, lookups and content types.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "ui/assets.hpp"

namespace th::ui {
namespace {

namespace fs = std::filesystem;

// Compares the embedded asset table with the build output on disk, and checks the lookup, content
// type and decompression functions. The table tests unpack the real files and set their bytes and
// script hashes against values worked out here. The lookup tests mostly use a small fixed table,
// so that they do not depend on the names of the built files. A file that cannot be opened reads
// as empty, so it shows up as a difference in the comparison.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Works out the hash with GLib, independently of the generated table, in the quoted form the table
// stores.
std::string sha256_source(const std::string& bytes) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
  guint8 digest[32];
  // GLib reads this as the buffer's size and overwrites it with the digest's length, so it must be
  // set before the call.
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* base64 = g_base64_encode(digest, length);
  std::string text = "'sha256-" + std::string(base64) + "'";
  // The encoded text was allocated by GLib and is freed only after it has been copied into the
  // string.
  g_free(base64);
  return text;
}

TEST(AssetTable, HoldsEveryBuiltFileByteForByte) {
  const AssetTable& table = embedded_assets();
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(TH_UI_DIST)) {
    // Table keys begin with "/" and use forward slashes, so the relative path is brought into that
    // form before the sets are compared.
    if (entry.is_regular_file()) on_disk.insert("/" + fs::relative(entry.path(), TH_UI_DIST).generic_string());
  }
  std::set<std::string> in_table;
  for (const Asset& asset : table.files) {
    SCOPED_TRACE(std::string(asset.path));
    in_table.insert(std::string(asset.path));
    auto bytes = decompress(asset);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->size(), asset.size);
    // The allowance is for files that do not shrink: even an empty file needs at least one
    // compressed byte, so a plain "smaller than" would fail.
    EXPECT_LT(asset.compressed.size(), asset.size + 16);
    EXPECT_EQ(*bytes, read_file(std::string(TH_UI_DIST) + std::string(asset.path)));
  }
  // Equality works both ways: a built file left out of the table fails, and so does a table entry
  // with no file behind it.
  EXPECT_EQ(in_table, on_disk);
}

TEST(AssetTable, FilesAreSortedAndThePageIsThere) {
  const AssetTable& table = embedded_assets();
  // find_asset searches by halves and relies on this order; strictly less also excludes two
  // entries with one path.
  for (size_t i = 1; i < table.files.size(); ++i) EXPECT_LT(table.files[i - 1].path, table.files[i].path);
  ASSERT_NE(find_asset(table, "/index.html"), nullptr);
  auto page = decompress(*find_asset(table, "/index.html"));
  ASSERT_TRUE(page.has_value());
  EXPECT_NE(page->find("<div id=\"app\"></div>"), std::string::npos);
  EXPECT_NE(page->find("<title>Tallyhour</title>"), std::string::npos);
  EXPECT_TRUE(table.inline_script_hashes.empty());
}

TEST(AssetTable, ScriptHashesMatchTheScriptsInPathOrder) {
  const AssetTable& table = embedded_assets();
  std::vector<std::string> expected;
  for (const Asset& asset : table.files) {
    // A name ending in ".mjs" does not end in ".js", so such files are not expected among the
    // hashes.
    if (!asset.path.ends_with(".js")) continue;
    auto bytes = decompress(asset);
    ASSERT_TRUE(bytes.has_value());
    expected.push_back(sha256_source(*bytes));
  }
  ASSERT_EQ(table.script_hashes.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i]);
    EXPECT_EQ(table.script_hashes[i].kind, "script");
    EXPECT_EQ(table.script_hashes[i].source, expected[i]);
    // 8 characters of opening quote and "sha256-", 44 of base64 for 32 bytes, and the closing
    // quote.
    EXPECT_EQ(table.script_hashes[i].source.size(), 53u);
  }
}

// A small table of our own makes the fallbacks visible independently of the page's names.
const unsigned char kNoBytes[] = {0};
// Has to stay sorted by path for the binary search. The bytes are placeholders and are never
// decompressed.
const Asset kFixtureFiles[] = {
    {"/assets/app.js", {kNoBytes, 1}, 0},
    {"/docs.html", {kNoBytes, 1}, 0},
    {"/guide/index.html", {kNoBytes, 1}, 0},
    {"/index.html", {kNoBytes, 1}, 0},
};
const AssetTable kFixture{kFixtureFiles, {}, {}};

// The rows cover each fallback in turn. A path with ".." is only a key that matches nothing, so it
// gets the main page like any other unknown route.
TEST(ResolveAsset, TriesThePathThenHtmlThenIndexThenThePage) {
  struct Case {
    const char* request;
    const char* found;
  } cases[] = {
      {"/assets/app.js", "/assets/app.js"},
      {"assets/app.js", "/assets/app.js"},
      {"/assets/app.js?v=2#top", "/assets/app.js"},
      {"/docs", "/docs.html"},
      {"/guide", "/guide/index.html"},
      {"/", "/index.html"},
      {"", "/index.html"},
      {"index.html", "/index.html"},
      {"/unknown/route", "/index.html"},
      {"/assets/APP.js", "/index.html"},  // exact bytes only
      {"/../etc/passwd", "/index.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const Asset* asset = resolve_asset(kFixture, c.request);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->path, c.found);
  }
  // The exact lookup adds no ending, although resolve_asset finds "/docs.html" for the same text.
  EXPECT_EQ(find_asset(kFixture, "/docs"), nullptr);
  EXPECT_EQ(resolve_asset(AssetTable{}, "/"), nullptr);
}

TEST(ResolveAsset, EveryEmbeddedFileIsFoundUnderItsOwnPath) {
  const AssetTable& table = embedded_assets();
  for (const Asset& asset : table.files) {
    SCOPED_TRACE(std::string(asset.path));
    // Compares addresses, so the result must be the table's own entry and not merely one with an
    // equal path.
    EXPECT_EQ(resolve_asset(table, asset.path), &asset);
  }
  auto served = serve_asset(table, "/no/such/file");
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->path, "/index.html");
  EXPECT_EQ(served->content_type, "text/html");
}

// The last rows have an unlisted extension, no extension, a dot only in the folder name, and
// capitals; all fall back to plain bytes.
TEST(ContentType, ByExtension) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-ab12CD34.js", "text/javascript"},
      {"/assets/index-ab12CD34.css", "text/css"},
      {"/donate-qr.png", "image/png"},
      {"/icon.svg", "image/svg+xml"},
      {"/data.bin", "application/octet-stream"},
      {"/no-extension", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
      {"/upper.PNG", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(content_type_for(c.path), c.type);
  }
}

TEST(Decompress, DamagedBytesAreAnError) {
  const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff};
  const Asset damaged{"/x.js", {garbage, sizeof garbage}, 10};
  EXPECT_FALSE(decompress(damaged).has_value());
  const Asset& page = *find_asset(embedded_assets(), "/index.html");
  // The stream itself is intact and decodes fully, but to one byte less than recorded, so this
  // reaches the size comparison and not the decoder's own error.
  const Asset wrong_size{page.path, page.compressed, page.size + 1};
  EXPECT_FALSE(decompress(wrong_size).has_value());
}

}  // namespace
}  // namespace th::ui
