/*
 * Builds one (index, key) record per particle and sorts those records by camera depth or by age.
 * SortParticles fills the keys and hands the records to an introspective sort: quicksort splits
 * large ranges, heap sort takes over once the budget is spent, and insertion sort finishes short
 * ranges. Keys are compared as raw bits, which matches numeric order for non-negative keys and
 * reverses it among negative ones; the depth branch depends on that reversal. Records with equal
 * keys may end up in either order.
 */
#include "Modules/Particles/ParticleSorting.h"

#include <cmath>
#include <utility>

namespace
{
// With the sign bit set, a larger magnitude gives a larger integer: -5 is 0xC0A00000 and -2 is
// 0xC0000000, so -5 compares above -2.
uint32_t KeyBits(const ParticleSortRecord& r)
{
    uint32_t bits;
    memcpy(&bits, &r.key, 4);
    return bits;
}

struct Ascending
{
    bool operator()(const ParticleSortRecord& a, const ParticleSortRecord& b) const { return KeyBits(a) < KeyBits(b); }
};
struct Descending
{
    bool operator()(const ParticleSortRecord& a, const ParticleSortRecord& b) const { return KeyBits(a) > KeyBits(b); }
};

// Leaves the median of the three in the middle position.
template<class Less>
void MedianOfThree(ParticleSortRecord& a, ParticleSortRecord& b, ParticleSortRecord& c, Less less)
{
    if (less(b, a))
        std::swap(a, b);
    if (less(c, b))
        std::swap(b, c);
    if (less(b, a))
        std::swap(a, b);
}

template<class Less>
void InsertionSort(ParticleSortRecord* first, ParticleSortRecord* end, Less less)
{
    for (ParticleSortRecord* i = first + 1; i < end; ++i)
    {
        const ParticleSortRecord value = *i;
        ParticleSortRecord* j = i;
        while (j > first && less(value, *(j - 1)))
        {
            *j = *(j - 1);
            --j;
        }
        *j = value;
    }
}

// Restores the heap below root, assuming both subtrees are already heaps; the record that sorts
// last sits on top.
template<class Less>
void SiftDown(ParticleSortRecord* heap, int32_t root, int32_t size, Less less)
{
    for (;;)
    {
        int32_t child = 2 * root + 1;
        if (child >= size)
            return;
        if (child + 1 < size && less(heap[child], heap[child + 1]))
            ++child;
        if (!less(heap[root], heap[child]))
            return;
        std::swap(heap[root], heap[child]);
        root = child;
    }
}

template<class Less>
void HeapSort(ParticleSortRecord* first, ParticleSortRecord* end, Less less)
{
    const int32_t size = static_cast<int32_t>(end - first);
    for (int32_t i = size / 2 - 1; i >= 0; --i)
        SiftDown(first, i, size, less);
    for (int32_t n = size - 1; n > 0; --n)
    {
        std::swap(first[0], first[n]);
        SiftDown(first, 0, n, less);
    }
}

template<class Less>
void IntroSort(ParticleSortRecord* first, ParticleSortRecord* end, int32_t budget, Less less)
{
    while (end - first > 31 && budget > 0)
    {
        const int32_t n = static_cast<int32_t>(end - first) - 1;
        const int32_t e = n / 8;
        const int32_t h = n / 2;
        // With n = 80, e is 10 and h is 40: the medians around 10, 40 and 70 are found first, and
        // their median ends in first[40].
        if (n > 64)
        {
            MedianOfThree(first[0], first[e], first[2 * e], less);
            MedianOfThree(first[h - e], first[h], first[h + e], less);
            MedianOfThree(first[n - 2 * e], first[n - e], first[n], less);
            MedianOfThree(first[e], first[h], first[n - e], less);
        }
        else
            MedianOfThree(first[0], first[h], first[n], less);
        // Parked in the last slot, the pivot stays out of the way while [0, n - 1] is partitioned.
        std::swap(first[h], first[n]);
        const ParticleSortRecord pivot = first[n];
        int32_t lo = 0, hi = n - 1;
        for (;;)
        {
            // Both scans stop on keys equal to the pivot, so long runs of duplicates, such as
            // clamped depths, still split near the middle.
            while (lo <= hi && less(first[lo], pivot))
                ++lo;
            while (hi >= lo && less(pivot, first[hi]))
                --hi;
            if (lo >= hi)
                break;
            std::swap(first[lo], first[hi]);
            ++lo;
            --hi;
        }
        std::swap(first[lo], first[n]);
        // About three quarters remain after each round (1000, 750, 562), so repeated bad splits
        // reach zero after logarithmically many rounds and end in heap sort.
        budget = budget / 2 + budget / 4;
        ParticleSortRecord* mid = first + lo;
        // Recursing only into the smaller side, at most half the range, keeps the stack depth
        // logarithmic; the loop carries on with the larger side.
        if (mid - first < end - (mid + 1))
        {
            IntroSort(first, mid, static_cast<int32_t>(mid - first), less);
            first = mid + 1;
        }
        else
        {
            IntroSort(mid + 1, end, static_cast<int32_t>(end - (mid + 1)), less);
            end = mid;
        }
    }
    if (end - first > 31)
        HeapSort(first, end, less);
    else if (end - first > 1)
        InsertionSort(first, end, less);
}
} // namespace

void SortRecordsDescending(ParticleSortRecord* first, ParticleSortRecord* end, int32_t budget) { IntroSort(first, end, budget, Descending()); }
void SortRecordsAscending(ParticleSortRecord* first, ParticleSortRecord* end, int32_t budget) { IntroSort(first, end, budget, Ascending()); }

void SortParticles(const Matrix4x4f& simulationToCamera, const ParticleSortInput& p, int32_t mode, ParticleSortRecord* records)
{
    const uint32_t count = p.count;
    if (count == 0)
        return;
    if (mode == kParticleSortByDistance)
    {
        Matrix4x4f inverse;
        InvertAffineMatrix(simulationToCamera, inverse);
        float dx = simulationToCamera.Get(2, 0), dy = simulationToCamera.Get(2, 1), dz = simulationToCamera.Get(2, 2);
        const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
        const float s = length > 0.0f ? 1.0f / length : 0.0f;
        dx *= s;
        dy *= s;
        dz *= s;
        // The camera's position projected on the normalised view axis; subtracting it makes each
        // key a signed depth from the camera.
        const float g = dx * inverse.Get(0, 3) + dy * inverse.Get(1, 3) + dz * inverse.Get(2, 3);
        for (uint32_t i = 0; i < count; ++i)
        {
            const float key = dx * p.positionX[i] + dy * p.positionY[i] + dz * p.positionZ[i] - g;
            // Keeps every key negative so bit order is depth order: -5, -2 and 3 become -5, -2 and
            // -1e-6 and sort in that sequence. A NaN fails the comparison and is clamped too.
            records[i] = ParticleSortRecord{i, key < -1e-6f ? key : -1e-6f};
        }
        SortRecordsDescending(records, records + count, static_cast<int32_t>(count));
    }
    else
    {
        // Percent divided by inverse lifetime is the age in hundredths of a second: 50 percent of
        // 4 seconds gives 50 / 0.25 = 200.
        for (uint32_t i = 0; i < count; ++i)
            records[i] = ParticleSortRecord{i, p.ageNormalised[i] / p.inverseStartLifetime[i]};
        if (mode == kParticleSortYoungestFirst)
            SortRecordsAscending(records, records + count, static_cast<int32_t>(count));
        else
            SortRecordsDescending(records, records + count, static_cast<int32_t>(count));
    }
    // With 5 particles, slots 5 to 7 repeat record 4. The early return for zero keeps count - 1
    // from wrapping.
    for (uint32_t i = count; i < ((count + 3) & ~3u); ++i)
        records[i] = records[count - 1];
}
