#pragma once
#include <functional>
#include <string>

#include "framework/app.h"
#include "framework/window.h"
#include "util/gobject_ptr.h"

typedef struct _GdkPixbuf GdkPixbuf;

// The picture a page gives its notification. A server cannot load the page's address itself,
// so the program fetches it and sends the pixels.
namespace vorn::notification {

inline constexpr std::size_t kMaxIconBytes = 1024 * 1024;
inline constexpr int kMaxIconSide = 4096;  // larger pictures are refused before decoding
inline constexpr int kIconSize = 128;      // what is sent: at most this wide and high
inline constexpr unsigned kIconTimeoutMs = 5000;

// Whether `icon` may be fetched for a page of `page_origin`: an http or https address on the
// loopback host or on the page's own origin.
bool icon_address_allowed(const std::string& icon, const std::string& page_origin);

// Fetches `icon` with the cookies the window's web view holds for it (no redirects, at most
// kMaxIconBytes, a PNG, JPEG, GIF or ICO picture by its type) and scales it down to kIconSize.
// `done` runs once on the main thread, with none when the address is empty or not allowed,
// the fetch fails, the answer is no such picture, or kIconTimeoutMs pass first. Main thread.
void load_notification_icon(const kiln::App& app, const kiln::Window& window, const std::string& page_origin,
                            const std::string& icon, std::function<void(GObjectPtr<GdkPixbuf>)> done);

// Decodes `bytes` as a picture of `content_type` (PNG, JPEG, GIF or ICO, parameters allowed)
// and scales it to at most kIconSize with an alpha channel; none for any other type, a picture
// larger than kMaxIconSide, or bytes that are not that picture. Any thread.
GObjectPtr<GdkPixbuf> decode_icon(const std::string& content_type, const std::string& bytes);

}
