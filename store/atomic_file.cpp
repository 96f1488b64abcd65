// Durable replacement of a file through a fresh temporary file in the same folder.
#include "store/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "records/base/ids.hpp"
#include "store/detail/user_target.hpp"

namespace th::store {
namespace {

namespace fs = std::filesystem;

// Names tried for the temporary file before a folder full of planted names is given up on.
constexpr int kTemporaryNameAttempts = 16;

bool injected(const WriteFault& fault, WriteStep step) { return fault && fault(step); }

// Removes the temporary file unless the replacement went through.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!kept_) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};

// The note of where an unfinished write's temporary file lies, from before
// it is made until the replacement ends either way. Without the note the
// write goes on: only a crash's leftover would then stay unfound.
class LeftoverNote {
 public:
  // One note per write, so that writes running at once never take each other's note.
  LeftoverNote(const fs::path& notes, std::string_view prefix)
      : note_(notes.string() + "-" + std::to_string(::getpid()) + "-" + records::new_record_id().substr(0, 8)) {
    written_ = static_cast<bool>(replace_file_atomically(note_, prefix));
  }
  LeftoverNote(const LeftoverNote&) = delete;
  LeftoverNote& operator=(const LeftoverNote&) = delete;
  ~LeftoverNote() {
    if (written_) ::unlink(note_.c_str());
  }

 private:
  fs::path note_;
  bool written_ = false;
};

// Makes the rename itself durable; a folder that cannot be synced keeps the
// new file anyway, so its failure is not the caller's failure.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return fail(Error::from_errno("write", errno));
    if (written == 0) return fail(Error::from_errno("write", EIO));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Status replace_file_with(const fs::path& named, const FileFiller& fill, const WriteFault& fault,
                         const ReplaceOptions& options) {
  // A user's name may be a link to the file meant; the program's own names are replaced as they are.
  fs::path target = named;
  if (options.origin == TargetOrigin::user) target = TH_TRY(detail::follow_links(named));
  struct stat existing {};
  const bool replaces_file = ::lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  if (options.origin == TargetOrigin::user && replaces_file &&
      (detail::marked_read_only(target) ||
       (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES))) {
    return fail(detail::refused_target_error());
  }

  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  if (injected(fault, WriteStep::create_temporary)) return fail(Error::from_errno("create temporary file", EACCES));
  // Created exclusively and never through a link, so a planted name makes it pick another;
  // the umask still narrows a file that is not private.
  const mode_t mode = options.access == NewFileAccess::usual ? 0666 : 0600;
  std::string stem = "." + target.filename().string() + ".";
  std::optional<LeftoverNote> note;
  if (options.leftover_note != nullptr) {
    stem += std::string(kUnfinishedMark) + std::to_string(::getpid()) + "-";
    note.emplace(*options.leftover_note, (folder / stem).string());
  }
  int fd = -1;
  std::string path;
  for (int attempt = 0; attempt < kTemporaryNameAttempts && fd < 0; ++attempt) {
    path = (folder / (stem + records::new_record_id().substr(0, 8))).string();
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return fail(Error::from_errno("create temporary file", errno));
  }
  if (fd < 0) return fail(Error::from_errno("create temporary file", EEXIST));
  TemporaryFile temporary(path);
  // A replaced file keeps its permissions.
  if (replaces_file) ::fchmod(fd, existing.st_mode & 07777);

  Status written = injected(fault, WriteStep::write) ? fail(Error::from_errno("write", ENOSPC))
                                                     : fill(fd, fs::path(temporary.path()));
  if (written && injected(fault, WriteStep::flush)) written = fail(Error::from_errno("fsync", EIO));
  if (written && ::fsync(fd) != 0) written = fail(Error::from_errno("fsync", errno));
  // Closed in every case; a failed close can mean the data never reached the disk.
  int close_errno = ::close(fd) == 0 ? 0 : errno;
  if (injected(fault, WriteStep::close)) close_errno = EIO;
  if (!written) return written;
  if (close_errno != 0) return fail(Error::from_errno("close", close_errno));

  if (injected(fault, WriteStep::rename)) return fail(Error::from_errno("rename", EXDEV));
  if (std::rename(temporary.path().c_str(), target.c_str()) != 0) return fail(Error::from_errno("rename", errno));
  temporary.keep();
  sync_folder(folder);
  return {};
}

Status replace_file_atomically(const fs::path& target, std::string_view content, const WriteFault& fault,
                               const ReplaceOptions& options) {
  return replace_file_with(
      target, [content](int fd, const fs::path&) { return write_all(fd, content); }, fault, options);
}

}  // namespace th::store
