#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vorn::kiln {

// An RGBA image (straight alpha, as GdkPixbuf takes it), 4 bytes per pixel, rows top to bottom
// without padding. The pixels are shared: copies of an Icon are cheap.
struct Icon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> rgba;

    std::size_t byte_size() const { return rgba ? rgba->size() : 0; }
};

// The application's own icon, drawn at `size` by `size` pixels: a rounded square with a warm
// glow and an arch.
Icon draw_app_icon(std::uint32_t size);

}
