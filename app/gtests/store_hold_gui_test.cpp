// The real window under Xvfb, started in a child process over a portable data folder: a file chooser
// that lists the data folder leaves the store held, so another program's reader neither removes the
// log nor loses the next entry when the program is killed; dialogs start in the documents folder.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "app/desktop.hpp"
#include "app/gtests/window_test_support.hpp"
#include "webview/gtk_testing.hpp"

namespace th::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace window_test;

// Runs `work` on the GTK loop and waits for its answer.
template <class Work>
auto on_loop(Work work) -> decltype(work()) {
  using Value = decltype(work());
  struct Job {
    Work work;
    std::promise<Value> done;
  } job{std::move(work), {}};
  auto answer = job.done.get_future();
  g_main_context_invoke(
      nullptr,
      +[](gpointer data) -> gboolean {
        auto* job = static_cast<Job*>(data);
        job->done.set_value(job->work());
        return G_SOURCE_REMOVE;
      },
      &job);
  return answer.get();
}

// The open file chooser's window (GTK's own dialog: there is no portal here), or null.
GtkWidget* open_chooser() {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) {
    GtkWidget* widget = GTK_WIDGET(item->data);
    if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_visible(widget)) found = widget;
  }
  g_list_free(windows);
  return found;
}

// The chooser's folder once it shows one ("" while none is open).
std::string chooser_folder() {
  return on_loop([] {
    GtkWidget* chooser = open_chooser();
    if (!chooser) return std::string();
    gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
    std::string text = folder ? folder : "";
    g_free(folder);
    return text;
  });
}

std::string wait_for_chooser_folder() {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::string folder = chooser_folder(); !folder.empty()) return folder;
    std::this_thread::sleep_for(100ms);
  }
  return "(no chooser)";
}

void cancel_chooser() {
  on_loop([] {
    if (GtkWidget* chooser = open_chooser()) gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    return 0;
  });
}

void send_line(int fd, const std::string& line) {
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t sent = ::write(fd, text.data(), text.size());
}

// One line from the child, or "" when none came within the timeout.
std::string read_line(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 200) <= 0) continue;
    char c = 0;
    if (::read(fd, &c, 1) != 1) return line;
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

// Another program's reader: open, count, close, as the sqlite3 shell does.
long long outside_count(const fs::path& db, const char* sql) {
  sqlite3* handle = nullptr;
  long long count = -1;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      count = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(handle);
  return count;
}

// The program's side: an entry, the chooser on the data folder and closed, a save dialog with a bare
// name; the folders they showed go to the test, then one more entry when the test asks for it.
[[noreturn]] void run_program(const fs::path& program_folder, const fs::path& home, int to_test, int from_test) {
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  ::setenv("GTK_USE_PORTAL", "0", 1);
  // A portable start from the program's own folder: GTK's default folder would be this one.
  if (::chdir(program_folder.c_str()) != 0) std::_Exit(4);
  // The window stays up when the driver ends: the test kills the program, and the entry must survive that.
  window_test::WindowSetup setup;
  setup.home = home;
  setup.exit_status = std::nullopt;
  run_window(
      program_folder,
      [&](webview::WebView& view) {
        if (!wait_for(view, kPageMounted, "true", 60s)) {
          send_line(to_test, "no page");
          return;
        }
        (void)page(view, R"(
        await window.__TALLYHOUR__.invoke('start_timer', { userId: 'u1', task: 'Before the dialog', tagIds: [] });
        await window.__TALLYHOUR__.invoke('stop_timer', { userId: 'u1' });
        return 1;)");

        // The chooser on the data folder, left open long enough to list and sniff every file there.
        (void)page(view, "window.__th_open = window.__TALLYHOUR__.invoke('plugin:dialog|open', { defaultPath: '" +
                             program_folder.string() + "', multiple: false, directory: false }); return 1;");
        const std::string opened_in = wait_for_chooser_folder();
        std::this_thread::sleep_for(3s);
        cancel_chooser();
        const std::string open_answer = page(view, "return await window.__th_open");

        // A save dialog with only a suggested name starts in the documents folder, not the working folder.
        (void)page(view,
                   "window.__th_save = window.__TALLYHOUR__.invoke('plugin:dialog|save', "
                   "{ defaultPath: 'tallyhour_x.csv' }); return 1;");
        const std::string save_in = wait_for_chooser_folder();
        cancel_chooser();
        (void)page(view, "return await window.__th_save");

        send_line(to_test, opened_in);
        send_line(to_test, open_answer);
        send_line(to_test, save_in);
        char go = 0;
        if (::read(from_test, &go, 1) != 1) return;
        send_line(to_test, page(view, R"(
        await window.__TALLYHOUR__.invoke('start_timer', { userId: 'u1', task: 'After the dialog', tagIds: [] });
        await window.__TALLYHOUR__.invoke('stop_timer', { userId: 'u1' });
        return 'written';)"));
      },
      std::move(setup));
  for (;;) ::pause();
}

TEST(StoreHold, AChooserOverTheDataFolderLeavesTheStoreHeldAndTheNextEntrySurvivesAKill) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (scripts/run-tests runs this under Xvfb)";
  const fs::path root = private_folder("th_store_hold_gui");
  ASSERT_FALSE(root.empty());
  const fs::path program_folder = root / "program";
  const fs::path home = root / "home";
  fs::create_directories(program_folder);
  fs::create_directories(home / "Documents");
  fs::create_directories(home / ".config");
  std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n";
  const fs::path db = program_folder / "tallyhour.db";

  int to_test[2], from_test[2];
  ASSERT_EQ(::pipe(to_test), 0);
  ASSERT_EQ(::pipe(from_test), 0);
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) run_program(program_folder, home, to_test[1], from_test[0]);
  struct KillAtEnd {
    pid_t pid;
    ~KillAtEnd() {
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } kill_at_end{program};

  EXPECT_EQ(read_line(to_test[0], 120s), program_folder.string());
  EXPECT_EQ(read_line(to_test[0], 10s), "null");
  EXPECT_EQ(read_line(to_test[0], 10s), (home / "Documents").string());

  // Another program reads the file while the window runs: the log stays where the program writes.
  EXPECT_EQ(outside_count(db, "SELECT COUNT(*) FROM time_entries"), 1);
  EXPECT_TRUE(fs::exists(db.string() + "-wal"));
  EXPECT_TRUE(fs::exists(db.string() + "-shm"));

  ASSERT_EQ(::write(from_test[1], "g", 1), 1);
  EXPECT_EQ(read_line(to_test[0], 30s), "\"written\"");
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  kill_at_end.pid = 0;
  EXPECT_EQ(outside_count(db, "SELECT COUNT(*) FROM time_entries WHERE task = 'After the dialog'"), 1);
  for (int fd : {to_test[0], to_test[1], from_test[0], from_test[1]}) ::close(fd);
  fs::remove_all(root);
}

}  // namespace
}  // namespace th::app
