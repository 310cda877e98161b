/*
 * Skins a mesh on the GPU by binding its buffers to the kernel that suits its bones and channels
 * and dispatching that kernel. The shader comes from an installed loader and is cached after the
 * first non-null answer. Uploading bone matrices is a separate step, which waits for the job
 * writing them before it reads them.
 */
#include "Runtime/GfxDevice/GPUSkinningCompute.h"

#include <atomic>

#include "Runtime/GfxDevice/GfxDevice.h"

namespace
{
std::atomic<GPUSkinningComputeLoader> s_Loader{nullptr};
GPUSkinningComputeShader* s_Shader = nullptr; // the device thread's only
} // namespace

GPUSkinningComputeLoader SetGPUSkinningComputeLoader(GPUSkinningComputeLoader loader)
{
    const GPUSkinningComputeLoader previous = s_Loader.exchange(loader, std::memory_order_acq_rel);
    // Dropping the cached shader makes the next request ask the new loader.
    s_Shader = nullptr;
    return previous;
}

const GPUSkinningComputeNames& GetGPUSkinningComputeNames()
{
    static const GPUSkinningComputeNames s_Names = [] {
        GPUSkinningComputeNames n;
        ShaderPropertyNameInit(n.bones, "g_mBones");
        ShaderPropertyNameInit(n.sourceVBO, "g_SourceVBO");
        ShaderPropertyNameInit(n.sourceSkin, "g_SourceSkin");
        ShaderPropertyNameInit(n.vertsOut, "g_MeshVertsOut");
        ShaderPropertyNameInit(n.vertCount, "g_VertCount");
        return n;
    }();
    return s_Names;
}

int32_t GPUSkinningKernelIndex(int32_t bonesPerVertex, uint32_t channelMask)
{
    // With the normal and tangent bits masked off, exactly the position bit must remain; a missing
    // position or an unknown bit gives -1.
    if ((channelMask & ~(kSkinChannelNormal | kSkinChannelTangent)) != kSkinChannelPosition)
        return -1;
    // Four bones with position, normal and tangent (mask 0x83) give 4 * 2 + 2 + 1 = 11; one bone
    // with position alone gives 0.
    return 4 * (bonesPerVertex / 2) + ((channelMask & kSkinChannelTangent) ? 2 : 0) + ((channelMask & kSkinChannelNormal) ? 1 : 0);
}

GPUSkinningComputeShader* GetGPUSkinningComputeShader()
{
    // A null answer is not remembered, so the loader is asked again next time.
    if (s_Shader == nullptr)
        if (GPUSkinningComputeLoader loader = s_Loader.load(std::memory_order_acquire))
            s_Shader = loader();
    return s_Shader;
}

void GfxDevice::SkinOnGPUCompute(const GPUSkinningArgs& args)
{
    GPUSkinningComputeShader* shader = GetGPUSkinningComputeShader();
    if (shader == nullptr)
        return;
    const GPUSkinningComputeNames& names = GetGPUSkinningComputeNames();
    const int32_t kernel = GPUSkinningKernelIndex(args.bonesPerVertex, args.channelMask);
    if (kernel < 0)
        return;
    shader->SetInt(kernel, names.vertCount, args.vertexCount);
    shader->SetPoseBuffer(kernel, names.bones, args.poseBuffer);
    shader->SetBuffer(kernel, names.sourceVBO, args.source.buffer);
    shader->SetBuffer(kernel, names.sourceSkin, args.skinBuffer);
    shader->SetBuffer(kernel, names.vertsOut, args.destination);
    shader->Dispatch(kernel, GPUSkinningThreadGroups(args.vertexCount), 1, 1);
}

void GPUSkinRecordWaitForBones(const GPUSkinRecord& skin)
{
    if (skin.fence)
        SyncFence(*skin.fence);
}

void GfxDevice::UpdateSkinBonePoses(ComputeBufferID boneBuffer, const GPUSkinRecord& skin)
{
    GPUSkinRecordWaitForBones(skin);
    if (skin.boneMatrices && skin.boneCount > 0)
        SetComputeBufferData(boneBuffer, skin.boneMatrices, static_cast<size_t>(skin.boneCount) * 64u, 0);
    // Released even when no bones were uploaded, and only after the copy, since the release may
    // end the matrices' lifetime.
    GPUSkinRecordRelease(skin);
}
