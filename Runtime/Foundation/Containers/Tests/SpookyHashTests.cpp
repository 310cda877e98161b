#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/Foundation/Containers/SpookyHash.h"

namespace
{
// The reference's own check: bytes i + 128, seed 0 in both halves. The low 32 bits of the short path
// over lengths 0-4 are the function's published 32-bit results; the rest pins both paths on either side
// of the 192-byte boundary, the 32-byte loop and the 16-byte step.
TEST(SpookyHashTest, ShortAndLongPaths)
{
    struct Case
    {
        size_t length;
        uint64_t first, second;
    };
    const Case cases[] = {
        {0, 0x232706fc6bf50919ull, 0x8b72ee65b4e851c7ull},
        {1, 0xa3bf77d970de1d26ull, 0x7585c07813503b1bull},
        {2, 0x46bb8f57a2b37298ull, 0x6fb04efa5715af50ull},
        {3, 0x9451e1c935bc5fbfull, 0xfd23534bcc295620ull},
        {4, 0x4dae92af8223b279ull, 0x53535d4244ba2f65ull},
        {15, 0x68e09c3383ec01f9ull, 0x03fc84b7e6beb112ull},
        {16, 0x8d4789b8f274736cull, 0x571fc8b06e34f05dull},
        {31, 0xf99c41b7027bca7cull, 0xb7f22776b43a1e77ull},
        {32, 0x8382f14fe5cfc8b6ull, 0x97bee62a5b8d415eull},
        {191, 0x57067b56e13d9e19ull, 0x2f4af0dc8be304d6ull},
        {192, 0x246ed6ee77e012bdull, 0xd3aeed226839e477ull},
        {193, 0x2cc90c582d05114cull, 0x8d535d63e790b65cull},
        {300, 0x5442ec1537e2b1daull, 0x6df5ca2601f64e63ull},
        {511, 0x7195ceb7cc1c8250ull, 0x2e1729409b8fd713ull},
    };
    std::vector<uint8_t> bytes(513);
    for (size_t i = 0; i < 512; ++i)
        bytes[i] = static_cast<uint8_t>(i + 128);
    std::vector<uint8_t> shifted(bytes.size() + 1);
    for (const Case& c : cases)
    {
        const Hash128 hash = ComputeHash128(bytes.data(), c.length);
        EXPECT_EQ(hash.u64[0], c.first) << c.length;
        EXPECT_EQ(hash.u64[1], c.second) << c.length;
        // The same bytes at an odd address.
        std::memcpy(shifted.data() + 1, bytes.data(), c.length);
        EXPECT_EQ(ComputeHash128(shifted.data() + 1, c.length), hash) << c.length;
    }
}

TEST(SpookyHashTest, SeedsChainHashes)
{
    const char text[] = "seeded";
    Hash128 seeded;
    seeded.u64[0] = 1;
    HashInto(seeded, text, 6);
    EXPECT_NE(seeded, ComputeHash128(text, 6));

    const Hash128 a = ComputeHash128("a", 1), b = ComputeHash128("b", 1);
    Hash128 expected;
    HashInto(expected, a.u64, 16);
    HashInto(expected, b.u64, 16);
    EXPECT_EQ(CombineHash128(Hash128(), a, b), expected);
    EXPECT_NE(CombineHash128(Hash128(), b, a), expected);
}
} // namespace
