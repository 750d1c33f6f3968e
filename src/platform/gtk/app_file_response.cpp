/*
 * Answers a page-scheme request from an optional in-memory file: both outcomes share one path and
 * the same security headers, and a missing file becomes a 404 with a short plain-text body.
 */
#include "platform/gtk/app_file_response.h"

#include "platform/gtk/gobject_ptr.h"

#include <libsoup/soup.h>

namespace kobalune::platform {

void finish_with_app_file(WebKitURISchemeRequest* request, std::optional<std::pair<std::string, std::string>> file, const std::string& content_security_policy)
{
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-cache");

    std::string body = file ? std::move(file->first) : std::string("Not found");
    // Only the bytes were moved out above, so the type is still intact here, and file still counts
    // as present when the status is chosen below.
    std::string mime = file ? file->second : std::string("text/plain; charset=utf-8");
    // With headers of its own the response takes its type from them.
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    GBytesPtr bytes(g_bytes_new(body.data(), body.size()));
    auto stream = adopt_gobject(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response = adopt_gobject(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
    webkit_uri_scheme_response_set_status(response.get(), file ? 200 : 404, file ? "OK" : "Not Found");
    // A type such as "text/html; charset=utf-8" is cut to "text/html"; without a semicolon, find
    // gives npos and the whole string stays.
    webkit_uri_scheme_response_set_content_type(response.get(), mime.substr(0, mime.find(';')).c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

} // namespace kobalune::platform
