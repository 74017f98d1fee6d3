#pragma once
// Callback contexts handed to GLib: allocated with new, owned by the signal connection or the
// promise, and deleted by it when it goes away.

#include <gst/gst.h>

#include <memory>

namespace tandor::engine {

template <class T>
void destroy_context(gpointer data) {
  delete static_cast<T*>(data);
}

template <class T>
void destroy_closure_context(gpointer data, GClosure*) {
  delete static_cast<T*>(data);
}

template <class T>
gulong connect_with_context(gpointer instance, const char* signal, GCallback callback, std::unique_ptr<T> context) {
  return g_signal_connect_data(instance, signal, callback, context.release(), destroy_closure_context<T>,
                               GConnectFlags(0));
}

// A promise whose change function receives `context`; the promise frees it when it is freed.
template <class T>
GstPromise* promise_with_context(GstPromiseChangeFunc change, std::unique_ptr<T> context) {
  return gst_promise_new_with_change_func(change, context.release(), destroy_context<T>);
}

}  // namespace tandor::engine
