#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"

#include "Runtime/Cameras/ShaderWarmup.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Shaders/RoziroVerShader.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Shaders/ShaderVariantCollection.h"
#include "Runtime/Shaders/Tests/ShaderTestSupport.h"

namespace
{
using namespace shadertest;

// Hands out one chunk at a time and counts the draws made with it.
struct TriangleVBO final : DynamicVBO
{
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> drawnMasks;
    bool GetChunk(uint32_t stride, uint32_t vertexCount, uint32_t indexCount, int32_t, DynamicVBOChunkHandle* handle) override
    {
        bytes.assign(stride * vertexCount + indexCount * 2, 0xCD);
        handle->vertices = bytes.data();
        handle->chunk = 0;
        return true;
    }
    void ReleaseChunk(DynamicVBOChunkHandle&, uint32_t, uint32_t) override {}
    void DrawChunk(DynamicVBOChunkHandle&, uint32_t required, uint32_t, VertexDeclaration*, const DynamicVBODrawRange*, int32_t) override
    {
        drawnMasks.push_back(required);
    }
    void ResetFrameUsage(uint32_t) override {}
    void* AllocateVertexSpace(uint32_t, const DynamicVBOChunkHandle&) override { return nullptr; }
    void* AllocateIndexSpace(uint32_t, const DynamicVBOChunkHandle&) override { return nullptr; }
    void DrawChunkRanges(const DynamicVBOChunkHandle&, uint32_t, uint32_t, VertexDeclaration*, DrawBuffersRange*, int32_t, uint32_t) override {}
    void ReleaseChunkSpace(const DynamicVBOChunkHandle&, uint32_t, uint32_t) override {}
};

// The trace device with a dynamic vertex buffer, or without one as the null device is.
struct WarmupDevice : TraceGfxDevice
{
    TriangleVBO vbo;
    bool hasVBO = true;
    DynamicVBO* CreateDynamicVBO() override { return hasVBO ? &vbo : nullptr; }
};

class ShaderWarmupTest : public ShaderTest
{
protected:
    void SetUp() override
    {
        ShaderTest::SetUp();
        m_Warm.SetRenderer(kGfxRendererOpenGLES3);
        SetGfxDevice(&m_Warm);
        SetRenderThreadGfxDevice(&m_Warm);
        MakeErrorShader();
        set = Track(ObjectProduce<ShaderVariantCollection>());
    }
    // Programs set, frames begun and ended, matrices loaded: the device's log in order.
    std::string Log(const char* keep)
    {
        std::string out;
        std::istringstream lines(m_Warm.GetLog());
        std::string line;
        while (std::getline(lines, line))
        {
            const std::string name = line.substr(0, line.find('('));
            if (std::string(keep).find(" " + name + " ") != std::string::npos)
                out += name + "\n";
        }
        return out;
    }
    // Two sub-shaders, each with a base pass, a shadow caster and a grab pass; the second above LOD 100.
    Shader* CasterShader()
    {
        PassSpec base, caster, grab;
        base.lightMode = "ForwardBase";
        caster.lightMode = "ShadowCaster";
        SerializedShader* form = MakeForm("Test/Casters", {{base, caster}, {base, caster}});
        form->m_SubShaders[1].m_LOD = 200;
        SerializedPass grabPass;
        grabPass.m_Type = kSerializedPassGrab;
        form->m_SubShaders[0].m_Passes.push_back(grabPass);
        return MakeShader(form);
    }
    WarmupDevice m_Warm;
    ShaderVariantCollection* set = nullptr;
};

TEST_F(ShaderWarmupTest, EveryListedPassOfTheVariantsTypeWithinTheLODLimitIsAppliedOnce)
{
    Shader* shader = CasterShader();
    set->AddVariant(shader, kLightModeShadowCaster, "");
    set->AddVariant(shader, 99, "");   // outside the pass types: nothing
    set->AddVariant(nullptr, 0, "");   // a missing shader: skipped
    const int32_t savedLOD = GetGlobalMaximumLOD();
    SetGlobalMaximumLOD(INT_MAX);
    const Matrix4x4f projection = m_Warm.GetProjectionMatrix();
    m_Warm.ClearLog();
    ShaderWarmup(*set);
    // Both sub-shaders' casters (not only the active one's), no grab pass, inside a frame of its own, each
    // drawn with the zeroed triangle.
    EXPECT_EQ(Log(" BeginFrame SetShadersMainThread EndFrame "), "BeginFrame\nSetShadersMainThread\nSetShadersMainThread\nEndFrame\n");
    EXPECT_EQ(m_Warm.vbo.drawnMasks.size(), 2u);
    EXPECT_EQ(m_Warm.vbo.bytes, std::vector<uint8_t>(180, 0));
    EXPECT_TRUE(set->IsWarmedUp());
    EXPECT_EQ(std::memcmp(&m_Warm.GetProjectionMatrix(), &projection, sizeof(projection)), 0);

    m_Warm.ClearLog();
    ShaderWarmup(*set);
    EXPECT_EQ(Log(" BeginFrame SetShadersMainThread "), "");
    EXPECT_EQ(m_Warm.vbo.drawnMasks.size(), 2u);

    // Within LOD 100 only the first sub-shader's caster is warmed.
    ShaderVariantCollection* limited = Track(ObjectProduce<ShaderVariantCollection>());
    limited->AddVariant(shader, kLightModeShadowCaster, "");
    SetGlobalMaximumLOD(100);
    m_Warm.ClearLog();
    ShaderWarmup(*limited);
    EXPECT_EQ(Log(" SetShadersMainThread "), "SetShadersMainThread\n");

    // A negative limit is a limit like any other: no sub-shader of LOD 0 is within it.
    ShaderVariantCollection* none = Track(ObjectProduce<ShaderVariantCollection>());
    none->AddVariant(shader, kLightModeShadowCaster, "");
    SetGlobalMaximumLOD(-1);
    m_Warm.ClearLog();
    ShaderWarmup(*none);
    SetGlobalMaximumLOD(savedLOD);
    EXPECT_EQ(Log(" SetShadersMainThread "), "");
}

// The warm-up draws in its own orthographic space and gives the device back its matrices as they were,
// the combined view-projection and the world included.
TEST_F(ShaderWarmupTest, TheDevicesMatricesAreAsBeforeAfterAWarmUp)
{
    set->AddVariant(CasterShader(), kLightModeShadowCaster, "");
    Matrix4x4f world, view, projection;
    Matrix4x4SetTranslate(world, Vector3f(1.0f, 2.0f, 3.0f));
    Matrix4x4SetTranslate(view, Vector3f(0.0f, 0.0f, -5.0f));
    Matrix4x4SetPerspective(projection, 60.0f, 1.5f, 0.3f, 100.0f);
    m_Warm.SetProjectionMatrix(projection);
    m_Warm.SetViewMatrix(view);
    m_Warm.SetWorldMatrix(world);
    const Matrix4x4f viewProjection = m_Warm.GetViewProjectionMatrix();
    ShaderWarmup(*set);
    ASSERT_FALSE(m_Warm.vbo.drawnMasks.empty());
    EXPECT_EQ(std::memcmp(&m_Warm.GetWorldMatrix(), &world, sizeof(world)), 0);
    EXPECT_EQ(std::memcmp(&m_Warm.GetViewMatrix(), &view, sizeof(view)), 0);
    EXPECT_EQ(std::memcmp(&m_Warm.GetProjectionMatrix(), &projection, sizeof(projection)), 0);
    EXPECT_EQ(std::memcmp(&m_Warm.GetViewProjectionMatrix(), &viewProjection, sizeof(viewProjection)), 0);
}

TEST_F(ShaderWarmupTest, AnEmptySetIsMarkedWithoutTouchingTheDevice)
{
    m_Warm.ClearLog();
    ShaderWarmup(*set);
    EXPECT_TRUE(set->IsWarmedUp());
    EXPECT_EQ(m_Warm.GetLog(), "");
}

// A device that gives no chunk (the null device) has nothing to draw with: no pass is applied, the frame it
// began is ended, and the set counts as warmed.
TEST_F(ShaderWarmupTest, WithoutAChunkNoPassIsAppliedButTheSetIsWarmed)
{
    m_Warm.hasVBO = false;
    set->AddVariant(CasterShader(), kLightModeShadowCaster, "");
    m_Warm.ClearLog();
    ShaderWarmup(*set);
    EXPECT_EQ(Log(" BeginFrame SetShadersMainThread EndFrame "), "BeginFrame\nEndFrame\n");
    EXPECT_TRUE(set->IsWarmedUp());
}
} // namespace
