// Work folders named after their process, so that a start-up can remove what a killed operation left.
#include "store/work_folders.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "store/atomic_file.hpp"

namespace th::store {
namespace fs = std::filesystem;
namespace {

// mkdtemp's six characters.
constexpr std::size_t kRandomPartLength = 6;
// The random part of a replacement's temporary file name.
constexpr std::size_t kTemporarySuffixLength = 8;
// What SQLite keeps beside a database file it fills (VACUUM INTO a temporary file).
constexpr std::string_view kJournalSuffix = "-journal";

// Digits and underscores are excluded, so the first underscore after the prefix always ends the
// purpose.
bool is_purpose_char(char c) { return (c >= 'a' && c <= 'z') || c == '-'; }

// The process id in "tallyhour_<purpose>_<pid>_<XXXXXX>", or none for any other name.
std::optional<pid_t> owner_process(std::string_view name) {
  // Example: "tallyhour_export-zip_4711_a1B2c3" loses its prefix, the scan stops at 10 after
  // "export-zip", and "4711_a1B2c3" remains. Its underscore is at 4, and 11 - 4 - 1 = 6 matches
  // the random part, so the answer is 4711.
  if (!name.starts_with(kWorkFolderPrefix)) return std::nullopt;
  name.remove_prefix(kWorkFolderPrefix.size());
  std::size_t at = 0;
  while (at < name.size() && is_purpose_char(name[at])) ++at;
  if (at == 0 || at >= name.size() || name[at] != '_') return std::nullopt;
  name.remove_prefix(at + 1);
  const std::size_t underscore = name.find('_');
  if (underscore == std::string_view::npos || underscore == 0) return std::nullopt;
  if (name.size() - underscore - 1 != kRandomPartLength) return std::nullopt;
  long pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + underscore, pid);
  // The number must fill the whole field, so "47x" is refused. Zero and negative values are
  // refused because kill() would take them as process groups, not as one process.
  if (error != std::errc() || end != name.data() + underscore || pid <= 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// Signal 0 delivers nothing and only checks that the process exists. EPERM means it exists but may
// not be signalled, so it counts as running. An id since reused by another program also counts,
// which errs towards keeping files.
bool process_runs(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

fs::path system_temporary_folder() {
  std::error_code error;
  fs::path base = fs::temp_directory_path(error);
  return error ? fs::path("/tmp") : base;
}

// The purpose is not checked here, but it must be one or more lowercase letters or hyphens:
// owner_process recognises no other name, and remove_stale_work_folders would pass over the
// folder.
Result<fs::path> create_work_folder(std::string_view purpose, const fs::path& base) {
  const fs::path root = base.empty() ? system_temporary_folder() : base;
  std::string pattern =
      (root / (std::string(kWorkFolderPrefix) + std::string(purpose) + "_" + std::to_string(::getpid()) + "_XXXXXX"))
          .string();
  // mkdtemp writes the chosen characters over the X's in place, so the pattern must be a writable
  // string, and it holds the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) return fail(Error::from_errno("mkdtemp", errno));
  return fs::path(pattern);
}

std::size_t remove_stale_work_folders(const fs::path& base, fs::file_time_type started) {
  std::size_t removed = 0;
  std::error_code error;
  fs::directory_iterator it(base, error);
  if (error) return 0;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const fs::path folder = it->path();
    const auto pid = owner_process(folder.filename().string());
    if (!pid) continue;
    // Only a real folder of ours: never through a link, never another user's.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
    // Our own id always counts as running, so age decides instead. A folder whose time equals the
    // start, or cannot be read, is kept.
    if (*pid == ::getpid()) {
      std::error_code time_error;
      const auto made = fs::last_write_time(folder, time_error);
      if (time_error || made >= started) continue;
    } else if (process_runs(*pid)) {
      continue;
    }
    std::error_code ignored;
    // On an error remove_all returns the largest unsigned value, which is also above 0, so the
    // error code has to be tested before counting.
    if (fs::remove_all(folder, ignored) > 0 && !ignored) ++removed;
  }
  return removed;
}

std::size_t remove_unfinished_write(const fs::path& note, fs::file_time_type started) {
  std::string prefix;
  {
    constexpr std::size_t kNoteLimit = 8192;
    std::ifstream in(note, std::ios::binary);
    if (!in) return 0;
    prefix.resize(kNoteLimit);
    in.read(prefix.data(), static_cast<std::streamsize>(prefix.size()));
    // A note shorter than the limit ends the read early, which is normal; the buffer is cut to the
    // bytes that arrived.
    prefix.resize(static_cast<std::size_t>(in.gcount()));
  }
  std::error_code ignored;
  // Only a name of the form the replacement makes: ".<name>.<mark><pid>-".
  const fs::path stem_path(prefix);
  const std::string stem = stem_path.filename().string();
  // The last occurrence is taken because the target's own name may contain the mark too.
  const std::size_t mark = stem.rfind(kUnfinishedMark);
  std::optional<pid_t> pid;
  if (stem.starts_with('.') && mark != std::string::npos && stem.ends_with('-')) {
    const char* digits = stem.data() + mark + kUnfinishedMark.size();
    const char* end = stem.data() + stem.size() - 1;
    long value = 0;
    const auto [stop, error] = std::from_chars(digits, end, value);
    if (error == std::errc() && stop == end && value > 0) pid = static_cast<pid_t>(value);
  }
  // A note that yields no process id, such as an empty one, cannot lead to any file, so only the
  // note itself is removed.
  if (!pid) {
    fs::remove(note, ignored);
    return 0;
  }
  // A note with our own id goes on, since an earlier run may have written it; the time check in
  // the loop then decides for each file.
  if (*pid != ::getpid() && process_runs(*pid)) return 0;
  std::size_t removed = 0;
  const fs::path folder = stem_path.parent_path();
  fs::directory_iterator it(folder, ignored);
  for (; !ignored && it != fs::directory_iterator(); it.increment(ignored)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(stem)) continue;
    const std::string_view rest = std::string_view(name).substr(stem.size());
    // What follows the stem must be exactly 8 characters, or 16 ending in "-journal" (8 + 8).
    // Other files that merely share the stem are left alone.
    if (rest.size() != kTemporarySuffixLength &&
        !(rest.size() == kTemporarySuffixLength + kJournalSuffix.size() && rest.ends_with(kJournalSuffix))) {
      continue;
    }
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
    if (*pid == ::getpid()) {
      std::error_code time_error;
      const auto made = fs::last_write_time(it->path(), time_error);
      if (time_error || made >= started) continue;
    }
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  std::error_code kept;
  // The note goes last: if this process dies during the loop, the note is still there for the next
  // start to finish the work.
  fs::remove(note, kept);
  return removed;
}

std::size_t remove_unfinished_writes(const fs::path& data_dir, fs::file_time_type started) {
  // The paths are gathered before anything is deleted, because handling a note unlinks files,
  // possibly in this same folder, while a directory iterator would still be walking it.
  std::vector<fs::path> notes;
  std::error_code error;
  for (fs::directory_iterator it(data_dir, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    if (it->path().filename().string().starts_with(kUnfinishedWriteNote)) notes.push_back(it->path());
  }
  std::size_t removed = 0;
  for (const fs::path& note : notes) {
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link bearing a note's name is skipped and
    // stays where it is.
    if (::lstat(note.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
    removed += remove_unfinished_write(note, started);
  }
  return removed;
}

}  // namespace th::store
