// Error values with a chain of context texts, and the TRY helpers that pass them up.
#pragma once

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
};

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

  // Wraps the error in one more context text (the new outermost one).
  Error with_context(std::string context) &&;
  Error with_context(std::string context) const&;

  // The outermost context text, else the source's own text.
  const std::string& text() const;
  const std::string& source_text() const { return source_text_; }
  ErrorSource source() const { return source_; }
  // Context texts, innermost first.
  const std::vector<std::string>& contexts() const { return contexts_; }

  bool is_db_corrupt() const { return source_ == ErrorSource::db_corrupt; }
  const DbCorrupt* db_corrupt() const { return corrupt_ ? &*corrupt_ : nullptr; }
  int sqlite_code() const { return sqlite_code_; }
  int error_number() const { return error_number_; }
  const std::string& operation() const { return operation_; }

 private:
  ErrorSource source_ = ErrorSource::message;
  std::string source_text_;
  std::vector<std::string> contexts_;
  std::optional<DbCorrupt> corrupt_;
  int sqlite_code_ = 0;
  int error_number_ = 0;
  std::string operation_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }
inline std::unexpected<Error> fail_message(std::string text) { return std::unexpected(Error::message(std::move(text))); }

// Adds a context to a failed result; a success passes through.
template <class T>
std::expected<T, Error> with_context(std::expected<T, Error> result, std::string context) {
  if (!result) return std::unexpected(std::move(result).error().with_context(std::move(context)));
  return result;
}

}  // namespace th

// TH_TRY(expr): the value of a successful result, or return its error from the
// enclosing function. TH_TRY_VOID for results without a value.
#define TH_TRY(expr)                                                        \
  ({                                                                        \
    auto th_try_result_ = (expr);                                           \
    if (!th_try_result_) return std::unexpected(std::move(th_try_result_).error()); \
    std::move(th_try_result_).value();                                      \
  })

#define TH_TRY_VOID(expr)                                                   \
  do {                                                                      \
    auto th_try_result_ = (expr);                                           \
    if (!th_try_result_) return std::unexpected(std::move(th_try_result_).error()); \
  } while (false)
