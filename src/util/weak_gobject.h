#pragma once
#include <glib-object.h>

#include "util/gobject_ptr.h"

namespace vorn {

// A weak reference to a GObject: reads back a strong reference while the object lives, none
// after it is finalized. Safe to read from any thread.
template <typename T>
class WeakGObject {
public:
    explicit WeakGObject(T* object = nullptr) { g_weak_ref_init(&ref_, object); }
    ~WeakGObject() { g_weak_ref_clear(&ref_); }
    WeakGObject(const WeakGObject&) = delete;
    WeakGObject& operator=(const WeakGObject&) = delete;

    void set(T* object) { g_weak_ref_set(&ref_, object); }
    GObjectPtr<T> get() const { return GObjectPtr<T>::adopt(static_cast<T*>(g_weak_ref_get(&ref_))); }

private:
    mutable GWeakRef ref_;
};

}
