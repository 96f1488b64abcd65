// Shared test pieces: a private temporary root with a pinned zone, and file helpers.
#pragma once

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "test_support/temp_folder.hpp"
#include "test_support/tz_guard.hpp"

namespace th::state::test_support {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// A fresh private folder per test, removed afterwards; TZ pinned to a zone
// with daylight saving so nothing leans on the machine's zone.
class TempRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zone_.emplace("Europe/Berlin");
    root_ = th::test_support::make_private_folder("th-test");
  }
  void TearDown() override {
    th::test_support::remove_folder(root_);
    zone_.reset();
  }

  fs::path root_;

 private:
  std::optional<th::test_support::TzGuard> zone_;
};

}  // namespace th::state::test_support
