// Private temporary folders made by mkdtemp and their forced removal.
#include "test_support/temp_folder.hpp"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>

namespace th::test_support {

namespace fs = std::filesystem;

// Creates uniquely named folders and, before deleting one, gives the owner's rights back.
// TempFolder ties the two functions to a scope.
fs::path make_private_folder(std::string_view prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  return pattern;
}

void remove_folder(const fs::path& folder) {
  if (folder.empty()) return;
  std::error_code ignored;
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
  // A folder is visited before the iterator goes into it, so its rights are back in time for its
  // contents to be listed.
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // is_directory() follows links, so without the second test the rights of a folder outside this
    // one could change.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(folder, ignored);
}

TempFolder::TempFolder(std::string_view prefix) : path_(make_private_folder(prefix)) {}

TempFolder::~TempFolder() { remove_folder(path_); }

}  // namespace th::test_support
