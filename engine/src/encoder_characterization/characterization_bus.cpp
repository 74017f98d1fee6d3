/*
 * Pops messages one at a time, hands each to a handler that counts it, ignores it or turns it into
 * an error, and stops at the first error or once the deadline has passed and the queue is empty.
 * Counting goes by element name, read once before the loop.
 */
#include "engine/src/encoder_characterization/characterization_bus.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace tandor::engine::encoder_characterization {
namespace {

std::string object_name(GstObject* object) {
  if (object == nullptr) return {};
  // The name comes back as a copy that must be freed, hence the std::string made before g_free.
  gchar* name = gst_object_get_name(object);
  std::string text = name != nullptr ? name : "";
  g_free(name);
  return text;
}

Status handle(GstMessage* message, const std::string& first, const std::string& second, StateChangeCounts& counts) {
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
      GError* error = nullptr;
      gchar* debug = nullptr;
      gst_message_parse_error(message, &error, &debug);
      std::string text = fmt::format("{} ({})", error != nullptr ? error->message : "", debug != nullptr ? debug : "");
      if (error != nullptr) g_error_free(error);
      g_free(debug);
      return fail(std::move(text));
    }
    case GST_MESSAGE_EOS:
      return fail("pipeline reached EOS during characterization");
    case GST_MESSAGE_STATE_CHANGED: {
      // The names are compared in order, so if both elements had the same name only the first
      // count would grow.
      std::string source = object_name(GST_MESSAGE_SRC(message));
      if (source == first) {
        ++counts.first;
      } else if (source == second) {
        ++counts.second;
      }
      return {};
    }
    default:
      return {};
  }
}

}  // namespace

Result<StateChangeCounts> pop_characterization_bus(GstBus* bus, std::chrono::steady_clock::time_point deadline,
                                                   GstElement* first, GstElement* second) {
  using namespace std::chrono;
  const std::string first_name = object_name(GST_OBJECT(first));
  const std::string second_name = object_name(GST_OBJECT(second));
  StateChangeCounts counts;
  while (true) {
    auto now = steady_clock::now();
    bool draining = now >= deadline;
    GstClockTime wait = 0;
    // The wait is the smaller of the time left and 100 ms: 250 ms left gives 100 ms, 30 ms left
    // gives 30 ms.
    if (!draining) wait = static_cast<GstClockTime>(duration_cast<nanoseconds>(std::min<steady_clock::duration>(deadline - now, 100ms)).count());
    GstMessage* message = gst_bus_timed_pop(bus, wait);
    if (message == nullptr) {
      // Before the deadline a null message only means that this wait ran out; after it, with a
      // zero wait, it means the queue is empty.
      if (draining) return counts;
      continue;
    }
    Status handled = handle(message, first_name, second_name, counts);
    gst_message_unref(message);
    if (!handled) return fail(std::move(handled.error()));
  }
}

}  // namespace tandor::engine::encoder_characterization
