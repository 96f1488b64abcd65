// The store file marked "in use" for other programs, whatever this process itself opens and closes.
//
// SQLite tells other programs that a database is open by POSIX record locks: a shared lock on the
// database file, and one on the "dead man switch" byte of the -shm file. On Linux those locks belong
// to the process, and any close() of any descriptor of the same file drops them all, whoever opened
// it: a file dialog that lists the data folder (GIO reads each file to guess its type) is enough.
// A reader that then finds no lock believes it is the last connection, checkpoints and deletes the
// -wal and -shm the program still writes into; what is written afterwards is lost at a crash.
//
// A FileHold takes the same two ranges with open-file-description locks on descriptors of its own.
// Those belong to the descriptor, not the process, so no other close() can drop them, and other
// programs see the file in use for as long as the hold lives. SQLite's own locks are left to it;
// towards other programs the hold stands in for them. On Windows a lock belongs to the handle that
// took it, so the hold there holds nothing and every check passes.
#pragma once

#include <filesystem>

#include "records/base/error.hpp"

namespace th::store {

// What a check found.
enum class HoldState {
  held,     // both locks in place
  retaken,  // something was missing (no hold yet, a descriptor gone, the file replaced) and is held again
};

class FileHold {
 public:
  FileHold() = default;
  FileHold(FileHold&& other) noexcept;
  FileHold& operator=(FileHold&& other) noexcept;
  FileHold(const FileHold&) = delete;
  FileHold& operator=(const FileHold&) = delete;
  ~FileHold();

  // Holds `db_path` (and its -shm when there is one) for as long as the hold lives. Take it once the
  // store's connection opened the file in WAL mode, so SQLite has set up the shared memory first.
  static Result<FileHold> take(const std::filesystem::path& db_path);

  // Confirms the hold still stands on the file now at the path, and takes again what is missing.
  // Cheap: a stat and two lock calls, no descriptor of the file closed.
  Result<HoldState> confirm();

  // Lets go, before the store's last connection closes: that close checkpoints and removes the
  // -wal only when it sees no other holder of the file.
  void release();

  bool holds() const { return database_fd_ >= 0; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  int database_fd_ = -1;
  int shared_memory_fd_ = -1;
};

}  // namespace th::store
