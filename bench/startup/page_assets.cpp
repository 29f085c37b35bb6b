/*
 * Builds, in memory, the start-up bench's pages and their assets: a long HTML page, a style sheet,
 * a script, a generated PNG, and a page of 50 frames with the small document each frame loads.
 * Body text comes from a seeded word generator, so every call yields the same bytes. The pages ask
 * for the other assets by the relative names style.css, app.js, image.png and frame.html. The
 * script reports the load event to "/loaded" with the page's own query string.
 */
#include "page_assets.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>

namespace vorn::bench {

namespace {

// The word list must stay at 16 entries, because sentence picks an index with "% 16".
const char* const kWords[] = {"river",  "lantern", "harbour", "meadow", "copper", "signal", "window", "garden",
                              "quarry", "thistle", "orbit",   "ledger", "willow", "ember",  "canvas", "summit"};

// Returns a sentence of `words` words, with a capital first letter and a full stop; `words` must
// be at least 1, since text[0] is read.
std::string sentence(unsigned seed, int words) {
    std::string text;
    for (int i = 0; i < words; ++i) {
        // A linear congruential step on the unsigned seed; it wraps modulo 2^32 by design, and the
        // same seed always gives the same sentence.
        seed = seed * 1103515245u + 12345u;
        if (!text.empty()) text += ' ';
        text += kWords[(seed >> 16) % 16];
    }
    // Every word starts with a lowercase ASCII letter, so shifting by 'A' - 'a' makes it
    // uppercase.
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text + ".";
}

std::string html_body() {
    std::string body;
    // 24 sections, each with three 60-word paragraphs, a five-item list and a four-row table.
    for (int section = 0; section < 24; ++section) {
        char heading[64];
        std::snprintf(heading, sizeof heading, "<section id=\"s%d\"><h2>Section %d</h2>\n", section, section + 1);
        body += heading;
        for (int p = 0; p < 3; ++p) body += "<p>" + sentence(section * 7 + p, 60) + "</p>\n";
        body += "<ul>";
        for (int item = 0; item < 5; ++item) body += "<li>" + sentence(section * 31 + item, 6) + "</li>";
        body += "</ul>\n<table><tr><th>Name</th><th>Value</th></tr>";
        for (int row = 0; row < 4; ++row)
            body += "<tr><td>" + sentence(section * 13 + row, 2) + "</td><td>" + std::to_string(section * 100 + row) +
                    "</td></tr>";
        body += "</table></section>\n";
    }
    return body;
}

std::string make_png() {
    // RGB with no alpha channel at 8 bits a sample, so each pixel is 3 bytes.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 480, 320);
    // Rows may be padded, so each row starts at y * stride rather than at y * 480 * 3.
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < 320; ++y)
        for (int x = 0; x < 480; ++x) {
            guchar* p = pixels + y * stride + x * 3;
            // Red goes from 0 at x = 0 to 254 at x = 479 (479 * 255 / 480); green does the same
            // down the rows; blue is the low byte of x ^ y.
            p[0] = static_cast<guchar>(x * 255 / 480);
            p[1] = static_cast<guchar>(y * 255 / 320);
            p[2] = static_cast<guchar>((x ^ y) & 0xff);
        }
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    // If the PNG save fails and leaves buffer null, png stays empty instead of reading from a null
    // pointer.
    std::string png(buffer ? buffer : "", buffer ? size : 0);
    g_free(buffer);
    g_object_unref(pixbuf);
    return png;
}

}

PageAssets make_page_assets() {
    PageAssets assets;
    assets.html =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Start-up bench</title>\n"
        "<link rel=\"stylesheet\" href=\"style.css\"><script src=\"app.js\"></script></head>\n"
        "<body><header><h1>Start-up bench</h1><img src=\"image.png\" width=\"480\" height=\"320\" "
        "alt=\"\"></header>\n<main>" +
        html_body() + "</main><footer id=\"footer\"></footer></body></html>\n";
    assets.css =
        "body { font-family: sans-serif; margin: 0 auto; max-width: 60em; color: #222; background: #fafafa; }\n"
        "header { display: flex; align-items: center; gap: 1em; padding: 1em; background: #e8eef5; }\n"
        "section { padding: 0.5em 1em; border-bottom: 1px solid #ddd; }\n"
        "h2 { color: #2a4a6a; } table { border-collapse: collapse; } td, th { border: 1px solid #ccc; padding: 2px "
        "6px; }\n"
        "li:nth-child(odd) { color: #555; } footer { padding: 1em; font-size: small; }\n";
    assets.script =
        "document.addEventListener('DOMContentLoaded', () => {\n"
        "  const sections = document.querySelectorAll('section');\n"
        "  document.getElementById('footer').textContent = sections.length + ' sections';\n"
        "});\n"
        "window.addEventListener('load', () => {\n"
        "  const url = '/loaded' + location.search;\n"
        "  if (!(navigator.sendBeacon && navigator.sendBeacon(url, 'loaded')))\n"
        "    fetch(url, { method: 'POST', body: 'loaded', keepalive: true });\n"
        "});\n";
    assets.png = make_png();
    assets.frames_html =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Frames bench</title>\n"
        "<link rel=\"stylesheet\" href=\"style.css\"><script src=\"app.js\"></script></head>\n<body>";
    // Frame n asks for frame.html?n=<n>, so each of the 50 frames has its own URL.
    for (int frame = 0; frame < 50; ++frame)
        assets.frames_html += "<iframe src=\"frame.html?n=" + std::to_string(frame) +
                              "\" width=\"260\" height=\"120\"></iframe>\n";
    assets.frames_html += "<footer id=\"footer\"></footer></body></html>\n";
    assets.frame_html =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<link rel=\"stylesheet\" href=\"style.css\"></head><body><section><h2>Frame</h2><p>" +
        sentence(7, 80) + "</p></section></body></html>\n";
    return assets;
}

}
