// The backup's zip format through minizip: an archive built in memory, and an archive read entry by entry with its safety checks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "records/error.hpp"

namespace th::exchange::detail {

// Without ZIP64 an entry and the archive stay below 4 GiB.
inline constexpr std::uint64_t kZipSizeLimit = 0xFFFFFFFFull;

// Builds a zip in memory: every entry deflated at the default level, dated
// 1980-01-01 00:00:00, no ZIP64, no comment, no folders.
class ZipBuilder {
 public:
  ZipBuilder();
  ~ZipBuilder();
  ZipBuilder(const ZipBuilder&) = delete;
  ZipBuilder& operator=(const ZipBuilder&) = delete;

  Status add(std::string_view name, std::string_view content);
  // Writes the central directory; the builder takes no more entries.
  Result<std::string> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One entry of the zip directory as the reader found it.
struct ZipEntry {
  std::string name;
  std::uint64_t declared_size = 0;  // uncompressed size from the directory
  std::uint64_t compressed_size = 0;
  int method = 0;                   // 0 stored, 8 deflated
  bool is_link = false;             // a Unix symbolic link
  bool is_folder = false;
  bool encrypted = false;
  bool name_cut = false;            // longer than the reader takes: never matched
};

// A zip file opened for reading.
class ZipReader {
 public:
  static Result<ZipReader> open(const std::filesystem::path& path);
  ZipReader(ZipReader&& other) noexcept;
  ZipReader& operator=(ZipReader&&) = delete;
  ZipReader(const ZipReader&) = delete;
  ~ZipReader();

  // The directory, in archive order.
  Result<std::vector<ZipEntry>> entries();
  // Streams entry `index` of entries() to `sink`, never more than its
  // declared size; an entry that inflates to more, or to less, or whose
  // checksum does not match, fails.
  Status read(std::size_t index, const std::function<Status(std::string_view chunk)>& sink);

 private:
  explicit ZipReader(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

}  // namespace th::exchange::detail
