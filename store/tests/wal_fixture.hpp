// A damaged store file as a crash leaves it in WAL mode: the last changes only in its -wal (with the -shm
// index beside it) and a b-tree page of the main file overwritten. Shared by the store and start-up tests.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "store/tests/maintenance_fixtures.hpp"

namespace th::store::testing {

inline constexpr const char* kStoreSideSuffixes[] = {"", "-wal", "-shm"};

// The store file's changes after `sql` stay in its -wal: the three files are
// copied while the writing connection is open (its close would fold them in)
// and put back after it closed.
inline void leave_changes_in_log(const std::filesystem::path& path, const std::string& sql) {
  namespace fs = std::filesystem;
  const fs::path held = path.string() + ".held";
  fs::create_directories(held);
  {
    Connection db = must(open_database(path));
    must_run(db, "PRAGMA wal_autocheckpoint = 0;" + sql);
    for (const char* suffix : kStoreSideSuffixes) {
      fs::copy_file(path.string() + suffix, held / (path.filename().string() + suffix));
    }
  }
  for (const char* suffix : kStoreSideSuffixes) {
    fs::copy_file(held / (path.filename().string() + suffix), path.string() + suffix,
                  fs::copy_options::overwrite_existing);
  }
  fs::remove_all(held);
}

// make_store_file's file with a table and a row made only in the log, then
// the filler's interior page overwritten in the main file.
inline StoreFile make_damaged_wal_store(const std::filesystem::path& path) {
  StoreFile file = make_store_file(path);
  leave_changes_in_log(path, "CREATE TABLE later (v TEXT); INSERT INTO later VALUES ('kept only in the log');");
  EXPECT_GT(std::filesystem::file_size(path.string() + "-wal"), 0u) << "the log holds the last changes";
  EXPECT_TRUE(std::filesystem::exists(path.string() + "-shm"));
  damage_btree_page(file);
  return file;
}

// Every file of a folder (not its subfolders) by name, with its bytes.
inline std::map<std::string, std::string> files_in(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.is_regular_file()) files[entry.path().filename().string()] = read_file(entry.path());
  }
  return files;
}

}  // namespace th::store::testing
