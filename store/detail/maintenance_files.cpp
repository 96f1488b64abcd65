// Durable writes and copies through a temporary sibling, file-name stamps and warning lines.
#include "store/detail/maintenance_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>

#include "records/json.hpp"

namespace th::store::detail {
namespace {

void append_padded(std::string& out, long long value, int width) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;
  for (int i = static_cast<int>(end - digits); i < width; ++i) out += '0';
  out.append(digits, end);
}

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

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(Error::from_errno("write", errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Fills an open temporary file through `fill`, flushes it and renames it over
// the target; the temporary file is removed on every failure.
template <class Fill>
Status replace_through_temporary(const std::filesystem::path& target, Fill&& fill) {
  const std::filesystem::path temporary = TH_TRY(make_temporary_beside(target));
  auto discard = [&](Error error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return fail(std::move(error));
  };
  Descriptor file(::open(temporary.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (file.get() < 0) return discard(Error::from_errno("open", errno));
  if (Status filled = fill(file.get()); !filled) return discard(std::move(filled).error());
  if (::fsync(file.get()) != 0) return discard(Error::from_errno("fsync", errno));
  if (Status closed = file.close(); !closed) return discard(std::move(closed).error());
  if (::rename(temporary.c_str(), target.c_str()) != 0) return discard(Error::from_errno("rename", errno));
  return {};
}

}  // namespace

std::string file_time_text(records::Instant instant) {
  using namespace std::chrono;
  const auto seconds = floor<std::chrono::seconds>(instant);
  const auto day = floor<days>(seconds);
  const year_month_day date{day};
  const hh_mm_ss<std::chrono::seconds> time{seconds - day};
  std::string out;
  append_padded(out, static_cast<int>(date.year()), 4);
  out += '-';
  append_padded(out, static_cast<unsigned>(date.month()), 2);
  out += '-';
  append_padded(out, static_cast<unsigned>(date.day()), 2);
  out += '_';
  append_padded(out, time.hours().count(), 2);
  out += '-';
  append_padded(out, time.minutes().count(), 2);
  out += '-';
  append_padded(out, time.seconds().count(), 2);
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

Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  return replace_through_temporary(target, [&](int fd) { return write_all(fd, bytes); });
}

Status copy_file_atomically(const std::filesystem::path& source, const std::filesystem::path& target) {
  Descriptor input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (input.get() < 0) return fail(Error::from_errno("open", errno));
  return replace_through_temporary(target, [&](int fd) -> Status {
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
