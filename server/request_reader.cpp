// Reading one request from a byte stream, within the caps of limits.hpp.
#include <algorithm>
#include <cstring>

#include "records/text/ascii.hpp"
#include "records/text/text.hpp"
#include "records/text/utf8.hpp"
#include "server/detail/text.hpp"
#include "server/http.hpp"
#include "server/limits.hpp"

namespace th::server {
namespace {

enum class LineStatus { line, end_of_stream, failed, too_long };

// A buffered reader over the source, with one buffer of kReaderBufferBytes.
class BufferedReader {
 public:
  explicit BufferedReader(ByteSource& source) : source_(source), buffer_(limits::kReaderBufferBytes) {}

  // One line up to and including its line feed (or what came before the end of
  // the stream). End of stream before any byte: end_of_stream.
  LineStatus read_line(std::string& line, std::size_t max_bytes) {
    line.clear();
    for (;;) {
      if (pos_ == end_) {
        auto got = source_.read_some(buffer_, ReadPhase::head);
        if (!got) return LineStatus::failed;
        if (*got == 0) return line.empty() ? LineStatus::end_of_stream : LineStatus::line;
        pos_ = 0;
        end_ = *got;
      }
      const char* start = buffer_.data() + pos_;
      const void* found = std::memchr(start, '\n', end_ - pos_);
      std::size_t take = found ? static_cast<std::size_t>(static_cast<const char*>(found) - start) + 1 : end_ - pos_;
      if (line.size() + take > max_bytes + 1 || (!found && line.size() + take > max_bytes)) {
        return LineStatus::too_long;
      }
      line.append(start, take);
      pos_ += take;
      if (found) return LineStatus::line;
    }
  }

  // Bytes read from the source but not yet handed out.
  std::size_t buffered() const { return end_ - pos_; }

  // Exactly `length` bytes: first those buffered, then from the source. The
  // body grows as bytes arrive; false when the stream ends early or fails.
  bool read_exact(std::string& out, std::uint64_t length) {
    out.clear();
    std::size_t buffered = std::min<std::uint64_t>(end_ - pos_, length);
    out.append(buffer_.data() + pos_, buffered);
    pos_ += buffered;
    char chunk[16384];
    while (out.size() < length) {
      std::size_t want = std::min<std::uint64_t>(sizeof chunk, length - out.size());
      auto got = source_.read_some(std::span<char>(chunk, want), ReadPhase::body);
      if (!got || *got == 0) return false;
      out.append(chunk, *got);
    }
    return true;
  }

 private:
  ByteSource& source_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

// The "content-length" rule: an optional "+" then digits only, within 64 bits;
// anything else reads as 0.
std::uint64_t content_length(const HttpRequest& request) {
  const std::string* value = request.header("content-length");
  if (!value) return 0;
  std::string_view text = *value;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (result > (UINT64_MAX - digit) / 10) return 0;
    result = result * 10 + digit;
  }
  return result;
}

void parse_query(std::string_view query, std::map<std::string, std::string>& out) {
  while (true) {
    std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    std::size_t equals = piece.find('=');
    if (equals != std::string_view::npos) {
      out[percent_decode(piece.substr(0, equals))] = percent_decode(piece.substr(equals + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
}

ReadOutcome closed() { return ReadOutcome{}; }

ReadOutcome refused(std::string reason) {
  ReadOutcome outcome;
  outcome.kind = ReadOutcome::Kind::refuse;
  outcome.reason = std::move(reason);
  return outcome;
}

}  // namespace

namespace {

// The request line and the headers into `outcome.request`; the outcome's
// kind is `request` when the head is complete.
ReadOutcome read_head(BufferedReader& reader) {
  std::string line;
  switch (reader.read_line(line, limits::kMaxRequestLineBytes)) {
    case LineStatus::line: break;
    case LineStatus::too_long: return refused("request line too long");
    case LineStatus::end_of_stream:
    case LineStatus::failed: return closed();
  }
  if (!records::is_valid_utf8(line)) return closed();
  auto words = detail::split_unicode_words(line);
  if (words.size() < 2) return closed();

  ReadOutcome outcome;
  HttpRequest& request = outcome.request;
  request.method = std::string(words[0]);
  std::string_view target = words[1];
  std::size_t question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) parse_query(target.substr(question + 1), request.query);

  std::size_t header_lines = 0;
  for (;;) {
    LineStatus status = reader.read_line(line, limits::kMaxHeaderLineBytes);
    if (status == LineStatus::end_of_stream) break;
    if (status == LineStatus::failed) return closed();
    if (status == LineStatus::too_long) return refused("header line too long");
    if (!records::is_valid_utf8(line)) return closed();
    std::string_view text = records::trim_unicode_white_space(line);
    if (text.empty()) break;
    if (++header_lines > limits::kMaxHeaderCount) return refused("too many header lines");
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = records::ascii_lower(records::trim_unicode_white_space(text.substr(0, colon)));
    request.headers[std::move(name)] = std::string(records::trim_unicode_white_space(text.substr(colon + 1)));
  }
  outcome.kind = ReadOutcome::Kind::request;
  return outcome;
}

// Bytes gathered so far; past them it reports an error and remembers that it
// ran out, which tells "more is needed" from a real end of the stream.
class GatheredSource final : public ByteSource {
 public:
  explicit GatheredSource(std::string_view bytes) : bytes_(bytes) {}
  Result<std::size_t> read_some(std::span<char> out, ReadPhase) override {
    if (position_ == bytes_.size()) {
      ran_out_ = true;
      return fail(Error::message("more bytes needed"));
    }
    std::size_t take = std::min(out.size(), bytes_.size() - position_);
    std::memcpy(out.data(), bytes_.data() + position_, take);
    position_ += take;
    return take;
  }
  bool ran_out() const { return ran_out_; }
  std::size_t position() const { return position_; }

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
  bool ran_out_ = false;
};

}  // namespace

ReadOutcome read_request(ByteSource& source) {
  BufferedReader reader(source);
  ReadOutcome outcome = read_head(reader);
  if (outcome.kind != ReadOutcome::Kind::request) return outcome;
  HttpRequest& request = outcome.request;
  std::uint64_t length = content_length(request);
  if (length > limits::kMaxBodyBytes) return refused("request body too large");
  if (length > 0 && !reader.read_exact(request.body, length)) return closed();
  return outcome;
}

std::optional<std::size_t> gathered_request_size(std::string_view bytes) {
  GatheredSource source(bytes);
  BufferedReader reader(source);
  ReadOutcome outcome = read_head(reader);
  if (source.ran_out()) return std::nullopt;
  // A head that closes or is refused needs nothing more: the full read gives
  // the same outcome from what is here.
  if (outcome.kind != ReadOutcome::Kind::request) return bytes.size();
  std::uint64_t length = content_length(outcome.request);
  if (length > limits::kMaxBodyBytes) return bytes.size();
  return source.position() - reader.buffered() + static_cast<std::size_t>(length);
}

}  // namespace th::server
