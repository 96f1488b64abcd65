// The typed server address: how it is stored, its hint, and which addresses can name a server.
#include <gtest/gtest.h>

#include "shell/device_settings.hpp"
#include "state/messages.hpp"

namespace th::shell {
namespace {

using state::Language;

class DeviceSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { state::set_message_language(Language::russian); }
  void TearDown() override { state::set_message_language(Language::russian); }
};

TEST_F(DeviceSettingsTest, InspectServerUrl) {
  struct Case {
    const char* name;
    const char* input;
    const char* url;
    // True exactly where https was replaced; adding a missing scheme gives no hint, as the first
    // case shows.
    bool hint;
  } cases[] = {
      // Kept as typed apart from the scheme.
      {"no scheme, blanks, port, slash", "  sync.example.org:8080/ ", "http://sync.example.org:8080/", false},
      {"scheme in capitals", "HTTPS://Sync.Example.org/Path", "https://Sync.Example.org/Path", false},
      {"other scheme passes", "ftp://files.example.org", "ftp://files.example.org", false},
      {"public https stays", "https://1.2.3.4", "https://1.2.3.4", false},
      {"just outside 172.16/12", "https://172.32.0.1", "https://172.32.0.1", false},
      {"just outside 100.64/10", "https://100.128.0.1", "https://100.128.0.1", false},
      {"not an address", "https://192.168.1", "https://192.168.1", false},
      {"number too large", "https://192.168.1.256", "https://192.168.1.256", false},
      {"blank", "   ", "", false},
      // A local host never has a certificate: https becomes http with the hint.
      {"192.168/16 with port and path", "https://192.168.0.10:8080/api", "http://192.168.0.10:8080/api", true},
      {"10/8", "https://10.1.2.3", "http://10.1.2.3", true},
      {"127/8", "https://127.0.0.1:9000", "http://127.0.0.1:9000", true},
      {"172.16/12 upper end", "https://172.31.255.255", "http://172.31.255.255", true},
      {"169.254/16", "https://169.254.1.1", "http://169.254.1.1", true},
      {"100.64/10", "https://100.127.0.1", "http://100.127.0.1", true},
      {"localhost", "HTTPS://LocalHost:8080", "http://LocalHost:8080", true},
      {".local name", "https://office-server.local/", "http://office-server.local/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ServerUrlInfo info = inspect_server_url(c.input);
    EXPECT_EQ(info.url, c.url);
    EXPECT_EQ(info.hint.has_value(), c.hint);
    if (c.hint) {
      EXPECT_EQ(*info.hint, state::tr("settings.server_http_hint"));
    }
    // The separate warning call must agree with the inspection for the same input, including
    // giving none.
    EXPECT_EQ(server_url_warning(c.input), info.hint);
  }
  // The hint is looked up when the address is inspected, so the switch takes effect on the next
  // call.
  state::set_message_language(Language::english);
  EXPECT_EQ(inspect_server_url("https://localhost").hint,
            "The local server uses HTTP — http:// was used instead of https://.");
}

TEST_F(DeviceSettingsTest, WellFormedServerUrl) {
  struct Case {
    const char* name;
    const char* url;
    bool well_formed;
  } cases[] = {
      // Addresses a server can have.
      {"name with port and path", "http://sync.example.org:8080/api/v1", true},
      {"https", "https://1.2.3.4", true},
      {"query after the host", "http://host?x=1", true},
      {"bracketed IPv6 with port", "http://[::1]:8080/", true},
      {"international name", "http://сервер.рф", true},
      {"highest port", "http://host:65535", true},
      // Addresses no server can have.
      {"blank inside the host", "http://exa mple", false},
      {"blank in the path", "http://host/a b", false},
      {"control character", "http://host/\x01", false},
      {"port out of range", "http://host:99999", false},
      {"port zero", "http://host:0", false},
      {"port not a number", "http://localhost:abc", false},
      {"empty port", "http://host:", false},
      {"no host", "http://", false},
      {"no host before the port", "http://:8080", false},
      {"other scheme", "ftp://files.example.org", false},
      {"unclosed IPv6", "http://[::1", false},
      {"empty IPv6", "http://[]", false},
      {"text after IPv6", "http://[::1]x", false},
      {"user part", "http://user@host", false},
      {"no scheme at all", "host", false},
  };
  // Every address goes in exactly as written, so blanks and control characters have to be refused
  // by the check itself.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_well_formed_server_url(c.url), c.well_formed);
  }
}

}  // namespace
}  // namespace th::shell
