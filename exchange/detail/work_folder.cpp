// Private temporary folders for the writers, and reading a finished file back.
#include "exchange/detail/work_folder.hpp"

#include "state/messages.hpp"
#include "store/chosen_file.hpp"
#include "store/work_folders.hpp"

namespace th::exchange::detail {

// When the store cannot make the folder, TH_TRY returns its error before any WorkFolder exists, so
// no destructor runs for it.
Result<WorkFolder> WorkFolder::create(std::string_view purpose) {
  return WorkFolder(TH_TRY(store::create_work_folder(purpose)));
}

WorkFolder::~WorkFolder() {
  // The move constructor empties the source's path, so of two objects that held the same folder
  // only the last one removes it.
  if (path_.empty()) return;
  // The overload that takes an error code reports failure through it; the plain one would throw,
  // and an exception leaving a destructor ends the program.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

Result<std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t limit) {
  store::ChosenFile file = TH_TRY(store::ChosenFile::open(path, store::ChosenFile::Links::refuse));
  return file.read_all(limit);
}

std::optional<std::string> file_kind_text(ErrorKind refusal) {
  switch (refusal) {
    case ErrorKind::is_a_pipe: return state::tr("error.kind_fifo");
    case ErrorKind::is_a_socket: return state::tr("error.kind_socket");
    case ErrorKind::is_a_device: return state::tr("error.kind_device");
    case ErrorKind::is_a_folder: return state::tr("error.kind_folder");
    case ErrorKind::not_a_file: return state::tr("error.kind_other");
    default: return std::nullopt;
  }
}

}  // namespace th::exchange::detail
