// The zip writer over an in-memory file, and the entry reader with its size and checksum checks.
#include "exchange/detail/zip_archive.hpp"

#include <sys/stat.h>
#include <zip.h>
#include <unzip.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace th::exchange::detail {
namespace {

// The in-memory file minizip writes through; it seeks back to fill in each
// local header once the entry's checksum and sizes are known.
struct MemoryFile {
  std::string bytes;
  // May stand past the end of bytes after a seek: a read there gives 0, and a write first fills
  // the gap with zero bytes.
  std::uint64_t position = 0;
};

// The opaque pointer is the builder's own MemoryFile; returning it as the stream makes it the one
// that the other callbacks receive. The file name is not looked at.
voidpf ZCALLBACK memory_open(voidpf opaque, const void*, int) { return opaque; }

uLong ZCALLBACK memory_read(voidpf, voidpf stream, void* buffer, uLong size) {
  auto* file = static_cast<MemoryFile*>(stream);
  if (file->position >= file->bytes.size()) return 0;
  const uLong got = static_cast<uLong>(std::min<std::uint64_t>(size, file->bytes.size() - file->position));
  std::memcpy(buffer, file->bytes.data() + file->position, got);
  file->position += got;
  return got;
}

uLong ZCALLBACK memory_write(voidpf, voidpf stream, const void* buffer, uLong size) {
  auto* file = static_cast<MemoryFile*>(stream);
  // The buffer grows only when the write passes its end, so going back to patch a header
  // overwrites in place. With 100 bytes held, 12 bytes at position 14 leave the size at 100, while
  // 12 bytes at position 95 make it 107.
  if (file->position + size > file->bytes.size()) file->bytes.resize(file->position + size);
  std::memcpy(file->bytes.data() + file->position, buffer, size);
  file->position += size;
  return size;
}

ZPOS64_T ZCALLBACK memory_tell(voidpf, voidpf stream) { return static_cast<MemoryFile*>(stream)->position; }

long ZCALLBACK memory_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* file = static_cast<MemoryFile*>(stream);
  // Zero serves a seek from the start; the two other origins replace it.
  std::uint64_t base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) base = file->position;
  if (origin == ZLIB_FILEFUNC_SEEK_END) base = file->bytes.size();
  file->position = base + offset;
  return 0;
}

// There is nothing to release: the bytes belong to the builder's State and must outlive zipClose,
// because finish hands them out afterwards.
int ZCALLBACK memory_close(voidpf, voidpf) { return 0; }
int ZCALLBACK memory_error(voidpf, voidpf) { return 0; }

// Serves both directions: minizip gives its writing errors the same numbers as the UNZ_ codes. For
// UNZ_ERRNO the text comes from errno, so call this before anything else can change it.
std::string zip_error_text(std::string_view what, int code) {
  std::string name;
  switch (code) {
    case UNZ_ERRNO: name = std::strerror(errno); break;
    case UNZ_EOF: name = "unexpected end of data"; break;
    case UNZ_PARAMERROR: name = "bad parameter"; break;
    case UNZ_BADZIPFILE: name = "not a valid zip archive"; break;
    case UNZ_INTERNALERROR: name = "internal error"; break;
    case UNZ_CRCERROR: name = "checksum mismatch"; break;
    default: name = "error " + std::to_string(code); break;
  }
  return "zip: " + std::string(what) + ": " + name;
}

unzFile as_unzip(void* handle) { return static_cast<unzFile>(handle); }

}  // namespace

// minizip keeps a pointer to file through functions.opaque, so the State sits on the heap, where
// its address stays fixed for the builder's whole life.
struct ZipBuilder::State {
  MemoryFile file;
  zlib_filefunc64_def functions{};
  zipFile zip = nullptr;
};

ZipBuilder::ZipBuilder() : state_(std::make_unique<State>()) {
  state_->functions.zopen64_file = memory_open;
  state_->functions.zread_file = memory_read;
  state_->functions.zwrite_file = memory_write;
  state_->functions.ztell64_file = memory_tell;
  state_->functions.zseek64_file = memory_seek;
  state_->functions.zclose_file = memory_close;
  state_->functions.zerror_file = memory_error;
  state_->functions.opaque = &state_->file;
  // A constructor has no Status to return: if this gives null, add and finish both fail with their
  // closed-archive message.
  state_->zip = zipOpen2_64("memory", APPEND_STATUS_CREATE, nullptr, &state_->functions);
}

ZipBuilder::~ZipBuilder() {
  // Reached with an open handle only when finish was not called; closing frees minizip's own
  // memory, and the archive is dropped with the State.
  if (state_ && state_->zip) zipClose(state_->zip, nullptr);
}

Status ZipBuilder::add(std::string_view name, std::string_view content) {
  if (!state_->zip) return fail_message("zip: the archive is closed");
  // The limit itself is refused too, since 0xFFFFFFFF in a 32-bit size field is the mark that
  // sends a reader to the ZIP64 record.
  if (content.size() >= kZipSizeLimit) return fail_message("zip: " + std::string(name) + " is too large without ZIP64");
  zip_fileinfo info{};
  // 1980-01-01 00:00:00, the earliest time the format holds: archives of the same data are byte-identical.
  info.tmz_date.tm_year = 1980;
  // Months count from 0 here, so this is January, while the day counts from 1.
  info.tmz_date.tm_mon = 0;
  info.tmz_date.tm_mday = 1;
  const std::string entry_name(name);
  // The negative window size asks for raw deflate without zlib's header and trailer, which is the
  // form a zip entry holds.
  int done = zipOpenNewFileInZip3_64(state_->zip, entry_name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                     Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                     Z_DEFAULT_STRATEGY, nullptr, 0, /*zip64=*/0);
  if (done != ZIP_OK) return fail_message(zip_error_text("starting " + entry_name, done));
  // minizip takes an unsigned length, so the content goes in pieces of 1 MiB: 2.5 MiB is written
  // as 1, 1 and 0.5. Empty content skips the loop and still becomes an entry.
  constexpr std::size_t kChunk = 1u << 20;
  for (std::size_t at = 0; at < content.size(); at += kChunk) {
    const auto length = static_cast<unsigned>(std::min(kChunk, content.size() - at));
    done = zipWriteInFileInZip(state_->zip, content.data() + at, length);
    if (done != ZIP_OK) return fail_message(zip_error_text("writing " + entry_name, done));
  }
  done = zipCloseFileInZip(state_->zip);
  if (done != ZIP_OK) return fail_message(zip_error_text("closing " + entry_name, done));
  return {};
}

Result<std::string> ZipBuilder::finish() {
  if (!state_->zip) return fail_message("zip: the archive is closed");
  const int done = zipClose(state_->zip, nullptr);
  // zipClose frees the handle even when it reports an error, so it is forgotten before the result
  // is checked; otherwise the destructor would close it a second time.
  state_->zip = nullptr;
  if (done != ZIP_OK) return fail_message(zip_error_text("finishing", done));
  // Checked only after closing, because the central directory adds to the size that the entries
  // alone had.
  if (state_->file.bytes.size() >= kZipSizeLimit) return fail_message("zip: the archive is too large without ZIP64");
  return std::move(state_->file.bytes);
}

Result<ZipReader> ZipReader::open(const std::filesystem::path& path) {
  unzFile handle = unzOpen64(path.c_str());
  if (handle == nullptr) return fail_message("zip: not a readable zip archive");
  return ZipReader(handle);
}

// The source gives up its handle so that it is closed once; a moved-from reader can only be
// destroyed.
ZipReader::ZipReader(ZipReader&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }

ZipReader::~ZipReader() {
  if (handle_) unzClose(as_unzip(handle_));
}

// The current entry is a position inside the handle, shared with read. Both methods start again
// from the first file, so they can be called in any order, but a sink must not use the same reader
// while read is running.
Result<std::vector<ZipEntry>> ZipReader::entries() {
  std::vector<ZipEntry> found;
  int step = unzGoToFirstFile(as_unzip(handle_));
  while (step == UNZ_OK) {
    unz_file_info64 info{};
    char name[1024];
    const int got = unzGetCurrentFileInfo64(as_unzip(handle_), &info, name, sizeof name, nullptr, 0, nullptr, 0);
    if (got != UNZ_OK) return fail_message(zip_error_text("reading the directory", got));
    ZipEntry entry;
    // minizip copies no more than the buffer holds, while size_filename is the full length. A name
    // of 1,023 bytes is kept whole; one of 2,000 keeps its first 1,023 and is marked as cut.
    entry.name.assign(name, std::min<std::size_t>(info.size_filename, sizeof name - 1));
    entry.name_cut = info.size_filename >= sizeof name;
    entry.declared_size = info.uncompressed_size;
    entry.compressed_size = info.compressed_size;
    entry.method = static_cast<int>(info.compression_method);
    entry.encrypted = (info.flag & 1u) != 0;
    // The high byte of the version field tells which system made the entry, and the upper half of
    // the external attributes is a Unix mode only when that is Unix. A link with mode 0120777
    // gives 0xA1FF there, whose type bits 0xA000 are S_IFLNK.
    const unsigned host = static_cast<unsigned>(info.version >> 8);
    const auto unix_mode = static_cast<unsigned>(info.external_fa >> 16);
    constexpr unsigned kUnixHost = 3;
    entry.is_link = host == kUnixHost && (unix_mode & S_IFMT) == S_IFLNK;
    // Any one of three signs is enough: a trailing slash in the name, the DOS directory attribute
    // 0x10, or a Unix directory mode.
    entry.is_folder = (!entry.name.empty() && entry.name.back() == '/') || (info.external_fa & 0x10u) != 0 ||
                      (host == kUnixHost && (unix_mode & S_IFMT) == S_IFDIR);
    found.push_back(std::move(entry));
    step = unzGoToNextFile(as_unzip(handle_));
  }
  if (step != UNZ_END_OF_LIST_OF_FILE) return fail_message(zip_error_text("reading the directory", step));
  return found;
}

// The entry is read raw and inflated here rather than by minizip, which
// stops quietly at the declared size: an entry that inflates to more is a
// bomb or a forgery, and is refused the moment it passes that size.
Status ZipReader::read(std::size_t index, const std::function<Status(std::string_view chunk)>& sink) {
  int step = unzGoToFirstFile(as_unzip(handle_));
  // Entries are reached by stepping from the first, so a high index costs more. An index past the
  // last entry ends in minizip's end-of-list code, which the next check turns into a failure.
  for (std::size_t at = 0; at < index && step == UNZ_OK; ++at) step = unzGoToNextFile(as_unzip(handle_));
  if (step != UNZ_OK) return fail_message(zip_error_text("finding the entry", step));
  unz_file_info64 info{};
  step = unzGetCurrentFileInfo64(as_unzip(handle_), &info, nullptr, 0, nullptr, 0, nullptr, 0);
  if (step != UNZ_OK) return fail_message(zip_error_text("reading the entry", step));
  if (info.compression_method != 0 && info.compression_method != Z_DEFLATED) {
    return fail_message("zip: the entry uses an unsupported compression method");
  }
  int method = 0;
  int level = 0;
  step = unzOpenCurrentFile2(as_unzip(handle_), &method, &level, /*raw=*/1);
  if (step != UNZ_OK) return fail_message(zip_error_text("opening the entry", step));

  z_stream stream{};
  const bool deflated = method == Z_DEFLATED;
  if (deflated && inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
    unzCloseCurrentFile(as_unzip(handle_));
    return fail_message("zip: cannot start inflating");
  }
  std::uint64_t total = 0;
  uLong crc = crc32(0L, Z_NULL, 0);
  // A stored entry has no end marker of its own and counts as ended from the start; a deflated one
  // must reach Z_STREAM_END.
  bool ended = !deflated;
  Status outcome;
  char input[64 * 1024];
  char output[64 * 1024];
  auto deliver = [&](const char* bytes, std::size_t size) -> Status {
    // The size is checked before the sink sees the chunk: with 100 bytes declared and 80
    // delivered, a chunk of 30 makes 110 and is withheld. The sink still receives earlier chunks
    // before the checksum is known, so its data counts only once read succeeds.
    total += size;
    if (total > info.uncompressed_size) return fail_message("zip: the entry is larger than its declared size");
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes), static_cast<uInt>(size));
    return sink(std::string_view(bytes, size));
  };
  while (outcome) {
    const int got = unzReadCurrentFile(as_unzip(handle_), input, sizeof input);
    if (got < 0) {
      outcome = fail_message(zip_error_text("reading the entry", got));
      break;
    }
    if (got == 0) break;
    if (!deflated) {
      outcome = deliver(input, static_cast<std::size_t>(got));
      continue;
    }
    if (ended) {
      outcome = fail_message("zip: data after the end of the entry");
      break;
    }
    stream.next_in = reinterpret_cast<Bytef*>(input);
    stream.avail_in = static_cast<uInt>(got);
    // Until this input is used up and zlib holds no more output for us.
    do {
      stream.next_out = reinterpret_cast<Bytef*>(output);
      stream.avail_out = sizeof output;
      const int inflated = inflate(&stream, Z_NO_FLUSH);
      const std::size_t produced = sizeof output - stream.avail_out;
      // Z_BUF_ERROR with nothing produced only means that zlib could not go on. It comes when a
      // round fills the output exactly and uses the last input: the loop tries once more, gets
      // nothing, and goes on to the next read.
      if (inflated == Z_STREAM_END) {
        ended = true;
      } else if (inflated != Z_OK && !(inflated == Z_BUF_ERROR && produced == 0)) {
        outcome = fail_message("zip: the entry's compressed data is damaged");
        break;
      }
      // Runs after the end check because the call that answers Z_STREAM_END can also produce the
      // last bytes.
      if (produced > 0) outcome = deliver(output, produced);
    } while (outcome && !ended && (stream.avail_in > 0 || stream.avail_out == 0));
  }
  // Failures inside the loop set outcome and break instead of returning, so that the inflater and
  // the open entry are released here in every case.
  if (deflated) inflateEnd(&stream);
  unzCloseCurrentFile(as_unzip(handle_));
  if (!outcome) return outcome;
  if (!ended) return fail_message("zip: the entry's compressed data ends too early");
  // Only a shortfall can get this far, since deliver has already refused an excess.
  if (total != info.uncompressed_size) return fail_message("zip: the entry is shorter than its declared size");
  if (crc != info.crc) return fail_message("zip: checking the entry: checksum mismatch");
  return {};
}

}  // namespace th::exchange::detail
