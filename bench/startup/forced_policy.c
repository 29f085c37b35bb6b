/* Linked into the bench's own copies of the test program: replaces the engine's policy setter so
 * that every web view gets the policy this copy was built with (BENCH_POLICY), whatever the
 * framework asks for. The product itself has no such switch. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <webkit2/webkit2.h>

void webkit_settings_set_hardware_acceleration_policy(WebKitSettings* settings,
                                                      WebKitHardwareAccelerationPolicy policy) {
    typedef void (*Setter)(WebKitSettings*, WebKitHardwareAccelerationPolicy);
    static Setter real;
    (void)policy;
    if (!real) real = (Setter)dlsym(RTLD_NEXT, "webkit_settings_set_hardware_acceleration_policy");
    real(settings, BENCH_POLICY);
}
