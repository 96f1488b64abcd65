// What every platform layer does alike: the loop's hooks, start links, shortcut texts, the routing of a call.
#include "webview/web_view.hpp"

#include <algorithm>
#include <cstdlib>

#include "webview/detail/bridge.hpp"

namespace th::webview {

// The hooks and the context are stored before the loop starts because close_decision, open_links
// and route read them from inside it. Only the context's address is kept, so the caller's object
// must outlive its use here.
Result<int> WebView::run(const ui::AppContext& context, const ui::AssetTable& assets, LoopHooks hooks) {
  hooks_ = std::move(hooks);
  context_.store(&context);
  return run_loop(assets);
}

void WebView::restart() {
  restart_process();
  std::abort();  // not reached: the platform's restart replaces the process or ends it
}

// Searches a list of labels taken at this moment; a window may come or go right after the answer.
bool WebView::has_window(std::string_view label) {
  const std::vector<std::string> all = labels();
  return std::find(all.begin(), all.end(), label) != all.end();
}

void WebView::file_dialog(const FileDialogOptions& options, std::function<void(Result<DialogChoice>)> done) {
  // The wrapper runs the closed handler before handing the choice on, whether the dialog chose,
  // was cancelled or failed. It captures this, so the web view must still exist when the dialog
  // closes.
  show_file_dialog(options, [this, done = std::move(done)](Result<DialogChoice> choice) {
    if (file_dialog_closed_) file_dialog_closed_();
    done(std::move(choice));
  });
}

Status WebView::register_shortcut(std::string_view accelerator, std::function<void(bool pressed)> pressed) {
  const Accelerator parsed = TH_TRY(parse_accelerator(accelerator));
  return grab_shortcut(parsed, accelerator, std::move(pressed));
}

Status WebView::unregister_shortcut(std::string_view accelerator) {
  const Accelerator parsed = TH_TRY(parse_accelerator(accelerator));
  // Releasing reports nothing, so a well-formed shortcut that was never registered also ends in
  // success.
  release_shortcuts(parsed);
  return {};
}

bool WebView::shortcut_registered(std::string_view accelerator) {
  auto parsed = parse_accelerator(accelerator);
  // A text that does not parse cannot have been registered, so it answers false and not an error.
  return parsed && has_shortcut(*parsed);
}

json::Value WebView::start_links() const {
  const ui::AppContext* running = context();
  // The first argument is the program itself. The size test also keeps subspan(1) within range
  // when there are no arguments at all.
  if (!running || start_args_.size() < 2) return json::Value::array();
  return deep_links_in_args(*running, std::span(start_args_).subspan(1));
}

CloseDecision WebView::close_decision(std::string_view label) const {
  return hooks_.close ? hooks_.close(label) : CloseDecision::close;
}

void WebView::open_links(const json::Value& urls) const {
  if (hooks_.deep_links) hooks_.deep_links(urls);
}

// The context is dereferenced without a test, so a call may be routed only after run() has stored
// it.
void WebView::route(Call& call) { detail::route_call(*this, *context(), dispatcher_, call, true); }

json::Value deep_links_in_args(const ui::AppContext& context, std::span<const std::string> args) {
  json::Value links = json::Value::array();
  for (const std::string& arg : args) {
    for (const std::string& scheme : context.deep_link_schemes) {
      // The length test keeps the index inside the argument. For the nine letters of "tallyhour",
      // the character at index 9 must be the colon.
      if (arg.size() > scheme.size() && arg[scheme.size()] == ':') {
        bool same = true;  // schemes compare without case
        for (size_t i = 0; i < scheme.size(); ++i) {
          // Only the argument is lowered, so a scheme in the context has to be lower case to
          // match.
          if (std::tolower(static_cast<unsigned char>(arg[i])) != scheme[i]) same = false;
        }
        if (same) {
          links.push_back(json::valid_utf8(arg));
          // One match is enough; going on could add the same argument twice.
          break;
        }
      }
    }
  }
  return links;
}

}  // namespace th::webview
