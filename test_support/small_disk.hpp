// A small tmpfs mounted over a folder for a scope, so a test can fill a disk
// for real; where the process may not mount, mounted() says so and the test skips.
#pragma once

#include <sys/mount.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace th::test_support {

class SmallDisk {
 public:
  // `size` as tmpfs reads it ("48m", "64k").
  SmallDisk(const std::filesystem::path& folder, std::string_view size) : folder_(folder) {
    std::filesystem::create_directories(folder);
    mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + std::string(size)).c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
};

}  // namespace th::test_support
