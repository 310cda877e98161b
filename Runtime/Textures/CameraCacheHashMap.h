#pragma once
// The per-camera cache registry's map from 32-bit camera keys: open addressing over a power-of-two bucket
// array of at least 32, probed by triangular steps from an integer hash of the key. The table doubles when
// its used buckets (erased ones included) pass half of them and halves when live entries fall below a fifth.
#include <cstddef>
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"

struct PerCameraCache;

class CameraCacheHashMap
{
public:
    static constexpr size_t kMinBuckets = 32;

    explicit CameraCacheHashMap(MemoryLabel label);

    PerCameraCache* Find(uint32_t key) const;
    // False when the key is there already.
    bool Insert(uint32_t key, PerCameraCache* value);
    // The value the key held, or null when it had none.
    PerCameraCache* Erase(uint32_t key);
    // Drops every entry and gives the storage back to the first 32 buckets.
    void Destroy();

    size_t Size() const { return m_Live; }
    size_t BucketCount() const { return m_Buckets.size(); }

    template<class F>
    void ForEach(F&& visit) const
    {
        for (const Bucket& bucket : m_Buckets)
            if (bucket.state == kLive)
                visit(bucket.key, bucket.value);
    }

private:
    enum : uint8_t
    {
        kFree = 0,
        kLive = 1,
        kErased = 2,
    };
    struct Bucket
    {
        uint32_t key;
        uint8_t state;
        PerCameraCache* value;
    };
    static constexpr size_t kNone = ~size_t(0);

    size_t Locate(uint32_t key) const;
    void Rehash(size_t buckets);

    dynamic_array<Bucket> m_Buckets;
    size_t m_Live = 0;
    size_t m_Erased = 0;
};
