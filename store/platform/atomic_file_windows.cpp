// Durable replacement of a file on Windows: a fresh temporary file in the same
// folder, committed to disk, then moved over the target with write-through.
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <string>

#include "records/base/ids.hpp"
#include "store/atomic_file.hpp"
#include "store/detail/user_target.hpp"

namespace th::store {
namespace {

namespace fs = std::filesystem;

bool injected(const WriteFault& fault, WriteStep step) { return fault && fault(step); }

// Removes the temporary file unless the replacement went through.
class TemporaryFile {
 public:
  explicit TemporaryFile(fs::path path) : path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!kept_) ::_wunlink(path_.c_str());
  }
  const fs::path& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  bool kept_ = false;
};

}  // namespace

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const unsigned chunk = bytes.size() > 1u << 30 ? 1u << 30 : static_cast<unsigned>(bytes.size());
    const int written = ::_write(fd, bytes.data(), chunk);
    if (written < 0) return fail(Error::from_errno("write", errno));
    if (written == 0) return fail(Error::from_errno("write", EIO));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Status replace_file_with(const fs::path& named, const FileFiller& fill, const WriteFault& fault,
                         const ReplaceOptions& options) {
  // A user's name may be a link to the file meant; the program's own names are replaced as they are.
  // Windows has no umask: a new file takes its folder's inherited permissions either way.
  fs::path target = named;
  if (options.origin == TargetOrigin::user) target = TH_TRY(detail::follow_links(named));
  if (options.origin == TargetOrigin::user && detail::marked_read_only(target)) {
    return fail(detail::refused_target_error());
  }
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";

  if (injected(fault, WriteStep::create_temporary)) return fail(Error::from_errno("create temporary file", EACCES));
  // _O_EXCL: a planted name makes the next attempt pick another.
  int fd = -1;
  fs::path temporary_path;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temporary_path = folder / ("." + target.filename().string() + "." + records::new_record_id().substr(0, 8));
    const errno_t opened = ::_wsopen_s(&fd, temporary_path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                                       _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (opened != 0 && opened != EEXIST) return fail(Error::from_errno("create temporary file", opened));
  }
  if (fd < 0) return fail(Error::from_errno("create temporary file", EEXIST));
  TemporaryFile temporary(temporary_path);

  Status written =
      injected(fault, WriteStep::write) ? fail(Error::from_errno("write", ENOSPC)) : fill(fd, temporary.path());
  if (written && injected(fault, WriteStep::flush)) written = fail(Error::from_errno("fsync", EIO));
  if (written && ::_commit(fd) != 0) written = fail(Error::from_errno("fsync", errno));
  // Closed in every case; a failed close can mean the data never reached the disk.
  int close_errno = ::_close(fd) == 0 ? 0 : errno;
  if (injected(fault, WriteStep::close)) close_errno = EIO;
  if (!written) return written;
  if (close_errno != 0) return fail(Error::from_errno("close", close_errno));

  if (injected(fault, WriteStep::rename)) return fail(Error::from_errno("rename", EXDEV));
  if (!::MoveFileExW(temporary.path().c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail(Error::from_errno("rename", EACCES));
  }
  temporary.keep();
  return {};
}

Status replace_file_atomically(const fs::path& target, std::string_view content, const WriteFault& fault,
                               const ReplaceOptions& options) {
  return replace_file_with(
      target, [content](int fd, const fs::path&) { return write_all(fd, content); }, fault, options);
}

}  // namespace th::store
