#pragma once
// Helpers the renderer scene uses to bind its nodes to baked occlusion data: the data's per-scene entries,
// the table of static renderer identifiers it fills, and the fast instance lookup.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"

class Object;

// One scene's block of the occlusion data's static renderers.
struct OcclusionSceneEntry
{
    int32_t firstIndex;
    int32_t staticRendererCount;
    uint32_t sceneGUID[4];
};

// Grows the array to n entries (exactly n when exact, else at least twice its capacity); new entries are
// 0, the "no renderer" identifier.
void ResizeIndexArray(dynamic_array<int32_t>& array, size_t n, bool exact);
const OcclusionSceneEntry* FindOcclusionSceneEntry(const OcclusionSceneEntry* entries, size_t count, const uint32_t sceneGUID[4]);
int32_t CountOcclusionStaticRenderers(const OcclusionSceneEntry* entries, size_t count);
// The live object of the identifier, else the loaded one; null for 0.
Object* ResolveInstanceIdFast(int32_t instanceID);
