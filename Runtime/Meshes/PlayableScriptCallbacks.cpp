/*
 * Resolves class indices to callback records, refusing any whose low two bits differ from the
 * current generation.
 */
#include "Runtime/Meshes/PlayableScriptCallbacks.h"

namespace
{
const PlayableScriptCallbacks kNoCallbacks = {};
}

const PlayableScriptCallbacks& PlayableScriptCallbackCache::Get(int16_t index) const
{
    if (index <= 0 || static_cast<uint32_t>(index & 3) != m_Generation)
        return kNoCallbacks;
    // Index 9, in generation 1, holds 2 above the generation bits: position 1.
    const size_t position = static_cast<size_t>(index >> 2) - 1;
    return position < m_Records.size() ? m_Records[position] : kNoCallbacks;
}

void PlayableScriptCallbackCache::Clear()
{
    m_Map.clear();
    m_Records.clear();
    m_Generation = (m_Generation + 1) & 3;
}
