// config.json: defaults, the strict read, the retired-shortcut migration, and the durable write.
#include "state/config_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "state/tests/state_fixture.hpp"

namespace th::state {
namespace {

namespace fs = std::filesystem;

using test_support::read_file;
using test_support::write_file;

// Points every path at the test's own folder, so load_config and write_config work on real files
// there and each test can compare the exact bytes left on disk.
class ConfigFileTest : public test_support::TempRootTest {
 protected:
  // The base SetUp comes before any use of root_, from which the paths are built.
  void SetUp() override {
    TempRootTest::SetUp();
    paths_.data_dir = root_;
    paths_.config_path = root_ / "config.json";
    paths_.db_path = root_ / "tallyhour.db";
    paths_.portable = true;
  }
  // Every entry of the data folder, so a leftover temporary file shows.
  std::vector<std::string> folder_entries() const {
    // Sorted because directory_iterator gives no fixed order, while the tests compare against an
    // exact list.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  DataPaths paths_;
};

// A missing file is a normal first start rather than an error, and loading must not create it: the
// last check fails if load_config saves the defaults.
TEST_F(ConfigFileTest, MissingFileGivesTheDefaultsAndWritesNothing) {
  const auto config = load_config(paths_);
  ASSERT_TRUE(config) << config.error().text();
  EXPECT_EQ(*config, default_config());
  EXPECT_FALSE(fs::exists(paths_.config_path));
}

TEST_F(ConfigFileTest, UnreadableFilesFailWithTheirContext) {
  // Three kinds of bad input: texts that are not one complete JSON object, JSON extensions that a
  // lenient parser would let through (comment, trailing comma, byte-order mark, repeated key), and
  // values of the wrong type for their field. None may fall back to the defaults, since the next
  // write would then replace the user's settings.
  struct Case {
    const char* name;
    std::string_view content;
  } cases[] = {
      {"empty file", ""},
      {"only null", "null"},
      {"cut off after the brace", "{"},
      {"an array", "[]"},
      {"leading byte-order mark", "\xEF\xBB\xBF{}"},
      {"trailing comma", R"({"theme": "slate",})"},
      {"comment", "{ /* note */ }"},
      {"key given twice", R"({"theme": "a", "theme": "b"})"},
      {"negative unsigned", R"({"sync_interval_sec": -1})"},
      {"fraction for unsigned", R"({"sync_interval_sec": 1.5})"},
      {"null text", R"({"theme": null})"},
      {"string for a boolean", R"({"sync_calm_mode": "true"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(paths_.config_path, c.content);
    const auto config = load_config(paths_);
    ASSERT_FALSE(config);
    // The same text for each case: it names the step that failed and not the parser's detail.
    EXPECT_EQ(config.error().text(), "parsing config.json");
    EXPECT_EQ(read_file(paths_.config_path), c.content) << "a failed read must not touch the file";
  }
}

TEST_F(ConfigFileTest, FileThatCannotBeReadNamesItsPath) {
  // A directory at the file's path exists but cannot be read as a file. That forces a read error
  // without relying on permission bits, which do not stop a root user.
  fs::create_directory(paths_.config_path);
  const auto config = load_config(paths_);
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().text(), "reading " + paths_.config_path.string());
}

TEST_F(ConfigFileTest, MissingKeysTakeDefaultsAndUnknownKeysDisappearAtTheNextWrite) {
  // Three situations in one file: a key with a usable value, a null that is accepted because
  // last_user_id may be absent, and a key the program does not know. Only the theme may differ
  // from the defaults afterwards.
  write_file(paths_.config_path, R"({"theme": "dark", "last_user_id": null, "retired_key": [1, 2]})");
  auto config = load_config(paths_);
  ASSERT_TRUE(config) << config.error().text();
  Config expected = default_config();
  expected.theme = "dark";
  EXPECT_EQ(*config, expected);
  EXPECT_NE(read_file(paths_.config_path).find("retired_key"), std::string::npos) << "reading alone rewrites nothing";

  // Unknown keys have no place in Config, so they are lost when the struct is written back.
  ASSERT_TRUE(write_config(paths_, *config));
  EXPECT_EQ(read_file(paths_.config_path).find("retired_key"), std::string::npos);
}

TEST_F(ConfigFileTest, WrittenFileIsThePrettyFormAndReadsBackTheSame) {
  Config config = default_config();
  // Values unlike the defaults in text, list and optional fields, so the read-back comparison
  // would notice a field that is dropped.
  config.server_url = "http://192.168.1.5:8080";
  config.client_id = "3f2b8c1e-9d4a-4f6b-8e2c-1a7d5b9c0e4f";
  config.export_columns = {"task", "duration"};
  config.first_run_at = "2025-03-09T14:05:00+00:00";
  ASSERT_TRUE(write_config(paths_, config));

  const std::string text = read_file(paths_.config_path);
  EXPECT_EQ(text, records::write_config_pretty(config));
  // Pins the layout beyond what the comparison with write_config_pretty can show: key order,
  // two-space indent, null for an absent user, one list item per line and no newline after the
  // closing brace.
  EXPECT_TRUE(text.starts_with("{\n  \"server_url\": \"http://192.168.1.5:8080\",\n  \"last_user_id\": null,\n"));
  EXPECT_NE(text.find("  \"export_columns\": [\n    \"task\",\n    \"duration\"\n  ],\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n  \"last_support_prompt_day\": 0\n}"));
  const auto back = load_config(paths_);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, config);
}

TEST_F(ConfigFileTest, RetiredShortcutDefaultsAreReplacedAndSavedOnce) {
  // `rewritten` tells whether loading must also save. In the first case only hotkey_combo is
  // present: it is the retired value, so it becomes "CommandOrControl+Shift+F12", while the absent
  // toggle takes its default "Ctrl+F12". The last case differs from the retired value in letter
  // case alone and must stay as typed, so the comparison has to be case-sensitive.
  struct Case {
    const char* name;
    std::string_view content;
    std::string_view hotkey;
    std::string_view toggle;
    bool rewritten;
  } cases[] = {
      {"start/stop shortcut", R"({"hotkey_combo": "CommandOrControl+Shift+T"})", "CommandOrControl+Shift+F12",
       "Ctrl+F12", true},
      {"window shortcut", R"({"toggle_hotkey_combo": "Ctrl+F11"})", "CommandOrControl+Shift+F12", "Ctrl+F12", true},
      {"both", R"({"hotkey_combo": "CommandOrControl+Shift+T", "toggle_hotkey_combo": "Ctrl+F11"})",
       "CommandOrControl+Shift+F12", "Ctrl+F12", true},
      {"other letter case is the user's own", R"({"hotkey_combo": "commandorcontrol+shift+t"})",
       "commandorcontrol+shift+t", "Ctrl+F12", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(paths_.config_path, c.content);
    const auto config = load_config(paths_);
    ASSERT_TRUE(config) << config.error().text();
    EXPECT_EQ(config->hotkey_combo, c.hotkey);
    EXPECT_EQ(config->toggle_hotkey_combo, c.toggle);
    // Each content is a short one-line object, so it can equal the full pretty form only if
    // load_config wrote the file; equality therefore stands for "was saved".
    EXPECT_EQ(read_file(paths_.config_path) == records::write_config_pretty(*config), c.rewritten);
  }
}

// Whichever step of the write fails, the previous file stays whole and no
// temporary file is left beside it.
TEST_F(ConfigFileTest, FailedWriteAtAnyStepKeepsTheOldFile) {
  Config old_config = default_config();
  old_config.server_url = "https://sync.example.org";
  old_config.client_id = "device-1";
  ASSERT_TRUE(write_config(paths_, old_config));
  const std::string old_text = read_file(paths_.config_path);

  // Differs from the old file in two fields, so a partly or wholly replaced file cannot pass for
  // the old text.
  Config new_config = old_config;
  new_config.server_url = "";
  new_config.client_id = "device-2";
  const store::WriteStep steps[] = {store::WriteStep::create_temporary, store::WriteStep::write,
                                    store::WriteStep::flush, store::WriteStep::close, store::WriteStep::rename};
  // The callback is asked at each step and answers true to make that step fail, which reaches
  // errors a real disk seldom gives. The steps follow the order of a replacing write: create a
  // temporary file, fill it, flush, close, rename over the target.
  for (const store::WriteStep failing : steps) {
    SCOPED_TRACE(static_cast<int>(failing));
    const auto written = write_config(paths_, new_config, [&](store::WriteStep step) { return step == failing; });
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text(), "writing " + paths_.config_path.string());
    EXPECT_EQ(read_file(paths_.config_path), old_text);
    // The exact listing catches a temporary file under whatever name it was given.
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"config.json"});
  }
  // Without the callback the same write goes through, so the failed attempts left nothing behind
  // that blocks a later one.
  ASSERT_TRUE(write_config(paths_, new_config));
  EXPECT_EQ(load_config(paths_).value(), new_config);
}

TEST_F(ConfigFileTest, ReplacedFileKeepsItsModeAndANewOneIsPrivate) {
  ASSERT_TRUE(write_config(paths_, default_config()));
  // Mode 0600: a new file is readable and writable by its owner alone.
  EXPECT_EQ(fs::status(paths_.config_path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // The write replaces the file by a rename, which would bring the temporary file's mode along; a
  // mode the user chose, here 0644, has to be carried over to the new file.
  fs::permissions(paths_.config_path, fs::perms(0644));
  ASSERT_TRUE(write_config(paths_, default_config()));
  EXPECT_EQ(fs::status(paths_.config_path).permissions(), fs::perms(0644));
}

TEST_F(ConfigFileTest, WriteReplacesAPlantedLinkInsteadOfWritingThroughIt) {
  const fs::path victim = root_ / "victim.txt";
  // A link at the config path leads to a file outside the program's concern. Opening the path for
  // writing would follow it and overwrite the victim; a rename replaces the link itself.
  write_file(victim, "not yours");
  fs::create_symlink(victim, paths_.config_path);
  ASSERT_TRUE(write_config(paths_, default_config()));
  EXPECT_EQ(read_file(victim), "not yours");
  // symlink_status looks at the link and does not follow it; plain status would describe the
  // target and miss a link still in place.
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(paths_.config_path)));
  EXPECT_EQ(read_file(paths_.config_path), records::write_config_pretty(default_config()));
}

// Only the newest damaged copy is kept: "older damage" is overwritten by "{ damaged" under the
// fixed name config.json.corrupt. The second call fails because the first one moved the file away,
// so callers must be ready for an error when there is no config file.
TEST_F(ConfigFileTest, DamagedFileIsMovedAsideOverAnOlderOne) {
  write_file(paths_.config_path, "{ damaged");
  write_file(root_ / "config.json.corrupt", "older damage");
  const auto aside = move_aside_damaged_config(paths_.config_path);
  ASSERT_TRUE(aside) << aside.error().text();
  EXPECT_EQ(*aside, root_ / "config.json.corrupt");
  EXPECT_EQ(read_file(*aside), "{ damaged");
  EXPECT_FALSE(fs::exists(paths_.config_path));
  EXPECT_FALSE(move_aside_damaged_config(paths_.config_path)) << "nothing left to move";
}

}  // namespace
}  // namespace th::state
