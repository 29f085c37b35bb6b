#include "platform/extensions/extension_scheme.h"

#include <webkit2/webkit2.h>

#include "platform/extensions/controller.h"
#include "platform/extensions/json_text.h"
#include "util/gobject_data.h"
#include "util/url.h"

namespace vorn::platform::extensions {

using nlohmann::json;

namespace {

constexpr const char* kScheme = "webkit-extension";

const char* mime_type(const std::string& path) {
    static const std::pair<const char*, const char*> known[] = {
        {".html", "text/html"},      {".htm", "text/html"},     {".js", "text/javascript"},
        {".mjs", "text/javascript"}, {".css", "text/css"},      {".json", "application/json"},
        {".png", "image/png"},       {".svg", "image/svg+xml"}, {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},     {".gif", "image/gif"},     {".webp", "image/webp"},
        {".woff2", "font/woff2"},    {".woff", "font/woff"},    {".txt", "text/plain"},
    };
    for (const auto& [suffix, type] : known)
        if (path.ends_with(suffix)) return type;
    return "application/octet-stream";
}

std::string generated_background(const ExtensionContext& context) {
    const auto& background = *context.extension().manifest().background;
    std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">";
    for (const auto& script : background.scripts) {
        json src = script;  // quoted and escaped as a JSON string, which is a valid attribute value
        page += std::string("<script") + (background.module ? " type=\"module\"" : "") + " src=" + dump_text(src) +
                "></script>";
    }
    return page + "</head><body></body></html>\n";
}

// The serialized origin of an address; none for an opaque one (about:, data:, no host).
std::optional<std::string> origin_of(const char* address) {
    auto parts = parse_url(address ? address : "");
    if (!parts || parts->host.empty()) return std::nullopt;
    std::string host = parts->host.find(':') == std::string::npos ? parts->host : "[" + parts->host + "]";
    return parts->scheme + "://" + host + (parts->port >= 0 ? ":" + std::to_string(parts->port) : "");
}

// The committed document of each watched view: its origin, none while it is opaque.
constexpr ObjectKey<std::optional<std::string>> kDocumentOriginKey{"vorn-extension-document-origin"};

void on_document_committed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    // At commit the view's address is the new document's (after redirects), and the engine tells
    // of the commit before that document can ask for anything.
    if (event == WEBKIT_LOAD_COMMITTED) attach(view, kDocumentOriginKey, origin_of(webkit_web_view_get_uri(view)));
}

// The origin of the document that asks, as its web process wrote it into the request: the
// Origin header, else the Referer's address, which a page can only set within its own origin.
// The engine's image, style, script and frame loads carry neither: those are judged by the
// document the asking view shows (its top document: the engine does not say which frame asks).
std::optional<std::string> requesting_origin(WebKitURISchemeRequest* request) {
    if (auto* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        const char* origin = soup_message_headers_get_one(headers, "Origin");
        if (origin && std::string_view(origin) != "null") return std::string(origin);
        if (origin) return std::nullopt;  // an opaque document asks
        if (auto referred = origin_of(soup_message_headers_get_one(headers, "Referer"))) return referred;
    }
    auto* view = webkit_uri_scheme_request_get_web_view(request);
    auto* shown = view ? attached(view, kDocumentOriginKey) : nullptr;
    return shown ? *shown : std::nullopt;
}

// Web pages may load only the files an extension lists as web-accessible to them; its own pages
// load all.
bool web_accessible(const ExtensionContext& context, const std::string& path, WebKitURISchemeRequest* request) {
    auto origin = requesting_origin(request);
    for (const auto& entry : context.extension().manifest().web_accessible)
        if (entry.serves(path, origin)) return true;
    return false;
}

void fail(WebKitURISchemeRequest* request, const std::string& message) {
    GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", message.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto controller = static_cast<std::weak_ptr<ExtensionController>*>(data)->lock();
    const char* address = webkit_uri_scheme_request_get_uri(request);
    auto uri = parse_url(address ? address : "", UrlEscapes::decoded);
    if (!controller || !uri || uri->host.empty()) return fail(request, "No such extension");
    auto context = controller->context_for_label(uri->host);
    if (!context) return fail(request, "No such extension");
    std::string path = uri->path;
    path.erase(0, path.find_first_not_of('/'));
    if (path.empty()) return fail(request, "No such file");
    auto* view = webkit_uri_scheme_request_get_web_view(request);
    bool own_page = view && controller->is_page_view_of(view, uri->host);
    if (!own_page && !web_accessible(*context, path, request)) return fail(request, "Not accessible to web pages");
    Result<std::string> body = Err{std::string("No such file")};
    if (path == kGeneratedBackgroundPage && context->extension().manifest().background)
        body = generated_background(*context);
    else body = context->extension().resource(path);
    if (!body) return fail(request, body.error());
    if (path.ends_with(".css")) body = context->localized_css(*body);
    GBytesPtr bytes(g_bytes_new(body->data(), body->size()));
    auto stream = adopt_gobject(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response = adopt_gobject(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body->size())));
    webkit_uri_scheme_response_set_content_type(response.get(), mime_type(path));
    if (!own_page) {
        // A web-accessible file: content scripts fetch it from the page's origin. Never kept for
        // another page: the engine's cache would hand a file to a page it is not offered to.
        auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
        soup_message_headers_append(headers, "Cache-Control", "no-store");
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    }
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}

void watch_document_origin(WebKitWebView* view) {
    if (attached(view, kDocumentOriginKey)) return;
    attach(view, kDocumentOriginKey, origin_of(webkit_web_view_get_uri(view)));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_document_committed), nullptr);
}

void register_extension_scheme(WebKitWebContext* context, std::weak_ptr<ExtensionController> controller) {
    constexpr ObjectKey<bool> kRegistered{"vorn-extension-scheme"};
    if (attached(context, kRegistered)) return;
    attach(context, kRegistered, true);
    webkit_web_context_register_uri_scheme(
        context, kScheme, serve, new std::weak_ptr<ExtensionController>(std::move(controller)),
        [](gpointer data) { delete static_cast<std::weak_ptr<ExtensionController>*>(data); });
    // Secure, so that extension pages get the features of secure contexts; open to fetch from
    // pages, which still reach only the web-accessible files.
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}
