// The stand-in dispatcher: app_version, the window and file commands, and two commands for the bridge's tests.
#include "webview/tests/stand_in_dispatcher.hpp"

#include <memory>
#include <thread>

#include "test_support/version.hpp"
#include "webview/window_commands.hpp"

namespace th::webview {
namespace {

// The text of a required text argument, or the argument-error text of the command layer.
std::expected<std::string, std::string> required_text(const Call& call, std::string_view key) {
  // A null value is treated like an absent key: {"path": null} and {} both get the missing-key
  // text, while {"path": 5} passes this test and gets the type text below.
  const auto it = call.args.find(key);
  if (it == call.args.end() || it->is_null()) {
    return std::unexpected("invalid args `" + std::string(key) + "` for command `" + call.command + "`: command " +
                           call.command + " missing required key " + std::string(key));
  }
  if (!it->is_string()) {
    return std::unexpected("invalid args `" + std::string(key) + "` for command `" + call.command +
                           "`: invalid type: expected a string");
  }
  return it->get<std::string>();
}

}  // namespace

Dispatcher make_stand_in_dispatcher(WebView& web_view) {
  // The openers' waiters end with the last copy of the dispatcher.
  auto waiters = std::make_shared<records::ThreadSet>();
  // The dispatcher keeps a reference to the web view, so the web view must outlive every copy of
  // it. std::function copies its callable, and the shared pointer makes those copies use one set
  // of waiters.
  return [&web_view, waiters](Call& call) -> bool {
    if (call.command == "app_version") {
      call.respond(th::test_support::version_json());
    } else if (call.command == "focus_main_window") {
      show_main_window(web_view);
      call.respond(std::string("null"));
    } else if (call.command == "toggle_main_window") {
      toggle_main_window(web_view);
      call.respond(std::string("null"));
    } else if (call.command == "open_path") {
      auto path = required_text(call, "path");
      // The comma expression answers the error and still returns true: the command was recognised,
      // and false would report its name as unknown.
      if (!path) return call.respond(std::unexpected(path.error())), true;
      auto opened = open_path(*path, *waiters);
      // Both branches are wrapped in Answer because the conditional operator needs one common type
      // for the value and the error.
      call.respond(opened ? Answer(std::string("null")) : Answer(std::unexpected(opened.error())));
    } else if (call.command == "read_file_bytes") {
      auto path = required_text(call, "path");
      if (!path) return call.respond(std::unexpected(path.error())), true;
      auto bytes = read_file_bytes(*path);
      if (!bytes) return call.respond(std::unexpected(bytes.error())), true;
      call.respond(json::write(json::Value(*bytes)));
    } else if (call.command == "demo_progress") {
      const auto count = call.args.value("count", 3);
      const auto channel = call.channels.find("onProgress");
      // A call without the channel gets an empty sink, which the worker tests before each message.
      ProgressSink sink = channel == call.channels.end() ? ProgressSink() : channel->second;
      // Off the loop, like the command layer's asynchronous commands.
      std::thread([count, sink, respond = std::move(call.respond)] {
        // With count 3 this sends processed 1, 2 and 3, then answers 3. A count of 0 or less sends
        // no message and is answered as it came.
        for (int i = 1; i <= count; ++i) {
          if (sink) sink(json::write(json::Value{{"processed", i}, {"total", count}}));
        }
        // The answer comes after the loop because messages are promised to reach the page before
        // it. The worker owns the responder by move, since the call itself may be gone by now.
        respond(json::write(json::Value(count)));
      }).detach();
    } else if (call.command == "demo_emit") {
      auto event = required_text(call, "event");
      if (!event) return call.respond(std::unexpected(event.error())), true;
      web_view.emit(*event, call.args.value("payload", json::Value(nullptr)));
      call.respond(std::string("null"));
    } else {
      // Nothing has been answered on this path, which leaves the not-found answer to the layer.
      return false;
    }
    return true;
  };
}

}  // namespace th::webview
