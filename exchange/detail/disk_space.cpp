// Free space per file system, summed over the folders a long write fills.
#include "exchange/detail/disk_space.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <system_error>

#include "records/json/json.hpp"
#include "state/messages.hpp"

namespace th::exchange::detail {
namespace {

namespace fs = std::filesystem;

// The folder itself or, when it is not made yet, the nearest one above it that exists.
fs::path existing_folder(fs::path folder) {
  // The error_code overload keeps is_directory from throwing; a folder that cannot be examined
  // counts as absent and the climb goes on.
  std::error_code error;
  while (!folder.empty() && !fs::is_directory(folder, error)) {
    const fs::path parent = folder.parent_path();
    // A root is its own parent, so without this stop a root that cannot be read would loop
    // forever.
    if (parent == folder) break;
    folder = parent;
  }
  // A relative path with no existing part climbs to an empty path, which stands for the current
  // folder.
  return folder.empty() ? fs::path(".") : folder;
}

std::optional<std::uint64_t> available_bytes(const fs::path& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. Both are widened
  // first so that the product is formed in 64 bits.
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

Error shortfall(const fs::path& folder, std::uint64_t needed, std::uint64_t free) {
  // A finished text of its own kind: the generic disk-full text must not replace it.
  return Error::of_kind(ErrorKind::own_text,
                        state::tr_args("error.disk_space_needed", {{"need", size_text(needed)},
                                                                   {"free", size_text(free)},
                                                                   {"path", json::valid_utf8(folder.string())}}));
}

}  // namespace

std::uint64_t file_size_or_zero(const fs::path& file) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(file, error);
  // On failure file_size returns the largest uintmax_t value, so the error decides, not the size.
  return error ? 0 : static_cast<std::uint64_t>(size);
}

Status check_free_space(const std::vector<SpaceNeed>& needs) {
  struct Device {
    fs::path folder;  // the first folder named on it, for the text
    std::uint64_t bytes = 0;
    std::uint64_t spare = 0;
  };
  // Keyed by device number, so folders on one file system share one sum. Needs of 100 MiB and 50
  // MiB there, each with the default spare, ask for 166 MiB: the bytes add up, the 16 MiB spare
  // counts once.
  std::map<dev_t, Device> devices;
  for (const SpaceNeed& need : needs) {
    const fs::path folder = existing_folder(need.folder);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) continue;
    Device& device = devices[info.st_dev];
    if (device.folder.empty()) device.folder = folder;
    device.bytes += need.bytes;
    device.spare = std::max(device.spare, need.spare);
  }
  for (const auto& [id, device] : devices) {
    const std::optional<std::uint64_t> free = available_bytes(device.folder);
    if (!free) continue;
    const std::uint64_t needed = device.bytes + device.spare;
    // Free space exactly equal to the need passes. With several file systems short, only the first
    // in device number order is reported.
    if (needed > *free) return fail(shortfall(device.folder, needed, *free));
  }
  return {};
}

Error disk_space_error(const fs::path& folder, std::uint64_t needed) {
  const fs::path existing = existing_folder(folder);
  // Adds the default spare itself, so callers pass only the bytes of the write. Free space that
  // cannot be read is shown as 0.
  return shortfall(existing, needed + kSpareFreeBytes, available_bytes(existing).value_or(0));
}

}  // namespace th::exchange::detail

namespace th::exchange {

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kKilo = 1024;
  // Kilobytes round up, so 1 byte shows as 1 and only 0 bytes show as 0.
  if (bytes < kKilo * kKilo)
    return state::tr_args("storage.size_kb", {{"n", std::to_string((bytes + kKilo - 1) / kKilo)}});
  const bool giga = bytes >= kKilo * kKilo * kKilo;
  // One decimal, rounded: 1,610,612,736 bytes give 1.5 in the gigabyte text.
  const double value = static_cast<double>(bytes) / static_cast<double>(giga ? kKilo * kKilo * kKilo : kKilo * kKilo);
  char digits[32];
  // The buffer cannot overflow: the largest 64-bit count is about 17179869184.0 gigabytes, 13
  // characters.
  const auto end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 1).ptr;
  return state::tr_args(giga ? "storage.size_gb" : "storage.size_mb", {{"n", std::string(digits, end)}});
}

}  // namespace th::exchange
