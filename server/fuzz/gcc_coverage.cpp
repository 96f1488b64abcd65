// Coverage for libFuzzer under g++: every instrumented function entry
// (-finstrument-functions) hashes the function with its call site into a
// table of 8-bit counters that libFuzzer reads as clang's inline counters;
// g++'s trace-cmp hooks go to the runtime's own value profile. Built without
// instrumentation itself.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);
extern "C" void __sanitizer_cov_pcs_init(const std::uintptr_t* start, const std::uintptr_t* stop);

namespace {

constexpr std::size_t kSlots = std::size_t{1} << 16;
alignas(64) std::uint8_t counters[kSlots];
std::uintptr_t slot_pcs[kSlots * 2];  // (pc, flags) pairs, one per counter

struct Registration {
  Registration() {
    for (std::size_t i = 0; i < kSlots; ++i) slot_pcs[2 * i] = i + 1;
    __sanitizer_cov_8bit_counters_init(counters, counters + kSlots);
    __sanitizer_cov_pcs_init(slot_pcs, slot_pcs + 2 * kSlots);
  }
} registration;

}  // namespace

extern "C" {

void __cyg_profile_func_enter(void* function, void* call_site) {
  auto key = reinterpret_cast<std::uintptr_t>(function) ^ (reinterpret_cast<std::uintptr_t>(call_site) << 1);
  ++counters[(key ^ (key >> 16)) % kSlots];
}
void __cyg_profile_func_exit(void*, void*) {}

// g++ also reports floating-point compares, which the fuzzer has no use for.
void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}
}
