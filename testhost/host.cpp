// Routes of the test host; answers are JSON with keys in byte order.
#include "testhost/host.hpp"

namespace th::testhost {

// Answers the test host's HTTP requests: GET serves the interface's assets, and four POST routes
// act on a headless web view. handle_request() picks the route; the handlers that take a JSON body
// reply 400 with a plain text hint when its shape is wrong. HTML pages go through with_shim(),
// which puts the shim script right after "<head>", ahead of the scripts that follow there, or at
// the front of a page without that tag.
std::string with_shim(std::string_view html) {
  const std::string script = "<script>\n" + std::string(shim_script()) + "</script>\n";
  std::string page(html);
  const auto head = page.find("<head>");
  if (head != std::string::npos) return page.insert(head + 6, "\n" + script);
  return script + page;
}

namespace {


Response invoke(webview::HeadlessWebView& web_view, const Request& request) {
  auto body = json::parse(request.body);
  if (!body || !body->is_object() || !body->contains("cmd") || !(*body)["cmd"].is_string()) {
    return {400, "text/plain", "expected {\"cmd\": NAME, \"args\": {...}}"};
  }
  // Missing args count as an empty object, so {"cmd": "x"} is a valid call; args of another kind
  // are refused.
  const json::Value args = body->value("args", json::Value::object());
  if (!args.is_object()) return {400, "text/plain", "args must be an object"};
  auto invoked = web_view.invoke("main", (*body)["cmd"].get<std::string>(), args);

  json::Writer writer;
  writer.begin_object();
  // A command that fails is still HTTP 200, and the caller looks at "ok". "error" is written
  // before "ok" to keep the keys in byte order, with "progress" and "value" after them.
  if (invoked.answer) {
    writer.key("ok").boolean(true);
  } else {
    writer.key("error").string(invoked.answer.error()).key("ok").boolean(false);
  }
  bool has_channel = false;
  // One argument with a "__channel" key is enough for the reply to carry "progress", even as an
  // empty list; without one the key is absent.
  for (const auto& [key, argument] : args.items()) has_channel = has_channel || argument.contains("__channel");
  if (has_channel) {
    writer.key("progress").begin_array();
    for (const std::string& message : invoked.progress) writer.raw(message);
    writer.end_array();
  }
  // An empty answer would leave the key without a value and break the JSON, so null is written for
  // it.
  if (invoked.answer) writer.key("value").raw(invoked.answer->empty() ? "null" : *invoked.answer);
  writer.end_object();
  return {200, "application/json", writer.take()};
}

Response events(webview::HeadlessWebView& web_view) {
  json::Writer writer;
  writer.begin_array();
  for (const auto& event : web_view.take_events()) {
    if (event.window != "main") continue;
    writer.begin_object().key("event").string(event.event).key("payload").raw(event.payload).end_object();
  }
  writer.end_array();
  return {200, "application/json", writer.take()};
}

// {"cmd": a probe, "answer": its JSON answer from now on; absent to give it back}.
Response stand_in_probe(webview::HeadlessWebView& web_view, const Request& request) {
  auto body = json::parse(request.body);
  if (!body || !body->is_object() || !body->contains("cmd") || !(*body)["cmd"].is_string()) {
    return {400, "text/plain", "expected {\"cmd\": PROBE, \"answer\": JSON}"};
  }
  // A body without "answer" leaves this empty, which gives the probe back; "answer": null is
  // different and sets the JSON text null.
  std::optional<std::string> answer;
  if (body->contains("answer")) answer = (*body)["answer"].dump();
  if (!web_view.stand_in_probe((*body)["cmd"].get<std::string>(), std::move(answer))) {
    return {400, "text/plain", "only idle_seconds, active_window_key and match_active_rule can be stood in"};
  }
  return {200, "application/json", "null"};
}

// A JSON list of URL texts, handed over as the desktop hands over opened links.
Response deep_link(webview::HeadlessWebView& web_view, const Request& request) {
  auto urls = json::parse(request.body);
  if (!urls || !urls->is_array()) return {400, "text/plain", "expected a JSON array of URL texts"};
  web_view.deliver_deep_links(*urls);
  return {200, "application/json", "null"};
}

}  // namespace

Response handle_request(webview::HeadlessWebView& web_view, const ui::AssetTable& assets, const Request& request) {
  if (request.method == "POST" && request.path == "/invoke") return invoke(web_view, request);
  if (request.method == "POST" && request.path == "/events") return events(web_view);
  if (request.method == "POST" && request.path == "/stand-in-probe") return stand_in_probe(web_view, request);
  if (request.method == "POST" && request.path == "/deep-link") return deep_link(web_view, request);
  // The POST routes are matched above, so a POST to another path ends here as 405, not 404.
  if (request.method != "GET") return {405, "text/plain", "GET, or POST /invoke and /events"};
  auto served = ui::serve_asset(assets, request.path);
  if (!served) return {404, "text/plain", served.error().text()};
  // The type must be exactly "text/html" for the shim to go in; other assets are sent with their
  // bytes unchanged.
  std::string body = served->content_type == "text/html" ? with_shim(served->bytes) : std::move(served->bytes);
  return {200, std::string(served->content_type), std::move(body)};
}

}  // namespace th::testhost
