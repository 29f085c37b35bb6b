// Draws the application's icon when the program is built: tools/draw_icon/draw_icon OUTPUT SIZE writes
// SIZE by SIZE RGBA pixels (straight alpha, rows top to bottom) that the framework links in, or,
// when OUTPUT ends in ".png", a PNG file for the icon theme.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

struct Rgb {
    float r, g, b;
};

Rgb mix(Rgb a, Rgb b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// Coverage of a shape edge one pixel wide, from a signed distance (negative inside).
float length(float x, float y) { return std::sqrt(x * x + y * y); }

float coverage(float distance) { return std::clamp(0.5f - distance, 0.0f, 1.0f); }

float rounded_square_distance(float x, float y, float half, float radius) {
    float qx = std::fabs(x) - (half - radius);
    float qy = std::fabs(y) - (half - radius);
    float outside = length(std::max(qx, 0.0f), std::max(qy, 0.0f));
    return outside + std::min(std::max(qx, qy), 0.0f) - radius;
}

// An arch: a ring's upper half standing on two legs.
float arch_distance(float x, float y, float radius, float thickness, float leg) {
    float ring = y <= 0 ? std::fabs(length(x, y) - radius) : (y <= leg ? std::fabs(std::fabs(x) - radius) : 1e9f);
    return ring - thickness / 2;
}

// A rounded square with a warm glow and an arch.
std::vector<std::uint8_t> draw_app_icon(std::uint32_t size) {
    std::vector<std::uint8_t> pixels(std::size_t{size} * size * 4);
    const float s = static_cast<float>(size);
    const Rgb top{0.93f, 0.45f, 0.20f}, bottom{0.55f, 0.13f, 0.12f}, ember{1.0f, 0.82f, 0.45f};
    auto* rows = pixels.data();
    // The picture is symmetric about the vertical axis: draw the left half, mirror it.
    for (std::uint32_t row = 0; row < size; ++row) {
        auto* line = rows + std::size_t{row} * size * 4;
        for (std::uint32_t col = 0; col < (size + 1) / 2; ++col) {
            float x = (static_cast<float>(col) + 0.5f) - s / 2;
            float y = (static_cast<float>(row) + 0.5f) - s / 2;
            float body = coverage(rounded_square_distance(x, y, s * 0.45f, s * 0.2f));
            float glow = std::max(0.0f, 1.0f - length(x, y - s * 0.1f) / (s * 0.35f));
            Rgb colour = mix(mix(top, bottom, (y + s / 2) / s), ember, glow * glow);
            float arch = coverage(arch_distance(x, y + s * 0.02f, s * 0.2f, s * 0.07f, s * 0.22f));
            colour = mix(colour, {1.0f, 0.97f, 0.92f}, arch);
            const std::uint8_t rgba[4] = {static_cast<std::uint8_t>(colour.r * 255 + 0.5f),
                                          static_cast<std::uint8_t>(colour.g * 255 + 0.5f),
                                          static_cast<std::uint8_t>(colour.b * 255 + 0.5f),
                                          static_cast<std::uint8_t>(body * 255 + 0.5f)};
            std::copy_n(rgba, 4, line + std::size_t{col} * 4);
            std::copy_n(rgba, 4, line + std::size_t{size - 1 - col} * 4);
        }
    }
    return pixels;
}

bool write_png(const char* path, std::vector<std::uint8_t>& pixels, int size) {
    GdkPixbuf* image = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4,
                                                nullptr, nullptr);
    GError* error = nullptr;
    bool saved = gdk_pixbuf_save(image, path, "png", &error, nullptr);
    g_object_unref(image);
    if (!saved) {
        std::fprintf(stderr, "cannot write %s: %s\n", path, error->message);
        g_error_free(error);
    }
    return saved;
}

bool write_rgba(const char* path, const std::vector<std::uint8_t>& pixels) {
    std::FILE* out = std::fopen(path, "wb");
    if (!out) {
        std::perror(path);
        return false;
    }
    bool written = std::fwrite(pixels.data(), 1, pixels.size(), out) == pixels.size();
    if (std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return false;
    }
    return true;
}

}

int main(int argc, char** argv) {
    int size = argc == 3 ? std::atoi(argv[2]) : 0;
    if (size <= 0 || size > 4096) {
        std::fprintf(stderr, "usage: draw_icon OUTPUT SIZE\n");
        return 2;
    }
    auto pixels = draw_app_icon(static_cast<std::uint32_t>(size));
    std::string_view output = argv[1];
    bool png = output.size() > 4 && output.substr(output.size() - 4) == ".png";
    return (png ? write_png(argv[1], pixels, size) : write_rgba(argv[1], pixels)) ? 0 : 1;
}
