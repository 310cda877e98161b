/*
 * Checks compute skinning through a trace device: which kernel and how many thread groups a mesh
 * gets, what is bound before the dispatch, and how bone matrices are uploaded. Fakes turn calls
 * into text, so one string comparison covers values and order together. The shader, its loader's
 * answer and its call count are file-wide state, which a test has to reset before relying on it.
 */
#include <gtest/gtest.h>

#include <string>

#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/GfxDevice/GPUSkinningCompute.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"

namespace
{
struct FakeSkinningShader final : GPUSkinningComputeShader
{
    std::string log;
    void SetInt(int32_t kernel, ShaderPropertyName name, int32_t value) override
    {
        log += std::to_string(kernel) + " " + ShaderPropertyNameGetName(name) + "=" + std::to_string(value) + "\n";
    }
    void SetBuffer(int32_t kernel, ShaderPropertyName name, GfxBuffer* buffer) override
    {
        log += std::to_string(kernel) + " " + ShaderPropertyNameGetName(name) + (buffer ? " buffer\n" : " none\n");
    }
    void SetPoseBuffer(int32_t kernel, ShaderPropertyName name, GPUSkinPoseBuffer* buffer) override
    {
        log += std::to_string(kernel) + " " + ShaderPropertyNameGetName(name) + (buffer ? " poses\n" : " none\n");
    }
    void Dispatch(int32_t kernel, uint32_t x, uint32_t y, uint32_t z) override
    {
        log += "dispatch " + std::to_string(kernel) + " " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z) + "\n";
    }
};
FakeSkinningShader s_Shader;
// The loader is installed as a plain function pointer and can carry no state of its own, so its
// count and answer live at file scope.
int32_t s_LoaderCalls = 0;
bool s_LoaderAnswers = false;
GPUSkinningComputeShader* Loader()
{
    ++s_LoaderCalls;
    return s_LoaderAnswers ? &s_Shader : nullptr;
}

TEST(GfxDeviceSkinningTest, KernelsAndGroupsFollowBonesChannelsAndVertices)
{
    struct Case
    {
        int32_t bones;
        uint32_t channels;
        int32_t kernel;
    };
    // The expected kernels step by four with the bone count (1, 2, 4 start at 0, 4, 8), and the
    // channel mask adds 0 to 3: two bones with 0x83 give 4 + 3 = 7. A mask outside the four
    // handled ones gives -1.
    const Case cases[] = {
        {1, 0x1, 0}, {1, 0x3, 1}, {1, 0x81, 2}, {2, 0x83, 7}, {4, 0x83, 11}, {4, 0x1, 8},
        {4, 0x7, -1},  // colour
        {2, 0x9, -1},  // a texture coordinate
        {2, 0x2, -1},  // no position
    };
    for (const Case& c : cases)
        EXPECT_EQ(GPUSkinningKernelIndex(c.bones, c.channels), c.kernel) << c.bones << " " << c.channels;
    // Groups cover 64 vertices and round up, so 65 vertices already need a second one.
    EXPECT_EQ(GPUSkinningThreadGroups(64), 1u);
    EXPECT_EQ(GPUSkinningThreadGroups(65), 2u);
    EXPECT_EQ(GPUSkinningThreadGroups(100), 2u);
    EXPECT_EQ(GPUSkinningThreadGroups(0), 0u);
}

TEST(GfxDeviceSkinningTest, WithoutTheShaderNothingIsSkinnedAndItIsAskedForAgain)
{
    TraceGfxDevice device;
    GfxBuffer source(GfxBufferDesc{}), skin(GfxBufferDesc{}), destination(GfxBufferDesc{});
    GPUSkinningArgs args = {};
    args.source.buffer = &source;
    args.skinBuffer = &skin;
    args.destination = &destination;
    args.vertexCount = 100;
    args.bonesPerVertex = 4;
    args.channelMask = 0x83;
    s_LoaderCalls = 0;
    s_LoaderAnswers = false;
    s_Shader.log.clear();
    // Setting a loader returns the one before. It is put back at the end, and since the checks
    // here are EXPECTs, a failed one still reaches that line.
    const GPUSkinningComputeLoader engineLoader = SetGPUSkinningComputeLoader(&Loader);
    device.SkinOnGPUCompute(args);
    device.SkinOnGPUCompute(args);
    EXPECT_EQ(s_LoaderCalls, 2);
    EXPECT_EQ(s_Shader.log, "");

    s_LoaderAnswers = true;
    device.SkinOnGPUCompute(args);
    // Four bones and mask 0x83 select kernel 11, and 100 vertices need two groups. No pose buffer
    // was set in the zeroed arguments, hence "none" for the bones.
    EXPECT_EQ(s_Shader.log, "11 g_VertCount=100\n11 g_mBones none\n11 g_SourceVBO buffer\n11 g_SourceSkin buffer\n11 g_MeshVertsOut buffer\ndispatch 11 2 1 1\n");
    // Kept once found; a refused channel set skins nothing.
    s_Shader.log.clear();
    args.channelMask = 0x87;
    device.SkinOnGPUCompute(args);
    EXPECT_EQ(s_LoaderCalls, 3);
    EXPECT_EQ(s_Shader.log, "");
    SetGPUSkinningComputeLoader(engineLoader);
}

struct BoneUploadDevice final : TraceGfxDevice
{
    std::string uploads;
    void SetComputeBufferData(ComputeBufferID buffer, const void* data, size_t size, size_t offset) override
    {
        const float* values = static_cast<const float*>(data);
        // Element 12 is the x translation of the first matrix, so the data must hold at least 13
        // floats.
        uploads += std::to_string(buffer) + " " + std::to_string(size) + " at " + std::to_string(offset) + " first " + std::to_string(values[12]) + "\n";
    }
};

// The bones reach the buffer as whole matrices once their job is done, and the caller's reference is
// dropped whether or not there was anything to upload.
TEST(GfxDeviceSkinningTest, BonePosesGoIntoTheBufferAndTheRecordIsLetGo)
{
    BoneUploadDevice device;
    Matrix4x4f bones[3];
    for (int i = 0; i < 3; ++i)
        Matrix4x4SetTranslate(bones[i], Vector3f(static_cast<float>(i + 5), 0, 0));
    int32_t released = 0;
    auto release = [](void* owner) { ++*static_cast<int32_t*>(owner); };
    JobCompletionFence fence = {};
    const GPUSkinRecord skin = {bones, 3, &fence, release, &released};
    device.UpdateSkinBonePoses(7, skin);
    // Three matrices of 16 floats are 3 * 64 = 192 bytes, and 5 is the x given to bone 0.
    EXPECT_EQ(device.uploads, "7 192 at 0 first 5.000000\n");
    EXPECT_EQ(released, 1);

    device.uploads.clear();
    const GPUSkinRecord empty = {nullptr, 0, nullptr, release, &released};
    device.UpdateSkinBonePoses(7, empty);
    EXPECT_EQ(device.uploads, "");
    EXPECT_EQ(released, 2);
}
} // namespace
