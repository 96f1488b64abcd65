// Following links at a user's chosen name, and the read-only mark, through std::filesystem on every platform.
#include "store/detail/user_target.hpp"

#include <cerrno>
#include <system_error>

#include "store/atomic_file.hpp"

namespace th::store {
namespace detail {
namespace {

namespace fs = std::filesystem;

// As many hops as Linux itself follows before it answers ELOOP.
constexpr int kMaxLinkHops = 40;

}  // namespace

Result<fs::path> follow_links(fs::path target) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(target, error);
    if (error || !fs::is_symlink(status)) return target;  // missing or not a link: written right there
    fs::path next = fs::read_symlink(target, error);
    if (error) return fail(Error::from_errno("readlink", error.value()));
    target = next.is_absolute() ? std::move(next) : target.parent_path() / next;
  }
  return fail(Error::from_errno("readlink", ELOOP));
}

bool marked_read_only(const fs::path& file) {
  std::error_code error;
  const fs::file_status status = fs::status(file, error);
  if (error || !fs::is_regular_file(status)) return false;
  constexpr fs::perms kAnyWrite = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  return (status.permissions() & kAnyWrite) == fs::perms::none;
}

Error refused_target_error() { return Error::from_errno(kRefusedTargetOperation, EACCES); }

}  // namespace detail

bool is_refused_target(const Error& error) {
  return error.source() == ErrorSource::filesystem && error.operation() == detail::kRefusedTargetOperation;
}

}  // namespace th::store
