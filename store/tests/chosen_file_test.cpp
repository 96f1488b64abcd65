// Opening a chosen path: regular files only, whatever else stands there refused by its kind without waiting.
#include "store/chosen_file.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>

#include "test_support/temp_folder.hpp"

namespace th::store {
namespace {

namespace fs = std::filesystem;

// Opens paths of several kinds through ChosenFile and checks what comes back: an open file whose
// size and content can be read, or an error whose kind names what stands there. The first test
// builds one of each kind in a temporary folder and runs them through a table. The second lets a
// file grow between open and read_all to show that the limit is applied to the bytes actually
// read.
TEST(ChosenFile, RefusesWhatIsNoRegularFileByItsKind) {
  test_support::TempFolder folder("th_chosen_file");
  // The unnamed stream is closed at the end of this statement, so the 8 bytes are in the file
  // before anything opens it.
  std::ofstream(folder / "notes.csv", std::ios::binary) << "a,b\n1,2\n";
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
  fs::create_directory(folder / "folder");
  fs::create_symlink(folder / "notes.csv", folder / "link.csv");
  fs::create_symlink(folder / "pipe", folder / "link-to-pipe");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (folder / "socket").string();
  // sun_path is a short fixed array. The size must be strictly smaller so that the terminating
  // zero also fits when strcpy copies the path; a very long temporary folder name stops the test
  // here.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  // bind() is what creates the socket's entry in the folder. Nothing has to listen or connect for
  // the path to be of that kind.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  struct Case {
    const char* name;
    fs::path path;
    ChosenFile::Links links;
    // The link row expects whatever kind ELOOP maps to, the errno that an open with O_NOFOLLOW
    // gives on a link. The same link.csv opens in the second row, so the outcome there hangs on
    // the Links value alone.
    std::optional<ErrorKind> refused;  // none: opened
  } cases[] = {
      {"a regular file", folder / "notes.csv", ChosenFile::Links::follow, std::nullopt},
      {"a link to one, followed", folder / "link.csv", ChosenFile::Links::follow, std::nullopt},
      // Refused without a writer on the other end: an open that waited would never return here.
      {"a named pipe", folder / "pipe", ChosenFile::Links::follow, ErrorKind::is_a_pipe},
      {"a link to a named pipe", folder / "link-to-pipe", ChosenFile::Links::follow, ErrorKind::is_a_pipe},
      {"a device without end", "/dev/zero", ChosenFile::Links::follow, ErrorKind::is_a_device},
      {"a folder", folder / "folder", ChosenFile::Links::follow, ErrorKind::is_a_folder},
      {"a socket", folder / "socket", ChosenFile::Links::follow, ErrorKind::is_a_socket},
      {"nothing there", folder / "missing.csv", ChosenFile::Links::follow, ErrorKind::not_found},
      {"a link where links are refused", folder / "link.csv", ChosenFile::Links::refuse, error_kind_of_errno(ELOOP)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<ChosenFile> opened = ChosenFile::open(c.path, c.links);
    if (!c.refused) {
      ASSERT_TRUE(opened) << opened.error().text();
      // "a,b\n1,2\n" is two lines of four bytes. The followed link must report the size of the
      // file behind it, not that of the link.
      EXPECT_EQ(opened->size(), 8u);
      EXPECT_EQ(opened->read_all(1024).value(), "a,b\n1,2\n");
      continue;
    }
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), *c.refused);
  }
  ::close(listener);
}

// The limit holds for what is read, whatever the size said when it was opened.
TEST(ChosenFile, ReadsNoMoreThanTheLimit) {
  test_support::TempFolder folder("th_chosen_file");
  std::ofstream(folder / "grown.csv", std::ios::binary) << std::string(100, 'x');
  Result<ChosenFile> opened = ChosenFile::open(folder / "grown.csv");
  ASSERT_TRUE(opened);
  // Appends after the open, so the file now holds 200 bytes while the opened object still reports
  // the 100 it saw.
  std::ofstream(folder / "grown.csv", std::ios::binary | std::ios::app) << std::string(100, 'y');
  EXPECT_EQ(opened->size(), 100u);
  // 150 lies between the 100 reported and the 200 present. A check of the reported size alone
  // would let this through; the read itself has to notice the excess, and it fails rather than
  // returning the first 150 bytes.
  Result<std::string> read = opened->read_all(150);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), ErrorKind::too_large);
}

}  // namespace
}  // namespace th::store
