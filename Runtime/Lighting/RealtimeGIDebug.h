#pragma once
// GI data as ordinary textures for inspection (a system's albedo and emission, its irradiance and
// directionality cut out of the atlas, its input workspace points), and the debug view that shows one
// renderer's system texture after a camera rendered and can step through the scene's renderers.
#include <cstdint>

#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/Managers/StoredValueTypes.h"

class EnlightenRuntimeManager;
class Texture2D;
EnlightenRuntimeManager* GetEnlightenRuntimeManager();

enum GITextureType : int32_t
{
    kGITextureCharting = 0,
    kGITextureAlbedo = 1,
    kGITextureEmissive = 2,
    kGITextureIrradiance = 3,
    kGITextureDirectionality = 4,
    kGITextureInputWorkspace = 7,
};

// Hide flags of the runtime's GI textures: not saved, not editable, and kept by an unload of unused assets.
constexpr uint32_t kGISystemTextureHideFlags = 61;
// A GI system texture of the kind as the device's table gives it: named after its size and kind, clamped,
// zero-filled and uploaded; kind 3 is shared-exponent RGB when asked and the device samples it. Null when
// the texture cannot be made.
Texture2D* BuildSystemTexture(int32_t width, int32_t height, int32_t kind, bool sharedExponent);

// The system is named by its input system hash; the runtime is the module's unless given.
bool GetGITextureSize(const Hash128Value& system, int32_t type, int32_t& width, int32_t& height,
    const EnlightenRuntimeManager* runtime = GetEnlightenRuntimeManager());
// A new readable texture (the caller destroys it), or null.
Texture2D* GetGITexture(const Hash128Value& system, int32_t type, const EnlightenRuntimeManager* runtime = GetEnlightenRuntimeManager());
// Changes whenever the texture's content may have.
void GetGITextureHash(const Hash128Value& system, int32_t type, uint64_t out[2], const EnlightenRuntimeManager* runtime = GetEnlightenRuntimeManager());

struct GIDebugView
{
    int32_t renderer = 0;
    int32_t textureType = kGITextureIrradiance;
    Hash128Value system;
    uint64_t contentHash[2] = {0, 0};
    Texture2D* texture = nullptr;
    int32_t filterMode = 0;
    uint16_t cycleSwitch = 0; // on: low byte set, high byte clear
    int32_t selectionIndex = 0;
    float cyclePeriod = 2.0f;
    double nextStepTime = 0.0;
};

// Made at realtime-GI start-up, gone at its clean-up.
GIDebugView* GetGIDebugView();
void CreateGIDebugView();
void DestroyGIDebugView();
void GIDebugViewDraw();
// A system's bounds as the 12 edges of its box (grown by 1%) in the overlay colour, at identity world;
// nothing when the colour material's shader is missing.
void DrawGIBounds(const Vector3f& centre, const Vector3f& extents);
void GIDebugViewStep(int32_t steps);
