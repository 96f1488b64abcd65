// The file a user chooses for an export or a backup, through the real commands: a write-protected file is refused in
// the user's language and kept, a link is written through to its file, a new export takes the usual mode.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <fstream>

#include "commands/commands.hpp"
#include "commands/tests/exchange_command_fixture.hpp"
#include "state/messages.hpp"

namespace th::exchange::testing {
namespace {

// Runs each command of kWriters against a target in a per-test folder, then checks the target's
// content, its mode or the names beside it. SetUp signs in one user with one entry, so an export
// has something to write, and write() adds the path to a command's fixed arguments before calling
// it. The loops clear the target between writers, so leftovers of one cannot pass for the work of
// the next. The umask and TMPDIR belong to the whole process, which is why the tests that change
// them keep the earlier value.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  // A path that cannot be examined gives 0, which equals none of the modes expected below, so a
  // missing file fails the comparison. A link is followed to its file.
  if (::stat(path.c_str(), &info) != 0) return 0;
  // The mask drops the file type and keeps the permission bits: 0100644 becomes 0644.
  return info.st_mode & 07777;
}

// One command that writes a file the user chose; `exported` is false for the backup archive.
struct Writer {
  const char* command;
  const char* arguments;  // JSON without the path
  bool exported;
};
constexpr Writer kWriters[] = {
    {"export_report", R"({"userId":"user-a","format":"csv","preset":"this_month"})", true},
    {"export_report", R"({"userId":"user-a","format":"xlsx","preset":"this_month"})", true},
    {"export_report", R"({"userId":"user-a","format":"pdf","preset":"this_month"})", true},
    {"export_toggl_csv", R"({"userId":"user-a","preset":"this_month"})", true},
    {"export_dashboard",
     R"({"userId":"user-a","format":"pdf","preset":"this_month","grouping":"day","metric":"hours"})", true},
    {"export_dashboard",
     R"({"userId":"user-a","format":"xlsx","preset":"this_month","grouping":"day","metric":"hours"})", true},
    {"backup_database", "{}", false},
};

class ExportTargetTest : public ExchangeCommandTest {
 protected:
  void SetUp() override {
    ExchangeCommandTest::SetUp();
    out_ = dir_ / "out";
    fs::create_directory(out_);
    sign_in(std::string(kUser));
    // The entry lies in March 2025, the month the fixture's clock stands in, so the preset
    // this_month finds it.
    add_entry({.id = "e1", .start = "2025-03-14T09:00:00Z", .end = "2025-03-14T10:00:00Z", .task = "Review"});
  }

  commands::Answer write(const Writer& writer, const fs::path& path) {
    // Parsed afresh on each call, so a path set for one target does not stay for the next; the
    // backup's {} ends up holding the path alone.
    json::Value args = json::parse(writer.arguments).value();
    args["path"] = path.string();
    return call(writer.command, args);
  }

  static std::string trace(const Writer& writer) { return std::string(writer.command) + " " + writer.arguments; }

  fs::path out_;
};

TEST_F(ExportTargetTest, AWriteProtectedFileIsRefusedInTheUsersLanguageAndKept) {
  for (const Writer& writer : kWriters) {
    for (state::Language language : {state::Language::english, state::Language::russian}) {
      SCOPED_TRACE(trace(writer) + (language == state::Language::english ? " en" : " ru"));
      state::set_message_language(language);
      const fs::path path = out_ / "kept.file";
      write_file(path, "the file the user protected");
      ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
      // The mode alone has to bring the refusal: root may open a 0444 file for writing, and a
      // rename over it needs rights on the folder only. The expected text is looked up under the
      // language set above.
      EXPECT_EQ(write(writer, path), std::unexpected(state::tr("error.file_write_protected")));
      EXPECT_EQ(read_file(path), "the file the user protected");
      EXPECT_EQ(mode_of(path), 0444u);
      // A work file left beside the target would show up here.
      EXPECT_EQ(folder_names(out_), std::vector<std::string>{"kept.file"});
      fs::remove(path);
    }
  }
  state::set_message_language(state::Language::english);
  EXPECT_EQ(state::tr("error.file_write_protected").find("read-only"), std::string::npos)
      << "a text the error rules would turn into the data-folder message";
}

TEST_F(ExportTargetTest, ALinkIsWrittenThroughToItsFile) {
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(trace(writer));
    fs::create_directory(out_ / "march");
    write_file(out_ / "march" / "report.file", "last week's file");
    // The link's target is relative, so it resolves against out_, where the link stands, and not
    // against the working directory.
    fs::create_symlink("march/report.file", out_ / "latest.file");
    ASSERT_TRUE(write(writer, out_ / "latest.file"));
    // symlink_status does not follow the link, so this fails if the export put a plain file in the
    // link's place.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(out_ / "latest.file")));
    const std::string written = read_file(out_ / "march" / "report.file");
    EXPECT_NE(written, "last week's file");
    EXPECT_GT(written.size(), 50u);
    EXPECT_EQ(folder_names(out_ / "march"), std::vector<std::string>{"report.file"});
    fs::remove_all(out_ / "march");
    fs::remove(out_ / "latest.file");
  }
}

TEST_F(ExportTargetTest, ANewExportTakesTheUsualModeAndABackupStaysPrivate) {
  // A fixed umask makes the expected mode independent of the shell: 0666 without 022 is 0644. A
  // backup's 0600 does not follow from that umask.
  const mode_t saved = ::umask(022);
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(trace(writer));
    const fs::path path = out_ / "new.file";
    ASSERT_TRUE(write(writer, path));
    EXPECT_EQ(mode_of(path), writer.exported ? 0644u : 0600u);
    fs::remove(path);
  }
  ::umask(saved);
}

// Every export on a full disk (its work folder and its target on one) names
// the cause, as the user can act on it.
TEST_F(ExportTargetTest, OnAFullDiskEveryExportSaysTheDiskIsFull) {
  const fs::path small = dir_ / "small";
  fs::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "no rights to mount here";
  const std::string saved = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  ::setenv("TMPDIR", small.c_str(), 1);
  // The disk filled up by another file to its last byte.
  {
    std::ofstream filler(small / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    // 64 blocks of 4096 bytes are 256 KiB, four times the size of the mount, so the stream fails
    // and ends the loop early.
    for (int i = 0; i < 64 && filler; ++i) filler.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  state::set_message_language(state::Language::english);
  for (const Writer& writer : kWriters) {
    if (!writer.exported) continue;
    SCOPED_TRACE(trace(writer));
    commands::Answer answer = write(writer, small / "export.out");
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find(state::tr("error.disk_full")), std::string::npos) << answer.error();
  }
  if (saved.empty()) {
    ::unsetenv("TMPDIR");
  } else {
    ::setenv("TMPDIR", saved.c_str(), 1);
  }
  ::umount2(small.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace th::exchange::testing
