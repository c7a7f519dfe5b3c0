// The page's file dialog: the toolkit's native chooser.
#include <filesystem>

#include "shell/dialog.hpp"
#include "shell/gtk/shell.hpp"
#ifdef QUARVEL_PAGE_TEST_HOOKS
#include "shell/test_hooks/page_test_hooks.hpp"
#endif

namespace quarvel::shell::gtk {

// Bad arguments are answered at once with the error from read_dialog_options. Otherwise a modal
// native chooser is shown and the function returns; the reply is sent later from the "response"
// handler.
void open_file_dialog(const nlohmann::json& args, Reply reply) {
  auto options = read_dialog_options(args);
  if (!options) return reply(fail(options.error()));
#ifdef QUARVEL_PAGE_TEST_HOOKS
  if (auto scripted = test_hooks::dialog_answer(*options)) return reply(std::move(*scripted));
#endif
  const DialogOptions o = *options;
  // Folder selection when directory is set. A missing title leaves the toolkit's default.
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      o.title ? o.title->c_str() : nullptr, g_shell->window,
      o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, o.multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // A directory becomes the starting folder. Any other path, including one that does not exist
  // (is_directory reports false through ec), is preselected as the file name.
  if (o.default_path) {
    std::error_code ec;
    if (std::filesystem::is_directory(*o.default_path, ec))
      gtk_file_chooser_set_current_folder(chooser, o.default_path->c_str());
    else
      gtk_file_chooser_set_filename(chooser, o.default_path->c_str());
  }
  for (const auto& f : o.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& p : f.patterns) gtk_file_filter_add_pattern(filter, p.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
  // Owns a copy of the options and the reply across the wait. The response handler takes it into a
  // unique_ptr, so it is freed after the one reply.
  struct Pending {
    DialogOptions options;
    Reply reply;
  };
  auto* pending = new Pending{o, std::move(reply)};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                     std::vector<std::string> chosen;
                     // A cancelled or closed dialog leaves chosen empty, but dialog_answer still
                     // produces the reply, so the page always gets an answer.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       for (GSList* n = names; n; n = n->next) {
                         chosen.emplace_back(static_cast<char*>(n->data));
                         g_free(n->data);
                       }
                       g_slist_free(names);
                     }
                     p->reply(dialog_answer(p->options, chosen));
                     // Drops the reference from gtk_file_chooser_native_new.
                     g_object_unref(d);
                   }),
                   pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace quarvel::shell::gtk
