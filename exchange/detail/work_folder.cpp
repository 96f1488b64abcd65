// Private temporary folders for the writers, and reading a finished file back.
#include "exchange/detail/work_folder.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "state/messages.hpp"
#include "store/work_folders.hpp"

namespace th::exchange::detail {

Result<WorkFolder> WorkFolder::create(std::string_view purpose) {
  return WorkFolder(TH_TRY(store::create_work_folder(purpose)));
}

WorkFolder::~WorkFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  // Opening a pipe for reading waits for a writer; without waiting, it is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return fail(Error::from_errno("open", errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return fail(Error::from_errno("open", EINVAL));
  }
  std::string content;
  char buffer[64 * 1024];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int read_errno = errno;
      ::close(fd);
      return fail(Error::from_errno("read", read_errno));
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

std::string file_kind_text(const std::filesystem::file_status& status) {
  switch (status.type()) {
    case std::filesystem::file_type::fifo: return state::tr("error.kind_fifo");
    case std::filesystem::file_type::socket: return state::tr("error.kind_socket");
    case std::filesystem::file_type::block:
    case std::filesystem::file_type::character: return state::tr("error.kind_device");
    case std::filesystem::file_type::directory: return state::tr("error.kind_folder");
    default: return state::tr("error.kind_other");
  }
}

}  // namespace th::exchange::detail
