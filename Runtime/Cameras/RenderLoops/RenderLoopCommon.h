#pragma once
// Values more than one render loop uses: the deferred paths' camera events, the pass capacity of a
// material entry, the lightmap test and the device's compare and stencil-op values.
#include <cstdint>

#include "Runtime/Cameras/RenderNode.h"

// The camera events both deferred paths raise.
enum DeferredCameraEvent : int32_t
{
    kEventBeforeGBuffer = 4,
    kEventAfterGBuffer = 5,
    kEventBeforeLighting = 6,
    kEventAfterLighting = 7,
    kEventBeforeFinalPass = 8,
    kEventAfterFinalPass = 9,
};

// Room for the passes of one light mode a loop first looks up per material entry; more grow it.
constexpr int32_t kMaxPassesPerEntry = 8;

// Lightmap indices from here up mean none.
constexpr uint16_t kFirstNonLightmap = 0xFFFE;
inline bool Lightmapped(const RenderNode& node) { return node.lightmapIndex < kFirstNonLightmap; }

// Device state values.
constexpr uint8_t kCompareEqual = 3, kCompareLessEqual = 4, kCompareGreater = 5, kCompareNotEqual = 6, kCompareAlways = 8;
constexpr uint8_t kStencilKeep = 0, kStencilZero = 1, kStencilReplace = 2, kStencilInvert = 5;
