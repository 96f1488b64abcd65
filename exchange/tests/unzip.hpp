// The members of a zip archive, for reading back the workbooks the exports write.
#pragma once

#include <gtest/gtest.h>
#include <unzip.h>

#include <filesystem>
#include <map>
#include <string>

namespace th::exchange::testing {

// The members of a zip archive by name.
inline std::map<std::string, std::string> unzip_all(const std::filesystem::path& archive) {
  std::map<std::string, std::string> members;
  unzFile zip = unzOpen64(archive.c_str());
  if (zip == nullptr) {
    ADD_FAILURE() << "not a zip archive: " << archive;
    return members;
  }
  for (int more = unzGoToFirstFile(zip); more == UNZ_OK; more = unzGoToNextFile(zip)) {
    char name[512];
    unz_file_info64 info;
    unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    std::string content(info.uncompressed_size, '\0');
    unzOpenCurrentFile(zip);
    const int got = unzReadCurrentFile(zip, content.data(), static_cast<unsigned>(content.size()));
    unzCloseCurrentFile(zip);
    EXPECT_EQ(got, static_cast<int>(content.size())) << name;
    members[name] = std::move(content);
  }
  unzClose(zip);
  return members;
}

}  // namespace th::exchange::testing
