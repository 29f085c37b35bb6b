#include "framework/context/icon.h"

// The build draws the icon (tools/draw_icon) and the bytes are linked in as they are, so a start
// neither draws nor decodes it, and its pages are only read in where it is shown.
#if !defined(VORN_APP_ICON_FILE) || !defined(VORN_APP_ICON_SMALL_FILE)
#error "VORN_APP_ICON_FILE and VORN_APP_ICON_SMALL_FILE must name the icons the build drew"
#endif

#define VORN_LINK_PIXELS(symbol, file) \
    ".balign 16\n"                     \
    ".globl " symbol                   \
    "\n"                               \
    ".hidden " symbol "\n" symbol      \
    ":\n"                              \
    ".incbin \"" file                  \
    "\"\n"                             \
    ".globl " symbol                   \
    "_end\n"                           \
    ".hidden " symbol "_end\n" symbol "_end:\n"

asm(".section .rodata\n" VORN_LINK_PIXELS("vorn_app_icon_rgba", VORN_APP_ICON_FILE)
        VORN_LINK_PIXELS("vorn_app_icon_small_rgba", VORN_APP_ICON_SMALL_FILE) ".previous\n");

extern "C" __attribute__((visibility("hidden"))) const std::uint8_t vorn_app_icon_rgba[];
extern "C" __attribute__((visibility("hidden"))) const std::uint8_t vorn_app_icon_rgba_end[];
extern "C" __attribute__((visibility("hidden"))) const std::uint8_t vorn_app_icon_small_rgba[];
extern "C" __attribute__((visibility("hidden"))) const std::uint8_t vorn_app_icon_small_rgba_end[];

namespace vorn::kiln {

Icon app_icon() { return Icon{512, 512, std::span<const std::uint8_t>(vorn_app_icon_rgba, vorn_app_icon_rgba_end)}; }

Icon app_icon_small() {
    return Icon{64, 64, std::span<const std::uint8_t>(vorn_app_icon_small_rgba, vorn_app_icon_small_rgba_end)};
}

}
