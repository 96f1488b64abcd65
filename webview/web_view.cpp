// Platform-independent helpers of the web-view layer.
#include "webview/web_view.hpp"

namespace th::webview {

json::Value deep_links_in_args(const ui::AppContext& context, std::span<const std::string> args) {
  json::Value links = json::Value::array();
  for (const std::string& arg : args) {
    for (const std::string& scheme : context.deep_link_schemes) {
      if (arg.size() > scheme.size() && arg[scheme.size()] == ':') {
        bool same = true;  // schemes compare without case
        for (size_t i = 0; i < scheme.size(); ++i) {
          if (std::tolower(static_cast<unsigned char>(arg[i])) != scheme[i]) same = false;
        }
        if (same) {
          links.push_back(json::valid_utf8(arg));
          break;
        }
      }
    }
  }
  return links;
}

}  // namespace th::webview
