// The backup's zip format through minizip: an archive written straight to its file, and one read entry by entry with its safety checks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "records/base/error.hpp"
#include "store/chosen_file.hpp"

namespace th::exchange::detail {

// Beyond this an entry needs the ZIP64 fields; below it none are written,
// so the archives of ordinary stores keep the plain format.
inline constexpr std::uint64_t kZip64Threshold = 0xFFFFFFFFull;

// Writes a zip straight into an open file (a fresh temporary one, which the
// caller renames over the target once finished): every entry deflated at the
// default level, dated 1980-01-01 00:00:00, no comment, no folders. Nothing
// is held in memory beyond one chunk of an entry.
class ZipWriter {
 public:
  // The descriptor stays the caller's; it must be seekable (the local headers are filled in afterwards).
  explicit ZipWriter(int fd);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  Status add(std::string_view name, std::string_view content);
  // The file's content as one entry, read a chunk at a time; ZIP64 when its size needs it.
  Status add_file(std::string_view name, const std::filesystem::path& file);
  // Writes the central directory; the writer takes no more entries.
  Status finish();

 private:
  Status start_entry(const std::string& name, std::uint64_t size);
  Status write_chunk(const std::string& name, std::string_view chunk);
  Status close_entry(const std::string& name);

  struct State;
  std::unique_ptr<State> state_;
};

// One entry of the zip directory as the reader found it.
struct ZipEntry {
  std::string name;
  std::uint64_t declared_size = 0;  // uncompressed size from the directory
  std::uint64_t compressed_size = 0;
  int method = 0;        // 0 stored, 8 deflated
  bool is_link = false;  // a Unix symbolic link
  bool is_folder = false;
  bool encrypted = false;
  bool name_cut = false;  // longer than the reader takes: never matched
};

// A zip file opened for reading, read through the descriptor it was given:
// the name is never opened again, so it cannot turn into a pipe meanwhile.
class ZipReader {
 public:
  static Result<ZipReader> open(store::ChosenFile file);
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
  struct Source;
  ZipReader(std::unique_ptr<Source> source, void* handle);
  std::unique_ptr<Source> source_;  // outlives the handle, which reads through it
  void* handle_ = nullptr;
};

}  // namespace th::exchange::detail
