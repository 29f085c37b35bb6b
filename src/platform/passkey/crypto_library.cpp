#include "platform/passkey/crypto_library.h"

#include <dlfcn.h>

#include <atomic>
#include <string>

#include "util/log.h"

namespace vorn::platform::passkey {
namespace {

std::string dl_error(const char* fallback) {
    const char* text = dlerror();
    return text ? text : fallback;
}

}

Result<CryptoLibrary> open_crypto_library(const char* name) {
    void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return Err{"cannot open " + std::string(name) + ": " + dl_error("no reason given")};
    CryptoLibrary library;
    std::string missing;
#define VORN_CRYPTO_FIND(function)                                                                 \
    if (missing.empty()) {                                                                         \
        dlerror();                                                                                 \
        library.function = reinterpret_cast<decltype(library.function)>(dlsym(handle, #function)); \
        if (!library.function) missing = #function ": " + dl_error("not found");                   \
    }
    VORN_CRYPTO_FUNCTIONS(VORN_CRYPTO_FIND)
#undef VORN_CRYPTO_FIND
    if (missing.empty()) return library;
    dlclose(handle);
    return Err{std::string(name) + " lacks " + missing};
}

namespace {

// Set once the table is open, so that releasing a thread's state never opens the library.
std::atomic<bool> library_open{false};

}

const Result<CryptoLibrary>& crypto_library() {
    // Made once even when pool workers race to it, and never destroyed: a key freed late in the
    // program's exit still goes through it.
    static const auto* library = [] {
        auto* opened = new Result<CryptoLibrary>(open_crypto_library(kCryptoLibraryName));
        if (!*opened) log_line("Passkey crypto library unavailable: " + opened->error());
        library_open.store(opened->ok());
        return opened;
    }();
    return *library;
}

void release_thread_state() {
    if (library_open.load()) crypto_library()->OPENSSL_thread_stop();
}

}
