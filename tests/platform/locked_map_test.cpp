// Erasing from the keyed map while its read cursor walks it.

#include "platform/locked_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Passing true continues from the cursor, whereas false starts again at the smallest key. The walk
// ends when Next finds no further entry.
std::vector<uint32_t> RestOfWalk(CLockedMap<int>& map) {
  std::vector<uint32_t> keys;
  uint32_t key = 0;
  int value = 0;
  while (map.Next(true, key, value)) keys.push_back(key);
  return keys;
}

// After key 2 is handed out the cursor already stands on 5. Erasing 5 must move it to 7, or the
// walk would go on from an entry that is gone.
TEST(LockedMapErase, CursorOnTheErasedEntryMovesOn) {
  const struct Case {
    const char* name;
    uint32_t erased;
    bool found;
    std::vector<uint32_t> rest;  // after the walk handed out key 2
  } cases[] = {
      {"the entry under the cursor", 5, true, {7}},
      {"an entry already handed out", 2, true, {5, 7}},
      {"the last entry", 7, true, {5}},
      {"an absent key", 6, false, {5, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CLockedMap<int> map;
    for (uint32_t key : {2u, 5u, 7u}) map.Insert(key, int(key));
    uint32_t key = 0;
    int value = 0;
    ASSERT_TRUE(map.Next(false, key, value));
    ASSERT_EQ(key, 2u);
    EXPECT_EQ(map.Erase(c.erased), c.found);
    EXPECT_EQ(RestOfWalk(map), c.rest);
    EXPECT_EQ(map.Count(), c.found ? 2u : 3u);
  }
}

TEST(LockedMapLastKey, LargestKeyOrNone) {
  CLockedMap<int> map;
  uint32_t key = 99;
  // On an empty map the caller's key keeps its value.
  EXPECT_FALSE(map.LastKey(key));
  EXPECT_EQ(key, 99u);
  map.Insert(4, 0);
  // Inserted in the middle, so an answer by insertion order would be wrong; it is also the top of
  // the key range.
  map.Insert(0xFFFFFFFFu, 0);
  map.Insert(1, 0);
  ASSERT_TRUE(map.LastKey(key));
  EXPECT_EQ(key, 0xFFFFFFFFu);
}

}  // namespace
