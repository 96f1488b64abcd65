// Error values: construction from each source and the context chain.
#include "records/base/error.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>

namespace th {

// Builds Error values from SQLite codes, errno numbers, library failures and plain text, then lets
// callers layer context on top. Factories that know a kind store it in both kind_ and cause_.
// Adding context can replace kind_ but leaves cause_ alone, so the original classification
// survives rewording. The newest context becomes the visible text, with the source text as the
// fallback.
ErrorKind error_kind_of_sqlite(int result_code) {
  // Extended result codes keep the primary code in the low byte: 517, a form of SQLITE_BUSY, masks
  // to 5 and still maps to db_busy.
  switch (result_code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ErrorKind::db_busy;
    case SQLITE_FULL: return ErrorKind::disk_full;
    case SQLITE_PERM:
    case SQLITE_READONLY: return ErrorKind::no_permission;
    case SQLITE_CANTOPEN: return ErrorKind::cant_open_db;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return ErrorKind::damaged;
    default: return ErrorKind::unclassified;
  }
}

ErrorKind error_kind_of_errno(int error_number) {
  switch (error_number) {
    case EACCES:
    case EPERM:
    case EROFS: return ErrorKind::no_permission;
    case ENOSPC:
#ifdef EDQUOT
    // Some platforms lack this constant, so only the label is conditional; the return stays
    // outside for ENOSPC to reach.
    case EDQUOT:
#endif
      return ErrorKind::disk_full;
    case EBUSY:
#ifdef ETXTBSY
    case ETXTBSY:
#endif
      return ErrorKind::file_busy;
    case ENOENT: return ErrorKind::not_found;
    case ENOTDIR: return ErrorKind::not_a_folder;
    case EISDIR: return ErrorKind::is_a_folder;
    case ECONNREFUSED:
    case ETIMEDOUT:
    case ENETUNREACH:
    case EHOSTUNREACH: return ErrorKind::cant_connect;
    default: return ErrorKind::unclassified;
  }
}

// Leaves kind_ and cause_ at their initial values; of_kind is the variant that sets them.
Error Error::message(std::string text) {
  Error e;
  e.source_ = ErrorSource::message;
  e.source_text_ = std::move(text);
  return e;
}

Error Error::from_sqlite(int result_code, std::optional<std::string> sqlite_message) {
  Error e;
  e.source_ = ErrorSource::sqlite;
  e.sqlite_code_ = result_code;
  e.kind_ = error_kind_of_sqlite(result_code);
  e.cause_ = e.kind_;
  // A missing or empty message falls back to SQLite's generic text for the code.
  if (sqlite_message && !sqlite_message->empty()) {
    e.source_text_ = std::move(*sqlite_message);
  } else {
    e.source_text_ = sqlite3_errstr(result_code);
  }
  return e;
}

Error Error::from_errno(std::string_view what, int error_number) {
  Error e;
  e.source_ = ErrorSource::filesystem;
  e.error_number_ = error_number;
  e.kind_ = error_kind_of_errno(error_number);
  e.cause_ = e.kind_;
  e.operation_ = std::string(what);
  char buffer[256] = {};
#ifdef _WIN32
  strerror_s(buffer, sizeof buffer, error_number);
  e.source_text_ = buffer;
#else
  // strerror_r (GNU form) may return a static string rather than fill the buffer.
  e.source_text_ = strerror_r(error_number, buffer, sizeof buffer);
#endif
  return e;
}

Error Error::corrupt(std::string path, std::string detail) {
  Error e;
  e.source_ = ErrorSource::db_corrupt;
  // Must be composed before the next statement moves path and detail away.
  e.source_text_ = "database corrupt: " + path + " (" + detail + ")";
  e.corrupt_ = DbCorrupt{std::move(path), std::move(detail)};
  e.kind_ = ErrorKind::damaged;
  e.cause_ = ErrorKind::damaged;
  return e;
}

Error Error::from_library(std::string_view library, std::string detail, ErrorKind kind) {
  Error e;
  e.source_ = ErrorSource::library;
  e.source_text_ = std::move(detail);
  e.operation_ = std::string(library);
  e.kind_ = kind;
  e.cause_ = kind;
  return e;
}

Error Error::of_kind(ErrorKind kind, std::string text) {
  Error e;
  e.source_ = ErrorSource::message;
  e.source_text_ = std::move(text);
  e.kind_ = kind;
  e.cause_ = kind;
  return e;
}

// Passes the current kind on, so this form changes the text but not the classification.
Error Error::with_context(std::string context) && {
  const ErrorKind kind = kind_;
  return std::move(*this).with_context(std::move(context), kind);
}

// Works on a copy, leaving the original error without the new context.
Error Error::with_context(std::string context) const& {
  Error copy = *this;
  return std::move(copy).with_context(std::move(context));
}

Error Error::with_context(std::string context, ErrorKind kind) && {
  // Contexts are stored oldest first. Wrapping a not_found error with kind cant_open_db leaves
  // cause_ at not_found while kind_ becomes cant_open_db.
  contexts_.push_back(std::move(context));
  kind_ = kind;
  return std::move(*this);
}

Error Error::with_context(std::string context, ErrorKind kind) const& {
  Error copy = *this;
  return std::move(copy).with_context(std::move(context), kind);
}

// The reference points into this object, so it must not be kept past the error's lifetime or
// across a further with_context call.
const std::string& Error::text() const { return contexts_.empty() ? source_text_ : contexts_.back(); }

}  // namespace th
