#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace vorn::kiln {

// An RGBA image (straight alpha, as GdkPixbuf takes it), 4 bytes per pixel, rows top to bottom
// without padding. The pixels live in the program's read-only data: copies of an Icon are cheap.
struct Icon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> rgba;

    std::size_t byte_size() const { return rgba.size(); }
};

// The application's own 512 by 512 icon, drawn when the program is built.
Icon app_icon();
// The same picture drawn at 64 by 64, the size trays and notifications show.
Icon app_icon_small();

}
