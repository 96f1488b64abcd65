// The zip writer over an open file, and the entry reader with its size and checksum checks.
#include "exchange/backup/detail/zip_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace th::exchange::detail {
namespace {

// The open file minizip writes through; it seeks back to fill in each
// local header once the entry's checksum and sizes are known.
struct FdFile {
  // Borrowed: fd_close leaves it open, so whoever opened the descriptor also closes it.
  int fd = -1;
  // Never set back to 0, so once a call has failed, fd_error and writer_failure go on seeing an
  // error for this file.
  int error = 0;  // the first errno of a failed call, for the text
};

// minizip expects a stream for a name. The stream here is the FdFile handed over as opaque, so the
// name given to zipOpen2_64 or unzOpen2_64 is not used.
voidpf ZCALLBACK fd_open(voidpf opaque, const void*, int) { return opaque; }

// May return fewer bytes than asked. 0 stands for both the end of the file and a failure; only the
// recorded error tells them apart.
uLong ZCALLBACK fd_read(voidpf, voidpf stream, void* buffer, uLong size) {
  auto* file = static_cast<FdFile*>(stream);
  while (true) {
    const ssize_t got = ::read(file->fd, buffer, size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      file->error = errno;
      return 0;
    }
    return static_cast<uLong>(got);
  }
}

// Loops because write may take only part of the buffer. A write that takes nothing counts as EIO,
// so the loop cannot spin, and the short count returned is what tells minizip of the failure.
uLong ZCALLBACK fd_write(voidpf, voidpf stream, const void* buffer, uLong size) {
  auto* file = static_cast<FdFile*>(stream);
  const auto* bytes = static_cast<const char*>(buffer);
  uLong done = 0;
  while (done < size) {
    const ssize_t wrote = ::write(file->fd, bytes + done, size - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      file->error = wrote < 0 ? errno : EIO;
      break;
    }
    done += static_cast<uLong>(wrote);
  }
  return done;
}

ZPOS64_T ZCALLBACK fd_tell(voidpf, voidpf stream) {
  const off_t at = ::lseek(static_cast<FdFile*>(stream)->fd, 0, SEEK_CUR);
  return at < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(at);
}

// Answers 0 for success as fseek does, not the new position that lseek returns.
long ZCALLBACK fd_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  const int whence = origin == ZLIB_FILEFUNC_SEEK_CUR   ? SEEK_CUR
                     : origin == ZLIB_FILEFUNC_SEEK_END ? SEEK_END
                                                        : SEEK_SET;
  auto* file = static_cast<FdFile*>(stream);
  if (::lseek(file->fd, static_cast<off_t>(offset), whence) < 0) {
    file->error = errno;
    return -1;
  }
  return 0;
}

int ZCALLBACK fd_close(voidpf, voidpf) { return 0; }
int ZCALLBACK fd_error(voidpf, voidpf stream) { return static_cast<FdFile*>(stream)->error; }

// minizip's file functions over an open descriptor, the writer's and the reader's alike.
zlib_filefunc64_def fd_functions(FdFile* file) {
  zlib_filefunc64_def functions{};
  functions.zopen64_file = fd_open;
  functions.zread_file = fd_read;
  functions.zwrite_file = fd_write;
  functions.ztell64_file = fd_tell;
  functions.zseek64_file = fd_seek;
  functions.zclose_file = fd_close;
  functions.zerror_file = fd_error;
  // minizip keeps this pointer for as long as the archive is open, so the FdFile must not change
  // its address. Both State and Source therefore live on the heap.
  functions.opaque = file;
  return functions;
}

// minizip's failure in its words, for the log: an archive that does not read
// is a damaged one, whatever the code.
Error zip_error(std::string_view what, int code, ErrorKind kind = ErrorKind::damaged);

std::string zip_error_text(std::string_view what, int code) {
  std::string name;
  // The writer's ZIP_ codes have the same numbers as the reader's UNZ_ codes, so one switch serves
  // both.
  switch (code) {
    case UNZ_ERRNO: name = std::strerror(errno); break;
    case UNZ_EOF: name = "unexpected end of data"; break;
    case UNZ_PARAMERROR: name = "bad parameter"; break;
    case UNZ_BADZIPFILE: name = "not a valid zip archive"; break;
    case UNZ_INTERNALERROR: name = "internal error"; break;
    case UNZ_CRCERROR: name = "checksum mismatch"; break;
    default: name = "error " + std::to_string(code); break;
  }
  return std::string(what) + ": " + name;
}

Error zip_error(std::string_view what, int code, ErrorKind kind) {
  // A set errno gives the more exact cause; `kind` then plays no part.
  if (code == UNZ_ERRNO && errno != 0) return Error::from_errno(what, errno);
  return Error::from_library("minizip", zip_error_text(what, code), kind);
}

Error damaged_zip(std::string detail) { return Error::from_library("minizip", std::move(detail), ErrorKind::damaged); }

unzFile as_unzip(void* handle) { return static_cast<unzFile>(handle); }

// The sizes of the ZIP64 extra field (tag 1) where the directory holds the
// 32-bit marker in their place: minizip 1.1 leaves the marker in an archive
// without the ZIP64 end record, which ours have unless they pass 4 GiB.
void take_zip64_sizes(unz_file_info64& info, const unsigned char* extra, std::size_t size) {
  constexpr std::uint64_t kMarker = 0xFFFFFFFFull;
  auto read_u16 = [&](std::size_t at) { return static_cast<unsigned>(extra[at] | (extra[at + 1] << 8)); };
  auto read_u64 = [&](std::size_t at) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(extra[at + i]) << (8 * i);
    return value;
  };
  // Each extra field is a two-byte tag, a two-byte length and that many bytes, all little-endian.
  // For a ZIP64 field at 0 with length 16, data is 4: the uncompressed size lies in bytes 4 to 11
  // and the compressed one in 12 to 19.
  for (std::size_t at = 0; at + 4 <= size;) {
    const unsigned tag = read_u16(at);
    const std::size_t length = read_u16(at + 2);
    const std::size_t data = at + 4;
    // A field reaching past the bytes at hand ends the walk and leaves the sizes as they were;
    // this also covers extra data cut at the caller's buffer.
    if (data + length > size) return;
    if (tag == 0x0001) {
      std::size_t field = data;
      // A size is present only when its 32-bit place holds the marker, so `field` moves on only
      // after a value was taken. With just the compressed size marked, that one comes first, at
      // `data`.
      if (info.uncompressed_size == kMarker && field + 8 <= data + length) {
        info.uncompressed_size = read_u64(field);
        field += 8;
      }
      if (info.compressed_size == kMarker && field + 8 <= data + length) info.compressed_size = read_u64(field);
      return;
    }
    at = data + length;
  }
}

// The current entry's directory record, its ZIP64 sizes applied.
int current_entry_info(unzFile handle, unz_file_info64& info, char* name, std::size_t name_size) {
  unsigned char extra[1024];
  const int got =
      unzGetCurrentFileInfo64(handle, &info, name, static_cast<uLong>(name_size), extra, sizeof extra, nullptr, 0);
  // size_file_extra is the length the directory states and can exceed the buffer; the smaller of
  // the two keeps the walk inside the bytes that were filled.
  if (got == UNZ_OK) take_zip64_sizes(info, extra, std::min<std::size_t>(info.size_file_extra, sizeof extra));
  return got;
}

}  // namespace

struct ZipWriter::State {
  FdFile file;
  zlib_filefunc64_def functions{};
  zipFile zip = nullptr;
};

ZipWriter::ZipWriter(int fd) : state_(std::make_unique<State>()) {
  state_->file.fd = fd;
  state_->functions = fd_functions(&state_->file);
  // A constructor cannot report a failure: a null handle stays here, and start_entry and finish
  // turn it into an error.
  state_->zip = zipOpen2_64("archive", APPEND_STATUS_CREATE, nullptr, &state_->functions);
}

ZipWriter::~ZipWriter() {
  // Reached with an open handle only when finish was not called. The result is dropped, so a
  // caller that needs to know the archive is whole must call finish.
  if (state_ && state_->zip) zipClose(state_->zip, nullptr);
}

// A write error of the file wins over minizip's own code: it names the cause (a full disk).
Status writer_failure(const FdFile& file, std::string_view what, int code) {
  if (file.error != 0) return fail(Error::from_errno("write", file.error).with_context("zip: " + std::string(what)));
  // Unclassified rather than the default damaged: a failure while writing says nothing about an
  // archive being broken.
  return fail(zip_error(what, code, ErrorKind::unclassified));
}

Status ZipWriter::start_entry(const std::string& name, std::uint64_t size) {
  if (!state_->zip) return fail(Error::from_library("minizip", "the archive is closed"));
  zip_fileinfo info{};
  // 1980-01-01 00:00:00, the earliest time the format holds: archives of the same data are byte-identical.
  info.tmz_date.tm_year = 1980;
  // Months count from 0, so this is January.
  info.tmz_date.tm_mon = 0;
  info.tmz_date.tm_mday = 1;
  // The local header goes out before the data, so room for 64-bit sizes must be chosen now, from
  // the size the caller expects.
  const int zip64 = size >= kZip64Threshold ? 1 : 0;
  // Negative window bits make raw deflate without a zlib header, the form a zip entry holds and
  // ZipReader::read inflates.
  const int done = zipOpenNewFileInZip3_64(state_->zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                           Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                           Z_DEFAULT_STRATEGY, nullptr, 0, zip64);
  if (done != ZIP_OK) return writer_failure(state_->file, "starting " + name, done);
  return {};
}

Status ZipWriter::write_chunk(const std::string& name, std::string_view chunk) {
  // The length is narrowed to unsigned; add and add_file pass at most 1 MiB at a time.
  const int done = zipWriteInFileInZip(state_->zip, chunk.data(), static_cast<unsigned>(chunk.size()));
  if (done != ZIP_OK) return writer_failure(state_->file, "writing " + name, done);
  return {};
}

Status ZipWriter::close_entry(const std::string& name) {
  // Writes out what deflate and minizip still hold back, so a full disk may show only here.
  const int done = zipCloseFileInZip(state_->zip);
  if (done != ZIP_OK) return writer_failure(state_->file, "closing " + name, done);
  return {};
}

Status ZipWriter::add(std::string_view name, std::string_view content) {
  const std::string entry_name(name);
  TH_TRY_VOID(start_entry(entry_name, content.size()));
  constexpr std::size_t kChunk = 1u << 20;
  // Content of 2.5 MiB goes out as 1, 1 and 0.5 MiB. Empty content skips the loop and still
  // becomes an entry of size 0.
  for (std::size_t at = 0; at < content.size(); at += kChunk) {
    TH_TRY_VOID(write_chunk(entry_name, content.substr(at, std::min(kChunk, content.size() - at))));
  }
  return close_entry(entry_name);
}

Status ZipWriter::add_file(std::string_view name, const std::filesystem::path& file) {
  const std::string entry_name(name);
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(Error::from_errno("open", errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // Kept aside because close may overwrite errno.
    const int stat_errno = errno;
    ::close(fd);
    return fail(Error::from_errno("stat", stat_errno));
  }
  // The size only decides on ZIP64; the loop below copies until read reports the end of the file.
  Status outcome = start_entry(entry_name, static_cast<std::uint64_t>(info.st_size));
  std::vector<char> buffer(1u << 20);
  while (outcome) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      outcome = fail(Error::from_errno("read", errno));
      break;
    }
    if (got == 0) break;
    outcome = write_chunk(entry_name, std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
  ::close(fd);
  // Checked only after the descriptor is closed, so success and failure share one close. A failed
  // copy leaves the entry unclosed.
  TH_TRY_VOID(std::move(outcome));
  return close_entry(entry_name);
}

Status ZipWriter::finish() {
  if (!state_->zip) return fail(Error::from_library("minizip", "the archive is closed"));
  // Writes the central directory, without which a reader finds no entries.
  const int done = zipClose(state_->zip, nullptr);
  // zipClose frees the handle even when it fails. Clearing it keeps the destructor from closing
  // twice and makes a second finish an error.
  state_->zip = nullptr;
  if (done != ZIP_OK) return writer_failure(state_->file, "finishing", done);
  return {};
}

struct ZipReader::Source {
  store::ChosenFile file;
  FdFile read;
  zlib_filefunc64_def functions{};
};

Result<ZipReader> ZipReader::open(store::ChosenFile file) {
  auto source = std::make_unique<Source>(Source{std::move(file), {}, {}});
  source->read.fd = source->file.descriptor();
  // minizip looks for the directory from the file's end, so a descriptor that cannot seek, such as
  // a pipe, is refused here.
  if (::lseek(source->read.fd, 0, SEEK_SET) < 0) return fail(Error::from_errno("seek", errno));
  source->functions = fd_functions(&source->read);
  unzFile handle = unzOpen2_64("archive", &source->functions);
  if (handle == nullptr) return fail(damaged_zip("not a readable zip archive"));
  // Moving the unique_ptr leaves the Source where it is, so the pointers minizip holds stay valid.
  return ZipReader(std::move(source), handle);
}

ZipReader::ZipReader(std::unique_ptr<Source> source, void* handle) : source_(std::move(source)), handle_(handle) {}

ZipReader::ZipReader(ZipReader&& other) noexcept
    : source_(std::move(other.source_)), handle_(std::exchange(other.handle_, nullptr)) {}

ZipReader::~ZipReader() {
  // Runs before the members are destroyed, so the chosen file is still there while minizip closes.
  if (handle_) unzClose(as_unzip(handle_));
}

Result<std::vector<ZipEntry>> ZipReader::entries() {
  // Entries keep the directory's order, and an entry's position here is the index that read takes.
  // Both methods move the same minizip cursor.
  std::vector<ZipEntry> found;
  int step = unzGoToFirstFile(as_unzip(handle_));
  while (step == UNZ_OK) {
    unz_file_info64 info{};
    char name[1024];
    const int got = current_entry_info(as_unzip(handle_), info, name, sizeof name);
    if (got != UNZ_OK) return fail(zip_error("reading the directory", got));
    ZipEntry entry;
    // The explicit length keeps zero bytes inside a name. A name of 1023 bytes is whole; one of
    // 1500 is kept to 1023 and marked as cut.
    entry.name.assign(name, std::min<std::size_t>(info.size_filename, sizeof name - 1));
    entry.name_cut = info.size_filename >= sizeof name;
    entry.declared_size = info.uncompressed_size;
    entry.compressed_size = info.compressed_size;
    entry.method = static_cast<int>(info.compression_method);
    entry.encrypted = (info.flag & 1u) != 0;
    const unsigned host = static_cast<unsigned>(info.version >> 8);
    const auto unix_mode = static_cast<unsigned>(info.external_fa >> 16);
    constexpr unsigned kUnixHost = 3;
    // The upper half of external_fa is a Unix mode only when the host byte says Unix. For
    // 0xA1FF0000 the mode is 0xA1FF, whose type bits 0xA000 mean a link.
    entry.is_link = host == kUnixHost && (unix_mode & S_IFMT) == S_IFLNK;
    entry.is_folder = (!entry.name.empty() && entry.name.back() == '/') || (info.external_fa & 0x10u) != 0 ||
                      (host == kUnixHost && (unix_mode & S_IFMT) == S_IFDIR);
    found.push_back(std::move(entry));
    step = unzGoToNextFile(as_unzip(handle_));
  }
  // Any other code means the walk broke off, and a partial list must not pass for the whole
  // directory.
  if (step != UNZ_END_OF_LIST_OF_FILE) return fail(zip_error("reading the directory", step));
  return found;
}

// The entry is read raw and inflated here rather than by minizip, which
// stops quietly at the declared size: an entry that inflates to more is a
// bomb or a forgery, and is refused the moment it passes that size.
Status ZipReader::read(std::size_t index, const std::function<Status(std::string_view chunk)>& sink) {
  // Counts forward from the first entry each time, so entries can be read in any order; an index
  // past the last one fails below.
  int step = unzGoToFirstFile(as_unzip(handle_));
  for (std::size_t at = 0; at < index && step == UNZ_OK; ++at) step = unzGoToNextFile(as_unzip(handle_));
  if (step != UNZ_OK) return fail(zip_error("finding the entry", step));
  unz_file_info64 info{};
  step = current_entry_info(as_unzip(handle_), info, nullptr, 0);
  if (step != UNZ_OK) return fail(zip_error("reading the entry", step));
  if (info.compression_method != 0 && info.compression_method != Z_DEFLATED) {
    return fail(damaged_zip("the entry uses an unsupported compression method"));
  }
  int method = 0;
  int level = 0;
  // In raw mode minizip hands over the packed bytes and checks no checksum, so size and checksum
  // are checked at the end of this method.
  step = unzOpenCurrentFile2(as_unzip(handle_), &method, &level, /*raw=*/1);
  if (step != UNZ_OK) return fail(zip_error("opening the entry", step));

  z_stream stream{};
  const bool deflated = method == Z_DEFLATED;
  if (deflated && inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
    unzCloseCurrentFile(as_unzip(handle_));
    return fail(damaged_zip("cannot start inflating"));
  }
  std::uint64_t total = 0;
  uLong crc = crc32(0L, Z_NULL, 0);
  // A stored entry has no end mark of its own and counts as ended from the start; its length is
  // checked by `total` alone.
  bool ended = !deflated;
  Status outcome;
  char input[64 * 1024];
  char output[64 * 1024];
  auto deliver = [&](const char* bytes, std::size_t size) -> Status {
    // Counted before the sink is called, so a chunk passing the declared size is never delivered.
    // With 100000 declared, a first 65536 bytes go through and a second such chunk makes 131072
    // and is refused. Earlier chunks reach the sink before the checksum is known, so the caller
    // must discard them on failure.
    total += size;
    if (total > info.uncompressed_size) return fail(damaged_zip("the entry is larger than its declared size"));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes), static_cast<uInt>(size));
    return sink(std::string_view(bytes, size));
  };
  while (outcome) {
    const int got = unzReadCurrentFile(as_unzip(handle_), input, sizeof input);
    if (got < 0) {
      outcome = fail(zip_error("reading the entry", got));
      break;
    }
    if (got == 0) break;
    if (!deflated) {
      outcome = deliver(input, static_cast<std::size_t>(got));
      continue;
    }
    if (ended) {
      outcome = fail(damaged_zip("data after the end of the entry"));
      break;
    }
    stream.next_in = reinterpret_cast<Bytef*>(input);
    stream.avail_in = static_cast<uInt>(got);
    // Until this input is used up and zlib holds no more output for us.
    do {
      stream.next_out = reinterpret_cast<Bytef*>(output);
      stream.avail_out = sizeof output;
      // Z_BUF_ERROR with nothing produced is no damage: the last pass filled the output exactly
      // and zlib now wants more input. A full output buffer means more may be pending, hence
      // another pass even with the input used up.
      const int inflated = inflate(&stream, Z_NO_FLUSH);
      const std::size_t produced = sizeof output - stream.avail_out;
      if (inflated == Z_STREAM_END) {
        ended = true;
      } else if (inflated != Z_OK && !(inflated == Z_BUF_ERROR && produced == 0)) {
        outcome = fail(damaged_zip("the entry's compressed data is damaged"));
        break;
      }
      // The final block arrives together with Z_STREAM_END, so it is delivered after `ended` is
      // set. A sink's refusal lands in `outcome` and stops both loops.
      if (produced > 0) outcome = deliver(output, produced);
    } while (outcome && !ended && (stream.avail_in > 0 || stream.avail_out == 0));
  }
  // The loops leave by break rather than return, so inflater and entry are released here on
  // success and failure alike.
  if (deflated) inflateEnd(&stream);
  unzCloseCurrentFile(as_unzip(handle_));
  // The first failure is reported as it is; the checks below would only blame the size or checksum
  // of an entry that was cut short.
  if (!outcome) return outcome;
  if (!ended) return fail(damaged_zip("the entry's compressed data ends too early"));
  if (total != info.uncompressed_size) return fail(damaged_zip("the entry is shorter than its declared size"));
  if (crc != info.crc) return fail(damaged_zip("checking the entry: checksum mismatch"));
  return {};
}

}  // namespace th::exchange::detail
