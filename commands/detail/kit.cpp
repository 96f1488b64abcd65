// The shared helpers of the command families.
#include "commands/detail/kit.hpp"

#include <chrono>
#include <memory>

#include "commands/detail/handlers.hpp"
#include "records/text/text.hpp"
#include "store/maintenance.hpp"
#include "store/references.hpp"

namespace th::commands::detail {

// Only presence and a non-null value are checked; the value's content is not examined, because
// messages travel through call.progress.
Status channel_arg(const Call& call, std::string_view key) {
  if (call.keys_read != nullptr) {
    call.keys_read->emplace_back(key);
    return {};
  }
  const json::Value* value = json::detail::find_argument(call.args, key);
  if (value == nullptr) {
    return fail(json::invalid_args_error(key, call.name, json::missing_key_error(call.name, key)));
  }
  if (value->is_null()) {
    return fail(json::invalid_args_error(key, call.name, json::invalid_type(json::Node(*value), "a channel")));
  }
  return {};
}

// Unlike channel_arg, a missing onProgress is no error here, and a recording call still gets a
// working reporter.
records::ProgressReporter task_progress(const Call& call) {
  if (call.keys_read != nullptr) call.keys_read->emplace_back("onProgress");
  struct Last {
    std::string step;
    std::chrono::steady_clock::time_point sent{};
  };
  // The reporter is called on the body's thread only; the copies share the last message.
  return [sink = call.progress, last = std::make_shared<Last>()](const records::TaskProgress& progress) {
    const auto now = std::chrono::steady_clock::now();
    const bool new_step = progress.step != last->step;
    // A total of 0 must not count as finished: 0 >= 0 would hold and let every message past the
    // interval limit.
    const bool step_done = progress.total != 0 && progress.done >= progress.total;
    // The interval counts from the last message sent, not the last one dropped: within one
    // unfinished step, reports at 0, 40 and 110 ms send the first and third.
    if (!new_step && !step_done && now - last->sent < std::chrono::milliseconds(kTaskProgressIntervalMs)) return;
    last->step = progress.step;
    last->sent = now;
    send_progress(sink, progress);
  };
}

std::optional<std::string> storage_warning_text(const state::AppState& state) {
  const std::optional<std::string_view> key = store::storage_warning_key(state.storage_kind);
  if (!key) return std::nullopt;
  return state::tr(*key);
}

std::string path_text(const std::filesystem::path& path) { return json::valid_utf8(path.string()); }

std::optional<std::string> unless_blank(const std::optional<std::string>& text) {
  // Blankness only decides between none and the text; surrounding spaces of a text that is kept
  // are not trimmed.
  if (!text || records::is_unicode_blank(*text)) return std::nullopt;
  return text;
}

}  // namespace th::commands::detail
