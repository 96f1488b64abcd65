// The desktop program `tallyhour`: start-up, the window with the real commands, the tray, until quit.
#include "app/desktop.hpp"

int main(int argc, char** argv) { return th::app::run_desktop(argc, argv); }
