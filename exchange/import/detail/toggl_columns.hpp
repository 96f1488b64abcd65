// The Toggl file's header and names as the import reads them: the columns it finds, the cells it compares.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/base/error.hpp"

namespace th::exchange::detail {

// ASCII letters compared without their case.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b);

// A cell the record lacks and a cell of a missing column read as empty text;
// a cell our own export guarded against spreadsheet formulas reads as it was.
std::string_view cell_of(const std::vector<std::string>& record, std::optional<std::size_t> column);

// A name as it is compared and stored: in NFC, so "Café" typed and "Café"
// pasted from a decomposed source are one client; empty when it only looks
// blank (nothing but spaces and invisible format characters such as U+200B).
// The reader has checked the cell is UTF-8 and dropped its NUL characters.
std::string name_text(std::string_view cell);

// How the import tells names apart: letter case and invisible format
// characters aside, so "Acme" with a trailing zero-width space is "Acme".
std::string name_key(std::string_view name);

// Where the file's columns are; the required ones are always found.
struct Columns {
  std::optional<std::size_t> client, project, task, description, start_date, start_time;
  std::optional<std::size_t> billable, end_date, end_time, duration, tags, user, email;
  std::size_t count = 0;  // cells of the header
};

// The header row, read alone before anything else. A header that breaks the
// quoting rules because its quoted cells are separated by semicolons
// ("User";"Email";...) gets the word on the separator, not the quoting error.
Status check_header(std::string_view bytes);

// The columns of a header; one that lacks a required column is refused with
// the ones it lacks and the ones it has.
Result<Columns> find_columns(const std::vector<std::string>& header);

}  // namespace th::exchange::detail
