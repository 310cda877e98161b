#pragma once
// A camera's stereo target: one temporary render texture per eye, or one for both, taken from the pool and
// given back together. Main thread.
#include <cstdint>

class RenderTexture;
struct RenderTextureDesc;

struct StereoRenderTexture
{
    RenderTexture* first = nullptr;
    RenderTexture* second = nullptr; // null when one texture serves both eyes
    bool allocated = false;

    StereoRenderTexture() = default;
    ~StereoRenderTexture();
    StereoRenderTexture(const StereoRenderTexture&) = delete;
    StereoRenderTexture& operator=(const StereoRenderTexture&) = delete;
};

// A second texture only for a descriptor asking for one per eye (VR usage 1).
void StereoRenderTextureAllocate(StereoRenderTexture& pair, const RenderTextureDesc& desc);
void StereoRenderTextureRelease(StereoRenderTexture& pair);
RenderTexture* StereoRenderTextureGet(const StereoRenderTexture& pair, int32_t eye);
inline bool StereoRenderTextureIsEmpty(const StereoRenderTexture& pair) { return pair.first == nullptr; }
