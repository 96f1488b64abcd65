// The store file hold on Windows: SQLite's locks belong to the handle that took them, and no
// other handle's close releases them, so there is nothing to hold (see file_hold.hpp).
#include "store/file_hold.hpp"

#include <utility>

namespace th::store {

FileHold::FileHold(FileHold&& other) noexcept : path_(std::move(other.path_)) {}
FileHold& FileHold::operator=(FileHold&& other) noexcept {
  path_ = std::move(other.path_);
  return *this;
}
FileHold::~FileHold() = default;

Result<FileHold> FileHold::take(const std::filesystem::path& db_path) {
  FileHold hold;
  hold.path_ = db_path;
  return hold;
}

Result<HoldState> FileHold::confirm() { return HoldState::held; }

void FileHold::release() {}

}  // namespace th::store
