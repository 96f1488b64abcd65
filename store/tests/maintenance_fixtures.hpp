// Fixtures of the snapshot, repair and maintenance tests: store files with data, damage written byte by byte,
// stub SQLite shells.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "store/database.hpp"
#include "store/sql.hpp"
#include "store/tests/test_support.hpp"

namespace th::store::testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void write_at(const std::filesystem::path& path, std::size_t offset, const std::string& bytes) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// Names in a folder (empty when it does not exist).
inline std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) names.insert(entry.path().filename());
  return names;
}

// A store file holding one user, two entries and a filler table that spans
// an interior b-tree page with several leaves. It is switched to the rollback
// journal so that SQLite leaves planted -wal and -shm files alone.
struct StoreFile {
  std::filesystem::path path;
  std::size_t page_size = 0;
  std::uint32_t filler_root = 0;  // an interior page
};

inline StoreFile make_store_file(const std::filesystem::path& path) {
  StoreFile file{path};
  Connection db = must(open_database(path));
  must_run(db,
           "INSERT INTO local_users (id, login, email, full_name, timezone) VALUES ('u1', 'ann', 'ann@example.org', "
           "'Ann', 'Europe/Berlin');"
           "INSERT INTO time_entries (id, user_id, task, start_time, end_time, created_at, updated_at) VALUES "
           "('e1', 'u1', 'Build', '2025-03-09T08:00:00+00:00', '2025-03-09T09:00:00+00:00', "
           "'2025-03-09T09:00:00+00:00', '2025-03-09T09:00:00+00:00'),"
           "('e2', 'u1', 'Plan', '2025-03-09T10:00:00+00:00', '2025-03-09T11:00:00+00:00', "
           "'2025-03-09T11:00:00+00:00', '2025-03-09T11:00:00+00:00');"
           "CREATE TABLE filler (id INTEGER PRIMARY KEY, v TEXT);"
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
           "INSERT INTO filler (v) SELECT printf('%.200c', 'x') FROM n;"
           "PRAGMA journal_mode = DELETE;");
  file.page_size = static_cast<std::size_t>(integer_of(db, "PRAGMA page_size"));
  file.filler_root =
      static_cast<std::uint32_t>(integer_of(db, "SELECT rootpage FROM sqlite_master WHERE name = 'filler'"));
  return file;
}

inline std::string big_endian(std::uint32_t value, int width) {
  std::string out;
  for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
  return out;
}

// The header's free-page count no longer matches: the data reads fine.
inline void damage_free_page_count(const StoreFile& file) { write_at(file.path, 36, big_endian(7, 4)); }
// The filler's interior page is garbage: reading the table fails.
inline void damage_btree_page(const StoreFile& file) {
  write_at(file.path, (file.filler_root - 1) * file.page_size, std::string(16, '\xff'));
}
// One leaf in the middle of the filler is garbage: the rows before it read
// from the front, the rows after it only from the back.
inline void damage_middle_leaf_page(const StoreFile& file) {
  const std::string bytes = read_file(file.path);
  const std::size_t interior = (file.filler_root - 1) * file.page_size;
  auto number_at = [&](std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  const std::uint32_t cells = number_at(interior + 3, 2);
  ASSERT_GE(cells, 2U) << "the filler needs several leaves";
  const std::uint32_t cell = number_at(interior + 12 + 2 * (cells / 2), 2);
  const std::uint32_t leaf = number_at(interior + cell, 4);
  write_at(file.path, (leaf - 1) * file.page_size, random_bytes(file.page_size, leaf));
}
inline void damage_with_random_bytes(const StoreFile& file) { write_file(file.path, random_bytes(8192, 20250309)); }

inline std::int64_t rows_in(const std::filesystem::path& path, const std::string& table) {
  Connection db = must(open_database(path));
  return integer_of(db, "SELECT COUNT(*) FROM " + table);
}

// An executable shell script at `path`.
inline void write_script(const std::filesystem::path& path, const std::string& body) {
  std::filesystem::create_directories(path.parent_path());
  write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0700);
}

// A text as one single-quoted word of a POSIX shell script.
inline std::string sh_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

inline constexpr const char* kSystemSqliteShell = "/usr/bin/sqlite3";

}  // namespace th::store::testing
