#pragma once
// Skinning with the engine's built-in compute shader ("internalskinning.compute"): the kernel for a mesh's
// bones and channels, its thread groups, and the five property names it reads. The shader itself comes
// through a loader installed here; while the loader answers null, skinning does nothing and asks again at
// the next call.
#include <cstdint>

#include "Runtime/Foundation/Threads/JobQueue.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"

class GfxBuffer;
class GPUSkinPoseBuffer;
struct Matrix4x4f;

// What a device reads of a skinned mesh's pose (the meshes' skin information): its bone matrices, the job
// that writes them, and how the caller's reference is dropped once they were read. The meshes fill it.
struct GPUSkinRecord
{
    const Matrix4x4f* boneMatrices;
    int32_t boneCount;
    JobCompletionFence* fence; // null, or the matrix job: waited for and cleared before the bones are read
    void (*release)(void* owner); // null: nothing to drop
    void* owner;
};
// Waits for the record's matrix job when it has one and clears its fence.
void GPUSkinRecordWaitForBones(const GPUSkinRecord& skin);
inline void GPUSkinRecordRelease(const GPUSkinRecord& skin)
{
    if (skin.release)
        skin.release(skin.owner);
}

// What the device needs of the loaded compute shader.
class GPUSkinningComputeShader
{
public:
    virtual ~GPUSkinningComputeShader() = default;
    virtual void SetInt(int32_t kernel, ShaderPropertyName name, int32_t value) = 0;
    virtual void SetBuffer(int32_t kernel, ShaderPropertyName name, GfxBuffer* buffer) = 0;
    virtual void SetPoseBuffer(int32_t kernel, ShaderPropertyName name, GPUSkinPoseBuffer* buffer) = 0;
    virtual void Dispatch(int32_t kernel, uint32_t groupsX, uint32_t groupsY, uint32_t groupsZ) = 0;
};

typedef GPUSkinningComputeShader* (*GPUSkinningComputeLoader)();
// The shaders library installs the engine's loader at start-up: it asks the built-in table for
// "internalskinning.compute" (the device layer cannot see that table). Answers the loader it replaces.
// Set before rendering starts.
GPUSkinningComputeLoader SetGPUSkinningComputeLoader(GPUSkinningComputeLoader loader);

struct GPUSkinningComputeNames
{
    ShaderPropertyName bones, sourceVBO, sourceSkin, vertsOut, vertCount;
};
// Registered once per process, whichever thread asks first.
const GPUSkinningComputeNames& GetGPUSkinningComputeNames();

enum : uint32_t
{
    kSkinChannelPosition = 0x1,
    kSkinChannelNormal = 0x2,
    kSkinChannelTangent = 0x80,
};

// 4 x (bones / 2) + 2 x tangent + normal; -1 when the channels are more than position, normal and tangent
// or lack the position.
int32_t GPUSkinningKernelIndex(int32_t bonesPerVertex, uint32_t channelMask);
// One group per 64 vertices.
inline uint32_t GPUSkinningThreadGroups(int32_t vertexCount) { return vertexCount > 0 ? (static_cast<uint32_t>(vertexCount) + 63u) / 64u : 0u; }

// The shader from the installed loader, kept once it answered; null while there is none.
GPUSkinningComputeShader* GetGPUSkinningComputeShader();
