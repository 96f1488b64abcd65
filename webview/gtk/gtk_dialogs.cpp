// The GTK layer's dialogs: native file choosers that start in a safe folder, and messages over the main window.
#include "webview/gtk/gtk_web_view.hpp"

namespace th::webview::detail {
namespace {

// The user's documents folder, or the home folder when the desktop names none.
std::string documents_folder() {
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (documents && g_file_test(documents, G_FILE_TEST_IS_DIR)) return documents;
  return g_get_home_dir();
}

}  // namespace

void GtkWebView::show_file_dialog(const FileDialogOptions& options, std::function<void(Result<DialogChoice>)> done) {
  post([this, options, done = std::move(done)]() mutable { file_dialog(options, std::move(done)); });
}

// A dialog opens where the page says when it names an absolute folder, else in the last folder the
// user chose this run, else in the documents folder. Never in the working folder GTK would take
// by default: a portable start runs in the program's folder, beside the store's files, and a
// dialog that lists them reads each one (see store/file_hold.hpp).
void GtkWebView::start_dialog_in(GtkFileChooser* chooser, const FileDialogOptions& options) {
  const std::string& path = options.default_path;
  std::string folder;
  if (!path.empty() && g_path_is_absolute(path.c_str()) && g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    folder = path;
  } else if (!path.empty() && options.save) {
    gchar* parent = g_path_get_dirname(path.c_str());
    gchar* name = g_path_get_basename(path.c_str());
    if (g_path_is_absolute(parent) && g_file_test(parent, G_FILE_TEST_IS_DIR)) folder = parent;
    gtk_file_chooser_set_current_name(chooser, name);
    g_free(parent);
    g_free(name);
  } else if (!path.empty() && g_path_is_absolute(path.c_str()) && g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) {
    // Opening with a file named: its folder, with the file selected.
    gtk_file_chooser_set_filename(chooser, path.c_str());
    return;
  }
  if (folder.empty()) folder = last_dialog_folder_.empty() ? documents_folder() : last_dialog_folder_;
  gtk_file_chooser_set_current_folder(chooser, folder.c_str());
}

void GtkWebView::remember_dialog_folder(const std::string& chosen, bool is_folder) {
  if (is_folder) {
    last_dialog_folder_ = chosen;
    return;
  }
  gchar* parent = g_path_get_dirname(chosen.c_str());
  last_dialog_folder_ = parent;
  g_free(parent);
}

void GtkWebView::file_dialog(const FileDialogOptions& options, std::function<void(Result<DialogChoice>)> done) {
  GtkWindow* parent = dialog_parent();
  const bool save = options.save;
  const GtkFileChooserAction action = save                ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* native = gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(),
                                                             parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple && !save);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  for (const FileFilter& filter : options.filters) {
    GtkFileFilter* file_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(file_filter, filter.name.c_str());
    for (const std::string& extension : filter.extensions) {
      gtk_file_filter_add_pattern(file_filter, ("*." + extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, file_filter);  // takes the floating reference
  }
  start_dialog_in(chooser, options);
  struct Pending {
    GtkWebView* self;
    bool directory;
    std::function<void(Result<DialogChoice>)> done;
  };
  auto* pending = new Pending{this, options.directory && !save, std::move(done)};
  g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     std::unique_ptr<Pending> finished(static_cast<Pending*>(data));
                     DialogChoice choice;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       std::vector<std::string> paths;
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                       for (GSList* file = files; file; file = file->next) {
                         paths.emplace_back(static_cast<char*>(file->data));
                         g_free(file->data);
                       }
                       g_slist_free(files);
                       if (!paths.empty()) finished->self->remember_dialog_folder(paths.front(), finished->directory);
                       choice = std::move(paths);
                     }
                     g_object_unref(dialog);
                     finished->done(std::move(choice));
                   }),
                   pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void GtkWebView::show_question(const Question& question, std::function<void(Result<bool>)> done) {
  post([this, question, done = std::move(done)]() mutable {
    const bool yes_no = question.buttons == Question::Buttons::yes_no;
    GtkWidget* dialog =
        gtk_message_dialog_new(dialog_parent(), GTK_DIALOG_MODAL, yes_no ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                               yes_no ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", question.text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), question.title.c_str());
    struct Pending {
      gint accepted;  // the response that answers true
      std::function<void(Result<bool>)> done;
    };
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
          auto* pending = static_cast<Pending*>(data);
          gtk_widget_destroy(GTK_WIDGET(self));
          pending->done(response == pending->accepted);
        }),
        new Pending{yes_no ? GTK_RESPONSE_YES : GTK_RESPONSE_OK, std::move(done)},
        +[](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, G_CONNECT_DEFAULT);
    gtk_widget_show_all(dialog);
  });
}

}  // namespace th::webview::detail
