#pragma once
// Albedo and emission of realtime GI: the objects are drawn with their materials' meta pass into a
// temporary target laid out like their lightmap space, read back, and dilated and halved. The device
// sequence lives here; the caller brings the target and the objects' drawing (materials, renderers).
#include <cstdint>

class GfxDevice;

enum : uint32_t
{
    kGIMetaAlbedo = 1u,           // albedo wanted in the fragment control
    kGIMetaRealtimeEmission = 2u,
    kGIMetaBakedEmission = 4u,
    kGIMetaStaticLightmapUVs = 8u, // else the dynamic ones
};

struct GIMetaPassCallbacks
{
    void* user;
    // A width x height temporary target without depth (albedo: the default format, sRGB; emission: four
    // half floats, linear); false when there is none.
    bool (*acquireTarget)(void* user, int32_t width, int32_t height, bool emission);
    void (*activateTarget)(void* user);
    void (*releaseTarget)(void* user);
    // Every object with its meta pass; the control values are set.
    void (*drawObjects)(void* user, bool emission, uint32_t flags);
};

struct GIMetaPassSettings
{
    float albedoBoost;
    bool linearColorSpace;
};

// The shared renderer: image is width x height texels of 4 bytes (A, R, G, B, turned into R, G, B, A
// when swizzle is set) or, for emission or with an emission flag, 8 (half floats).
bool RenderMetaPass(GfxDevice& device, bool emission, uint32_t flags, int32_t width, int32_t height, uint8_t* image, bool swizzle,
    const GIMetaPassSettings& settings, const GIMetaPassCallbacks& callbacks);

// output: the post-processed (dilated, then halved) texels, or width x height of them without it.
bool RenderGIAlbedo(GfxDevice* device, int32_t width, int32_t height, uint32_t flags, uint8_t* output, int32_t downsampleSteps, int32_t dilationSteps,
    bool postProcess, const uint32_t* chartMap, const GIMetaPassSettings& settings, const GIMetaPassCallbacks& callbacks);
bool RenderGIEmission(GfxDevice* device, int32_t width, int32_t height, uint32_t flags, uint8_t* output, int32_t downsampleSteps, int32_t dilationSteps,
    bool postProcess, const uint32_t* chartMap, const GIMetaPassSettings& settings, const GIMetaPassCallbacks& callbacks);
