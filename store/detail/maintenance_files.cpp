// Durable copies, temporary siblings, file-name stamps and warning lines.
#include "store/detail/maintenance_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "records/json/json.hpp"
#include "store/atomic_file.hpp"

namespace th::store::detail {
namespace {

// Closes a descriptor when dropped.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closing reports the last write error some file systems only give here.
  Status close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail(Error::from_errno("close", errno));
    return {};
  }

 private:
  int fd_;
};

}  // namespace

std::string file_time_text(records::Instant instant) {
  // The program's one stamp, whole seconds, with the separators a file name can carry.
  std::string out = records::timestamp_text(std::chrono::floor<std::chrono::seconds>(instant)).substr(0, 19);
  for (char& c : out) {
    if (c == 'T') c = '_';
    if (c == ':') c = '-';
  }
  return out;
}
std::string display_text(const std::filesystem::path& path) { return json::valid_utf8(path.string()); }

Result<std::filesystem::path> make_temporary_beside(const std::filesystem::path& target) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  // Appended piece by piece: GCC 12 at -O3 wrongly reports "." + string as an overlapping copy.
  std::string name = ".";
  name += target.filename().string();
  name += ".XXXXXX";
  std::string pattern = (folder / name).string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return fail(Error::from_errno("mkstemp", errno));
  ::close(fd);
  return std::filesystem::path(pattern);
}

Status sync_file(const std::filesystem::path& path) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return fail(Error::from_errno("open", errno));
  if (::fsync(file.get()) != 0) return fail(Error::from_errno("fsync", errno));
  return file.close();
}

Status copy_file_atomically(const std::filesystem::path& source, const std::filesystem::path& target) {
  Descriptor input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (input.get() < 0) return fail(Error::from_errno("open", errno));
  return replace_file_with(target, [&](int fd, const std::filesystem::path&) -> Status {
    char buffer[1 << 16];
    for (;;) {
      const ssize_t got = ::read(input.get(), buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        return fail(Error::from_errno("read", errno));
      }
      if (got == 0) return {};
      TH_TRY_VOID(write_all(fd, std::string_view(buffer, static_cast<std::size_t>(got))));
    }
  });
}

void warn(std::string_view text) {
  std::string line = "Tallyhour: ";
  line += text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace th::store::detail
