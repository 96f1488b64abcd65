// Zip archives for the restore tests, written with minizip: ordinary, hostile and damaged ones.
#pragma once

#include <sys/stat.h>
#include <unzip.h>
#include <zip.h>
#include <zlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace th::exchange::testing {

struct ZipPart {
  std::string name;
  std::string content;
  bool symlink = false;             // marked as a Unix link in the directory
  std::uint64_t declared_size = 0;  // when not 0: written raw, claiming this uncompressed size
  bool stored = false;              // kept without compression
};

// Writes the parts as a zip at `path`.
inline void write_zip(const std::filesystem::path& path, const std::vector<ZipPart>& parts) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) throw std::runtime_error("zipOpen64");
  for (const ZipPart& part : parts) {
    zip_fileinfo info{};
    info.tmz_date.tm_year = 1980;
    info.tmz_date.tm_mday = 1;
    const bool raw = part.declared_size != 0;
    uLong version_made_by = 0;
    if (part.symlink) {
      version_made_by = 3u << 8;  // Unix
      info.external_fa = static_cast<uLong>(S_IFLNK | 0777) << 16;
    }
    if (zipOpenNewFileInZip4_64(zip, part.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                part.stored ? 0 : Z_DEFLATED, part.stored ? 0 : Z_DEFAULT_COMPRESSION, raw ? 1 : 0,
                                -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, version_made_by, 0,
                                0) != ZIP_OK) {
      throw std::runtime_error("zipOpenNewFileInZip4_64");
    }
    std::string bytes = part.content;
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(part.content.data()), static_cast<uInt>(part.content.size()));
    if (raw) {
      // Deflate it ourselves so the directory can claim a size the data does not have.
      z_stream stream{};
      deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
      bytes.assign(deflateBound(&stream, part.content.size()), '\0');
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part.content.data()));
      stream.avail_in = static_cast<uInt>(part.content.size());
      stream.next_out = reinterpret_cast<Bytef*>(bytes.data());
      stream.avail_out = static_cast<uInt>(bytes.size());
      deflate(&stream, Z_FINISH);
      bytes.resize(stream.total_out);
      deflateEnd(&stream);
      // The checksum of the declared prefix: only the size gives the entry away.
      crc = crc32(0L, reinterpret_cast<const Bytef*>(part.content.data()), static_cast<uInt>(part.declared_size));
    }
    zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size()));
    if (raw) {
      zipCloseFileInZipRaw64(zip, part.declared_size, crc);
    } else {
      zipCloseFileInZip(zip);
    }
  }
  zipClose(zip, nullptr);
}

// One entry as minizip reads it back from the directory.
struct ReadEntry {
  std::string name;
  int method = 0;
  tm_unz date{};
  unsigned long dos_date = 0;
  std::uint64_t size = 0;
  unsigned long extra_length = 0;
  std::string content;
};

struct ReadArchive {
  std::vector<ReadEntry> entries;
  unsigned long comment_length = 0;
};

inline ReadArchive read_zip(const std::filesystem::path& path) {
  ReadArchive archive;
  unzFile zip = unzOpen64(path.c_str());
  if (!zip) throw std::runtime_error("unzOpen64");
  unz_global_info64 global{};
  unzGetGlobalInfo64(zip, &global);
  archive.comment_length = global.size_comment;
  for (int step = unzGoToFirstFile(zip); step == UNZ_OK; step = unzGoToNextFile(zip)) {
    unz_file_info64 info{};
    char name[512];
    unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    ReadEntry entry;
    entry.name = name;
    entry.method = static_cast<int>(info.compression_method);
    entry.date = info.tmu_date;
    entry.dos_date = info.dosDate;
    entry.size = info.uncompressed_size;
    entry.extra_length = info.size_file_extra;
    unzOpenCurrentFile(zip);
    char buffer[65536];
    for (int got = unzReadCurrentFile(zip, buffer, sizeof buffer); got > 0;
         got = unzReadCurrentFile(zip, buffer, sizeof buffer)) {
      entry.content.append(buffer, static_cast<std::size_t>(got));
    }
    if (unzCloseCurrentFile(zip) != UNZ_OK) throw std::runtime_error("checksum of " + entry.name);
    archive.entries.push_back(std::move(entry));
  }
  unzClose(zip);
  return archive;
}

}  // namespace th::exchange::testing
