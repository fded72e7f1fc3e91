#pragma once
// A value of the program's own kept with a GLib object under a key: made on
// first use, destroyed with the object. For the page's state that must
// outlive the program's window records (a web view's, a web page's).
#include <glib-object.h>

namespace corvane::fw::gtk {

template <class T>
T& object_data(gpointer object, const char* key) {
    auto* value = static_cast<T*>(g_object_get_data(G_OBJECT(object), key));
    if (!value) {
        value = new T;
        g_object_set_data_full(G_OBJECT(object), key, value,
                               [](void* data) { delete static_cast<T*>(data); });
    }
    return *value;
}

}  // namespace corvane::fw::gtk
