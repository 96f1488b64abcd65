// The store file held "in use" with open-file-description locks (Linux), see file_hold.hpp.
#include "store/file_hold.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace th::store {
namespace {

// The ranges SQLite's unix file system layer locks while a connection has the file open: the
// shared-lock range after its pending byte in the database, and the byte after the eight WAL
// locks in the -shm. A reader that gets a write lock on either thinks it is alone.
constexpr off_t kPendingByte = 0x40000000;
constexpr off_t kSharedFirst = kPendingByte + 2;
constexpr off_t kSharedSize = 510;
constexpr off_t kShmDeadManSwitch = (22 + SQLITE_SHM_NLOCK) * 4 + SQLITE_SHM_NLOCK;

Status hold_range(int fd, off_t start, off_t length, std::string_view what) {
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  lock.l_pid = 0;  // required by the open-file-description calls
  while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno != EINTR) return fail(Error::from_errno("holding " + std::string(what), errno));
  }
  return {};
}

void close_descriptor(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The descriptor still names the file now at `path` (not one renamed over it or removed).
bool names_file(int fd, const std::filesystem::path& path) {
  struct stat open_file {
  }, named{};
  if (::fstat(fd, &open_file) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

std::filesystem::path shared_memory_path(const std::filesystem::path& db_path) {
  return std::filesystem::path(db_path.string() + "-shm");
}

}  // namespace

FileHold::FileHold(FileHold&& other) noexcept
    : path_(std::move(other.path_)),
      database_fd_(std::exchange(other.database_fd_, -1)),
      shared_memory_fd_(std::exchange(other.shared_memory_fd_, -1)) {}

FileHold& FileHold::operator=(FileHold&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    database_fd_ = std::exchange(other.database_fd_, -1);
    shared_memory_fd_ = std::exchange(other.shared_memory_fd_, -1);
  }
  return *this;
}

FileHold::~FileHold() { release(); }

Result<FileHold> FileHold::take(const std::filesystem::path& db_path) {
  FileHold hold;
  hold.path_ = db_path;
  TH_TRY_VOID(hold.confirm());
  return hold;
}

Result<HoldState> FileHold::confirm() {
  if (path_.empty()) return fail_message("no store file to hold");
  HoldState state = HoldState::held;
  if (database_fd_ < 0 || !names_file(database_fd_, path_)) {
    // Closing a stale descriptor can only drop locks on the file it names, which is no longer the store.
    close_descriptor(database_fd_);
    close_descriptor(shared_memory_fd_);
    database_fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (database_fd_ < 0) return fail(Error::from_errno("opening " + path_.string(), errno));
    state = HoldState::retaken;
  }
  // Taking a lock this descriptor already has changes nothing, so both are asserted every time.
  TH_TRY_VOID(hold_range(database_fd_, kSharedFirst, kSharedSize, path_.string()));

  const std::filesystem::path shm = shared_memory_path(path_);
  if (shared_memory_fd_ >= 0 && !names_file(shared_memory_fd_, shm)) close_descriptor(shared_memory_fd_);
  if (shared_memory_fd_ < 0) {
    // Without WAL, or before the first read, there is no -shm yet and nothing to hold there.
    shared_memory_fd_ = ::open(shm.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (shared_memory_fd_ < 0 && errno != ENOENT) return fail(Error::from_errno("opening " + shm.string(), errno));
    if (shared_memory_fd_ >= 0) state = HoldState::retaken;
  }
  if (shared_memory_fd_ >= 0) TH_TRY_VOID(hold_range(shared_memory_fd_, kShmDeadManSwitch, 1, shm.string()));
  return state;
}

void FileHold::release() {
  close_descriptor(shared_memory_fd_);
  close_descriptor(database_fd_);
}

}  // namespace th::store
