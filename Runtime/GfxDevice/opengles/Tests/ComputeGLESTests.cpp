#include <gtest/gtest.h>

#include <vector>

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/ComputeGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/Tests/FakeGL.h"
#include "Runtime/GfxDevice/opengles/Tests/GLTestSupport.h"
#include "Runtime/GfxDevice/utilities/PixelFormat.h"

namespace
{
std::vector<GLbitfield> s_Barriers;
void RecordBarrier(GLbitfield bits) { s_Barriers.push_back(bits); }

// Two dispatches writing then reading one buffer are ordered by one storage barrier; reading it again
// costs none, and a draw only observes what draws can.
TEST(BarrierStateGLESTest, OnlyNeededKindsAreIssued)
{
    GLApi api;
    api.gl.glMemoryBarrier = &RecordBarrier;
    s_Barriers.clear();
    BarrierStateGLES barriers;
    // First dispatch writes the buffer.
    barriers.SetMask(kBarrierMaskDispatch);
    const uint64_t written = barriers.Sequence() + 1;
    barriers.Flush(api);
    EXPECT_TRUE(s_Barriers.empty()) << "nothing was pending";
    // Second dispatch reads it.
    barriers.NeedIfWrittenAfter(kBarrierShaderStorage, written);
    barriers.SetMask(kBarrierMaskDispatch);
    barriers.Flush(api);
    EXPECT_EQ(s_Barriers, std::vector<GLbitfield>{GL_SHADER_STORAGE_BARRIER_BIT});
    // Third reads it again.
    barriers.NeedIfWrittenAfter(kBarrierShaderStorage, written);
    barriers.Flush(api);
    EXPECT_EQ(s_Barriers.size(), 1u);

    // A command barrier waits for an indirect draw: a plain draw's flush leaves it pending.
    const uint64_t arguments = barriers.Sequence() + 1;
    barriers.Flush(api);
    barriers.NeedIfWrittenAfter(kBarrierCommand, arguments);
    barriers.Flush(api);
    EXPECT_EQ(s_Barriers.size(), 1u);
    EXPECT_EQ(barriers.Pending(), static_cast<uint32_t>(GL_COMMAND_BARRIER_BIT));
    barriers.SetMask(kBarrierMaskIndirectDraw);
    barriers.Flush(api);
    EXPECT_EQ(s_Barriers.back(), static_cast<GLbitfield>(GL_COMMAND_BARRIER_BIT));
    EXPECT_EQ(barriers.Mask(), kBarrierMaskDraw) << "a flush returns to the draw mask";

    // An immediate barrier only when the resource was written after the last one of its kind.
    barriers.Immediate(api, kBarrierBufferUpdate, 0);
    EXPECT_EQ(s_Barriers.size(), 2u);
    barriers.Immediate(api, kBarrierBufferUpdate, barriers.Sequence());
    EXPECT_EQ(s_Barriers.back(), static_cast<GLbitfield>(GL_BUFFER_UPDATE_BARRIER_BIT));
}

// The device over the fakes with random writes forced on.
class ComputeGLESFakeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartFakeDevice(m_Device));
        GetGraphicsCaps().shaderFeatureBits |= kShaderFeatureRandomWrite;
        m_Device.GetApi().gl.glMemoryBarrier = &RecordBarrier;
        s_Barriers.clear();
    }
    GfxDeviceGLES m_Device{11};
};

// A texture written by a draw's random writes and sampled by the next draw gets a texture-fetch barrier
// before that draw, once.
TEST_F(ComputeGLESFakeTest, ADrawSamplingWhatTheLastOneWroteWaitsForIt)
{
    const uint32_t texel = 0xFF00FF00u;
    const TextureID texture = m_Device.CreateTextureID();
    m_Device.UploadTexture2D(texture, 2, reinterpret_cast<const uint8_t*>(&texel), 4, 1, 1, kTexFormatRGBA32, 1, 0, 0);
    ClearFakeGLCalls();
    m_Device.SetRandomWriteTargetTexture(0, texture);
    EXPECT_TRUE(m_Device.HasActiveRandomWriteTarget());
    m_Device.DrawNullGeometry(kPrimitiveTriangles, 3, 1);
    EXPECT_EQ(FakeGLCalls("glBindImageTexture"), 1);
    EXPECT_TRUE(s_Barriers.empty());
    m_Device.ClearRandomWriteTargets();
    EXPECT_FALSE(m_Device.HasActiveRandomWriteTarget());

    const GfxTextureParam binding = {0, -1, texture};
    m_Device.SetTextures(kShaderFragment, 1, &binding);
    m_Device.DrawNullGeometry(kPrimitiveTriangles, 3, 1);
    ASSERT_EQ(s_Barriers.size(), 1u);
    EXPECT_NE(s_Barriers[0] & GL_TEXTURE_FETCH_BARRIER_BIT, 0u);
    m_Device.SetTextures(kShaderFragment, 1, &binding);
    m_Device.DrawNullGeometry(kPrimitiveTriangles, 3, 1);
    EXPECT_EQ(s_Barriers.size(), 1u);

    GLTestCapture capture;
    m_Device.SetRandomWriteTargetTexture(8, texture);
    EXPECT_TRUE(capture.Has("Random write target index out of bounds"));
    EXPECT_FALSE(m_Device.HasActiveRandomWriteTarget());
}

TEST_F(ComputeGLESFakeTest, NoComputeProgramsWithoutComputeShaders)
{
    GetGraphicsCaps().shaderFeatureBits &= ~static_cast<uint32_t>(kShaderFeatureCompute);
    const char kKernel[] = "#version 310 es\nlayout(local_size_x = 1) in;\nvoid main() {}\n";
    ComputeProgramHandle program = m_Device.CreateComputeProgram(reinterpret_cast<const uint8_t*>(kKernel), sizeof(kKernel) - 1);
    EXPECT_EQ(program, nullptr);
    m_Device.DispatchComputeProgram(program, 1, 1, 1);
    EXPECT_EQ(FakeGLCalls("glDispatchCompute"), 0);
}
} // namespace
