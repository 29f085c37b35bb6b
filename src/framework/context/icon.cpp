#include "framework/context/icon.h"

// The build draws the icon once (tools/draw_icon) and the bytes are linked in as they are, so a
// start neither draws nor decodes it, and its pages are only read in where it is shown.
#ifndef VORN_APP_ICON_FILE
#error "VORN_APP_ICON_FILE must name the icon the build drew"
#endif

asm(".section .rodata\n"
    ".balign 16\n"
    ".globl vorn_app_icon_rgba\n"
    ".hidden vorn_app_icon_rgba\n"
    "vorn_app_icon_rgba:\n"
    ".incbin \"" VORN_APP_ICON_FILE "\"\n"
    ".globl vorn_app_icon_rgba_end\n"
    ".hidden vorn_app_icon_rgba_end\n"
    "vorn_app_icon_rgba_end:\n"
    ".previous\n");

extern "C" __attribute__((visibility("hidden"))) const std::uint8_t vorn_app_icon_rgba[];
extern "C" __attribute__((visibility("hidden"))) const std::uint8_t vorn_app_icon_rgba_end[];

namespace vorn::kiln {

namespace {
constexpr std::uint32_t kIconSize = 512;
}

Icon app_icon() {
    std::span<const std::uint8_t> pixels(vorn_app_icon_rgba, vorn_app_icon_rgba_end);
    return Icon{kIconSize, kIconSize, pixels};
}

}
