// The jobs' order by hierarchy, kept from one batch to the next: it is the stable ascending order of the
// batch it is asked for, also when the batch differs from the last one in a single hierarchy or in length.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "Modules/Animation/HierarchyJobOrder.h"

namespace
{
// Hierarchy identities by number: only their addresses are compared.
const TransformHierarchy* H(uintptr_t n)
{
    return reinterpret_cast<const TransformHierarchy*>(0x1000 + n * 64);
}

std::vector<uint32_t> StableOrder(const std::vector<const TransformHierarchy*>& hierarchies)
{
    std::vector<uint32_t> order(hierarchies.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return hierarchies[a] < hierarchies[b]; });
    return order;
}
} // namespace

TEST(HierarchyJobOrder, EachBatchTakesTheStableAscendingOrderOfItsOwnHierarchies)
{
    HierarchyJobOrder kept;
    const std::vector<std::vector<const TransformHierarchy*>> batches = {
        {H(5), H(2), H(5), H(1), H(2)},
        {H(5), H(2), H(5), H(1), H(2)},        // the same batch again: the kept order
        {H(5), H(2), H(5), H(3), H(2)},        // one hierarchy changed: sorted anew
        {H(5), H(2), H(5), H(3), H(2)},
        {H(5), H(2), H(5), H(3)},              // one job fewer with the same leading hierarchies
        {H(5), H(2), H(5), H(3), H(2), H(0)},  // one more
        {H(2), H(5), H(5), H(3), H(2), H(0)},  // the same hierarchies in another collection order
    };
    const auto take = [&kept](const std::vector<const TransformHierarchy*>& batch) {
        const bool ordered = std::is_sorted(batch.begin(), batch.end());
        EXPECT_TRUE(kept.Take(static_cast<uint32_t>(batch.size()), [&batch](uint32_t i) { return batch[i]; }, ordered));
        std::vector<uint32_t> order;
        for (uint32_t i = 0; i < batch.size(); ++i)
            order.push_back(kept.Position(i));
        return order;
    };
    for (size_t b = 0; b < batches.size(); ++b)
    {
        SCOPED_TRACE(b);
        EXPECT_EQ(take(batches[b]), StableOrder(batches[b]));
    }
    // An ordered batch keeps its own order, which then serves the same batch again.
    const std::vector<const TransformHierarchy*> ascending = {H(5), H(5), H(6), H(9)};
    EXPECT_EQ(take(ascending), StableOrder(ascending));
    EXPECT_EQ(take(ascending), StableOrder(ascending));
    EXPECT_EQ(take(batches[0]), StableOrder(batches[0]));
    kept.Release();
    const std::vector<const TransformHierarchy*> after = {H(1), H(0)};
    EXPECT_EQ(take(after), (std::vector<uint32_t>{1, 0}));
    kept.Release();
}
