#include "Runtime/Lighting/RendererSceneHelpers.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Objects/Core/BaseObject.h"

void ResizeIndexArray(dynamic_array<int32_t>& array, size_t n, bool exact)
{
    if (n > array.capacity())
        array.reserve(exact ? n : std::max(array.capacity() * 2, n));
    // New entries name no renderer; the binding makes empty nodes for them.
    array.resize(n, 0);
}

const OcclusionSceneEntry* FindOcclusionSceneEntry(const OcclusionSceneEntry* entries, size_t count, const uint32_t sceneGUID[4])
{
    for (size_t i = 0; i < count; ++i)
        if (memcmp(entries[i].sceneGUID, sceneGUID, sizeof(entries[i].sceneGUID)) == 0)
            return &entries[i];
    return nullptr;
}

int32_t CountOcclusionStaticRenderers(const OcclusionSceneEntry* entries, size_t count)
{
    int32_t total = 0;
    for (size_t i = 0; i < count; ++i)
        total += entries[i].staticRendererCount;
    return total;
}

Object* ResolveInstanceIdFast(int32_t instanceID)
{
    if (instanceID == 0)
        return nullptr;
    if (Object* live = FindRegisteredObject(instanceID))
        return live;
    return FindOrLoadObjectByInstanceID(instanceID);
}
