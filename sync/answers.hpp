// Reading the sync server's answers into the wire records, with the reader's messages and their place in the body.
//
// The records themselves and their field rules are the records module's
// (records/wire.hpp), and so are the messages and the place the reader stopped
// at; this adds the " at line L column C" suffix and the "Failed to read JSON: "
// prefix. A body that broke off gives the client's
// own text instead.
#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "records/base/error.hpp"
#include "records/wire.hpp"
#include "sync/http.hpp"

namespace th::sync {

inline constexpr std::string_view kReadFailurePrefix = "Failed to read JSON: ";

// Where the reader stopped: line from 1, column in bytes from 1 (0 before the first byte of a line).
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 0;
};

// The six answers the sync client reads.
template <class T>
concept AnswerRecord = std::same_as<T, records::OnlineTokenResponse> || std::same_as<T, records::RefreshResponse> ||
    std::same_as<T, records::WorkspaceList> || std::same_as<T, records::PullResponse> ||
    std::same_as<T, records::PushResponse> || std::same_as<T, records::NotificationList>;

// The body text as the record; the error reads "Failed to read JSON: <message> at line L column C".
template <AnswerRecord T>
Result<T> read_json_text(std::string_view body);
template <>
Result<records::OnlineTokenResponse> read_json_text(std::string_view body);
template <>
Result<records::RefreshResponse> read_json_text(std::string_view body);
template <>
Result<records::WorkspaceList> read_json_text(std::string_view body);
template <>
Result<records::PullResponse> read_json_text(std::string_view body);
template <>
Result<records::PushResponse> read_json_text(std::string_view body);
template <>
Result<records::NotificationList> read_json_text(std::string_view body);

// The answer's body as the record. A body that timed out gives the client's
// time-out text; one that broke off gives the client's text behind the prefix.
template <AnswerRecord T>
Result<T> read_json_answer(const HttpResponse& answer) {
  if (answer.body_fault == BodyFault::timed_out) return fail(Error::of_kind(ErrorKind::timed_out, answer.body_error));
  if (answer.body_fault != BodyFault::none) {
    return fail(Error::from_library("libcurl", std::string(kReadFailurePrefix) + answer.body_error));
  }
  return read_json_text<T>(answer.body);
}

}  // namespace th::sync
