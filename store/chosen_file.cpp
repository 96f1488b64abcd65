// Opening a chosen path without waiting, and refusing all but a regular file.
#include "store/chosen_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

namespace th::store {
namespace {

// What a non-regular file is, for the user's text; none for a regular one.
std::optional<ErrorKind> refused_kind(mode_t mode) {
  if (S_ISREG(mode)) return std::nullopt;
  if (S_ISDIR(mode)) return ErrorKind::is_a_folder;
  if (S_ISFIFO(mode)) return ErrorKind::is_a_pipe;
  if (S_ISSOCK(mode)) return ErrorKind::is_a_socket;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return ErrorKind::is_a_device;
  return ErrorKind::not_a_file;
}

Error refusal(ErrorKind kind, const std::filesystem::path& path) {
  return Error::of_kind(kind, "not a regular file: " + path.string());
}

// What the name stands for now; a link not followed is no refusal by itself.
std::optional<ErrorKind> named_kind(const std::filesystem::path& path, ChosenFile::Links links) {
  struct stat named {};
  const bool follow = links == ChosenFile::Links::follow;
  if ((follow ? ::stat(path.c_str(), &named) : ::lstat(path.c_str(), &named)) != 0) return std::nullopt;
  if (S_ISLNK(named.st_mode)) return std::nullopt;
  return refused_kind(named.st_mode);
}

}  // namespace

Result<ChosenFile> ChosenFile::open(const std::filesystem::path& path, Links links) {
  // Looked at first, so a device that is plainly one is never opened at all
  // (opening some has effects of its own); the descriptor's own look below
  // is the one that counts, as the name may change in between.
  if (const std::optional<ErrorKind> kind = named_kind(path, links)) return fail(refusal(*kind, path));
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (links == Links::refuse) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    const int open_errno = errno;
    // A socket cannot be opened at all (ENXIO): say what it is rather than why.
    if (const std::optional<ErrorKind> kind = named_kind(path, links)) return fail(refusal(*kind, path));
    return fail(Error::from_errno("open", open_errno).with_context(path.string()));
  }
  ChosenFile file(fd, 0);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) return fail(Error::from_errno("stat", errno).with_context(path.string()));
  if (const std::optional<ErrorKind> kind = refused_kind(opened.st_mode)) return fail(refusal(*kind, path));
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    return fail(Error::from_errno("fcntl", errno).with_context(path.string()));
  }
  file.size_ = static_cast<std::uint64_t>(opened.st_size);
  return file;
}

ChosenFile::ChosenFile(ChosenFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

ChosenFile& ChosenFile::operator=(ChosenFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

ChosenFile::~ChosenFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::string> ChosenFile::read_all(std::uint64_t limit) {
  std::string content;
  content.reserve(static_cast<std::size_t>(std::min(size_, limit)));
  char buffer[64 * 1024];
  while (true) {
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(Error::from_errno("read", errno));
    if (got == 0) return content;
    if (content.size() + static_cast<std::uint64_t>(got) > limit) {
      return fail(Error::of_kind(ErrorKind::too_large, "the file grew past " + std::to_string(limit) + " bytes"));
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

int ChosenFile::release() {
  size_ = 0;
  return std::exchange(fd_, -1);
}

}  // namespace th::store
