// libFuzzer target: our JSON parser beside nlohmann's on every input, the same events, offsets and failure.
//
// The first byte picks the sink: one that keeps everything, one that refuses
// containers from a small depth on, or one that stops after a few events, so
// every way a parse ends is compared.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "records/tests/json_oracle.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  int max_depth = 0;
  int max_events = -1;
  if (mode % 3 == 1) max_depth = 2 + mode / 3 % 6;
  if (mode % 3 == 2) max_events = 1 + mode / 3 % 16;
  const th::json::oracle::Comparison both = th::json::oracle::compare(text, max_depth, max_events);
  if (both.ours != both.theirs) {
    std::fprintf(stderr, "ours:\n%s\ntheirs:\n%s\n", both.ours.c_str(), both.theirs.c_str());
    __builtin_trap();
  }
  return 0;
}
