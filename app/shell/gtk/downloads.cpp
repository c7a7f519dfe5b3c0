#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "context/logger.hpp"
#include "shell/download.hpp"
#include "shell/gtk/shell.hpp"
#ifdef QUARVEL_PAGE_TEST_HOOKS
#include "shell/test_hooks/page_test_hooks.hpp"
#endif

namespace quarvel::shell::gtk {

namespace {

// Every download the page starts asks where to save it: the toolkit's save
// dialog (which asks before replacing a file), never a silent write into the
// downloads folder. The page hears how each one ended, by its document's address.
struct DownloadState {
  std::string url;
  bool reported = false;
};

constexpr const char* kDownloadData = "quarvel-download";

void report_download(WebKitDownload* download, DownloadStatus status, std::string_view error = {}) {
  auto* state = static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), kDownloadData));
  if (!state || state->reported) return;
  state->reported = true;
  const std::string payload = download_outcome(state->url, status, error);
  if (status == DownloadStatus::failed) context::log_warn(kTarget, fmt::format("download failed: {}", error));
#ifdef QUARVEL_PAGE_TEST_HOOKS
  test_hooks::log_line(std::string(kDownloadEvent) + " " + payload);
#endif
  if (g_shell && g_shell->app) (void)g_shell->app->emit(kDownloadEvent, payload);
}

// Starts writing to the chosen file, or cancels when nothing was chosen (the
// download then fails as cancelled by the user).
void choose_destination(WebKitDownload* download, const std::optional<std::string>& path) {
  if (!path || path->empty()) return webkit_download_cancel(download);
  // The dialog has already asked before replacing an existing file.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, path->c_str());
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
  const std::string name = offered_file_name(suggested ? suggested : "");
#ifdef QUARVEL_PAGE_TEST_HOOKS
  if (auto scripted = test_hooks::save_dialog_answer(name)) {
    if (!*scripted) {
      report_download(download, DownloadStatus::failed, scripted->error());
      webkit_download_cancel(download);
    } else {
      choose_destination(download, **scripted);
    }
    return TRUE;
  }
#endif
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(nullptr, g_shell ? g_shell->window : nullptr,
                                                             GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::error_code ec;
  gtk_file_chooser_set_current_folder(
      chooser, downloads && std::filesystem::is_directory(downloads, ec) ? downloads : g_get_home_dir());
  gtk_file_chooser_set_current_name(chooser, name.c_str());
  g_object_ref(download);  // kept until the dialog answers
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     auto* download = static_cast<WebKitDownload*>(data);
                     std::optional<std::string> path;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                         path = file;
                         g_free(file);
                       }
                     }
                     choose_destination(download, path);
                     g_object_unref(download);
                     g_object_unref(d);
                   }),
                   download);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return TRUE;
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
  if (error && g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
    report_download(download, DownloadStatus::cancelled);
  else
    report_download(download, DownloadStatus::failed, error ? error->message : "Download failed");
}

void on_download_finished(WebKitDownload* download, gpointer) {
  // After a failure WebKit still ends with this signal; the failure was reported.
  report_download(download, DownloadStatus::saved);
}

}  // namespace

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  g_object_set_data_full(G_OBJECT(download), kDownloadData, new DownloadState{uri ? uri : ""},
                         [](gpointer p) { delete static_cast<DownloadState*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
}

}  // namespace quarvel::shell::gtk
