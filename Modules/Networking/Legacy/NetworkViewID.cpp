/*
 * Formats view IDs as text and finds the player an allocated ID belongs to by integer division:
 * batch b covers the batch size's worth of IDs from b * batch size up. FindOwner reads the table
 * AllocateBatch fills until AddBatch is first called, and from then on the list of own batches.
 */
#include "Modules/Networking/Legacy/NetworkViewID.h"

#include <algorithm>
#include <cstdio>

const char* NetworkViewID::ToString(char (&out)[128]) const
{
    if (kind == kScene)
        snprintf(out, sizeof(out), "SceneID: %u Level Prefix: %u", id, levelPrefix);
    else
        snprintf(out, sizeof(out), "AllocatedID: %u", id);
    return out;
}

void NetworkViewIDAllocator::Reset(uint32_t batchSize, uint32_t minimumAvailable, int32_t serverPlayer, int32_t ownPlayer)
{
    m_BatchSize = batchSize;
    m_MinimumAvailable = std::max(minimumAvailable, 1u);
    m_ServerPlayer = serverPlayer;
    m_OwnPlayer = ownPlayer;
    m_Owners.clear();
    m_OwnBatches.clear();
    m_Available.clear();
    m_OutstandingRequests = 0;
}

uint32_t NetworkViewIDAllocator::AllocateBatch(int32_t player)
{
    m_Owners.push_back(player);
    return static_cast<uint32_t>(m_Owners.size() - 1);
}

void NetworkViewIDAllocator::AddBatch(uint32_t batch)
{
    m_OwnBatches.push_back(batch);
    m_Available.push_back(Range{batch * m_BatchSize, m_BatchSize});
}

int32_t NetworkViewIDAllocator::FindOwner(const NetworkViewID& viewID) const
{
    if (viewID.kind == NetworkViewID::kScene)
        return m_ServerPlayer;
    // With a batch size of 50, ID 120 falls into batch 2. The zero check avoids a division by
    // zero.
    const uint32_t batch = m_BatchSize == 0 ? 0 : viewID.id / m_BatchSize;
    if (m_OwnBatches.empty())
        return batch < m_Owners.size() ? m_Owners[batch] : -1;
    return std::find(m_OwnBatches.begin(), m_OwnBatches.end(), batch) != m_OwnBatches.end() ? m_OwnPlayer : m_ServerPlayer;
}

uint32_t NetworkViewIDAllocator::BatchCountForNewPlayer(uint32_t minimumAllocatable) const
{
    if (m_BatchSize == 0)
        return 1;
    // Rounds up without overflowing: 101 gives 100 / 50 + 1 = 3.
    return (std::max(minimumAllocatable, 1u) - 1) / m_BatchSize + 1;
}
