// The people a Toggl CSV file names, for the import's user mapping.
#include <unordered_map>

#include "exchange/export.hpp"
#include "exchange/import/import.hpp"
#include "records/text/text.hpp"
#include "store/references.hpp"

namespace th::exchange {

// Lists the distinct people of a CSV file with the number of rows each has, and writes that list
// as JSON. The first record serves as the header, and later records are merged by csv_user_key. A
// load or parse error ends the listing with that error, while an empty file gives an empty list.
Result<std::vector<records::CsvUser>> list_csv_users(const std::string& path) {
  // The reader only views these bytes, so they must outlive it.
  const std::string bytes = TH_TRY(load_import_file(path));
  CsvReader reader(bytes);
  std::vector<std::string> record;
  std::vector<records::CsvUser> users;
  if (!TH_TRY(reader.next(record))) return users;
  const auto user_column = find_csv_column(record, "User");
  const auto email_column = find_csv_column(record, "Email");
  if (!user_column && !email_column) return users;

  // A missing column or a short record reads as empty text.
  auto cell = [&](std::optional<std::size_t> column) -> std::string_view {
    if (!column || *column >= record.size()) return {};
    return without_formula_guard(records::trim_unicode_white_space(record[*column]));
  };
  std::unordered_map<std::string, std::size_t> position;  // key -> index in `users`
  while (TH_TRY(reader.next(record))) {
    const std::string_view user = cell(user_column);
    const std::string_view email = cell(email_column);
    std::string key = csv_user_key(user, email);
    // Rows naming nobody are not counted.
    if (key.empty()) continue;
    if (auto known = position.find(key); known != position.end()) {
      ++users[known->second].count;
      continue;
    }
    // The map copies the key before the next line moves it, and stores an index because growing
    // the vector may relocate its elements.
    position.emplace(key, users.size());
    users.push_back(records::CsvUser{std::move(key), std::string(user), std::string(email), 1});
  }
  return users;
}

Result<std::string> import_csv_users(const std::string& path) {
  const std::vector<records::CsvUser> users = TH_TRY(list_csv_users(path));
  json::Writer writer;
  writer.begin_array();
  for (const records::CsvUser& user : users) write_json(writer, user);
  writer.end_array();
  return writer.take();
}

}  // namespace th::exchange
