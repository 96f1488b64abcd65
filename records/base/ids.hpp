// Record ids: random UUIDs (version 4) in their lower-case hyphenated text form.
#pragma once

#include <string>

namespace th::records {

// A new id such as "3f2b8c1e-9d4a-4f6b-8e2c-1a7d5b9c0e4f", its 122 random bits
// from the operating system's random source. A machine without a working
// random source cannot mint ids safely, so that ends the program.
std::string new_record_id();

}  // namespace th::records
