#pragma once
// The name of a network view on every peer, and the allocator of view-ID batches: the server hands each
// player numbered batches, so the owner of an allocated ID follows from the ID itself.
#include <cstdint>
#include <vector>

struct NetworkViewID
{
    enum Kind : uint32_t { kAllocated = 0, kScene = 1 };
    uint32_t levelPrefix = 0;
    uint32_t id = 0;
    uint32_t kind = kAllocated;

    bool operator==(const NetworkViewID& o) const { return levelPrefix == o.levelPrefix && id == o.id && kind == o.kind; }
    bool IsZero() const { return levelPrefix == 0 && id == 0 && kind == 0; }
    // "SceneID: %u Level Prefix: %u" or "AllocatedID: %u"; out holds 128 characters.
    const char* ToString(char (&out)[128]) const;
};

class NetworkViewIDAllocator
{
public:
    struct Range
    {
        uint32_t first;
        uint32_t count;
    };

    void Reset(uint32_t batchSize, uint32_t minimumAvailable, int32_t serverPlayer, int32_t ownPlayer);
    uint32_t AllocateBatch(int32_t player);
    void AddBatch(uint32_t batch);
    int32_t FindOwner(const NetworkViewID& viewID) const;
    // How many batches a new player is given: enough for the minimum, at least one.
    uint32_t BatchCountForNewPlayer(uint32_t minimumAllocatable) const;
    void OnBatchReceived()
    {
        if (m_OutstandingRequests > 0)
            --m_OutstandingRequests;
    }

    uint32_t GetBatchSize() const { return m_BatchSize; }
    const std::vector<uint32_t>& OwnBatches() const { return m_OwnBatches; }
    const std::vector<Range>& AvailableRanges() const { return m_Available; }
    const std::vector<int32_t>& OwnerTable() const { return m_Owners; }

private:
    std::vector<int32_t> m_Owners;
    std::vector<uint32_t> m_OwnBatches;
    std::vector<Range> m_Available;
    uint32_t m_BatchSize = 50;
    uint32_t m_MinimumAvailable = 100;
    uint32_t m_OutstandingRequests = 0;
    int32_t m_OwnPlayer = -1;
    int32_t m_ServerPlayer = 0;
};
