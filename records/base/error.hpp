// Error values with a chain of context texts, and the TRY helpers that pass them up.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace th {

// Where an error came from. The source decides the text when no context was added.
enum class ErrorSource {
  message,     // a plain message, the text itself
  sqlite,      // an SQLite result code with its optional message
  filesystem,  // an errno value: the operating system's message
  db_corrupt,  // a damaged database file (path and detail)
  library,     // an outside library's or a reader's own words: for the log, never the user's text
};

// What went wrong, as far as the user's text is concerned: read from an SQLite
// result code or an errno value, or named by our own code where it makes the
// error. The state layer's message table turns a kind into the user's text.
enum class ErrorKind : std::uint8_t {
  unclassified,            // nothing known: a plain message stands, any other source reads as unexpected
  own_text,                // a context text of our own that stands as written
  db_busy,                 // the database is locked or busy
  disk_full,               // no space (or quota) left
  no_permission,           // access denied or read-only
  cant_open_db,            // the database file cannot be opened
  file_busy,               // the file is held by another program
  cant_connect,            // the server could not be reached
  bad_address,             // the server's host name does not resolve
  bad_certificate,         // the server's certificate or TLS handshake was refused
  timed_out,               // the server was reached but did not answer in time
  credential_store,        // the system credential store failed
  export_task_required,    // an exported row has a blank task
  export_bad_time,         // an exported row ends before it starts
  export_font,             // the PDF writer refused a font
  save_failed,             // writing a file did not complete
  not_found,               // the file or folder is not there
  not_a_folder,            // a part of the path is a file where a folder was needed
  is_a_folder,             // the path names a folder where a file was needed
  is_a_pipe,               // the path names a named pipe where a file was needed
  is_a_device,             // the path names a device where a file was needed
  is_a_socket,             // the path names a socket where a file was needed
  not_a_file,              // the path names another special file where a file was needed
  too_large,               // the file is larger than the work can hold
  damaged,                 // the file or database is damaged
  unknown_preset,          // a period preset nobody knows
  period_needs_dates,      // the custom period came without its dates
  bad_period_date,         // a custom period's date cannot be read
  need_login,              // the server wants the user to sign in again
  no_server,               // no server is configured
  server_refused,          // the server answered with a refusal; the source text is its code
  not_allowed,             // the user's role does not allow it
  stand_in,                // the store runs on its in-memory stand-in and refuses the work
  other_users_record,      // the record belongs to another user of this device
  store_is_folder,         // the data file's path names a folder
  entry_bad_start,         // an entry's start is not an instant
  entry_bad_end,           // an entry's end is not an instant
  entry_end_before_start,  // an entry's end lies before its start
};

// The kind of an SQLite result code (extended codes read by their primary code).
ErrorKind error_kind_of_sqlite(int result_code);
// The kind of an errno value.
ErrorKind error_kind_of_errno(int error_number);

struct DbCorrupt {
  std::string path;
  std::string detail;
};

class [[nodiscard]] Error {
 public:
  static Error message(std::string text);
  static Error from_sqlite(int result_code, std::optional<std::string> sqlite_message = std::nullopt);
  // `what` names the operation ("rename", "open"); the text is the OS message alone.
  static Error from_errno(std::string_view what, int error_number);
  static Error corrupt(std::string path, std::string detail);
  // A failure in an outside library's (or a reader's) own words; `library`
  // names it as the operation. The user reads the kind's text, or the generic
  // one when unclassified.
  static Error from_library(std::string_view library, std::string detail, ErrorKind kind = ErrorKind::unclassified);
  // A failure our own code recognises: the kind picks the user's text, the
  // text is its detail.
  static Error of_kind(ErrorKind kind, std::string text);

  // Wraps the error in one more context text (the new outermost one). A plain
  // context is a developer's note for the log: the kind stays and decides the
  // user's text. With `kind` (own_text for a finished sentence of ours), the
  // context decides the user's text from then on.
  Error with_context(std::string context) &&;
  Error with_context(std::string context) const&;
  Error with_context(std::string context, ErrorKind kind) &&;
  Error with_context(std::string context, ErrorKind kind) const&;

  // The outermost context text, else the source's own text.
  const std::string& text() const;
  const std::string& source_text() const { return source_text_; }
  ErrorSource source() const { return source_; }
  // What picks the user's text: the source's kind, or the outermost context's.
  ErrorKind kind() const { return kind_; }
  // What went wrong at the source: its kind, kept through every context.
  ErrorKind cause() const { return cause_; }
  // Context texts, innermost first.
  const std::vector<std::string>& contexts() const { return contexts_; }

  bool is_db_corrupt() const { return source_ == ErrorSource::db_corrupt; }
  const DbCorrupt* db_corrupt() const { return corrupt_ ? &*corrupt_ : nullptr; }
  int sqlite_code() const { return sqlite_code_; }
  int error_number() const { return error_number_; }
  const std::string& operation() const { return operation_; }

 private:
  ErrorSource source_ = ErrorSource::message;
  ErrorKind kind_ = ErrorKind::unclassified;
  ErrorKind cause_ = ErrorKind::unclassified;
  std::string source_text_;
  std::vector<std::string> contexts_;
  std::optional<DbCorrupt> corrupt_;
  int sqlite_code_ = 0;
  int error_number_ = 0;
  std::string operation_;
};

// A value or the error that stopped it. Not to be dropped unread: a failure
// nobody looks at is a failure reported as success.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(const std::expected<T, Error>& other) : std::expected<T, Error>(other) {}
  Result(std::expected<T, Error>&& other) : std::expected<T, Error>(std::move(other)) {}
};
using Status = Result<void>;

inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }
inline std::unexpected<Error> fail_message(std::string text) {
  return std::unexpected(Error::message(std::move(text)));
}
// A finished text of our own, already in the user's language: shown as written.
inline std::unexpected<Error> fail_text(std::string text) {
  return std::unexpected(Error::of_kind(ErrorKind::own_text, std::move(text)));
}

// Adds a context to a failed result; a success passes through.
template <class T>
Result<T> with_context(Result<T> result, std::string context) {
  if (!result) return std::unexpected(std::move(result).error().with_context(std::move(context)));
  return result;
}
template <class T>
Result<T> with_context(Result<T> result, std::string context, ErrorKind kind) {
  if (!result) return std::unexpected(std::move(result).error().with_context(std::move(context), kind));
  return result;
}

}  // namespace th

// TH_TRY(expr): the value of a successful result, or return its error from the
// enclosing function. TH_TRY_VOID for results without a value.
#define TH_TRY(expr)                                                                \
  ({                                                                                \
    auto th_try_result_ = (expr);                                                   \
    if (!th_try_result_) return std::unexpected(std::move(th_try_result_).error()); \
    std::move(th_try_result_).value();                                              \
  })

#define TH_TRY_VOID(expr)                                                           \
  do {                                                                              \
    auto th_try_result_ = (expr);                                                   \
    if (!th_try_result_) return std::unexpected(std::move(th_try_result_).error()); \
  } while (false)
