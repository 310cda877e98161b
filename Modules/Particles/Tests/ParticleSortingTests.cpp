/*
 * Checks the particle sort against small hand-made particle sets and the two record sorts against
 * the properties of a sorted list. Particles keeps its attributes in parallel vectors and lends
 * raw pointers to them, which Order passes to SortParticles before reading back the particle
 * indices. The record sorts are called directly, with a depth budget as the last argument.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "Modules/Particles/ParticleSorting.h"

namespace
{
struct Particles
{
    // The five vectors must stay equally long, because Input takes the count from x alone. Its
    // pointers hold until the next Add, which may reallocate the vectors.
    std::vector<float> x, y, z, age, inverseLifetime;
    ParticleSortInput Input()
    {
        return ParticleSortInput{x.data(), y.data(), z.data(), age.data(), inverseLifetime.data(), static_cast<uint32_t>(x.size())};
    }
    void Add(float px, float py, float pz, float a = 0.0f, float il = 1.0f)
    {
        x.push_back(px);
        y.push_back(py);
        z.push_back(pz);
        age.push_back(a);
        inverseLifetime.push_back(il);
    }
};

std::vector<uint32_t> Order(Particles& p, int mode, const Matrix4x4f& view = Matrix4x4f::identity)
{
    // The output is rounded up to whole groups of four: 3 particles give 4 records and 5 give 8.
    // The index 0xDEAD shows up in the result if the sort leaves a slot unwritten.
    std::vector<ParticleSortRecord> records((p.x.size() + 3) & ~size_t(3), ParticleSortRecord{0xDEAD, 0.0f});
    SortParticles(view, p.Input(), mode, records.data());
    std::vector<uint32_t> order;
    for (const ParticleSortRecord& r : records)
        order.push_back(r.index);
    return order;
}
} // namespace

TEST(ParticleSorting, ModesOrderAndPadToFour)
{
    Particles p;
    // Ages 0.5 s, 0.1 s and 0.3 s with different lifetimes (age% / inverse lifetime = 100 x seconds).
    p.Add(0, 0, -1, 25.0f, 0.5f);
    p.Add(0, 0, -9, 20.0f, 2.0f);
    p.Add(0, 0, -4, 7.5f, 0.25f);
    // The quotients are 50, 10 and 30, so youngest first is 1, 2, 0, and the fourth slot repeats
    // the last index.
    EXPECT_EQ(Order(p, kParticleSortYoungestFirst), (std::vector<uint32_t>{1, 2, 0, 0}));
    EXPECT_EQ(Order(p, kParticleSortOldestFirst), (std::vector<uint32_t>{0, 2, 1, 1}));
    // The camera looks down -z: the farthest first; at and behind the camera last.
    p.Add(0, 0, 0);
    p.Add(0, 0, 3);
    const std::vector<uint32_t> byDistance = Order(p, kParticleSortByDistance);
    // Particles 3 and 4 lie at and behind the camera and may come in either order, so the check
    // stops after three entries.
    EXPECT_EQ(std::vector<uint32_t>(byDistance.begin(), byDistance.begin() + 3), (std::vector<uint32_t>{1, 2, 0}));
    EXPECT_EQ(byDistance.size(), 8u);
    for (size_t i = 5; i < 8; ++i)
        EXPECT_EQ(byDistance[i], byDistance[4]);

    Particles none;
    std::vector<ParticleSortRecord> untouched(4, ParticleSortRecord{7, 1.0f});
    SortParticles(Matrix4x4f::identity, none.Input(), kParticleSortByDistance, untouched.data());
    EXPECT_EQ(untouched[0].index, 7u);
}

TEST(ParticleSorting, DistanceKeysFollowTheCameraAndStayNegative)
{
    Particles p;
    p.Add(0, 0, 0);
    p.Add(10, 0, 0);
    p.Add(-3, 0, 0);
    // A camera at x = 20 looking down -x (its back axis is world +x).
    Matrix4x4f view = Matrix4x4f::zero;
    view.Get(0, 2) = -1.0f;
    view.Get(1, 1) = 1.0f;
    view.Get(2, 0) = 1.0f;
    view.Get(3, 3) = 1.0f;
    // View depth is x - 20 here, which gives -20, -10 and -23 for the three particles. Ascending
    // keys therefore put particle 2 first and particle 1 last.
    view.Get(2, 3) = -20.0f;
    std::vector<ParticleSortRecord> records(4);
    SortParticles(view, p.Input(), kParticleSortByDistance, records.data());
    EXPECT_EQ(records[0].index, 2u);
    EXPECT_EQ(records[2].index, 1u);
    EXPECT_FLOAT_EQ(records[0].key, -23.0f);
    for (const ParticleSortRecord& r : records)
        EXPECT_LT(r.key, 0.0f);
}

TEST(ParticleSorting, RecordSortsMatchAReferenceSort)
{
    std::mt19937 random(17);
    // A count of 1000 uses one key for all records, which tests the partitioning on duplicates;
    // the other counts use random keys.
    for (size_t count : {2u, 31u, 32u, 65u, 1000u, 5000u})
    {
        std::vector<ParticleSortRecord> records(count);
        std::uniform_real_distribution<float> key(0.0f, 100.0f);
        for (size_t i = 0; i < count; ++i)
            records[i] = ParticleSortRecord{static_cast<uint32_t>(i), count == 1000 ? 4.0f : key(random)};
        std::vector<ParticleSortRecord> ascending = records, descending = records;
        SortRecordsAscending(ascending.data(), ascending.data() + count, static_cast<int32_t>(count));
        SortRecordsDescending(descending.data(), descending.data() + count, static_cast<int32_t>(count));
        // Counting the indices shows that the sort lost or doubled no record, which ordered keys
        // alone would not.
        std::vector<uint32_t> seen(count, 0);
        for (size_t i = 0; i < count; ++i)
        {
            ++seen[ascending[i].index];
            if (i)
            {
                EXPECT_LE(ascending[i - 1].key, ascending[i].key);
                EXPECT_GE(descending[i - 1].key, descending[i].key);
            }
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1u), static_cast<long>(count));
    }
    // A spent depth budget finishes with the heap sort.
    std::vector<ParticleSortRecord> records(200);
    // 37 and 200 share no factor, so the keys are a permutation of 0 to 199 (i = 6 gives 222 % 200
    // = 22) and key i must end in slot i.
    for (size_t i = 0; i < records.size(); ++i)
        records[i] = ParticleSortRecord{static_cast<uint32_t>(i), static_cast<float>((i * 37) % 200)};
    SortRecordsAscending(records.data(), records.data() + records.size(), 0);
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(records[i].key, static_cast<float>(i));
}
