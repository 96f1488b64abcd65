// The test host's routes: the asset table with a page shim, POST /invoke and POST /events over the headless layer,
// POST /stand-in-probe, which gives the Windows-only probes the answers a test wants, and POST /deep-link,
// which hands the program opened links as a later start of the desktop program would.
#pragma once

#include <string>
#include <string_view>

#include "testhost/http_server.hpp"
#include "ui/assets.hpp"
#include "webview/headless_web_view.hpp"

namespace th::testhost {

std::string_view shim_script();  // generated from shim.js

// The page with the shim as the first script of its head.
std::string with_shim(std::string_view html);

Response handle_request(webview::HeadlessWebView& web_view, const ui::AssetTable& assets, const Request& request);

}  // namespace th::testhost
