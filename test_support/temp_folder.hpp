// A fresh private temporary folder for a test, removed with everything in it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace th::test_support {

// Made by mkdtemp (mode 0700, a name never reused) under the system's
// temporary folder; `prefix` names the test in the folder's name. Removal
// first gives the owner back every right a test took away, so a read-only
// corner never leaves the folder behind.
class TempFolder {
 public:
  explicit TempFolder(std::string_view prefix = "th-test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The same folder as a plain path, for fixtures that keep the path and remove it themselves.
std::filesystem::path make_private_folder(std::string_view prefix);
// Restores the owner's rights below `folder` and removes it; quiet when it is already gone.
void remove_folder(const std::filesystem::path& folder);

}  // namespace th::test_support
