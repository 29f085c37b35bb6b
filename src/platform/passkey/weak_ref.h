#pragma once
#include <glib-object.h>

#include "util/gobject_ptr.h"

namespace vorn::platform {

// A reference that does not keep its object alive; get() answers a strong one, or none once the
// object is gone.
template <typename T>
class WeakRef {
public:
    explicit WeakRef(T* object = nullptr) { g_weak_ref_init(&ref_, object); }
    ~WeakRef() { g_weak_ref_clear(&ref_); }
    WeakRef(const WeakRef&) = delete;
    WeakRef& operator=(const WeakRef&) = delete;

    void set(T* object) { g_weak_ref_set(&ref_, object); }
    GObjectPtr<T> get() const { return GObjectPtr<T>::adopt(static_cast<T*>(g_weak_ref_get(&ref_))); }

private:
    mutable GWeakRef ref_;
};

}
