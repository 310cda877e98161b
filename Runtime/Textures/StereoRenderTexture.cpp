/*
 * Keeps a stereo pair's textures borrowed from the temporary pool between one allocate and one
 * release. The allocated flag, not the pointers, tells whether a release is due, so it is set even
 * when the pool returns null; the destructor releases a pair still held.
 */
#include "Runtime/Textures/StereoRenderTexture.h"

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Textures/RenderTexturePool.h"

StereoRenderTexture::~StereoRenderTexture()
{
    if (allocated)
        StereoRenderTextureRelease(*this);
}

void StereoRenderTextureAllocate(StereoRenderTexture& pair, const RenderTextureDesc& desc)
{
    if (pair.allocated)
    {
        ErrorString("StereoRenderTexture already allocated.");
        return;
    }
    pair.allocated = true;
    TemporaryRenderTexturePool& pool = GetTemporaryRenderTexturePool();
    RenderTextureDesc request = desc;
    pair.first = pool.Get(request);
    if (desc.vrUsage == 1)
    {
        // Get wrote its resolved size into request, so the second eye starts again from the
        // caller's descriptor.
        request = desc;
        pair.second = pool.Get(request);
    }
}

void StereoRenderTextureRelease(StereoRenderTexture& pair)
{
    if (!pair.allocated)
    {
        ErrorString("Can't release a temp StereoRenderTexture that is not allocated.");
        return;
    }
    // The pool may be gone already when a camera outlives the texture module's clean-up.
    if (TemporaryRenderTexturePool* pool = GetTemporaryRenderTexturePoolPtr())
    {
        if (pair.first)
            pool->Release(pair.first);
        if (pair.second)
            pool->Release(pair.second);
    }
    pair.first = pair.second = nullptr;
    pair.allocated = false;
}

RenderTexture* StereoRenderTextureGet(const StereoRenderTexture& pair, int32_t eye)
{
    // With one shared texture eye 1 gets first too.
    return pair.second && eye == 1 ? pair.second : pair.first;
}
