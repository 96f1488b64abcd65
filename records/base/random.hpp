// The operating system's random source, the one both programs draw ids, tokens and salts from.
//
// A failure ends the program. On the systems we run on the source does not
// fail once the machine is up (getrandom blocks until it is seeded; the
// /dev/urandom fallback covers kernels and sandboxes without it; the Windows
// generator does not fail), so a failure means a machine that will never
// have randomness again, not one unlucky request. Carrying it as an error
// would put a branch no test can reach behind every id, token and salt, and
// anything made without randomness (colliding ids, guessable tokens) is
// worse than a program that stops and says why.
#pragma once

#include <cstdint>
#include <span>

namespace th::records {

// Fills every byte from the operating system's random source, or ends the
// program with a line on standard error naming `purpose`.
void fill_random(std::span<std::uint8_t> out, const char* purpose);

}  // namespace th::records
