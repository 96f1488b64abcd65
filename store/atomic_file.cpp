// Durable replacement of a file through a fresh temporary file in the same folder.
#include "store/atomic_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace th::store {
namespace {

namespace fs = std::filesystem;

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

Status replace_file_with(const fs::path& target, const FileFiller& fill, const WriteFault& fault) {
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";

  // mkostemp opens with O_EXCL, so a planted name makes it pick another.
  std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  if (injected(fault, WriteStep::create_temporary)) return fail(Error::from_errno("create temporary file", EACCES));
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return fail(Error::from_errno("create temporary file", errno));
  TemporaryFile temporary(pattern);
  // A replaced file keeps its permissions; a new one stays private to the user.
  struct stat existing {};
  if (::lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) ::fchmod(fd, existing.st_mode & 07777);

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

Status replace_file_atomically(const fs::path& target, std::string_view content, const WriteFault& fault) {
  return replace_file_with(target, [content](int fd, const fs::path&) { return write_all(fd, content); }, fault);
}

}  // namespace th::store
