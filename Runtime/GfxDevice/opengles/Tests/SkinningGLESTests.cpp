/*
 * Tests skinning through transform feedback: how bones reach the vertex shader (plain uniforms, a
 * uniform block or a texture), how programs are keyed and written, and whether the skinned
 * vertices come out right on llvmpipe. The choice of method is read from the process's
 * GraphicsCaps when a pose is updated, so the tests start the device first, as its probe fills the
 * caps, and then overwrite the limits they need. Draws are queued by SkinOnGPU and run once the
 * one marked last this frame arrives.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/GfxDevice/GPUSkinningCompute.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/SkinningGLES.h"
#include "Runtime/GfxDevice/opengles/Tests/FakeGL.h"
#include "Runtime/GfxDevice/opengles/Tests/GLTestSupport.h"

namespace
{
// The offset sits in the fourth column, so it ends each of the three rows that are uploaded for a
// bone.
Matrix4x4f Translation(float x, float y, float z)
{
    Matrix4x4f m = Matrix4x4f::identity;
    m.Get(0, 3) = x;
    m.Get(1, 3) = y;
    m.Get(2, 3) = z;
    return m;
}

// The method follows the bone count against the limits: uniforms below (1024 / 4 - 10) / 3 = 82 bones,
// then a uniform block where there is one, then a texture; capacities are multiples of 8.
TEST(SkinPoseBufferTest, MethodFollowsCapacityAndLimits)
{
    GfxDeviceGLES device(11);
    ASSERT_TRUE(StartFakeDevice(device));
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.gles.maxVertexUniformComponents = 1024;
    caps.gles.hasUniformBuffers = 0;
    caps.maxTextureSize = 4096;
    std::vector<Matrix4x4f> bones(200, Translation(1, 2, 3));
    // Allocated with the label that the delete through the base pointer passes further down; the
    // two must match.
    TransformFeedbackSkinPoseBuffer& pose = *OrvixNew<TransformFeedbackSkinPoseBuffer>(kMemGfxDevice);
    struct Step
    {
        int32_t bones, capacity, kind;
    };
    // The steps share one pose, so their order matters. 80 bones fit the uniforms and 88 do not,
    // which moves the pose to a texture; the following 16 would fit the uniforms again, but the
    // texture still holds them and stays.
    for (const Step& step : {Step{1, 8, kTFMethodUniform}, Step{9, 16, kTFMethodUniform}, Step{80, 80, kTFMethodUniform}, Step{88, 88, kTFMethodTexture},
             Step{16, 16, kTFMethodTexture}, Step{200, 200, kTFMethodTexture}})
    {
        UpdateSkinPoseBuffer(device.GetApi(), device.GetBufferPool(), pose, bones.data(), step.bones);
        EXPECT_EQ(pose.capacity, step.capacity) << step.bones;
        ASSERT_NE(pose.method, nullptr);
        EXPECT_EQ(pose.method->GetKind(), step.kind) << step.bones << " bones (a method that still fits stays)";
    }
    EXPECT_EQ(FakeGLCalls("glTexStorage2D"), 2) << "the ring texture grew once, from 88 to 200 rows";
    // Deleted as the device interface's pose buffer, it takes its method and the method's three textures.
    ClearFakeGLCalls();
    OrvixDelete(static_cast<GPUSkinPoseBuffer*>(&pose), kMemGfxDevice);
    EXPECT_EQ(FakeGLCalls("glDeleteTextures"), 3);

    caps.gles.hasUniformBuffers = 1;
    // A bone takes three rows of four floats, 48 bytes, so 336 bones need 16128 bytes and fit,
    // while 344 need 16512 and do not.
    caps.gles.maxUniformBlockSize = 16384;
    EXPECT_EQ(ChooseTFMethodKind(88), kTFMethodUniformBuffer);
    EXPECT_EQ(ChooseTFMethodKind(336), kTFMethodUniformBuffer);
    EXPECT_EQ(ChooseTFMethodKind(344), kTFMethodTexture) << "a block holds 16384 / 48 = 341 bones";
}

// The block method writes the bones (three rows of each matrix) straight into a mapping of a pooled buffer,
// made for writing with its old contents dropped, and unmaps it at the commit as written this frame.
TEST(SkinPoseBufferTest, TheBlockMethodWritesIntoAMapping)
{
    GfxDeviceGLES device(11);
    ASSERT_TRUE(StartFakeDevice(device));
    GraphicsCaps& caps = GetGraphicsCaps();
    // Leaves room for (64 / 4 - 10) / 3 = 2 bones, fewer than the smallest capacity of 8, so plain
    // uniforms are ruled out.
    caps.gles.maxVertexUniformComponents = 64;
    caps.gles.hasUniformBuffers = 1;
    caps.gles.maxUniformBlockSize = 16384;
    const std::vector<Matrix4x4f> bones(3, Translation(1, 2, 3));
    // Declared after the device and so destroyed before it, while the API and the buffer pool it
    // was filled from still exist.
    TransformFeedbackSkinPoseBuffer pose;
    ClearFakeGLCalls();
    GetFakeGL().mapAccess.clear();
    UpdateSkinPoseBuffer(device.GetApi(), device.GetBufferPool(), pose, bones.data(), 3);
    ASSERT_NE(pose.method, nullptr);
    ASSERT_EQ(pose.method->GetKind(), kTFMethodUniformBuffer);
    EXPECT_EQ(GetFakeGL().mapAccess, std::vector<GLbitfield>{GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT});
    EXPECT_EQ(FakeGLCalls("glUnmapBuffer"), 1);
    EXPECT_EQ(FakeGLCalls("glBufferSubData"), 0);
    const std::vector<uint8_t>& mapped = GetFakeGL().mapped;
    // The mapping covers the whole capacity: 3 bones round up to 8, at 48 bytes each. The copy
    // below relies on at least one bone being there.
    ASSERT_EQ(mapped.size(), 8u * 48u);
    float first[12];
    std::memcpy(first, mapped.data(), sizeof(first));
    const float expected[12] = {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3};
    for (int32_t i = 0; i < 12; ++i)
        EXPECT_EQ(first[i], expected[i]) << i;
}

// Each capacity, method, influence count and channel set has its own program; the texts place the inputs
// as the skin layout expects.
TEST(SkinningProgramTest, KeysAndTexts)
{
    // 8 and 136 differ by 128, so a key that kept only seven bits of the capacity would mix these
    // two programs up.
    EXPECT_NE(SkinningGLES::ProgramKey(8, 0, 2, 3), SkinningGLES::ProgramKey(136, 0, 2, 3));
    // The capacity starts at bit 25, the method at 19, the influence count at 16, and the channels
    // fill the low bits. The key has to be 64 bits wide: 136 << 25 is already past 32 bits.
    EXPECT_EQ(SkinningGLES::ProgramKey(32, 1, 4, 0x83), (32ull << 25) | (1ull << 19) | (4ull << 16) | 0x83);
    struct Case
    {
        int32_t influences;
        uint32_t channels;
        const char* expected;
    };
    // Locations are handed out without gaps. One influence needs only an index input, more also
    // need weights, so after the position the tangent lands on 2 with one influence and on 3 with
    // two; adding the normal moves it to 4.
    for (const Case& c : {Case{1, 0x81, "layout(location=2) in vec4 in_tangent;"}, Case{2, 0x81, "layout(location=3) in vec4 in_tangent;"},
             Case{4, 0x83, "layout(location=4) in vec4 in_tangent;"}, Case{1, 1, "layout(location=1) in highp float in_boneIndices;"},
             Case{4, 1, "layout(location=2) in vec4 in_boneWeights;"}})
    {
        const std::string text = SkinningGLES::VertexShaderText(136, kTFMethodUniform, c.influences, c.channels, true);
        EXPECT_NE(text.find(c.expected), std::string::npos) << c.influences << " " << c.channels << "\n" << text;
        // The capacity is written into the text as a constant, which is why it has to be part of
        // the key.
        EXPECT_NE(text.find("const int max_bone_count = 136;"), std::string::npos);
    }
    EXPECT_NE(SkinningGLES::VertexShaderText(8, kTFMethodTexture, 1, 1, false).find("#version 150\n\n#extension GL_ARB_explicit_attrib_location"),
        std::string::npos);
}

// On llvmpipe with the capability forced: each bone method skins the same vertices; draws wait for the
// flush and share one program per key.
TEST(SkinningMesaTest, EachMethodSkinsThroughTransformFeedback)
{
    std::shared_ptr<host::EAGLContext> context;
    std::unique_ptr<GfxDeviceGLES> device;
    GLTestTarget target;
    std::string reason;
    StartMesaDevice(context, device, target, reason);
    if (!context)
        GTEST_SKIP() << "no OpenGL ES context here: " << reason;
    ASSERT_TRUE(device);
    GraphicsCaps& caps = GetGraphicsCaps();
    EXPECT_EQ(caps.hasTransformFeedbackSkinning, 0) << "the probe leaves the path off";
    // With the capability off there is no pose buffer to be had, so the flag is forced before any
    // is made.
    EXPECT_EQ(device->CreateGPUSkinPoseBuffer(), nullptr);
    caps.hasTransformFeedbackSkinning = 1;
    const GfxBufferDesc vertexDesc = {3 * 24, kGfxBufferVertex, 0, 24};
    // Position and normal per vertex; two influences: weights, then indices.
    const float vertices[18] = {0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0};
    struct Skin
    {
        float weights[2];
        uint32_t indices[2];
    };
    const Skin skin[3] = {{{1, 0}, {0, 1}}, {{0, 1}, {0, 1}}, {{0.5f, 0.5f}, {0, 1}}};
    GfxBuffer* source = device->CreateBuffer(vertexDesc, vertices, 0);
    GfxBuffer* skinBuffer = device->CreateBuffer(GfxBufferDesc{sizeof(skin), kGfxBufferVertex, 0, 16}, skin, 0);
    GfxBuffer* destination = device->CreateBuffer(GfxBufferDesc{3 * 24, kGfxBufferVertex, 1, 24}, nullptr, 0);
    const Matrix4x4f bones[2] = {Translation(10, 0, 0), Translation(0, 20, 0)};
    // The third vertex takes half of each bone: (0, 1, 0) plus half of (10, 0, 0) and half of (0,
    // 20, 0) is (5, 11, 0). Translations leave the normals as they were.
    const float expected[18] = {10, 0, 0, 0, 1, 0, 1, 20, 0, 0, 1, 0, 5, 11, 0, 0, 1, 0};

    struct Limits
    {
        int32_t uniforms, hasBlocks;
        int32_t kind;
    };
    const int32_t originalUniforms = caps.gles.maxVertexUniformComponents;
    // A limit of 40 leaves 40 / 4 - 10 = 0 vectors for bones, so uniforms never fit; the block
    // flag then decides between the uniform block and the texture.
    for (const Limits& limits : {Limits{originalUniforms, 1, kTFMethodUniform}, Limits{40, 1, kTFMethodUniformBuffer}, Limits{40, 0, kTFMethodTexture}})
    {
        caps.gles.maxVertexUniformComponents = limits.uniforms;
        caps.gles.hasUniformBuffers = static_cast<uint8_t>(limits.hasBlocks);
        // Two meshes' poses: each draw reads its own pose buffer (a texture pose moves on after its draw).
        GPUSkinPoseBuffer* poses[2] = {device->CreateGPUSkinPoseBuffer(), device->CreateGPUSkinPoseBuffer()};
        ASSERT_NE(poses[0], nullptr);
        GPUSkinningArgs args = {};
        args.source = {source, 24, 0};
        args.skinBuffer = skinBuffer;
        args.destination = destination;
        args.vertexCount = 3;
        args.bonesPerVertex = 2;
        args.channelMask = 3;
        // The first pose comes as a mesh's pose record, which is let go once read.
        int32_t released = 0;
        const GPUSkinRecord record = {bones, 2, nullptr, [](void* owner) { ++*static_cast<int32_t*>(owner); }, &released};
        device->UpdateSkinPoseBuffer(poses[0], record);
        EXPECT_EQ(released, 1);
        EXPECT_EQ(poses[0]->GetBoneCapacity(), 8);
        for (int32_t i = 0; i < 2; ++i)
        {
            // The second pose is filled only after the first draw is queued, so the update must
            // not disturb the draw that is waiting.
            if (i == 1)
                device->UpdateSkinPoseBones(poses[i], bones, 2);
            ASSERT_EQ(static_cast<TransformFeedbackSkinPoseBuffer*>(poses[i])->method->GetKind(), limits.kind);
            args.poseBuffer = poses[i];
            // Marking the second draw as the last one flushes the queue, so the count goes from 1
            // back to 0.
            args.lastThisFrame = static_cast<uint8_t>(i == 1);
            device->SkinOnGPU(args);
            EXPECT_EQ(SkinningQueuedJobCount(), i == 0 ? 1u : 0u) << "nothing runs before the flush";
        }

        GLApi& api = device->GetApi();
        api.BindBuffer(kGLBufferCopyRead, static_cast<BufferGLES*>(destination)->GetDataBuffer()->name);
        const void* mapped = api.gl.glMapBufferRange(GL_COPY_READ_BUFFER, 0, sizeof(expected), GL_MAP_READ_BIT);
        ASSERT_NE(mapped, nullptr);
        float read[18];
        memcpy(read, mapped, sizeof(read));
        api.gl.glUnmapBuffer(GL_COPY_READ_BUFFER);
        // Both draws write the same destination with the same bones, so one read checks the
        // result.
        for (int i = 0; i < 18; ++i)
            EXPECT_NEAR(read[i], expected[i], 1e-5f) << "method " << limits.kind << ", float " << i;
        for (GPUSkinPoseBuffer* pose : poses)
            device->DeleteGPUSkinPoseBuffer(pose);
    }
    EXPECT_EQ(SkinningProgramCacheCount(), 3u) << "one program per method, reused by the second draw";
    device->DeleteBuffer(source);
    device->DeleteBuffer(skinBuffer);
    device->DeleteBuffer(destination);
    target.Destroy(device->GetApi());
    // Buffers and target are deleted while the device still lives, and the context stays current
    // until the device has released its GL objects.
    device.reset();
    EXPECT_EQ(SkinningProgramCacheCount(), 0u) << "the process's cache goes with the device's context";
    host::EAGLContext::SetCurrentContext(nullptr);
}
} // namespace
