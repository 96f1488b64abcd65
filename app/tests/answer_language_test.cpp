// Start-up's problems answer in the user's language through the command table: a data file that is a folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/startup.hpp"
#include "commands/commands.hpp"
#include "records/json/json.hpp"
#include "state/messages.hpp"
#include "state/tests/answer_faults.hpp"
#include "state/tests/message_language_guard.hpp"
#include "test_support/temp_folder.hpp"
#include "test_support/tz_guard.hpp"

namespace th::app {
namespace {

namespace fs = std::filesystem;
using state::Language;
using state::test::faults;

// Fixes the time zone and guards the message language around a test that prepares the app over an
// unusable store and asks the command table for the resulting problem. The language comes from a
// config file written before start-up, so the test covers the way from configuration to translated
// answer.
class AnswerLanguage : public ::testing::Test {
 protected:
  test_support::TzGuard zone_{"Europe/Berlin"};
  state::test::MessageLanguageGuard language_;  // each case sets its own language
};

// The program's data file is a folder: start-up names that, not an unknown failure.
TEST_F(AnswerLanguage, AStoreFileThatIsAFolderIsNamedAsSuch) {
  for (const Language language : {Language::english, Language::russian}) {
    SCOPED_TRACE(language == Language::english ? "English" : "Russian");
    const fs::path program = test_support::make_private_folder("th-folder-store");
    // A directory takes the data file's name, so the store step finds something it cannot open as
    // a file.
    fs::create_directories(program / "tallyhour.db");
    std::ofstream(program / "config.json")
        << (language == Language::english ? R"({"language":"en"})" : R"({"language":"ru"})");
    StartupOptions options;
    // With no start_worker set either, preparing the app here starts no sync worker.
    options.single_instance_guard = false;
    options.folder_sources = [program] { return shell::FolderSources{program / "tallyhour", program}; };
    options.temporary_root = [program] { return program; };
    options.diagnostics = [](std::string_view) {};
    PreparedApp prepared = prepare_app(options);
    ASSERT_TRUE(prepared.state);
    const commands::Answer problem = commands::dispatch(*prepared.state, "startup_problem", json::Value::object());
    ASSERT_TRUE(problem);
    const std::string text = json::parse(*problem).value().get<std::string>();
    // Each fault is a non-fatal failure, so one run lists them all.
    for (const std::string& fault : faults(text, language, {program.string(), "tallyhour.db"})) {
      ADD_FAILURE() << fault << " in: " << text;
    }
    EXPECT_EQ(text, state::tr("error.store_is_folder"));
    // The comparison with the message table would also pass on a wrong translation, so a literal
    // phrase per language is checked too.
    EXPECT_NE(text.find(language == Language::english ? "is a folder" : "это папка"), std::string::npos) << text;
    // The state is released before the folder it was built on is removed.
    prepared.state.reset();
    test_support::remove_folder(program);
  }
}

}  // namespace
}  // namespace th::app
