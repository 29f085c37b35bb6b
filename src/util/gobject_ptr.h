/*
 * Ownership wrappers for GLib. GObjectPtr holds one GObject reference and drops it when destroyed.
 * CPtr pairs a pointer with the C function that frees it, and GErrorSlot owns the GError a call
 * reports. Callers choose adopt, retain or sink according to how the reference was handed to them.
 */
#pragma once
#include <glib-object.h>

#include <memory>
#include <utility>

namespace vorn {

// Owns one reference to a GObject.
template <typename T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    // Takes over a reference the caller owns (a "transfer full" return value).
    static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
    // Adds a reference of its own.
    static GObjectPtr retain(T* object) {
        if (object) g_object_ref(object);
        return GObjectPtr(object);
    }
    // A floating reference (fresh GtkWidget, GVariant-free GInitiallyUnowned) is sunk.
    static GObjectPtr sink(T* object) {
        if (object) g_object_ref_sink(object);
        return GObjectPtr(object);
    }

    GObjectPtr(const GObjectPtr& other) : object_(other.object_) {
        if (object_) g_object_ref(object_);
    }
    GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    // The argument is taken by value: a copy or move builds it, the swap installs it, and the old
    // object is unreferenced when the parameter is destroyed, which also keeps self-assignment
    // harmless.
    GObjectPtr& operator=(GObjectPtr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~GObjectPtr() { reset(); }

    void reset() {
        if (auto* old = std::exchange(object_, nullptr)) g_object_unref(old);
    }
    // Hands the reference to the caller, who must unref it.
    T* release() { return std::exchange(object_, nullptr); }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    explicit GObjectPtr(T* object) : object_(object) {}
    T* object_ = nullptr;
};

template <typename T>
GObjectPtr<T> adopt_gobject(T* object) {
    return GObjectPtr<T>::adopt(object);
}
template <typename T>
GObjectPtr<T> retain_gobject(T* object) {
    return GObjectPtr<T>::retain(object);
}

// Owns plain C resources: CPtr<char, g_free>, CPtr<GError, g_error_free>, ...
template <auto Free>
struct CFree {
    template <typename T>
    void operator()(T* p) const {
        // Null is skipped, so empty pointers never reach the free function.
        if (p) Free(p);
    }
};
template <typename T, auto Free>
using CPtr = std::unique_ptr<T, CFree<Free>>;

using GCharPtr = CPtr<char, g_free>;
using GErrorPtr = CPtr<GError, g_error_free>;
using GBytesPtr = CPtr<GBytes, g_bytes_unref>;
using GVariantPtr = CPtr<GVariant, g_variant_unref>;
using GUriPtr = CPtr<GUri, g_uri_unref>;
using GKeyFilePtr = CPtr<GKeyFile, g_key_file_unref>;
using GMainContextPtr = CPtr<GMainContext, g_main_context_unref>;
using GMainLoopPtr = CPtr<GMainLoop, g_main_loop_unref>;
using GStrvPtr = CPtr<char*, g_strfreev>;

// Collects a GError out-parameter: `GErrorSlot error; f(..., error.out());`.
class GErrorSlot {
public:
    // GLib expects the slot to be empty when it is passed, so one slot collects the error of one
    // failing call.
    GError** out() { return &raw_; }
    explicit operator bool() const { return raw_ != nullptr; }
    // Gives empty text rather than null when there is no error, so the message can be appended to
    // a std::string directly.
    const char* message() const { return raw_ ? raw_->message : ""; }
    const GError* get() const { return raw_; }
    ~GErrorSlot() {
        if (raw_) g_error_free(raw_);
    }
    GErrorSlot() = default;
    GErrorSlot(const GErrorSlot&) = delete;
    GErrorSlot& operator=(const GErrorSlot&) = delete;

private:
    GError* raw_ = nullptr;
};

}
