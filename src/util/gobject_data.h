#pragma once
#include <glib-object.h>

#include <utility>

// C++ values owned by GObjects: the object deletes them when it is finalized (or the key is
// set again, or the handler disconnected), so no callback frees anything by hand.
namespace vorn {

// The key a value of type T is attached under; the type travels with the name, so reading a
// value back with another type does not compile.
template <typename T>
struct ObjectKey {
    const char* name;
};

// Gives `object` its own copy of `value` under `key`, replacing (and deleting) any earlier one.
template <typename T>
T& attach(gpointer object, ObjectKey<T> key, T value) {
    auto* owned = new T(std::move(value));
    g_object_set_data_full(G_OBJECT(object), key.name, owned, [](gpointer data) { delete static_cast<T*>(data); });
    return *owned;
}

// The value attached under `key`; null when there is none.
template <typename T>
T* attached(gpointer object, ObjectKey<T> key) {
    return static_cast<T*>(g_object_get_data(G_OBJECT(object), key.name));
}

// Connects `handler` to `signal` with its own copy of `data` as the user data; the copy is
// deleted when the handler is disconnected or the object finalized. The handler takes a T*.
template <typename T>
gulong connect_owning(gpointer instance, const char* signal, GCallback handler, T data,
                      GConnectFlags flags = GConnectFlags(0)) {
    return g_signal_connect_data(
        instance, signal, handler, new T(std::move(data)),
        [](gpointer owned, GClosure*) { delete static_cast<T*>(owned); }, flags);
}

}
