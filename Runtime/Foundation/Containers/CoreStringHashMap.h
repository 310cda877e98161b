#pragma once
// The engine's string-keyed hash map: open addressing over a power-of-two bucket array of at least 32,
// probed by triangular steps (1, 2, 3 ... buckets further), which on a power of two visits every bucket.
// Keys are hashed with 32-bit xxHash and compared byte by byte. The empty string marks a free bucket and
// kCoreStringHashMapErasedKey an erased one, so neither can be a key. The table grows when its entries,
// erased ones included, would exceed half the buckets, and halves when live entries fall below a fifth.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"

constexpr uint32_t kCoreStringHashSeed = 0x8F37154B;
constexpr size_t kCoreStringHashMapMinBuckets = 32;
// Slash, backslash, question mark, percent sign, asterisk, colon, vertical bar, double quote, less-than
// and greater-than: characters no path or name holds all at once.
extern const char kCoreStringHashMapErasedKey[11];

uint32_t ComputeXXHash32(const void* bytes, size_t length, uint32_t seed);

template<class T>
class CoreStringHashMap
{
public:
    explicit CoreStringHashMap(MemoryLabel label) : m_Label(label), m_Buckets(label) { Rehash(kCoreStringHashMapMinBuckets); }

    static bool IsReservedKey(const char* key, size_t length)
    {
        return length == 0 || (length == 10 && memcmp(key, kCoreStringHashMapErasedKey, 10) == 0);
    }

    T* Find(const char* key, size_t length)
    {
        const size_t at = Locate(key, length);
        return at == kNone ? nullptr : &m_Buckets[at].value;
    }
    T* Find(const CoreString& key) { return Find(key.c_str(), key.size()); }

    // False when the key is there already or is one of the two marker keys.
    bool Insert(const CoreString& key, const T& value)
    {
        if (IsReservedKey(key.c_str(), key.size()) || Locate(key.c_str(), key.size()) != kNone)
            return false;
        if ((m_Live + m_Erased + 1) * 2 > m_Buckets.size())
        {
            size_t buckets = kCoreStringHashMapMinBuckets;
            while ((m_Live + 1) * 2 > buckets)
                buckets *= 2;
            Rehash(buckets);
        }
        const size_t mask = m_Buckets.size() - 1;
        size_t at = ComputeXXHash32(key.c_str(), key.size(), kCoreStringHashSeed) & mask;
        for (size_t step = 1; !IsFree(m_Buckets[at].key); ++step)
            at = (at + step) & mask;
        if (!m_Buckets[at].key.empty())
            --m_Erased;
        m_Buckets[at].key.assign(key.c_str(), key.size());
        m_Buckets[at].value = value;
        ++m_Live;
        return true;
    }

    bool Erase(const char* key, size_t length)
    {
        const size_t at = Locate(key, length);
        if (at == kNone)
            return false;
        m_Buckets[at].key.assign(kCoreStringHashMapErasedKey, 10);
        m_Buckets[at].value = T();
        --m_Live;
        ++m_Erased;
        if (m_Live * 5 < m_Buckets.size() && m_Buckets.size() > kCoreStringHashMapMinBuckets)
            Rehash(m_Buckets.size() / 2);
        return true;
    }
    bool Erase(const CoreString& key) { return Erase(key.c_str(), key.size()); }

    size_t Size() const { return m_Live; }
    size_t BucketCount() const { return m_Buckets.size(); }

    // Visits every live entry as (key, value), in bucket order.
    template<class F>
    void ForEach(F&& visit) const
    {
        for (const Bucket& bucket : m_Buckets)
            if (!IsReservedKey(bucket.key.c_str(), bucket.key.size()))
                visit(bucket.key, bucket.value);
    }

private:
    struct Bucket
    {
        CoreString key;
        T value;
    };
    static constexpr size_t kNone = ~size_t(0);

    static bool IsFree(const CoreString& key) { return IsReservedKey(key.c_str(), key.size()); }

    size_t Locate(const char* key, size_t length) const
    {
        if (IsReservedKey(key, length))
            return kNone;
        const size_t mask = m_Buckets.size() - 1;
        size_t at = ComputeXXHash32(key, length, kCoreStringHashSeed) & mask;
        for (size_t step = 1; step <= m_Buckets.size(); ++step)
        {
            const CoreString& stored = m_Buckets[at].key;
            if (stored.empty())
                return kNone;
            if (stored.size() == length && memcmp(stored.c_str(), key, length) == 0)
                return at;
            at = (at + step) & mask;
        }
        return kNone;
    }

    void Rehash(size_t buckets)
    {
        dynamic_array<Bucket> old(m_Label);
        old.swap(m_Buckets);
        m_Buckets.resize(buckets, Bucket{CoreString(m_Label), T()});
        m_Live = 0;
        m_Erased = 0;
        const size_t mask = buckets - 1;
        for (Bucket& bucket : old)
        {
            if (IsFree(bucket.key))
                continue;
            size_t at = ComputeXXHash32(bucket.key.c_str(), bucket.key.size(), kCoreStringHashSeed) & mask;
            for (size_t step = 1; !m_Buckets[at].key.empty(); ++step)
                at = (at + step) & mask;
            m_Buckets[at].key = std::move(bucket.key);
            m_Buckets[at].value = bucket.value;
            ++m_Live;
        }
    }

    MemoryLabel m_Label;
    dynamic_array<Bucket> m_Buckets;
    size_t m_Live = 0;
    size_t m_Erased = 0;
};
