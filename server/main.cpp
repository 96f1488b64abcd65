// tallyhour_server: the team's sync server. It takes no arguments; "--help"
// prints what it does and ends, anything else is refused before a port or a
// file is touched.
#include <cstdio>
#include <string_view>

#include "server/server.hpp"

namespace {

constexpr std::string_view usage_text =
    "Usage: tallyhour_server\n"
    "       tallyhour_server --help\n"
    "\n"
    "Runs the Tallyhour sync server for a team on this network. It takes no\n"
    "other arguments: its data (the database and endpoint.txt, which names the\n"
    "addresses it serves) lives in the folder serverdata beside the program.\n"
    "It serves on every network interface, on the first free port of\n"
    "8080-8099, until it is ended (Ctrl+C).\n";

void print_usage(std::FILE* stream) { std::fwrite(usage_text.data(), 1, usage_text.size(), stream); }

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const std::string_view first = argv[1];
    if (argc == 2 && (first == "--help" || first == "-h")) {
      print_usage(stdout);
      return 0;
    }
    std::fprintf(stderr, "tallyhour_server: unknown argument \"%s\"\n\n", argv[1]);
    print_usage(stderr);
    return 2;
  }
  return th::server::server_main();
}
