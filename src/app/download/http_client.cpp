#include "app/download/http_client.h"

namespace vorn::download {

HttpResponse::HttpResponse(GObjectPtr<SoupMessage> message, GObjectPtr<GInputStream> body)
    : message_(std::move(message)), body_(std::move(body)) {}

unsigned HttpResponse::status() const { return soup_message_get_status(message_.get()); }

std::string HttpResponse::status_display() const {
    return std::to_string(status()) + " " + soup_status_get_phrase(status());
}

std::optional<std::string> HttpResponse::location() const {
    const char* value = soup_message_headers_get_one(soup_message_get_response_headers(message_.get()), "Location");
    if (!value) return std::nullopt;
    return std::string(value);
}

Result<size_t> HttpResponse::read(char* buffer, size_t size) {
    GErrorSlot error;
    const gssize count = g_input_stream_read(body_.get(), buffer, size, nullptr, error.out());
    if (count < 0) return Err{std::string(error.message())};
    return static_cast<size_t>(count);
}

Result<HttpResponse> DownloadClient::get(const Url& url, const HeaderList& headers) const {
    auto message = adopt_gobject(soup_message_new_from_uri(SOUP_METHOD_GET, url.get()));
    if (!message) return Err{"Cannot send a request to " + url.text()};
    soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    auto* request_headers = soup_message_get_request_headers(message.get());
    for (const auto& [name, value] : headers) soup_message_headers_replace(request_headers, name.c_str(), value.c_str());
    GErrorSlot error;
    auto body = adopt_gobject(soup_session_send(session_.get(), message.get(), nullptr, error.out()));
    if (!body) return Err{std::string(error.message())};
    return HttpResponse(std::move(message), std::move(body));
}

Result<DownloadClient> download_client() {
    static const Result<DownloadClient> client = []() -> Result<DownloadClient> {
        auto session = adopt_gobject(soup_session_new());
        if (!session) return Err{"Failed to build download HTTP client: cannot create a session"};
        soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_CONTENT_DECODER);
        return DownloadClient(std::move(session));
    }();
    return client;
}

}
