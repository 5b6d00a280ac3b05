// Native file, message and confirmation dialogs. Each opens on the main thread, does not
// block the loop, and answers once through its callback.
#include "gtk_app.hpp"

namespace kel::fw::gtk {

namespace {

// Carries the callback through the signal's untyped data pointer. open_chooser allocates it and
// the response handler deletes it.
struct Chooser {
  std::function<void(std::optional<std::vector<std::filesystem::path>>)> done;
};

// Adds one GTK filter per entry. An extension becomes a glob with a bracket pair for each ASCII
// letter: "7z" gives "*.7[zZ]" and "tar.gz" gives "*.[tT][aA][rR].[gG][zZ]".
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      // A bare "*" skips the "*." prefix below, so names without a dot match too.
      if (ext == "*") {
        gtk_file_filter_add_pattern(filter, "*");
        continue;
      }
      // Extensions match in any case, as they do on the platform the page was written for.
      std::string pattern = "*.";
      for (char c : ext) {
        if (g_ascii_isalpha(c)) {
          pattern += '[';
          pattern += g_ascii_tolower(c);
          pattern += g_ascii_toupper(c);
          pattern += ']';
        } else {
          pattern += c;
        }
      }
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    // The chooser takes over the new filter's floating reference, so there is nothing to unref
    // here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Shared by the three file pickers. The work is queued even when the caller is on the main thread,
// so this returns before the dialog exists. The queued closure therefore owns `options` and
// `done`, while `app` is held by reference and must still exist when it runs.
void open_chooser(GtkApp& app, GtkFileChooserAction action, bool multiple, DialogOptions options,
                  std::function<void(std::optional<std::vector<std::filesystem::path>>)> done) {
  app.post_main([&app, action, multiple, options = std::move(options), done = std::move(done)]() mutable {
    bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
    // An empty title is passed as null, which leaves the title to GTK. The reference returned here
    // keeps the dialog alive until the response handler drops it.
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(), app.dialog_owner(options.owner),
                                    action, save ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (save) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      // A suggested name is only valid for a save chooser; GTK does not accept one when opening
      // files or folders.
      if (!options.default_name.empty()) gtk_file_chooser_set_current_name(chooser, options.default_name.c_str());
    }
    if (options.folder) gtk_file_chooser_set_current_folder(chooser, options.folder->c_str());
    add_filters(chooser, options.filters);
    g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                       // Owning the holder from the first line frees it on every path out of the
                       // handler.
                       std::unique_ptr<Chooser> c(static_cast<Chooser*>(data));
                       // Stays empty unless the user accepts, so `done` can tell a cancelled or
                       // closed dialog from a list of paths.
                       std::optional<std::vector<std::filesystem::path>> chosen;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         chosen.emplace();
                         GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                         for (GSList* f = files; f; f = f->next) {
                           // The path copies the string, so each name can be freed at once; the
                           // list's own nodes are freed after the loop.
                           chosen->emplace_back(static_cast<char*>(f->data));
                           g_free(f->data);
                         }
                         g_slist_free(files);
                       }
                       g_object_unref(dialog);
                       c->done(std::move(chosen));
                     }),
                     new Chooser{std::move(done)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  });
}

// Reduces a chooser's answer to one path. Cancelled and empty both give nullopt.
std::optional<std::filesystem::path> first_of(const std::optional<std::vector<std::filesystem::path>>& paths) {
  if (!paths || paths->empty()) return std::nullopt;
  return paths->front();
}

// Shared by message and confirm. `done` gets true for OK or Yes; Cancel, Escape and closing the
// window all give false.
void ask(GtkApp& app, GtkButtonsType buttons, std::string title, std::string text, std::function<void(bool)> done) {
  app.post_main([&app, buttons, title = std::move(title), text = std::move(text), done = std::move(done)]() mutable {
    // The text goes in as an argument to "%s", so a text such as "100% done" is shown as it is and
    // not read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(app.dialog_parent(), GTK_DIALOG_DESTROY_WITH_PARENT,
                                               buttons == GTK_BUTTONS_OK ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                               buttons, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                       std::unique_ptr<std::function<void(bool)>> cb(static_cast<std::function<void(bool)>*>(data));
                       // The dialog is destroyed before the callback runs, so a callback that
                       // opens another dialog does not stack it on this one.
                       gtk_widget_destroy(GTK_WIDGET(d));
                       (*cb)(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
                     }),
                     new std::function<void(bool)>(std::move(done)));
    gtk_widget_show(dialog);
  });
}

// Maps each request onto open_chooser or ask and adapts the callback to the shape that helper
// answers with.
class GDialogs : public Dialogs {
 public:
  explicit GDialogs(GtkApp& app) : app_(app) {}
  void pick_folder(DialogOptions options, std::function<void(std::optional<std::filesystem::path>)> done) override {
    open_chooser(app_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false, std::move(options),
                 [done = std::move(done)](auto paths) { done(first_of(paths)); });
  }
  void pick_files(DialogOptions options,
                  std::function<void(std::optional<std::vector<std::filesystem::path>>)> done) override {
    // The only picker that allows several files, so its callback takes the whole list without
    // first_of.
    open_chooser(app_, GTK_FILE_CHOOSER_ACTION_OPEN, true, std::move(options), std::move(done));
  }
  void save_file(DialogOptions options, std::function<void(std::optional<std::filesystem::path>)> done) override {
    open_chooser(app_, GTK_FILE_CHOOSER_ACTION_SAVE, false, std::move(options),
                 [done = std::move(done)](auto paths) { done(first_of(paths)); });
  }
  void message(std::string title, std::string text, std::function<void()> done) override {
    // A message has one outcome to report, so the answer is dropped and `done` runs however the
    // box was closed.
    ask(app_, GTK_BUTTONS_OK, std::move(title), std::move(text), [done = std::move(done)](bool) { done(); });
  }
  void confirm(std::string title, std::string text, std::function<void(bool)> done) override {
    ask(app_, GTK_BUTTONS_OK_CANCEL, std::move(title), std::move(text), std::move(done));
  }

 private:
  GtkApp& app_;
};

}  // namespace

// GtkApp calls this from its own constructor, so it may only store the reference and must not use
// `app` yet.
std::unique_ptr<Dialogs> make_dialogs(GtkApp& app) { return std::make_unique<GDialogs>(app); }

}  // namespace kel::fw::gtk
