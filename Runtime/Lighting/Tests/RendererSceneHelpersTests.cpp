#include <gtest/gtest.h>

#include "Runtime/Lighting/RendererSceneHelpers.h"

TEST(RendererSceneHelpers, NewIndexEntriesNameNoRenderer)
{
    dynamic_array<int32_t> table(kMemTempAlloc);
    table.push_back(7);
    ResizeIndexArray(table, 5, true);
    ASSERT_EQ(table.size(), 5u);
    EXPECT_EQ(table.capacity(), 5u);
    EXPECT_EQ(table[0], 7);
    for (size_t i = 1; i < 5; ++i)
        EXPECT_EQ(table[i], 0) << i; // not the array's label value
    ResizeIndexArray(table, 6, false);
    EXPECT_GE(table.capacity(), 10u);
    EXPECT_EQ(table[5], 0);
}

TEST(RendererSceneHelpers, OcclusionEntriesByScene)
{
    const OcclusionSceneEntry entries[] = {{0, 3, {1, 2, 3, 4}}, {3, 5, {5, 6, 7, 8}}};
    const uint32_t second[4] = {5, 6, 7, 8}, missing[4] = {5, 6, 7, 9};
    EXPECT_EQ(FindOcclusionSceneEntry(entries, 2, second), &entries[1]);
    EXPECT_EQ(FindOcclusionSceneEntry(entries, 2, missing), nullptr);
    EXPECT_EQ(CountOcclusionStaticRenderers(entries, 2), 8);
    EXPECT_EQ(CountOcclusionStaticRenderers(entries, 0), 0);
    EXPECT_EQ(ResolveInstanceIdFast(0), nullptr);
}
