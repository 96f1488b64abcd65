// Files a person names by path, opened for reading without ever waiting on what stands there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "records/base/error.hpp"

namespace th::store {

// A regular file opened for reading. Opening a named pipe waits for a writer
// and a device may never stop giving bytes, so the path is opened without
// waiting and refused unless the open descriptor is a regular file. A refusal
// names what stands there by its kind: is_a_folder, is_a_pipe, is_a_device,
// is_a_socket or not_a_file; a path that cannot be opened has its errno's kind.
// Not in the Windows build: the server never reads a chosen path.
class ChosenFile {
 public:
  enum class Links : std::uint8_t {
    follow,  // a person's own name may be a link to the file meant
    refuse,  // the program's own files are never read through a link
  };

  static Result<ChosenFile> open(const std::filesystem::path& path, Links links = Links::follow);

  ChosenFile(ChosenFile&& other) noexcept;
  ChosenFile& operator=(ChosenFile&& other) noexcept;
  ChosenFile(const ChosenFile&) = delete;
  ChosenFile& operator=(const ChosenFile&) = delete;
  ~ChosenFile();

  // Open and blocking again, so reads wait for the disk as any file's do.
  int descriptor() const { return fd_; }
  // The size when it was opened.
  std::uint64_t size() const { return size_; }

  // The whole content from where the descriptor stands. A file that grows
  // past `limit` while it is read fails with the kind too_large, so no more
  // than `limit` bytes (and one read's worth) are ever held.
  Result<std::string> read_all(std::uint64_t limit);

  // Hands the descriptor over: from then on the caller closes it.
  int release();

 private:
  ChosenFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace th::store
