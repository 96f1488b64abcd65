// The answer reader: the records' own readers over the body, with the reader's messages and places.
#include "sync/answers.hpp"

#include <type_traits>

#include "records/json/json_reader.hpp"

namespace th::sync {
namespace {

TextPosition position_at(std::string_view text, std::size_t offset) {
  TextPosition position;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++position.line;
      line_start = i + 1;
    }
  }
  position.column = offset < text.size() ? offset - line_start + 1 : offset - line_start;
  return position;
}

std::string with_position(std::string message, TextPosition position) {
  return message + " at line " + std::to_string(position.line) + " column " + std::to_string(position.column);
}

// One parse: a malformed body fails with the reader's syntax message, a body
// that does not make the record with the record's; both at the reader's place.
// A pull page takes its own faster path.
template <class T>
Result<T> read_with(std::string_view body) {
  Result<T> record = [&] {
    if constexpr (std::is_same_v<T, records::PullResponse>) {
      return records::pull_response_from_json_text(body);
    } else {
      return json::read_json<T>(body);
    }
  }();
  if (record) return record;
  const json::TextFailure failure = json::last_text_failure();
  const std::string message = failure.syntax ? *failure.syntax : record.error().text();
  return fail(Error::from_library(
      "json reader", std::string(kReadFailurePrefix) + with_position(message, position_at(body, failure.offset))));
}

}  // namespace

template <>
Result<records::OnlineTokenResponse> read_json_text(std::string_view body) {
  return read_with<records::OnlineTokenResponse>(body);
}
template <>
Result<records::RefreshResponse> read_json_text(std::string_view body) {
  return read_with<records::RefreshResponse>(body);
}
template <>
Result<records::WorkspaceList> read_json_text(std::string_view body) {
  return read_with<records::WorkspaceList>(body);
}
template <>
Result<records::PullResponse> read_json_text(std::string_view body) {
  return read_with<records::PullResponse>(body);
}
template <>
Result<records::PushResponse> read_json_text(std::string_view body) {
  return read_with<records::PushResponse>(body);
}
template <>
Result<records::NotificationList> read_json_text(std::string_view body) {
  return read_with<records::NotificationList>(body);
}

}  // namespace th::sync
