/*
 * Checks the built-in name table against zlib's CRC-32 as an independent reference, and its lookup
 * from two threads.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <thread>

#include "Modules/Animation/Kinetra/NameKey.h"

namespace kinetra
{
TEST(KinetraNameKey, EveryKeyIsTheCrcOfItsName)
{
    const NameKeyEntry* table = NameKeyTable();
    for (uint32_t i = 0; i < kNameKeyCount; ++i)
    {
        SCOPED_TRACE(table[i].name);
        const uLong oracle = crc32(0L, reinterpret_cast<const Bytef*>(table[i].name), static_cast<uInt>(strlen(table[i].name)));
        EXPECT_EQ(table[i].key, static_cast<uint32_t>(oracle));
        EXPECT_EQ(NameKey(i), table[i].key);
    }
    // Keys are looked up by position, so these fix entries at the start, middle and end against
    // reordering.
    EXPECT_STREQ(table[0].name, "T");
    EXPECT_STREQ(table[43].name, "GravityWeight");
    EXPECT_STREQ(table[102].name, "DynamicCurve");
    EXPECT_EQ(NameKeyTable(), table);
}

TEST(KinetraNameKey, ConcurrentFirstUsesAgree)
{
    uint32_t a = 0, b = 0;
    std::thread first([&] { a = NameKey(43); });
    std::thread second([&] { b = NameKey(43); });
    first.join();
    second.join();
    EXPECT_EQ(a, b);
    // Agreement alone could mean two equally wrong values, so the key is also computed afresh.
    EXPECT_EQ(a, ComputeNameKey("GravityWeight"));
}
} // namespace kinetra
