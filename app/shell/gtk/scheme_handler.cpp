// The application's scheme: the embedded front end served to the web view.
#include <fmt/format.h>

#include "context/logger.hpp"
#include "shell/assets.hpp"
#include "shell/gtk/shell.hpp"
#include "shell/scheme.hpp"

namespace quarvel::shell::gtk {

// Maps the URI to an asset path and serves it from the embedded assets, with missing assets
// falling back to index.html as the debug log says. Both failures finish the request with
// G_IO_ERROR_NOT_FOUND carrying the error text.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto fail_request = [&](const std::string& text) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
  };
  auto path = app_request_path(uri ? uri : "");
  if (!path) return fail_request(path.error());
  auto response = serve(*g_shell->context, embedded_assets(), *path, [](std::string_view p) {
    context::log_debug(kTarget, fmt::format("Asset `{}` not found; fallback to index.html", p));
  });
  if (!response) return fail_request(response.error());
  // The body moves to the heap and is owned by the GBytes. It is deleted when the last reference
  // drops, which can be after this function returns, because the stream and response hold their
  // own.
  auto* holder = new std::string(std::move(response->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      holder->data(), holder->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, holder);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(r, response->content_type.c_str());
  // The content type goes both on the response and into the HTTP headers, followed by every extra
  // header from serve.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", response->content_type.c_str());
  for (const auto& [name, value] : response->headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(r, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, r);
  // These release only this function's references; the request keeps what it needs.
  g_object_unref(r);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace quarvel::shell::gtk
