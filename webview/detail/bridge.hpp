// The page bridge shared by every platform: page messages, channels, answers, and the routing of a call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webview/web_view.hpp"

namespace th::webview::detail {

// A call as the page's bridge script posts it: {"id":N,"cmd":"…","args":{…}}.
struct PageRequest {
  std::uint64_t id = 0;
  std::string command;
  json::Value args = json::Value::object();
  // Argument key -> channel id, for every top-level argument {"__channel": N}.
  std::vector<std::pair<std::string, std::int64_t>> channels;
};
Result<PageRequest> parse_page_request(std::string_view text);
// The channel id of a channel argument ({"__channel": N} and nothing else).
std::optional<std::int64_t> channel_id(const json::Value& argument);

// Messages to the page, as JSON text; the bridge script reads the "kind".
std::string answer_message(std::uint64_t id, const Answer& answer);
std::string channel_message(std::int64_t channel, std::string_view message_json);
std::string event_message(std::string_view event, const json::Value& payload);

// Wraps `deliver` so that only the first answer passes and dropping every
// copy unanswered delivers kUnansweredText.
Responder once_responder(std::function<void(Answer)> deliver);
inline constexpr std::string_view kUnansweredText = "the command ended without an answer";

// "Command <name> not found".
std::string not_found_text(std::string_view command);
// The refusal of a shell command outside the allow list.
std::string not_allowed_text(std::string_view command, std::string_view window);

// Routes one call: a shell command ("plugin:…") only when the allow list
// admits it for the window and page, then to the layer's own handler; any
// other name to the dispatcher. Always answers through call.respond.
void route_call(WebView& web_view, const ui::AppContext& context, const Dispatcher& dispatcher, Call& call,
                bool local_page);

// The layer's handlers of the admitted shell commands. Answers false for a
// name it does not know (the caller answers that it is unavailable).
bool run_shell_command(WebView& web_view, const ui::AppContext& context, Call& call);

}  // namespace th::webview::detail
