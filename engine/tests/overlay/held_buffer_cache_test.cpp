#include "engine/src/overlay/composition/held_buffer_cache.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace tandor::engine::overlay {
namespace {

struct Key {
  GstBuffer* buffer = nullptr;
  int size = 0;
  friend bool operator==(const Key&, const Key&) = default;
};

int refs(GstBuffer* b) { return GST_MINI_OBJECT_REFCOUNT_VALUE(b); }

struct Buffer {
  GstBuffer* b = gst_buffer_new();
  ~Buffer() { gst_buffer_unref(b); }
};

TEST(HeldBufferCache, HoldsEachBufferWhileItsEntriesAreUsed) {
  Buffer first;
  Buffer second;
  auto cache = std::make_unique<HeldBufferCache<Key, int>>();
  cache->keep({first.b, 1}, 10);
  cache->keep({first.b, 2}, 20);
  cache->keep({second.b, 1}, 30);
  EXPECT_EQ(refs(first.b), 3);  // one for each entry naming it
  EXPECT_EQ(refs(second.b), 2);
  ASSERT_TRUE(cache->find({first.b, 2}));
  EXPECT_EQ(*cache->find({first.b, 2}), 20);
  EXPECT_FALSE(cache->find({second.b, 2}));  // the whole key counts, not the buffer alone

  // Kept entries count as used until the first sweep; after it only what was found again stays.
  cache->sweep();
  EXPECT_EQ(cache->size(), 3u);
  cache->find({second.b, 1});
  cache->sweep();
  EXPECT_EQ(cache->size(), 1u);
  EXPECT_EQ(refs(first.b), 1);
  EXPECT_EQ(refs(second.b), 2);
  EXPECT_EQ(*cache->find({second.b, 1}), 30);

  cache.reset();
  EXPECT_EQ(refs(second.b), 1);  // the cache lets go of what it still held
}

}  // namespace
}  // namespace tandor::engine::overlay
