// libFuzzer target: the request reader over a byte stream cut into chunks,
// the size the gathering thread waits for, then the push body reader over
// the request's body.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/http.hpp"
#include "server/sync.hpp"

namespace {

// Hands the bytes out in chunks whose sizes come from the input itself, so
// lines and bodies split at every possible place.
class ChunkSource final : public th::server::ByteSource {
 public:
  ChunkSource(std::string_view bytes, std::uint8_t step) : bytes_(bytes), step_(step == 0 ? 1 : step) {}
  th::Result<std::size_t> read_some(std::span<char> out, th::server::ReadPhase) override {
    std::size_t n = std::min({out.size(), bytes_.size(), static_cast<std::size_t>(step_)});
    bytes_.copy(out.data(), n);
    bytes_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view bytes_;
  std::uint8_t step_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  ChunkSource source(bytes, data[0]);
  th::server::ReadOutcome outcome = th::server::read_request(source);
  if (outcome.kind == th::server::ReadOutcome::Kind::request) {
    for (const auto& [key, value] : outcome.request.query) (void)th::server::percent_decode(key + value);
    (void)th::server::read_push_body(outcome.request.body);
  }
  // The gathering thread's size: reading only that much must give the same
  // request as reading everything, or the pool would serve a cut request.
  if (auto needed = th::server::gathered_request_size(bytes); needed && *needed <= bytes.size()) {
    ChunkSource whole(bytes, 255);
    ChunkSource cut(bytes.substr(0, *needed), 255);
    th::server::ReadOutcome from_whole = th::server::read_request(whole);
    th::server::ReadOutcome from_cut = th::server::read_request(cut);
    if (from_whole.kind != from_cut.kind || from_whole.request.body != from_cut.request.body ||
        from_whole.request.headers != from_cut.request.headers) {
      __builtin_trap();
    }
  }
  // The whole input as a body too, so JSON shapes are reached without a head.
  if (auto body = th::server::read_push_body(bytes)) (void)th::server::sort_operations(std::move(body->operations));
  return 0;
}
