// The program's version as the tests expect it in answers, files and pages: one source for every test.
#pragma once

#include <string>

#include "th/version.hpp"

namespace th::test_support {

// "0.11.28" for version 0.11.28: the project's version as CMake set it.
inline std::string version_text() { return std::string(kProgramVersion); }

// The same as the JSON text a command answers ("\"0.11.28\"").
inline std::string version_json() { return "\"" + version_text() + "\""; }

}  // namespace th::test_support
