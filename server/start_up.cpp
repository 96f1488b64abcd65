// Start-up: the data folder, the settings, the database and the port the server listens on.
#include "server/detail/start_up.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "records/json/json_reader.hpp"
#include "server/database.hpp"
#include "server/http.hpp"
#include "server/limits.hpp"
#include "server/routes.hpp"
#include "server/state.hpp"
#include "store/atomic_file.hpp"
#include "store/database.hpp"

namespace th::server {
namespace {

namespace fs = std::filesystem;

std::string decimal(std::int64_t value) { return std::to_string(value); }

// The write probe: two bytes into a fresh file, then the file is removed.
bool data_folder_writable(const fs::path& folder) {
  fs::path probe = folder / ".write-probe";
  std::FILE* file = std::fopen(probe.string().c_str(), "wb");
  if (!file) return false;
  bool written = std::fwrite("ok", 1, 2, file) == 2;
  written = std::fclose(file) == 0 && written;
  std::error_code ignored;
  fs::remove(probe, ignored);
  return written;
}

// The port of the local address that endpoint.txt holds from the last run,
// when it is one of the server's range.
std::optional<std::uint16_t> last_port(const fs::path& endpoint_path) {
  std::FILE* file = std::fopen(endpoint_path.string().c_str(), "rb");
  if (!file) return std::nullopt;
  char line[128] = {};
  const bool read = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  if (!read) return std::nullopt;
  constexpr std::string_view kLocal = "http://127.0.0.1:";
  std::string_view text(line);
  if (!text.starts_with(kLocal)) return std::nullopt;
  text.remove_prefix(kLocal.size());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  auto value = parse_signed_decimal(text);
  if (!value || *value < limits::kFirstPort || *value > limits::kLastPort) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

// A text of the file shown on the banner: on one line, valid UTF-8, short.
std::string banner_text(std::string_view text) {
  std::string shown = json::valid_utf8(text.substr(0, 64));
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return text.size() > 64 ? shown + "..." : shown;
}

// The server's settings file beside its database: what one account may
// write. Without the file the defaults hold; a value that is not a positive
// whole number keeps its default, and the banner says so.
AccountBudgets read_settings(const fs::path& path) {
  AccountBudgets budgets;
  std::error_code failed;
  const fs::file_status status = fs::status(path, failed);
  if (!fs::exists(status)) return budgets;
  // Only a plain file is opened: a FIFO or a device would block the start
  // (or never end) after the port is taken.
  if (!fs::is_regular_file(status)) {
    print_line("settings  " + path.string() + " is not a regular file; the defaults hold");
    return budgets;
  }
  const std::uintmax_t size = fs::file_size(path, failed);
  if (failed || size > limits::kMaxSettingsBytes) {
    print_line("settings  " + path.string() + " is larger than " + decimal(limits::kMaxSettingsBytes) +
               " bytes; the defaults hold");
    return budgets;
  }
  std::string text;
  if (std::FILE* file = std::fopen(path.string().c_str(), "rb")) {
    char chunk[4096];
    for (std::size_t n; text.size() <= limits::kMaxSettingsBytes && (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
      text.append(chunk, n);
    std::fclose(file);
  }
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) {
    print_line("settings  " + path.string() + " is not a JSON object; the defaults hold");
    return budgets;
  }
  struct Setting {
    const char* key;
    std::int64_t* value;
  };
  const Setting settings[] = {{"account_max_stored_bytes", &budgets.max_stored_bytes},
                              {"account_max_rows_per_minute", &budgets.max_rows_per_minute}};
  // A misspelt key would silently leave its default: say which are not read.
  for (const auto& [key, value] : parsed->items()) {
    (void)value;
    const bool known = std::any_of(std::begin(settings), std::end(settings),
                                   [&](const Setting& setting) { return key == setting.key; });
    if (!known) print_line("settings  unknown key \"" + banner_text(key) + "\" is ignored");
  }
  for (Setting setting : settings) {
    auto found = parsed->find(setting.key);
    if (found == parsed->end()) continue;
    if (found->is_number_integer() && found->get<std::int64_t>() > 0) {
      *setting.value = found->get<std::int64_t>();
    } else {
      print_line(std::string("settings  ") + setting.key + " must be a positive whole number; the default holds");
    }
  }
  return budgets;
}

}  // namespace

Result<Started> start_up() {
  TH_TRY_VOID(platform::initialize());
  fs::path executable = TH_TRY(with_context(platform::executable_path(), "locating the server executable"));
  if (!executable.has_parent_path()) return fail(Error::message("the server executable has no parent directory"));
  fs::path data_folder = executable.parent_path() / "serverdata";

  std::error_code created;
  fs::create_directories(data_folder, created);
  if (created) {
    return fail(
        Error::from_errno("create_directories", created.value()).with_context("creating " + data_folder.string()));
  }
  if (!data_folder_writable(data_folder)) {
    return fail(Error::message("the data directory " + data_folder.string() +
                               " is not writable; move the server to a writable folder"));
  }

  fs::path database_path = data_folder / "tallyhour-server.db";
  store::Connection connection =
      TH_TRY(with_context(store::check_integrity(database_path), "opening " + database_path.string()));
  TH_TRY_VOID(apply_server_schema(connection));
  TH_TRY_VOID(with_context(begin_server_run(connection, detail::format_rfc3339(system_now())), "recording the start"));

  // The first port that binds is kept open: closing a probe and binding again
  // would let another program take the port in between. The port of the last
  // run comes first, so a restart stays where the desktops know the server
  // even when a lower port has come free meanwhile.
  fs::path endpoint_path = data_folder / "endpoint.txt";
  std::vector<std::uint16_t> candidates;
  if (auto last = last_port(endpoint_path)) candidates.push_back(*last);
  for (std::uint32_t candidate = limits::kFirstPort; candidate <= limits::kLastPort; ++candidate) {
    candidates.push_back(static_cast<std::uint16_t>(candidate));
  }
  std::optional<platform::Socket> listener;
  std::uint16_t port = limits::kFirstPort;
  for (std::uint16_t candidate : candidates) {
    auto bound = platform::listen_any_ipv4(candidate, limits::kListenBacklog);
    if (bound) {
      listener = std::move(*bound);
      port = candidate;
      break;
    }
  }

  std::string local = "http://127.0.0.1:" + decimal(port);
  std::string endpoints = local + "\n";
  if (auto lan = platform::lan_address()) endpoints += "http://" + *lan + ":" + decimal(port) + "\n";
  TH_TRY_VOID(
      with_context(store::replace_file_atomically(endpoint_path, endpoints), "writing " + endpoint_path.string()));

  if (!listener) {
    listener =
        TH_TRY(with_context(platform::listen_any_ipv4(port, limits::kListenBacklog), "binding port " + decimal(port)));
  }

  std::int64_t accounts = count_users(connection).value_or(0);
  print_line("data      " + data_folder.string());
  print_line("schema    v" + decimal(kServerSchema));
  print_line("accounts  " + decimal(accounts));
  print_line("local     " + local);
  if (auto lan = platform::lan_address()) print_line("lan       http://" + *lan + ":" + decimal(port));
  const AccountBudgets budgets = read_settings(data_folder / "settings.json");
  print_line("quota     " + decimal(budgets.max_stored_bytes) + " bytes, " + decimal(budgets.max_rows_per_minute) +
             " rows a minute per account");
  if (accounts == 0) print_line("the first account to register becomes the administrator");
  print_line("press Ctrl+C to stop");

  auto state = std::make_shared<ServerState>(std::move(connection));
  state->set_account_budgets(budgets);
  state->watch_database_file(database_path);
  state->start_background_checkpoints();
  // Without the second connection /health still answers, under the main lock.
  if (auto reader = store::open_database(database_path)) state->add_health_reader(std::move(*reader));
  auto router = std::make_shared<SharedRouter>(build_router(state));
  return Started{std::move(*listener), std::move(router), std::move(state)};
}


}  // namespace th::server
