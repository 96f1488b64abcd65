// The shell's own commands that the page may call ("plugin:window|show", …), over the WebView interface.
#include <algorithm>
#include <atomic>
#include <functional>

#include "webview/detail/bridge.hpp"

namespace th::webview::detail {
namespace {

using Handler = std::function<void(WebView&, const ui::AppContext&, Call&)>;

// Responders take JSON text, not a value, so values are written out here and a plain null is the
// four letters "null".
void answer_value(Call& call, const json::Value& value) { call.respond(json::write(value)); }
void answer_null(Call& call) { call.respond(std::string("null")); }
void answer_error(Call& call, const Error& error) { call.respond(std::unexpected(error.text())); }

// The page learns only success or the error text; a successful operation has no value of its own
// and answers null.
void answer_status(Call& call, const Status& status) {
  if (!status) return answer_error(call, status.error());
  answer_null(call);
}

// The window an operation is about: "label" when the page names one, else the caller's.
std::string target_window(const Call& call) {
  // A label that is not a string counts as absent, so the operation falls back to the calling
  // window instead of failing.
  const auto it = call.args.find("label");
  if (it != call.args.end() && it->is_string()) return it->get<std::string>();
  return call.window;
}

// A missing key and a value of another type look the same to the caller, which decides whether
// that is an error or a default.
std::optional<std::string> text_arg(const Call& call, std::string_view key) {
  const auto it = call.args.find(key);
  if (it == call.args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Accepts fractions and cuts them towards zero: 10.9 gives 10 and -10.9 gives -10.
std::optional<int> int_arg(const json::Value& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  const double value = it->get<double>();
  // The range is checked before the cast because converting a double that does not fit an int is
  // undefined behaviour. Both bounds themselves are accepted.
  if (value < -1e6 || value > 1e6) return std::nullopt;
  return static_cast<int>(value);
}

// Gives both numbers or nothing: a width without a height, or a negative value in either, yields
// no size. Zero is allowed.
std::optional<Size> size_arg(const json::Value& object, std::string_view width_key, std::string_view height_key) {
  auto width = int_arg(object, width_key);
  auto height = int_arg(object, height_key);
  if (!width || !height || *width < 0 || *height < 0) return std::nullopt;
  return Size{*width, *height};
}

// One reading of the window an operation is about; the error answered when there is none.
template <class F>
void with_state(WebView& w, Call& call, F&& answer) {
  // The callback runs before this function returns, so handlers may capture their locals and the
  // call by reference. On failure it does not run, and the error is the one answer.
  auto state = w.window_state(target_window(call));
  if (!state) return answer_error(call, state.error());
  answer(*state);
}
// The action on the window an operation is about.
void answer_action(WebView& w, Call& call, WindowAction action) {
  answer_status(call, w.apply(target_window(call), action));
}
// A field of that reading as the answer.
template <class T>
void answer_field(WebView& w, Call& call, T WindowState::*field) {
  // The member pointer picks the field and fixes its type, so one helper serves flags, numbers and
  // texts. The value is answered as read, without pixel conversion.
  with_state(w, call, [&](const WindowState& state) { answer_value(call, json::Value(state.*field)); });
}

// The page speaks physical pixels; the layer logical ones.
double scale_of(WebView& w, const std::string& label) {
  // A window that cannot be read counts as scale 1.0, which leaves the numbers as they came.
  auto state = w.window_state(label);
  return state ? state->scale_factor : 1.0;
}
// Rounds to the nearest pixel, halves away from zero. The cast cuts towards zero, so the half must
// carry the sign of the number: 101 at scale 1.5 is 151.5 and becomes 152, and -101 becomes -152;
// adding +0.5 to the negative value would give -151.
int to_physical(int logical, double scale) { return static_cast<int>(logical * scale + (logical < 0 ? -0.5 : 0.5)); }
int to_logical(int physical, double scale) {
  // A scale of zero or less is replaced by 1 to avoid dividing by it. With the rounding below, 152
  // physical pixels at 1.5 are 101.33 and give 101 again, the value that to_physical started from.
  const double value = physical / (scale > 0 ? scale : 1.0);
  return static_cast<int>(value + (value < 0 ? -0.5 : 0.5));
}

json::Value size_json(Size size, double scale) {
  return {{"width", to_physical(size.width, scale)}, {"height", to_physical(size.height, scale)}};
}
json::Value position_json(Position position, double scale) {
  return {{"x", to_physical(position.x, scale)}, {"y", to_physical(position.y, scale)}};
}
// Position and size are converted with the monitor's own scale, not that of the window asking:
// 1920 by 1080 logical at scale 2 is reported as 3840 by 2160.
json::Value monitor_json(const Monitor& monitor) {
  return {{"name", monitor.name},
          {"position", position_json(monitor.position, monitor.scale_factor)},
          {"size", size_json(monitor.size, monitor.scale_factor)},
          {"scaleFactor", monitor.scale_factor}};
}

// A size or position argument: {"value": {"type": "Physical"|"Logical", …}} or the fields themselves (logical).
struct Geometry {
  // Points into the call's arguments and owns nothing, so it must not be used once the call is
  // gone or its arguments have changed.
  const json::Value* fields = nullptr;
  bool physical = false;
};
Geometry geometry_arg(const Call& call) {
  const auto value = call.args.find("value");
  if (value != call.args.end() && value->is_object()) {
    // Only the exact text "Physical" asks for conversion. A missing or different type is read as
    // logical: {"type": "Physical", "x": 300} is physical, {"x": 300} is not.
    return {&*value, value->value("type", std::string()) == "Physical"};
  }
  return {&call.args, false};
}

// "shortcut": "Ctrl+T" or "shortcuts": ["Ctrl+T", …]
std::vector<std::string> shortcut_args(const Call& call) {
  // The two forms add up, the single shortcut first, and entries that are not strings are skipped.
  // Duplicates stay in the list, and an empty result is left for the caller to judge.
  std::vector<std::string> shortcuts;
  if (auto one = text_arg(call, "shortcut")) shortcuts.push_back(*one);
  const auto many = call.args.find("shortcuts");
  if (many != call.args.end() && many->is_array()) {
    for (const auto& item : *many) {
      if (item.is_string()) shortcuts.push_back(item.get<std::string>());
    }
  }
  return shortcuts;
}

// Shared by the open and save dialogs. Missing texts become empty and missing flags false, so the
// page may send no arguments at all.
Result<FileDialogOptions> dialog_options(const Call& call) {
  FileDialogOptions options;
  options.title = text_arg(call, "title").value_or("");
  options.default_path = text_arg(call, "defaultPath").value_or("");
  options.directory = call.args.value("directory", false);
  options.multiple = call.args.value("multiple", false);
  const auto filters = call.args.find("filters");
  if (filters != call.args.end() && filters->is_array()) {
    for (const auto& filter : *filters) {
      // A malformed filter fails the whole request, unlike a "filters" value that is not a list,
      // which is ignored.
      if (!filter.is_object()) return fail_message("a dialog filter is not an object");
      FileFilter entry;
      entry.name = filter.value("name", std::string());
      const auto extensions = filter.find("extensions");
      if (extensions != filter.end() && extensions->is_array()) {
        for (const auto& extension : *extensions) {
          // Extensions that are not strings are skipped; the filter is kept even when its list
          // ends up empty.
          if (extension.is_string()) entry.extensions.push_back(extension.get<std::string>());
        }
      }
      options.filters.push_back(std::move(entry));
    }
  }
  return options;
}

// Dialog answers: null when cancelled, a path, or a list of paths for a multiple choice.
std::function<void(Result<DialogChoice>)> dialog_answer(Call& call, bool multiple) {
  // The responder is moved into the callback because the choice may arrive after the handler has
  // returned and the call is gone. From then on call.respond must not be used, so handlers check
  // their options and answer errors before they come here.
  return [respond = std::move(call.respond), multiple](Result<DialogChoice> choice) {
    if (!choice) return respond(std::unexpected(choice.error().text()));
    // No choice and an empty list both count as cancelled. This check also keeps the [0] below
    // within bounds.
    if (!*choice || (*choice)->empty()) return respond(std::string("null"));
    // The shape follows the request, not the number of paths: a multiple choice of one file is
    // still a list with one path, while a single choice is a bare string.
    if (multiple) return respond(json::write(json::Value(**choice)));
    respond(json::write(json::Value((**choice)[0])));
  };
}

// Maps the full command name, prefix included, to its handler. An entry alone does not open a
// command to the page: route_call first asks the allow list. Each handler must see that
// call.respond is used or handed on, on its error paths too. Entries that answer a constant do not
// consult the window at all.
const std::pair<std::string_view, Handler> kHandlers[] = {
    {"plugin:app|identifier", [](WebView&, const ui::AppContext& c, Call& call) { answer_value(call, c.identifier); }},
    {"plugin:app|name", [](WebView&, const ui::AppContext& c, Call& call) { answer_value(call, c.product_name); }},
    {"plugin:app|shell_version",
     [](WebView&, const ui::AppContext& c, Call& call) { answer_value(call, c.version_text); }},
    {"plugin:app|supports_multiple_windows", [](WebView&, const ui::AppContext&, Call& call) { answer_value(call, true); }},
    {"plugin:app|version", [](WebView&, const ui::AppContext& c, Call& call) { answer_value(call, c.version_text); }},
    {"plugin:deep-link|get_current",
     [](WebView& w, const ui::AppContext&, Call& call) {
       json::Value links = w.start_links();
       // With no start links the page gets null, not an empty list.
       answer_value(call, links.empty() ? json::Value(nullptr) : links);
     }},
    {"plugin:dialog|message",
     [](WebView& w, const ui::AppContext&, Call& call) {
       const Question message{text_arg(call, "title").value_or(""), text_arg(call, "message").value_or("")};
       // The responder goes into the callback, as in dialog_answer, so the page's call stays open
       // until the layer reports back. The reply carries no choice: it is null whatever the
       // result.
       w.ask(message, [respond = std::move(call.respond)](Result<bool>) { respond(std::string("null")); });
     }},
    {"plugin:dialog|open",
     [](WebView& w, const ui::AppContext&, Call& call) {
       auto options = dialog_options(call);
       // Returning here leaves the responder in the call, so it can still carry the error.
       if (!options) return answer_error(call, options.error());
       w.file_dialog(*options, dialog_answer(call, options->multiple));
     }},
    {"plugin:dialog|save",
     [](WebView& w, const ui::AppContext&, Call& call) {
       auto options = dialog_options(call);
       if (!options) return answer_error(call, options.error());
       // Set after parsing, so the page's own "multiple" and "directory" cannot turn a save into
       // another kind of dialog. That is also why false goes to dialog_answer: the page gets one
       // path as a string, or null.
       options->save = true;
       options->multiple = false;
       options->directory = false;
       w.file_dialog(*options, dialog_answer(call, false));
     }},
    {"plugin:event|emit",
     [](WebView& w, const ui::AppContext&, Call& call) {
       const auto event = text_arg(call, "event");
       if (!event) return answer_error(call, Error::message("an event needs a name"));
       // An event without a payload is sent with null, so listeners find the field in either case.
       w.emit(*event, call.args.value("payload", json::Value(nullptr)));
       answer_null(call);
     }},
    {"plugin:event|emit_to",
     [](WebView& w, const ui::AppContext&, Call& call) {
       const auto event = text_arg(call, "event");
       const auto target = text_arg(call, "target");
       // Both texts are checked before anything is sent; a missing target does not turn into a
       // broadcast.
       if (!event || !target) return answer_error(call, Error::message("an event needs a name and a target"));
       w.emit_to(*target, *event, call.args.value("payload", json::Value(nullptr)));
       answer_null(call);
     }},
    // The page keeps its listeners itself; every event reaches every page.
    {"plugin:event|listen",
     [](WebView&, const ui::AppContext&, Call& call) {
       // One counter for the whole process, starting at 1. Being static and atomic, it gives
       // different ids to different windows and to calls on different threads. No record is kept
       // of an id, which is why unlisten has nothing to remove.
       static std::atomic<std::uint64_t> next{1};
       answer_value(call, next.fetch_add(1));
     }},
    {"plugin:event|unlisten", [](WebView&, const ui::AppContext&, Call& call) { answer_null(call); }},
    {"plugin:global-shortcut|is_registered",
     [](WebView& w, const ui::AppContext&, Call& call) {
       const auto shortcut = text_arg(call, "shortcut");
       // The test on the left guards the dereference: without a shortcut text the answer is false,
       // not an error.
       answer_value(call, shortcut && w.shortcut_registered(*shortcut));
     }},
    {"plugin:global-shortcut|register",
     [](WebView& w, const ui::AppContext&, Call& call) {
       const auto shortcuts = shortcut_args(call);
       const auto channel = call.channels.find("handler");
       // Both checks come before the loop, so a request without a handler registers nothing.
       if (shortcuts.empty()) return answer_error(call, Error::message("no shortcut given"));
       if (channel == call.channels.end()) return answer_error(call, Error::message("a shortcut needs a handler"));
       for (const std::string& shortcut : shortcuts) {
         // The sink and the text are captured by value because key presses come long after this
         // call has ended. The message repeats the shortcut as the page spelled it, so the page
         // can match it with its own text: {"shortcut": "Ctrl+T", "state": "Pressed"}, then
         // "Released".
         auto registered = w.register_shortcut(shortcut, [sink = channel->second, shortcut](bool pressed) {
           json::Value message = {{"shortcut", shortcut}, {"state", pressed ? "Pressed" : "Released"}};
           sink(json::write(message));
         });
         // The first failure ends the request with its error; shortcuts earlier in the list are
         // registered by then, and later ones are not tried.
         if (!registered) return answer_error(call, registered.error());
       }
       answer_null(call);
     }},
    {"plugin:global-shortcut|unregister",
     [](WebView& w, const ui::AppContext&, Call& call) {
       // An empty list is no error here, unlike in register: nothing is removed and the answer is
       // null. A failure stops the loop in the same way.
       for (const std::string& shortcut : shortcut_args(call)) {
         auto removed = w.unregister_shortcut(shortcut);
         if (!removed) return answer_error(call, removed.error());
       }
       answer_null(call);
     }},
    {"plugin:global-shortcut|unregister_all",
     [](WebView& w, const ui::AppContext&, Call& call) {
       w.unregister_all_shortcuts();
       answer_null(call);
     }},
    // Desktop notifications need no permission on this platform.
    {"plugin:notification|is_permission_granted",
     [](WebView&, const ui::AppContext&, Call& call) { answer_value(call, true); }},
    {"plugin:notification|notify",
     [](WebView& w, const ui::AppContext&, Call& call) {
       // {"options": {"title", "body"}} or the two texts themselves.
       const auto options = call.args.find("options");
       // Both branches are existing objects, so the reference binds to the one chosen without a
       // copy. An "options" that is not an object is ignored and the texts are looked for at the
       // top level.
       const json::Value& fields = options != call.args.end() && options->is_object() ? *options : call.args;
       answer_status(call, w.notify(fields.value("title", std::string()), fields.value("body", std::string())));
     }},
    {"plugin:notification|permission_state",
     [](WebView&, const ui::AppContext&, Call& call) { answer_value(call, "granted"); }},
    {"plugin:notification|request_permission",
     [](WebView&, const ui::AppContext&, Call& call) { answer_value(call, "granted"); }},
    {"plugin:notification|show",
     [](WebView& w, const ui::AppContext&, Call& call) {
       // Reads only the top-level texts; unlike notify it does not look into "options".
       answer_status(call, w.notify(text_arg(call, "title").value_or(""), text_arg(call, "body").value_or("")));
     }},
    {"plugin:window|get_all_windows",
     [](WebView& w, const ui::AppContext&, Call& call) { answer_value(call, w.window_labels()); }},
    {"plugin:window|inner_position",
     [](WebView& w, const ui::AppContext&, Call& call) {
       with_state(w, call, [&](const WindowState& state) {
         answer_value(call, position_json(state.outer_position, state.scale_factor));
       });
     }},
    {"plugin:window|inner_size",
     [](WebView& w, const ui::AppContext&, Call& call) {
       with_state(w, call, [&](const WindowState& state) {
         answer_value(call, size_json(state.inner_size, state.scale_factor));
       });
     }},
    {"plugin:window|internal_toggle_maximize",
     [](WebView& w, const ui::AppContext&, Call& call) {
       with_state(w, call, [&](const WindowState& state) {
         // The direction comes from a fresh reading of the window, so the toggle also follows a
         // change the user made through the window manager. If the reading fails, no action is
         // tried.
         const WindowAction toggle = state.maximized ? WindowAction::unmaximize : WindowAction::maximize;
         answer_status(call, w.apply(target_window(call), toggle));
       });
     }},
    {"plugin:window|is_closable", [](WebView&, const ui::AppContext&, Call& call) { answer_value(call, true); }},
    {"plugin:window|is_decorated", [](WebView&, const ui::AppContext&, Call& call) { answer_value(call, true); }},
    {"plugin:window|is_enabled", [](WebView&, const ui::AppContext&, Call& call) { answer_value(call, true); }},
    {"plugin:window|is_focused",
     [](WebView& w, const ui::AppContext&, Call& call) { answer_field(w, call, &WindowState::focused); }},
    {"plugin:window|is_fullscreen", [](WebView&, const ui::AppContext&, Call& call) { answer_value(call, false); }},
    {"plugin:window|is_maximizable", [](WebView&, const ui::AppContext&, Call& call) { answer_value(call, true); }},
    {"plugin:window|is_maximized",
     [](WebView& w, const ui::AppContext&, Call& call) { answer_field(w, call, &WindowState::maximized); }},
    {"plugin:window|is_minimizable", [](WebView&, const ui::AppContext&, Call& call) { answer_value(call, true); }},
    {"plugin:window|is_minimized",
     [](WebView& w, const ui::AppContext&, Call& call) { answer_field(w, call, &WindowState::minimized); }},
    {"plugin:window|is_resizable", [](WebView&, const ui::AppContext&, Call& call) { answer_value(call, true); }},
    {"plugin:window|is_visible",
     [](WebView& w, const ui::AppContext&, Call& call) { answer_field(w, call, &WindowState::visible); }},
    {"plugin:window|maximize",
     [](WebView& w, const ui::AppContext&, Call& call) { answer_action(w, call, WindowAction::maximize); }},
    {"plugin:window|outer_position",
     [](WebView& w, const ui::AppContext&, Call& call) {
       with_state(w, call, [&](const WindowState& state) {
         // Position and scale come from the same reading, so they belong together even if the
         // window moves to another monitor meanwhile.
         answer_value(call, position_json(state.outer_position, state.scale_factor));
       });
     }},
    {"plugin:window|outer_size",
     [](WebView& w, const ui::AppContext&, Call& call) {
       with_state(w, call, [&](const WindowState& state) {
         answer_value(call, size_json(state.outer_size, state.scale_factor));
       });
     }},
    {"plugin:window|available_monitors",
     [](WebView& w, const ui::AppContext&, Call& call) {
       auto monitors = w.monitors();
       // Failing to list the monitors is an error, while an empty list is a valid answer and
       // reaches the page as [].
       if (!monitors) return answer_error(call, monitors.error());
       json::Value list = json::Value::array();
       for (const Monitor& monitor : *monitors) list.push_back(monitor_json(monitor));
       answer_value(call, list);
     }},
    {"plugin:window|current_monitor",
     [](WebView& w, const ui::AppContext&, Call& call) {
       with_state(w, call, [&](const WindowState& state) {
         // A window that can be read may still have no monitor; that is answered as an error, not
         // as null.
         if (!state.monitor) return answer_error(call, Error::message("no monitor"));
         answer_value(call, monitor_json(*state.monitor));
       });
     }},
    {"plugin:window|primary_monitor",
     [](WebView& w, const ui::AppContext&, Call& call) {
       auto monitors = w.monitors();
       if (!monitors) return answer_error(call, monitors.error());
       for (const Monitor& monitor : *monitors) {
         // The first monitor marked primary wins and ends the handler. Without this return the
         // null below would be a second answer to the same call.
         if (monitor.primary) return answer_value(call, monitor_json(monitor));
       }
       answer_null(call);
     }},
    {"plugin:window|scale_factor",
     [](WebView& w, const ui::AppContext&, Call& call) { answer_field(w, call, &WindowState::scale_factor); }},
    {"plugin:window|set_focus",
     [](WebView& w, const ui::AppContext&, Call& call) { answer_action(w, call, WindowAction::focus); }},
    {"plugin:window|set_position",
     [](WebView& w, const ui::AppContext&, Call& call) {
       // The label is worked out once, so the scale is read from the same window that is then
       // moved.
       const std::string label = target_window(call);
       const Geometry geometry = geometry_arg(call);
       auto x = int_arg(*geometry.fields, "x");
       auto y = int_arg(*geometry.fields, "y");
       // Both coordinates are required; a single one is refused rather than combined with the
       // current position.
       if (!x || !y) return answer_error(call, Error::message("a position needs x and y"));
       // Only physical values need the window's scale: x 300 at scale 2 becomes 150. Logical
       // values go through to_logical with 1.0, which returns them unchanged, and save the extra
       // reading.
       const double scale = geometry.physical ? scale_of(w, label) : 1.0;
       answer_status(call, w.place(label, {.position = Position{to_logical(*x, scale), to_logical(*y, scale)}}));
     }},
    {"plugin:window|set_size",
     [](WebView& w, const ui::AppContext&, Call& call) {
       const std::string label = target_window(call);
       const Geometry geometry = geometry_arg(call);
       auto size = size_arg(*geometry.fields, "width", "height");
       // Also reached by a negative or out-of-range number, since size_arg gives nothing for
       // those.
       if (!size) return answer_error(call, Error::message("a size needs a width and a height"));
       // Same rule as for positions, with rounding: a physical width of 1201 at scale 1.5 is
       // 800.67 and becomes 801.
       const double scale = geometry.physical ? scale_of(w, label) : 1.0;
       answer_status(call,
                     w.place(label, {.size = Size{to_logical(size->width, scale), to_logical(size->height, scale)}}));
     }},
    {"plugin:window|set_size_constraints",
     [](WebView& w, const ui::AppContext&, Call& call) {
       // Limits are read from the top level as logical pixels, with no "Physical" form. Each pair
       // stands alone: minWidth 400 and minHeight 300 without a maximum give a minimum and an
       // empty maximum, and minWidth without minHeight gives no minimum.
       const Placement::Limits limits{size_arg(call.args, "minWidth", "minHeight"),
                                      size_arg(call.args, "maxWidth", "maxHeight")};
       answer_status(call, w.place(target_window(call), {.limits = limits}));
     }},
    {"plugin:window|set_theme",
     [](WebView& w, const ui::AppContext&, Call& call) {
       // "value" wins over "theme" when both are texts. A null or other non-text "value" counts as
       // absent, so "theme" is tried next.
       auto theme = text_arg(call, "value");
       if (!theme) theme = text_arg(call, "theme");
       // Having no theme text is valid: the empty optional is passed on to set_theme. Only a text
       // other than the two names is refused, and the comparison is case-sensitive.
       if (theme && *theme != "light" && *theme != "dark") {
         return answer_error(call, Error::message("a theme is \"light\" or \"dark\""));
       }
       answer_status(call, w.set_theme(target_window(call), theme));
     }},
    {"plugin:window|show",
     [](WebView& w, const ui::AppContext&, Call& call) { answer_action(w, call, WindowAction::show); }},
    {"plugin:window|theme",
     [](WebView& w, const ui::AppContext&, Call& call) { answer_field(w, call, &WindowState::theme); }},
    {"plugin:window|title",
     [](WebView& w, const ui::AppContext&, Call& call) { answer_field(w, call, &WindowState::title); }},
    {"plugin:window|unmaximize",
     [](WebView& w, const ui::AppContext&, Call& call) { answer_action(w, call, WindowAction::unmaximize); }},
    {"plugin:window|unminimize",
     [](WebView& w, const ui::AppContext&, Call& call) { answer_action(w, call, WindowAction::unminimize); }},
};

}  // namespace

// The name must match an entry exactly. On false the responder has not been touched, and
// route_call depends on that to send its own refusal.
bool run_shell_command(WebView& web_view, const ui::AppContext& context, Call& call) {
  const auto it = std::find_if(std::begin(kHandlers), std::end(kHandlers),
                               [&](const auto& entry) { return entry.first == call.command; });
  if (it == std::end(kHandlers)) return false;
  // A handler reports its own failures through the call, so the result is true even when the
  // command failed; it says only that the name was known. The answer may still be pending, as with
  // dialogs.
  it->second(web_view, context, call);
  return true;
}

}  // namespace th::webview::detail
