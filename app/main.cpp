// The desktop program `tallyhour`.
#include "app/desktop.hpp"

int main(int argc, char** argv) { return th::app::run_desktop(argc, argv); }
