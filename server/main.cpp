// tallyhour_server: the team's sync server, started without arguments.
#include "server/server.hpp"

int main() { return th::server::server_main(); }
