// A fresh private folder for a writer's temporary files, removed with everything in it when dropped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "records/base/error.hpp"

namespace th::exchange::detail {

class WorkFolder {
 public:
  // mkdtemp in the system's temporary folder: mode 0700, never a reused name,
  // named after this process so a later start removes it should the process die.
  static Result<WorkFolder> create(std::string_view purpose);
  WorkFolder(WorkFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  WorkFolder& operator=(WorkFolder&&) = delete;
  WorkFolder(const WorkFolder&) = delete;
  ~WorkFolder();
  const std::filesystem::path& path() const { return path_; }
  // Removes the folder now, before the owner's scope ends (a restart in place never ends it).
  void remove() { WorkFolder gone(std::move(*this)); }

 private:
  explicit WorkFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// The whole content of a regular file of the program's own, never read
// through a link; anything else (a pipe, a device) is refused without
// waiting on it, and so is a file that passes `limit` bytes.
Result<std::string> read_whole_file(const std::filesystem::path& path,
                                    std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());

// What a path that store::ChosenFile refused is, in the user's words: "a
// named pipe", "a folder", ...; none for a refusal of another kind.
std::optional<std::string> file_kind_text(ErrorKind refusal);

}  // namespace th::exchange::detail
