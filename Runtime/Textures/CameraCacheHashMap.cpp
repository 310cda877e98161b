/*
 * Maps 32-bit keys to PerCameraCache pointers in an open-addressed table. Locate walks a key's
 * probe path up to the first free bucket, so Erase leaves a marker instead of freeing one, and
 * Rehash drops the markers when the table grows, shrinks or fills with them. Bucket counts must be
 * powers of two for the mask, and Insert keeps at least half the buckets free, which ends the
 * probe loops. The map does not delete values: Erase hands the pointer back, Destroy merely
 * forgets it.
 */
#include "Runtime/Textures/CameraCacheHashMap.h"

namespace
{
// Spreads neighbouring keys (instance ids step by two) over the buckets.
uint32_t HashCameraKey(uint32_t a)
{
    a = (a ^ 61u) ^ (a >> 16);
    a = a + (a << 3);
    a = a ^ (a >> 4);
    a = a * 0x27d4eb2du;
    a = a ^ (a >> 15);
    return a;
}
} // namespace

CameraCacheHashMap::CameraCacheHashMap(MemoryLabel label) : m_Buckets(label) { Rehash(kMinBuckets); }

size_t CameraCacheHashMap::Locate(uint32_t key) const
{
    const size_t mask = m_Buckets.size() - 1;
    size_t at = HashCameraKey(key) & mask;
    for (size_t step = 1; step <= m_Buckets.size(); ++step)
    {
        const Bucket& bucket = m_Buckets[at];
        if (bucket.state == kFree)
            return kNone;
        if (bucket.state == kLive && bucket.key == key)
            return at;
        // Steps of 1, 2, 3 and so on reach offsets 1, 3, 6, 10, which visit every bucket of a
        // power-of-two table once.
        at = (at + step) & mask;
    }
    return kNone;
}

PerCameraCache* CameraCacheHashMap::Find(uint32_t key) const
{
    const size_t at = Locate(key);
    return at == kNone ? nullptr : m_Buckets[at].value;
}

bool CameraCacheHashMap::Insert(uint32_t key, PerCameraCache* value)
{
    if (Locate(key) != kNone)
        return false;
    // Erased buckets count too. With 64 buckets, 13 live and 19 erased, 66 exceeds 64 and the
    // table is rebuilt with 32, or kMinBuckets if that is larger.
    if ((m_Live + m_Erased + 1) * 2 > m_Buckets.size())
    {
        size_t buckets = kMinBuckets;
        while ((m_Live + 1) * 2 > buckets)
            buckets *= 2;
        Rehash(buckets);
    }
    const size_t mask = m_Buckets.size() - 1;
    size_t at = HashCameraKey(key) & mask;
    for (size_t step = 1; m_Buckets[at].state == kLive; ++step)
        at = (at + step) & mask;
    if (m_Buckets[at].state == kErased)
        --m_Erased;
    m_Buckets[at] = Bucket{key, kLive, value};
    ++m_Live;
    return true;
}

PerCameraCache* CameraCacheHashMap::Erase(uint32_t key)
{
    const size_t at = Locate(key);
    if (at == kNone)
        return nullptr;
    PerCameraCache* value = m_Buckets[at].value;
    m_Buckets[at] = Bucket{0, kErased, nullptr};
    --m_Live;
    ++m_Erased;
    if (m_Live * 5 < m_Buckets.size() && m_Buckets.size() > kMinBuckets)
        Rehash(m_Buckets.size() / 2);
    return value;
}

void CameraCacheHashMap::Destroy()
{
    dynamic_array<Bucket> none(m_Buckets.get_label());
    none.swap(m_Buckets);
    Rehash(kMinBuckets);
}

void CameraCacheHashMap::Rehash(size_t buckets)
{
    dynamic_array<Bucket> old(m_Buckets.get_label());
    old.swap(m_Buckets);
    m_Buckets.resize(buckets, Bucket{0, kFree, nullptr});
    m_Live = 0;
    m_Erased = 0;
    const size_t mask = buckets - 1;
    for (const Bucket& bucket : old)
    {
        if (bucket.state != kLive)
            continue;
        size_t at = HashCameraKey(bucket.key) & mask;
        for (size_t step = 1; m_Buckets[at].state != kFree; ++step)
            at = (at + step) & mask;
        m_Buckets[at] = bucket;
        ++m_Live;
    }
}
