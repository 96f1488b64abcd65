// The data folder choice with its write probe, the home and temporary fallbacks, and the lock file.
#include "shell/data_folder.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <vector>

namespace th::shell {
namespace {

namespace fs = std::filesystem;

// Writes the whole text; false on the first failure.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Creates `path` as a new regular file holding `content`. An older entry of that name is
// removed first: a leftover file is replaced, and a planted symbolic or hard link is dropped
// rather than written through. The exclusive, non-following open makes a link planted between
// the two steps a failure instead.
Status replace_file(const fs::path& path, std::string_view content) {
  ::unlink(path.c_str());  // missing, or not ours to remove: the open below decides
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(Error::from_errno("open", errno));
  const bool written = write_all(fd, content);
  const int write_errno = errno;
  if (::close(fd) != 0 && written) return fail(Error::from_errno("close", errno));
  if (!written) return fail(Error::from_errno("write", write_errno));
  return {};
}

Result<fs::path> account_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return fail_message("no home directory for the account");
  }
  return fs::path(found->pw_dir);
}

std::string decimal(long long value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return std::string(digits, end);
}

}  // namespace

state::DataPaths data_paths_in(const fs::path& data_dir, std::optional<std::string> fallback_dir, FolderKind kind) {
  state::DataPaths paths;
  paths.data_dir = data_dir;
  paths.config_path = data_dir / kConfigFileName;
  paths.db_path = data_dir / kDatabaseFileName;
  paths.fallback_dir = std::move(fallback_dir);
  paths.portable = kind == FolderKind::program_folder;
  return paths;
}

Result<fs::path> executable_path() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) return fail(Error::from_errno("readlink", error.value()));
  return path;
}

Result<fs::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return fs::path(home);
  return account_home();
}

FolderSources system_folder_sources() { return FolderSources{executable_path(), home_folder()}; }

Result<fs::path> fallback_data_folder(const Result<fs::path>& home) {
  if (!home) return fail(home.error().with_context("resolving home directory"));
  const fs::path folder = *home / kHomeFolderName;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    return fail(Error::from_errno("create_directories", error.value()).with_context("creating fallback directory"));
  }
  return folder;
}

Result<fs::path> fallback_data_folder() { return fallback_data_folder(home_folder()); }

bool probe_writable(const fs::path& folder) {
  const fs::path probe = folder / kWriteProbeName;
  if (!replace_file(probe, kWriteProbeContent)) return false;
  ::unlink(probe.c_str());  // a probe left behind does no harm: the next probe replaces it
  return true;
}

Result<state::DataPaths> resolve_data_folder(const FolderSources& sources) {
  if (!sources.executable) {
    return fail(sources.executable.error().with_context("resolving current executable path"));
  }
  fs::path program_folder = sources.executable->parent_path();
  if (program_folder.empty()) program_folder = ".";
  if (probe_writable(program_folder)) return data_paths_in(program_folder, std::nullopt, FolderKind::program_folder);

  const fs::path fallback = TH_TRY(fallback_data_folder(sources.home));
  return data_paths_in(fallback, fallback.string(), FolderKind::elsewhere);
}

Result<state::DataPaths> resolve_data_folder() { return resolve_data_folder(system_folder_sources()); }

state::DataPaths temporary_data_folder(const fs::path& temp_root) {
  const fs::path nominal = temp_root / kTemporaryFolderName;
  std::error_code ignored;
  fs::create_directories(temp_root, ignored);
  // Private: the temporary folder is shared with every account on the machine.
  ::mkdir(nominal.c_str(), 0700);
  struct stat status {};
  if (::lstat(nominal.c_str(), &status) != 0) return data_paths_in(nominal, std::nullopt, FolderKind::elsewhere);
  if (S_ISDIR(status.st_mode) && status.st_uid == ::geteuid()) {
    return data_paths_in(nominal, std::nullopt, FolderKind::elsewhere);
  }

  // The name is taken by a link or by someone else's folder: use a fresh one of our own. If
  // even that fails, answer a folder that can never exist (below a device file), so every
  // later write fails visibly rather than landing in a folder someone else controls.
  std::string fresh = (temp_root / (std::string(kTemporaryFolderName) + "-XXXXXX")).string();
  if (::mkdtemp(fresh.data()) == nullptr) {
    return data_paths_in(fs::path("/dev/null") / kTemporaryFolderName, std::nullopt, FolderKind::elsewhere);
  }
  return data_paths_in(fresh, std::nullopt, FolderKind::elsewhere);
}

state::DataPaths temporary_data_folder() {
  std::error_code error;
  fs::path root = fs::temp_directory_path(error);
  if (error) root = "/tmp";
  return temporary_data_folder(root);
}

Status write_lock_file(const fs::path& data_dir, pid_t pid) {
  const fs::path path = data_dir / kLockFileName;
  return with_context(replace_file(path, decimal(pid)), "writing " + path.string(), ErrorKind::save_failed);
}

Status write_lock_file(const fs::path& data_dir) { return write_lock_file(data_dir, ::getpid()); }

void remove_lock_file(const fs::path& data_dir) {
  std::error_code ignored;
  fs::remove(data_dir / kLockFileName, ignored);
}

}  // namespace th::shell
