// The real tallyhour binary under Xvfb, run from a copy in a temporary folder (its data lands beside it):
// its window maps, the close button hides it, a second start brings it back.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool, Status) would break its templates.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// The process that made a window, as GTK records it in _NET_WM_PID; 0 when unknown.
pid_t window_pid(Display* display, Window window) {
  const Atom property = XInternAtom(display, "_NET_WM_PID", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  pid_t pid = 0;
  if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr && format == 32 && count == 1) {
    pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  return pid;
}

// The main window of the program started as `pid`: a top-level window of class
// "tallyhour" at least the minimum size (GTK's 10 × 10 group leader has the same
// class), or 0. Other windows of that class on the display (another test's, in
// this process) are not its.
Window find_window(Display* display, pid_t pid) {
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    XClassHint hint{};
    if (XGetClassHint(display, children[i], &hint)) {
      XWindowAttributes attributes;
      if (hint.res_name && std::strcmp(hint.res_name, "tallyhour") == 0 && window_pid(display, children[i]) == pid &&
          XGetWindowAttributes(display, children[i], &attributes) && attributes.width >= 400) {
        found = children[i];
      }
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
  }
  if (children) XFree(children);
  return found;
}

bool viewable(Display* display, Window window) {
  XWindowAttributes attributes;
  return window && XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (predicate()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return predicate();
}

pid_t start_program(const std::string& program, const std::vector<std::string>& extra = {}) {
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& arg : extra) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
  std::optional<int> code;
  eventually(
      [&] {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != pid) return false;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
      },
      timeout);
  return code;
}

TEST(Program, CloseHidesAndASecondStartBringsTheWindowBack) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (scripts/run-tests runs this under Xvfb)";
  // The program registers its link handler in the user's data folder: a private one here.
  const auto home = std::filesystem::temp_directory_path() / ("th_program_gui_" + std::to_string(::getpid()));
  std::filesystem::create_directories(home / "bin");
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  // The program keeps its data beside itself when it can write there.
  const std::string program = (home / "bin" / "tallyhour").string();
  std::filesystem::copy_file(TH_TALLYHOUR, program, std::filesystem::copy_options::overwrite_existing);
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);

  const pid_t first = start_program(program);
  ASSERT_GT(first, 0);
  Window window = 0;
  EXPECT_TRUE(eventually([&] { return viewable(display, window = find_window(display, first)); }, 60s));
  EXPECT_TRUE(std::filesystem::exists(home / "bin" / "tallyhour.db"));
  EXPECT_TRUE(std::filesystem::exists(home / "bin" / ".tallyhour.lock"));

  // The close button, as a window manager sends it.
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = window;
  close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &close);
  XFlush(display);
  EXPECT_TRUE(eventually([&] { return !viewable(display, window); }, 10s));
  EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0) << "closing the window ended the program";
  EXPECT_TRUE(std::filesystem::exists(home / "bin" / ".tallyhour.lock")) << "only quitting removes the lock file";

  // A second start hands over and exits with 0; the first shows its window again.
  const pid_t second = start_program(program);
  ASSERT_GT(second, 0);
  EXPECT_EQ(wait_exit(second, 15s), 0);
  EXPECT_TRUE(eventually([&] { return viewable(display, find_window(display, first)); }, 10s));
  EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0);

  // A start with an invitation link hands it to the running program over the session bus.
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    const pid_t linked = start_program(program, {"tallyhour://join?code=GUI1"});
    ASSERT_GT(linked, 0);
    EXPECT_EQ(wait_exit(linked, 15s), 0);
  }

  ::kill(first, SIGTERM);
  wait_exit(first, 10s);
  XCloseDisplay(display);
  std::filesystem::remove_all(home);
}

}  // namespace
