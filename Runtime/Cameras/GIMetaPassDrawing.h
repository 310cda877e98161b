#pragma once
// The scene half of realtime GI's albedo and emission: each listed renderer's mesh drawn with its
// materials' meta pass into the device layer's temporary target, laid out like the renderer's place in
// its system's lightmap. The device sequence, read-back and filters are the device layer's.
#include <cstdint>

#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/GfxDevice/gi/GIMetaPass.h"

// One object of a system as the lighting side lists it.
struct GIMetaPassObject
{
    int32_t instanceID;  // the renderer
    Vector4f lightmapST; // where its lightmap coordinates fall in the system's image
    Vector4f secondScaleOffset;
};

// Renders albedo (8-bit RGBA texels) or emission (four half floats a texel) of the objects at twice
// width x height, dilated once and halved into out (width x height texels). chartMap: the render size's
// chart index per texel, or null.
bool RenderGIMetaPassObjects(const GIMetaPassObject* objects, int32_t count, int32_t width, int32_t height, bool emission, void* out,
    const uint32_t* chartMap, const GIMetaPassSettings& settings);
