#pragma once
// What the blends make from a layer's pixels, kept while frames keep using it. Keyed by the
// layer's pixel buffer, held so that its address cannot come back as another layer's while an
// entry names it; an entry no blend used since the last sweep is dropped.

#include <gst/gst.h>

#include <vector>

namespace tandor::engine::overlay {

// `Key` has a `GstBuffer* buffer` and compares with ==.
template <class Key, class Value>
class HeldBufferCache {
 public:
  HeldBufferCache() = default;
  HeldBufferCache(const HeldBufferCache&) = delete;
  HeldBufferCache& operator=(const HeldBufferCache&) = delete;
  ~HeldBufferCache() {
    for (Entry& e : entries_) gst_buffer_unref(e.key.buffer);
  }

  // The value kept for `key`, now counted as used; nothing when there is none.
  Value* find(const Key& key) {
    for (Entry& e : entries_) {
      if (e.key == key) {
        e.used = true;
        return &e.value;
      }
    }
    return nullptr;
  }

  Value& keep(const Key& key, Value value) {
    gst_buffer_ref(key.buffer);
    entries_.push_back(Entry{key, std::move(value), true});
    return entries_.back().value;
  }

  void sweep() {
    std::erase_if(entries_, [](Entry& e) {
      if (e.used) return false;
      gst_buffer_unref(e.key.buffer);
      return true;
    });
    for (Entry& e : entries_) e.used = false;
  }

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    Key key;
    Value value;
    bool used = true;
  };
  std::vector<Entry> entries_;
};

}  // namespace tandor::engine::overlay
