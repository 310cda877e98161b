/*
 * Checks how the device runs compute work and orders it by memory barriers. One group uses the
 * fake driver, where recorded barriers, views and call counts show what was asked of GL; the other
 * runs real kernels on an OpenGL ES 3.1 context and reads the results back. The barrier tests turn
 * on write stamps: a resource keeps the sequence number of its last shader write, a later use asks
 * for a barrier only if none of that kind has come since, and a flush issues what its mask allows.
 * The recorders fill lists shared by the tests, which are cleared before use.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/ComputeKernelRecord.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/GfxDevice/VertexDeclarationCache.h"
#include "Runtime/GfxDevice/opengles/ComputeGLES.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/Tests/FakeGL.h"
#include "Runtime/GfxDevice/opengles/Tests/GLTestSupport.h"
#include "Runtime/GfxDevice/utilities/PixelFormat.h"

namespace
{
// Table slots are plain function pointers, so the recorders write to shared lists. Each entry is
// one glMemoryBarrier call with all its bits, so the list's size counts calls and not kinds.
std::vector<GLbitfield> s_Barriers;
void RecordBarrier(GLbitfield bits) { s_Barriers.push_back(bits); }
std::vector<GLenum> s_Views;
// Only the view's format is kept, as that is what shows whether a linear view was made.
void RecordTextureView(GLuint, GLenum, GLuint, GLenum format, GLuint, GLuint, GLuint, GLuint) { s_Views.push_back(format); }

// Two dispatches writing then reading one buffer are ordered by one storage barrier; reading it again
// costs none, and a draw only observes what draws can.
TEST(BarrierStateGLESTest, OnlyNeededKindsAreIssued)
{
    // Only the barrier slot is filled, which is enough because the barrier state calls nothing
    // else in the table here.
    GLApi api;
    api.gl.glMemoryBarrier = &RecordBarrier;
    s_Barriers.clear();
    BarrierStateGLES barriers;
    // First dispatch writes the buffer.
    barriers.SetMask(kBarrierMaskDispatch);
    // Sequence() is the number of the last finished operation, so a write by the operation about
    // to be flushed is stamped one higher. The flush below then moves the sequence on to that
    // number.
    const uint64_t written = barriers.Sequence() + 1;
    barriers.Flush(api);
    EXPECT_TRUE(s_Barriers.empty()) << "nothing was pending";
    // Second dispatch reads it.
    barriers.NeedIfWrittenAfter(kBarrierShaderStorage, written);
    // The mask has to be set again for every dispatch, because each flush puts the draw mask back.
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
    // The stamp is that of the flush just made, so the command barrier is needed. The next flush
    // still has the draw mask, which does not include it.
    barriers.NeedIfWrittenAfter(kBarrierCommand, arguments);
    barriers.Flush(api);
    EXPECT_EQ(s_Barriers.size(), 1u);
    EXPECT_EQ(barriers.Pending(), static_cast<uint32_t>(GL_COMMAND_BARRIER_BIT));
    // The indirect-draw mask does include the command kind, so the barrier that was left pending
    // goes out now.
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
        // The caps and the barrier slot are changed only after the device has started, since
        // start-up fills both and would overwrite them.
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
    // A single 32-bit texel, hence the 4 bytes and the 1 by 1 size in the upload.
    const uint32_t texel = 0xFF00FF00u;
    const TextureID texture = m_Device.CreateTextureID();
    m_Device.UploadTexture2D(texture, 2, reinterpret_cast<const uint8_t*>(&texel), 4, 1, 1, kTexFormatRGBA32, 1, 0, 0);
    ClearFakeGLCalls();
    m_Device.SetRandomWriteTargetTexture(0, texture);
    EXPECT_TRUE(m_Device.HasActiveRandomWriteTarget());
    // This draw binds the target as an image and stamps the texture as written. It waits for
    // nothing itself, because an upload is not a shader write.
    m_Device.DrawNullGeometry(kPrimitiveTriangles, 3, 1);
    EXPECT_EQ(FakeGLCalls("glBindImageTexture"), 1);
    EXPECT_TRUE(s_Barriers.empty());
    // Clearing the targets ends the binding but not the write stamp, so the draw below still knows
    // that it has to wait.
    m_Device.ClearRandomWriteTargets();
    EXPECT_FALSE(m_Device.HasActiveRandomWriteTarget());

    const GfxTextureParam binding = {0, -1, texture};
    m_Device.SetTextures(kShaderFragment, 1, &binding);
    m_Device.DrawNullGeometry(kPrimitiveTriangles, 3, 1);
    ASSERT_EQ(s_Barriers.size(), 1u);
    // Only the one bit is tested, since a flush may put several kinds into a single call.
    EXPECT_NE(s_Barriers[0] & GL_TEXTURE_FETCH_BARRIER_BIT, 0u);
    // Binding the texture again asks with the same stamp, which is older than the barrier just
    // issued, so the count stays at 1.
    m_Device.SetTextures(kShaderFragment, 1, &binding);
    m_Device.DrawNullGeometry(kPrimitiveTriangles, 3, 1);
    EXPECT_EQ(s_Barriers.size(), 1u);

    GLTestCapture capture;
    // An index past the last slot is reported and sets nothing: the device still has no active
    // target afterwards.
    m_Device.SetRandomWriteTargetTexture(8, texture);
    EXPECT_TRUE(capture.Has("Random write target index out of bounds"));
    EXPECT_FALSE(m_Device.HasActiveRandomWriteTarget());
}

// A grab into a texture that shaders wrote waits for those writes before updating it, once.
TEST_F(ComputeGLESFakeTest, AGrabIntoATextureShadersWroteWaitsForIt)
{
    RenderSurfaceBase* destination = m_Device.CreateRenderColorSurface(m_Device.CreateTextureID(), 4, 4, 1, 1, 2, 0, 0); // ARGB32
    ASSERT_NE(destination, nullptr);
    // The write stamp sits in the texture's record, not in the render surface, so the test reaches
    // it through the surface's texture id.
    TextureGLES* record = m_Device.GetTextures().Find(destination->textureID);
    ASSERT_NE(record, nullptr);
    record->lastWrite = m_Device.GetBarriers().Sequence(); // written by the operation just done
    // The grab reads from the active target, so the back buffer is made active and the destination
    // is purely the one being written.
    m_Device.SetBackBufferActive();
    m_Device.GrabIntoRenderTexture(destination, nullptr, 0, 0, 4, 4);
    ASSERT_EQ(s_Barriers.size(), 1u);
    EXPECT_NE(s_Barriers[0] & GL_TEXTURE_UPDATE_BARRIER_BIT, 0u);
    // No shader has written in between, so the second grab finds its stamp covered by the first
    // one's barrier.
    m_Device.GrabIntoRenderTexture(destination, nullptr, 0, 0, 4, 4);
    EXPECT_EQ(s_Barriers.size(), 1u);
    m_Device.DestroyRenderSurface(destination);
}

// A buffer bound through a buffer texture where the driver has none binds nothing, yet its write still
// counts: binding it again for reading asks for the storage barrier.
TEST_F(ComputeGLESFakeTest, ABufferTextureBindingWithoutBufferTexturesStillRecordsTheWrite)
{
    // The caps are set by hand after start-up: compute is turned on so that the buffer can be
    // made, and buffer textures are turned off to reach the path under test.
    GetGraphicsCaps().shaderFeatureBits |= kShaderFeatureCompute;
    GetGraphicsCaps().gles.hasTextureBuffer = 0;
    const ComputeBufferID buffer = m_Device.CreateComputeBufferID();
    ASSERT_TRUE(m_Device.CreateComputeBuffer(buffer, 16, false, false));
    ClearFakeGLCalls();
    // The binding word chooses the path: the first value goes by way of a buffer texture, the
    // second is plain storage binding 0.
    const int32_t asImage = 0x40000001, asStorage = 0;
    // The braces zero every count and pointer, so only the list filled in below is looked at.
    ComputeResourceBindings writes = {};
    writes.uavCount = 1;
    writes.uavs = &buffer;
    writes.uavBindings = &asImage;
    m_Device.UpdateComputeResources(writes);
    EXPECT_EQ(FakeGLCalls("glBindImageTexture") + FakeGLCalls("glTexBuffer"), 0);
    EXPECT_EQ(m_Device.FindComputeBuffer(buffer)->texture, 0);
    // A write asks for no barrier by itself; it only leaves its stamp on the buffer.
    EXPECT_EQ(m_Device.GetBarriers().Pending(), 0u);
    ComputeResourceBindings reads = {};
    reads.bufferCount = 1;
    reads.buffers = &buffer;
    reads.bufferBindings = &asStorage;
    m_Device.UpdateComputeResources(reads);
    // The barrier is pending and not yet issued, because updating resources never flushes; that
    // happens at the next dispatch or draw.
    EXPECT_EQ(m_Device.GetBarriers().Pending(), static_cast<uint32_t>(GL_SHADER_STORAGE_BARRIER_BIT));
    m_Device.DestroyComputeBuffer(buffer);
}

// A device buffer of a compute kind is the compute buffer of its description's id: the id binds and
// writes the buffer's own storage, follows it when an update exchanges it for a fresh one, and goes with
// the buffer. A counter kind's id reaches the buffer's counter.
TEST_F(ComputeGLESFakeTest, AComputeKindDeviceBufferServesItsComputeID)
{
    GetGraphicsCaps().shaderFeatureBits |= kShaderFeatureCompute;
    // The checks below tell one storage from another by its GL name, so the fake has to hand out
    // distinct names.
    NameFakeGLBuffers(m_Device.GetApi());
    GfxBufferDesc desc = {64, kGfxBufferVertexSkinnable, 1, 16};
    // The id goes into the description before the buffer is created, because creation is what ties
    // the two together.
    desc.skinningID = static_cast<uint32_t>(m_Device.CreateComputeBufferID());
    const ComputeBufferID id = static_cast<ComputeBufferID>(desc.skinningID);
    GfxBuffer* buffer = m_Device.CreateBuffer(desc, nullptr, 0);
    BufferGLES* gles = static_cast<BufferGLES*>(buffer);
    ASSERT_NE(m_Device.FindComputeBuffer(id), nullptr);
    DataBufferGLES* first = gles->GetDataBuffer();
    // The native pointer is not an address: it carries the GL buffer name, widened to pointer
    // size.
    EXPECT_EQ(m_Device.GetNativeComputeBufferPointer(id), reinterpret_cast<void*>(static_cast<uintptr_t>(first->name)));

    // Drawn this frame, so an update exchanges the storage; the id then reaches the new one.
    gles->MarkUsed();
    std::vector<uint8_t> vertices(64, 7);
    m_Device.UpdateBuffer(buffer, vertices.data(), 0);
    DataBufferGLES* second = gles->GetDataBuffer();
    ASSERT_NE(second, first);
    EXPECT_EQ(m_Device.GetNativeComputeBufferPointer(id), reinterpret_cast<void*>(static_cast<uintptr_t>(second->name)));
    // Storage given back may be free at once or still in flight, so the two counts are added. The
    // first storage left the buffer before this count, so deleting the buffer may add only the
    // second one, exactly 1.
    const size_t poolBefore = m_Device.GetBufferPool().GetFreeCount() + m_Device.GetBufferPool().GetInFlightCount();
    m_Device.DeleteBuffer(buffer);
    EXPECT_EQ(m_Device.FindComputeBuffer(id), nullptr);
    EXPECT_EQ(m_Device.GetBufferPool().GetFreeCount() + m_Device.GetBufferPool().GetInFlightCount(), poolBefore + 1) << "the storage goes back once";

    GfxBufferDesc counted = {16, 0x10, 0, 4};
    counted.skinningID = static_cast<uint32_t>(m_Device.CreateComputeBufferID());
    GfxBuffer* append = m_Device.CreateBuffer(counted, nullptr, 0);
    // The counter is a buffer of its own beside the 16 bytes of data, with room for one 32-bit
    // value.
    DataBufferGLES* counter = static_cast<BufferGLES*>(append)->GetCounterBuffer();
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->size, 4u);
    EXPECT_EQ(counter->usage, 9);
    ClearFakeGLCalls();
    // Setting the counter through the id makes exactly one sub-data upload, which shows that the
    // id reaches a real counter buffer.
    m_Device.SetComputeBufferCounterValue(static_cast<ComputeBufferID>(counted.skinningID), 5);
    EXPECT_EQ(FakeGLCalls("glBufferSubData"), 1);
    // Freeing an id does nothing: the buffer stays whole and its id still reaches it until the buffer goes.
    m_Device.FreeComputeBufferID(static_cast<ComputeBufferID>(counted.skinningID));
    EXPECT_EQ(static_cast<BufferGLES*>(append)->GetCounterBuffer(), counter);
    ASSERT_NE(m_Device.FindComputeBuffer(static_cast<ComputeBufferID>(counted.skinningID)), nullptr);
    ClearFakeGLCalls();
    m_Device.SetComputeBufferCounterValue(static_cast<ComputeBufferID>(counted.skinningID), 6);
    EXPECT_EQ(FakeGLCalls("glBufferSubData"), 1);
    m_Device.DeleteBuffer(append);
    EXPECT_EQ(m_Device.FindComputeBuffer(static_cast<ComputeBufferID>(counted.skinningID)), nullptr);
}

// Reading a buffer back maps its range for reading only: the read is not a write, so the buffer keeps the
// write frame of its last upload.
TEST_F(ComputeGLESFakeTest, AReadBackMapsForReadingOnlyAndKeepsTheWriteFrame)
{
    GetGraphicsCaps().shaderFeatureBits |= kShaderFeatureCompute;
    NameFakeGLBuffers(m_Device.GetApi());
    const ComputeBufferID buffer = m_Device.CreateComputeBufferID();
    ASSERT_TRUE(m_Device.CreateComputeBuffer(buffer, 16, false, false));
    const uint32_t values[4] = {1, 2, 3, 4};
    // The upload is a write and sets the storage's write frame, which is remembered below and
    // compared after the read.
    m_Device.SetComputeBufferData(buffer, values, sizeof(values), 0);
    DataBufferGLES* storage = m_Device.FindComputeBuffer(buffer)->data;
    ASSERT_NE(storage, nullptr);
    const uint32_t written = storage->writeFrame;
    // The read happens one frame later. Within the same frame, a read wrongly counted as a write
    // would leave the same number and go unnoticed.
    m_Device.EndFrame();
    GetFakeGL().mapAccess.clear();
    ClearFakeGLCalls();
    // The array starts with nines, so a zero can only have been copied in. The read takes 8 bytes
    // from offset 8.
    uint32_t read[2] = {9, 9};
    m_Device.GetComputeBufferData(buffer, read, sizeof(read), 8);
    // The access must be the read bit alone: a write bit beside it would make the map count as a
    // write.
    EXPECT_EQ(GetFakeGL().mapAccess, std::vector<GLbitfield>{GL_MAP_READ_BIT});
    EXPECT_EQ(FakeGLCalls("glUnmapBuffer"), 1);
    EXPECT_TRUE(storage->readOnlyMap);
    EXPECT_EQ(storage->writeFrame, written);
    // The fake's mapping holds zeros and not the uploaded values, so this shows only that the copy
    // came from the mapping.
    EXPECT_EQ(read[0], 0u) << "the bytes of the mapping";
    m_Device.DestroyComputeBuffer(buffer);
}

// The shared counter buffer is the device's atomic-counter storage: it comes from that kind's free list,
// not from the compute buffers'.
TEST_F(ComputeGLESFakeTest, TheSharedCounterBufferIsPooledAsCounterStorage)
{
    GetGraphicsCaps().shaderFeatureBits |= kShaderFeatureCompute;
    NameFakeGLBuffers(m_Device.GetApi());
    DataBufferPoolGLES& pool = m_Device.GetBufferPool();
    // The pool is seeded with one storage of the very size and kind the device will ask for: four
    // bytes for each shared slot. Released at once, it waits on its own kind's free list.
    DataBufferGLES* storage = pool.Acquire(kSharedCounterSlots * 4, kDataBufferUsageCounterStorage, true);
    // The name is taken before the release, since the storage belongs to the pool afterwards.
    const GLuint name = storage->name;
    pool.Release(storage);
    const ComputeBufferID buffer = m_Device.CreateComputeBufferID();
    ASSERT_TRUE(m_Device.CreateComputeBuffer(buffer, 16, true, false));
    const int32_t binding = 0;
    // The packed word says binding 2, offset 0, and binding 2 is the atomic-counter point examined
    // below.
    const intptr_t counter = MakeComputeCounterInfo(2, 0);
    ComputeResourceBindings reads = {};
    reads.bufferCount = 1;
    reads.buffers = &buffer;
    reads.bufferBindings = &binding;
    reads.bufferCounters = &counter;
    m_Device.UpdateComputeResources(reads);
    // Finding the seeded name bound proves that the device took the storage from the counter list.
    // Storage from another list, or a new one, would have a different name.
    EXPECT_EQ(m_Device.GetApi().GetBoundBufferBase(kGLBufferBaseAtomicCounter, 2), name);
    m_Device.DestroyComputeBuffer(buffer);
}

// The three indirect draws read their counts from the argument buffer, after a command barrier when a
// shader wrote it; an unknown buffer draws nothing, and none of them counts as a batch.
TEST_F(ComputeGLESFakeTest, IndirectDrawsReadTheArgumentBufferAfterItsWrites)
{
    GetGraphicsCaps().shaderFeatureBits |= kShaderFeatureCompute;
    const ComputeBufferID arguments = m_Device.CreateComputeBufferID();
    // An indexed indirect draw reads five 32-bit values, which makes 20 bytes. The non-indexed one
    // reads the first four, so the same buffer serves both.
    ASSERT_TRUE(m_Device.CreateComputeBuffer(arguments, 20, false, true));
    const uint16_t indices[3] = {0, 1, 2};
    GfxBuffer* indexBuffer = m_Device.CreateBuffer(GfxBufferDesc{sizeof(indices), kGfxBufferIndex, 0, 2}, indices, 0);
    VertexChannelsInfo layout = {};
    layout.channels[0] = {0, 0, 0, 3};
    VertexDeclaration* declaration = m_Device.GetVertexDeclaration(layout);
    // The statistics start from zero so that the draw-call check at the end covers only the
    // indirect draws below.
    m_Device.GetFrameStats() = GfxDeviceStats();
    ClearFakeGLCalls();

    // Neither id 0 nor an id that was never created finds a buffer, and all three kinds of draw
    // must then return before calling GL.
    m_Device.DrawNullGeometryIndirect(kPrimitiveTriangles, 0, 0);
    m_Device.DrawNullGeometryIndirect(kPrimitiveTriangles, arguments + 100, 0);
    m_Device.DrawIndexedNullGeometryIndirect(kPrimitiveTriangles, indexBuffer, arguments + 100, 0);
    m_Device.DrawBuffersIndirect(indexBuffer, nullptr, 0, declaration, 1, kPrimitiveTriangles, 0, 0);
    EXPECT_EQ(FakeGLCalls("glDrawArraysIndirect") + FakeGLCalls("glDrawElementsIndirect"), 0);

    // The stamp pretends that a shader has just filled the arguments. The first draw issues the
    // command barrier, and the later ones find it already done.
    m_Device.FindComputeBuffer(arguments)->lastWrite = m_Device.GetBarriers().Sequence();
    m_Device.DrawNullGeometryIndirect(kPrimitiveTriangles, arguments, 0);
    ASSERT_EQ(s_Barriers.size(), 1u);
    EXPECT_EQ(s_Barriers[0], static_cast<GLbitfield>(GL_COMMAND_BARRIER_BIT));
    m_Device.DrawIndexedNullGeometryIndirect(kPrimitiveTriangles, indexBuffer, arguments, 0);
    m_Device.DrawBuffersIndirect(indexBuffer, nullptr, 0, declaration, 1, kPrimitiveTriangles, arguments, 0);
    m_Device.DrawBuffersIndirect(nullptr, nullptr, 0, declaration, 1, kPrimitiveTriangles, arguments, 0);
    // Without a vertex declaration nothing is drawn. That leaves two array draws, the null
    // geometry and the one with a declaration but no indices, and two element draws, both with the
    // index buffer.
    m_Device.DrawBuffersIndirect(nullptr, nullptr, 0, nullptr, 1, kPrimitiveTriangles, arguments, 0);
    EXPECT_EQ(s_Barriers.size(), 1u) << "the arguments were waited for once";
    EXPECT_EQ(FakeGLCalls("glDrawArraysIndirect"), 2);
    EXPECT_EQ(FakeGLCalls("glDrawElementsIndirect"), 2);
    EXPECT_EQ(m_Device.GetFrameStats().drawCalls, 0u);
    // The argument buffer stays bound after the draws, and the table's record of bound buffers
    // says so.
    EXPECT_EQ(m_Device.GetApi().GetBoundBuffer(kGLBufferDrawIndirect), m_Device.FindComputeBuffer(arguments)->data->name);
    m_Device.DeleteBuffer(indexBuffer);
    m_Device.DestroyComputeBuffer(arguments);
}

// An indirect draw reads its own streams, also where base-vertex draws are missing (OpenGL ES 3.1 without
// the extension): the attributes are not left as the previous draw set them.
TEST_F(ComputeGLESFakeTest, AnIndirectDrawSetsUpItsStreamsWithoutBaseVertexDraws)
{
    GetGraphicsCaps().shaderFeatureBits |= kShaderFeatureCompute;
    NameFakeGLBuffers(m_Device.GetApi());
    // A reference into the shared caps lets the loop switch the flag; the old value is put back
    // before the test ends.
    uint8_t& baseVertex = GetGraphicsCaps().gles.hasDrawBaseVertex;
    const uint8_t saved = baseVertex;
    const ComputeBufferID arguments = m_Device.CreateComputeBufferID();
    ASSERT_TRUE(m_Device.CreateComputeBuffer(arguments, 20, false, true));
    // Nine floats make three vertices of 12 bytes, which is also the stride given to the buffer
    // and the stream.
    const float positions[9] = {};
    GfxBuffer* vertices = m_Device.CreateBuffer(GfxBufferDesc{sizeof(positions), kGfxBufferVertex, 0, 12}, positions, 0);
    ASSERT_NE(vertices, nullptr);
    const VertexStreamSource stream = {vertices, 12, 0};
    VertexChannelsInfo layout = {};
    layout.channels[0] = {0, 0, 0, 3};
    VertexDeclaration* declaration = m_Device.GetVertexDeclaration(layout);
    for (const uint8_t withBaseVertex : {uint8_t(1), uint8_t(0)})
    {
        baseVertex = withBaseVertex;
        // The device forgets its cached state here. Otherwise the second pass could find the
        // attribute already set by the first and make no pointer call, which would hide what the
        // test looks for.
        m_Device.InvalidateState();
        ClearFakeGLCalls();
        m_Device.DrawBuffersIndirect(nullptr, &stream, 1, declaration, 1, kPrimitiveTriangles, arguments, 0);
        EXPECT_EQ(FakeGLCalls("glDrawArraysIndirect"), 1);
        // The layout has one channel, so one pointer call is expected with base-vertex draws and
        // without them.
        EXPECT_EQ(FakeGLCalls("glVertexAttribPointer"), 1) << "base-vertex draws " << int(withBaseVertex);
        EXPECT_EQ(m_Device.GetApi().GetEnabledAttributes() & 1u, 1u);
    }
    baseVertex = saved;
    m_Device.DeleteBuffer(vertices);
    m_Device.DestroyComputeBuffer(arguments);
}

// A resolve into a texture that shaders wrote waits for those writes, colour and depth alike.
TEST_F(ComputeGLESFakeTest, AResolveIntoATextureShadersWroteWaitsForIt)
{
    RenderSurfaceBase* source = m_Device.CreateRenderColorSurface(0, 4, 4, 4, 1, 2, 0, 0); // a multisampled renderbuffer
    RenderSurfaceBase* target = m_Device.CreateRenderColorSurface(m_Device.CreateTextureID(), 4, 4, 1, 1, 2, 0, 0);
    RenderSurfaceBase* depth = m_Device.CreateRenderDepthSurface(m_Device.CreateTextureID(), 4, 4, 1, 1, 2, 1, 0);
    ASSERT_TRUE(source && target && depth);
    // Confirms that the source has a renderbuffer and no texture, so the only resource with a
    // shader write to wait for is the target.
    ASSERT_NE(static_cast<RenderSurfaceGLES*>(source)->renderbuffer, 0u);
    // Only the target is stamped as written by a shader. The first resolve waits for that write,
    // and the repeat below finds it already covered.
    m_Device.GetTextures().Find(target->textureID)->lastWrite = m_Device.GetBarriers().Sequence();
    m_Device.ResolveColorSurface(source, target);
    ASSERT_EQ(s_Barriers.size(), 1u);
    EXPECT_EQ(s_Barriers[0], static_cast<GLbitfield>(GL_FRAMEBUFFER_BARRIER_BIT));
    m_Device.ResolveColorSurface(source, target);
    EXPECT_EQ(s_Barriers.size(), 1u);
    ASSERT_NE(m_Device.GetTextures().Find(depth->textureID), nullptr);
    // Colour and depth resolves use the same kind of barrier, so the stamp must be newer than the
    // one the colour resolve issued. The current sequence number is; an earlier stamp would give
    // no second barrier.
    m_Device.GetTextures().Find(depth->textureID)->lastWrite = m_Device.GetBarriers().Sequence();
    m_Device.ResolveDepthIntoTexture(nullptr, depth);
    ASSERT_EQ(s_Barriers.size(), 2u);
    EXPECT_EQ(s_Barriers[1], static_cast<GLbitfield>(GL_FRAMEBUFFER_BARRIER_BIT));
    m_Device.DestroyRenderSurface(source);
    m_Device.DestroyRenderSurface(target);
    m_Device.DestroyRenderSurface(depth);
}

// Images cannot be sRGB: such a texture is written through a linear view, made the first time only.
TEST_F(ComputeGLESFakeTest, AnSRGBTextureIsWrittenThroughOneLinearView)
{
    // View support is switched on by hand and the call is recorded, so the test can count the
    // views and see their format.
    GetGraphicsCaps().gles.hasTextureView = 1;
    m_Device.GetApi().gl.glTextureView = &RecordTextureView;
    s_Views.clear();
    const uint32_t texel = 0xFF00FF00u;
    const TextureID texture = m_Device.CreateTextureID();
    // The last argument asks for sRGB; the check below on the internal format makes sure that the
    // texture really got it, as a linear one would need no view.
    ASSERT_TRUE(m_Device.GetTextures().UploadTexture(texture, 2, kTexFormatRGBA32, reinterpret_cast<const uint8_t*>(&texel), 4, 1, 1, 1, 1, true));
    ASSERT_EQ(m_Device.GetTextures().Find(texture)->internalFormat, static_cast<GLenum>(GL_SRGB8_ALPHA8));
    ClearFakeGLCalls();
    m_Device.SetRandomWriteTargetTexture(0, texture);
    m_Device.DrawNullGeometry(kPrimitiveTriangles, 3, 1);
    // The second draw binds the image again but reuses the view: two image binds, one view.
    m_Device.DrawNullGeometry(kPrimitiveTriangles, 3, 1);
    ASSERT_EQ(s_Views.size(), 1u);
    EXPECT_EQ(s_Views[0], static_cast<GLenum>(GL_RGBA8));
    EXPECT_EQ(FakeGLCalls("glBindImageTexture"), 2);
    m_Device.ClearRandomWriteTargets();
    // Two deletions are expected, one for the texture and one for the view that the draws made.
    m_Device.DeleteTexture(texture);
    EXPECT_EQ(FakeGLCalls("glDeleteTextures"), 2) << "the view goes with its texture";

    // Without view support nothing is bound.
    GetGraphicsCaps().gles.hasTextureView = 0;
    // A new texture is needed, because the first one and its view are gone and an existing view
    // could hide the missing support.
    const TextureID other = m_Device.CreateTextureID();
    ASSERT_TRUE(m_Device.GetTextures().UploadTexture(other, 2, kTexFormatRGBA32, reinterpret_cast<const uint8_t*>(&texel), 4, 1, 1, 1, 1, true));
    ClearFakeGLCalls();
    m_Device.SetRandomWriteTargetTexture(0, other);
    m_Device.DrawNullGeometry(kPrimitiveTriangles, 3, 1);
    EXPECT_EQ(FakeGLCalls("glBindImageTexture"), 0);
    m_Device.ClearRandomWriteTargets();
}

// With the compute bit cleared, creating a program gives null even for a valid kernel, and
// dispatching that null program makes no GL call.
TEST_F(ComputeGLESFakeTest, NoComputeProgramsWithoutComputeShaders)
{
    GetGraphicsCaps().shaderFeatureBits &= ~static_cast<uint32_t>(kShaderFeatureCompute);
    const char kKernel[] = "#version 310 es\nlayout(local_size_x = 1) in;\nvoid main() {}\n";
    // The length leaves out the terminating zero, as the source is passed as bytes with a size.
    ComputeProgramHandle program = m_Device.CreateComputeProgram(reinterpret_cast<const uint8_t*>(kKernel), sizeof(kKernel) - 1);
    EXPECT_EQ(program, nullptr);
    m_Device.DispatchComputeProgram(program, 1, 1, 1);
    EXPECT_EQ(FakeGLCalls("glDispatchCompute"), 0);
}
} // namespace

namespace
{
// The device on llvmpipe at OpenGL ES 3.1, where compute runs; the test skips without it.
class ComputeGLESMesaTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string reason;
        // The context comes first because the device makes GL calls from its initialisation on. A
        // skip here ends SetUp and keeps the test body from running, but TearDown still runs.
        m_Context = MakeMesaContext(host::kEAGLRenderingAPIOpenGLES3, &reason);
        if (!m_Context)
            GTEST_SKIP() << "no OpenGL ES context here: " << reason;
        ResetGraphicsCaps();
        m_Device = std::make_unique<GfxDeviceGLES>(11);
        {
            GLTestCapture quiet;
            // The level is fixed at 3.1 rather than detected, since the kernels here are written
            // for version 310 es.
            ASSERT_TRUE(m_Device->InitAtLevel(kGLES31));
        }
        if (!(GetGraphicsCaps().shaderFeatureBits & kShaderFeatureCompute))
            GTEST_SKIP() << "the driver runs no compute shaders";
    }
    void TearDown() override
    {
        // The device goes first, while the context is still current, so that it can release its GL
        // objects. The context may be null after a skip, hence the check.
        m_Device.reset();
        if (m_Context)
            host::EAGLContext::SetCurrentContext(nullptr);
    }
    ComputeProgramHandle Compile(const char* text)
    {
        return m_Device->CreateComputeProgram(reinterpret_cast<const uint8_t*>(text), strlen(text));
    }
    // The checks in this helper and the next cannot be of the ASSERT kind, which needs a function
    // returning void. A failed creation is therefore reported and the id still returned.
    ComputeBufferID MakeBuffer(size_t size, bool counter = false, bool arguments = false)
    {
        const ComputeBufferID id = m_Device->CreateComputeBufferID();
        EXPECT_TRUE(m_Device->CreateComputeBuffer(id, size, counter, arguments));
        return id;
    }
    // Reads count 32-bit values from the start of the buffer, which is why the size is count times
    // 4.
    std::vector<uint32_t> Read(ComputeBufferID buffer, size_t count)
    {
        std::vector<uint32_t> values(count);
        m_Device->GetComputeBufferData(buffer, values.data(), count * 4, 0);
        return values;
    }

    // Declared before the device, so that it is also destroyed after it: members go in reverse
    // order.
    std::shared_ptr<host::EAGLContext> m_Context;
    std::unique_ptr<GfxDeviceGLES> m_Device;
};

// Each invocation adds one to the counter. A group has 4 invocations, so a dispatch of 2 groups
// adds 8.
const char kCountKernel[] = R"(#version 310 es
layout(local_size_x = 4) in;
layout(binding = 0, offset = 0) uniform atomic_uint counter;
void main() { atomicCounterIncrement(counter); }
)";
} // namespace

// Counters live in the shared counter buffer while bound: a second buffer at the same offset moves the
// first one's counter back home, and neither value is lost.
TEST_F(ComputeGLESMesaTest, CountersSharingAnOffsetKeepTheirValues)
{
    ComputeProgramHandle program = Compile(kCountKernel);
    ASSERT_NE(program, nullptr);
    const ComputeBufferID first = MakeBuffer(16, true), second = MakeBuffer(16, true), result = MakeBuffer(16);
    m_Device->SetComputeBufferCounterValue(first, 5);
    m_Device->SetComputeBufferCounterValue(second, 100);
    // Binds only the buffer's counter: the binding word says that its data is bound nowhere, and
    // the counter word says binding 0, offset 0, as the kernel declares. Every buffer passed in
    // therefore competes for the same place in the shared buffer.
    auto dispatchWith = [&](ComputeBufferID buffer) {
        const int32_t binding = static_cast<int32_t>(kComputeBindingNone);
        const intptr_t counter = MakeComputeCounterInfo(0, 0);
        ComputeResourceBindings bindings = {};
        bindings.bufferCount = 1;
        bindings.buffers = &buffer;
        bindings.bufferBindings = &binding;
        bindings.bufferCounters = &counter;
        m_Device->UpdateComputeResources(bindings);
        m_Device->DispatchComputeProgram(program, 2, 1, 1);
    };
    // The order makes the counters change places twice: second pushes first out, then first comes
    // back and pushes second out. A value lost on either move would show in the sums.
    dispatchWith(first);
    dispatchWith(second);
    dispatchWith(first);
    // At this point first's counter is in the shared buffer and second's is at home, so the two
    // copies check that a count is found in either place.
    m_Device->CopyComputeBufferCount(first, result, 0);
    m_Device->CopyComputeBufferCount(second, result, 4);
    const std::vector<uint32_t> counts = Read(result, 2);
    // 5 plus two dispatches of 8 gives 21 for the first buffer, and 100 plus one dispatch gives
    // 108 for the second.
    EXPECT_EQ(counts[0], 5u + 8u + 8u);
    EXPECT_EQ(counts[1], 100u + 8u);

    // After a lost context the buffers get fresh storage on their next use.
    m_Device->RebuildDeviceResources();
    // The counter is set anew after the rebuild, so the result is 7 + 8 = 15 with nothing left of
    // the earlier 21.
    m_Device->SetComputeBufferCounterValue(first, 7);
    dispatchWith(first);
    m_Device->CopyComputeBufferCount(first, result, 0);
    EXPECT_EQ(Read(result, 1)[0], 7u + 8u);

    GLTestCapture capture;
    // Offset 12 plus 8 bytes ends at 20, past the buffer's 16. Exactly one message is expected for
    // it.
    m_Device->SetComputeBufferData(result, counts.data(), 8, 12);
    EXPECT_EQ(capture.Count(), 1u) << "a write past the buffer's end is refused";
    m_Device->DestroyComputeBuffer(first);
    m_Device->DestroyComputeBuffer(second);
    m_Device->DestroyComputeBuffer(result);
    m_Device->DestroyComputeProgram(program);
    // Destroying a program also clears the caller's handle, so it cannot be used by mistake
    // afterwards.
    EXPECT_EQ(program, nullptr);
}

// Loose uniforms take exactly their element count: extra data is dropped with a warning, too little is
// refused; an indirect dispatch takes its group counts from a buffer.
TEST_F(ComputeGLESMesaTest, UniformSizesAndIndirectDispatch)
{
    // Each invocation copies one matrix element to its own place in the buffer. Invocation 6 reads
    // column 1, row 2, which is the seventh float given, so the values must come back in the order
    // they were sent.
    ComputeProgramHandle program = Compile(R"(#version 310 es
layout(local_size_x = 1) in;
layout(location = 0) uniform highp mat4 m;
layout(std430, binding = 1) writeonly buffer Result { highp float values[]; };
void main() { uint i = gl_GlobalInvocationID.x; values[i] = m[i / 4u][i % 4u]; }
)");
    ASSERT_NE(program, nullptr);
    const ComputeBufferID result = MakeBuffer(16 * 4), arguments = MakeBuffer(12, false, true);
    // Sixteen groups of one invocation each, one for every matrix element.
    const uint32_t groups[3] = {16, 1, 1};
    m_Device->SetComputeBufferData(arguments, groups, sizeof(groups), 0);
    // Describes one 4 by 4 float matrix, so 16 elements are expected from the data.
    const ComputeParameterRecord matrix = {1, 0, 0, 1, 4, 4};
    float values[20];
    for (int i = 0; i < 20; ++i)
        values[i] = static_cast<float>(i + 1);
    {
        GLTestCapture capture;
        // Twenty floats are offered and the first 16 taken, leaving 1 to 16 in the matrix.
        m_Device->SetComputeUniform(program, matrix, sizeof(values), values);
        EXPECT_TRUE(capture.Has("ComputeShader: Trying to set uniform with 20 elements whereas only 16 were expected. The excess data is being discarded."));
        // These 12 floats start at 5. The call is refused as a whole, so the matrix keeps 1 to 16;
        // a partial write would show in the results read back below.
        m_Device->SetComputeUniform(program, matrix, 12 * 4, values + 4);
        EXPECT_TRUE(capture.Has("ComputeShader: Trying to set uniform with 12 elements whereas 16 were expected. Could not set uniform."));
    }
    const int32_t binding = 1;
    ComputeResourceBindings bindings = {};
    bindings.uavCount = 1;
    bindings.uavs = &result;
    bindings.uavBindings = &binding;
    m_Device->UpdateComputeResources(bindings);
    m_Device->DispatchComputeProgramIndirect(program, arguments, 0);
    // The kernel's floats are read as they are, so this goes to the device directly and not
    // through Read, which returns integers.
    std::vector<float> read(16);
    m_Device->GetComputeBufferData(result, read.data(), 16 * 4, 0);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(read[static_cast<size_t>(i)], static_cast<float>(i + 1)) << i;
    m_Device->DestroyComputeBuffer(result);
    m_Device->DestroyComputeBuffer(arguments);
    m_Device->DestroyComputeProgram(program);
}

// A buffer bound with the top bit of its binding word is read through a buffer texture, made once.
TEST_F(ComputeGLESMesaTest, ABufferReadsThroughItsBufferTexture)
{
    // Start-up at OpenGL ES 3.1 does not guarantee buffer textures, so the test depends on the cap
    // and not on the level.
    if (!GetGraphicsCaps().gles.hasTextureBuffer)
        GTEST_SKIP() << "the driver has no buffer textures";
    ComputeProgramHandle program = Compile(R"(#version 310 es
#extension GL_EXT_texture_buffer : require
layout(local_size_x = 4) in;
layout(binding = 2) uniform highp samplerBuffer source;
layout(std430, binding = 0) writeonly buffer Result { highp float values[]; };
void main() { int i = int(gl_GlobalInvocationID.x); values[i] = texelFetch(source, i).r * 10.0; }
)");
    ASSERT_NE(program, nullptr);
    const ComputeBufferID source = MakeBuffer(4 * 4), result = MakeBuffer(4 * 4);
    const float input[4] = {1, 2, 3, 4};
    m_Device->SetComputeBufferData(source, input, sizeof(input), 0);
    // The flag is combined with unit 2, where the kernel declares its samplerBuffer. The cast is
    // needed because the flag is the top bit of a signed word.
    const int32_t sourceBinding = static_cast<int32_t>(kComputeBindingTexture | 2u), resultBinding = 0;
    // The second pass binds the buffer when its texture already exists, so the results must also
    // hold with the view reused.
    for (int pass = 0; pass < 2; ++pass)
    {
        ComputeResourceBindings bindings = {};
        bindings.bufferCount = 1;
        bindings.buffers = &source;
        bindings.bufferBindings = &sourceBinding;
        bindings.uavCount = 1;
        bindings.uavs = &result;
        bindings.uavBindings = &resultBinding;
        m_Device->UpdateComputeResources(bindings);
        m_Device->DispatchComputeProgram(program, 1, 1, 1);
    }
    float read[4] = {};
    m_Device->GetComputeBufferData(result, read, sizeof(read), 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(read[i], input[i] * 10.0f) << i;
    // The view's id is read while the buffer still exists, since its record is gone after the
    // destroy and the id is needed to look for the view.
    const int32_t view = m_Device->FindComputeBuffer(source)->texture;
    EXPECT_NE(view, 0);
    m_Device->DestroyComputeBuffer(source);
    EXPECT_EQ(m_Device->GetTextures().Find(static_cast<TextureID>(view)), nullptr) << "the view goes with its buffer";
    m_Device->DestroyComputeBuffer(result);
    m_Device->DestroyComputeProgram(program);
}

namespace
{
// Turns a text into the id under which the device lists it, so the test can compare records by
// name.
int32_t Name(const char* text)
{
    ShaderPropertyName name = kShaderPropertyNameUnset;
    ShaderPropertyNameInit(name, text);
    return name;
}
} // namespace

// A kernel's lists come from the linked program: values outside blocks go to the shader's global list,
// blocks to its constant buffers (members filled once), samplers, images and storage buffers to the
// kernel; a merge keeps the kernel's entries, updates their bindings and drops images the program lacks.
TEST_F(ComputeGLESMesaTest, AKernelsResourcesComeFromItsProgram)
{
    // The kernel has at least one resource of each sort, and all of them are used in main, because
    // a linker may drop unused ones. The group size leaves out z, which then counts as 1.
    ComputeProgramHandle program = Compile(R"(#version 310 es
layout(local_size_x = 8, local_size_y = 2) in;
uniform highp vec4 _Scale;
uniform highp int _Count;
layout(std140) uniform Params { highp vec4 _Tint; highp mat4 _Frame; };
uniform highp sampler2D _Source;
layout(rgba8, binding = 3) writeonly uniform highp image2D _Target;
layout(std430, binding = 5) buffer Values { highp float data[]; };
void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    vec4 c = texelFetch(_Source, p, 0) * _Scale * _Tint * _Frame[0];
    imageStore(_Target, p, c);
    data[p.x] = float(_Count) + c.x;
}
)");
    ASSERT_NE(program, nullptr);
    ComputeKernelRecord kernel;
    ComputeConstantBufferList constantBuffers;
    ComputeParameterList parameters;
    // The last argument says whether to merge: false for this first resolve into empty records,
    // true for the second one further down.
    m_Device->ResolveComputeProgramResources(program, kernel, constantBuffers, parameters, false);
    EXPECT_EQ(kernel.threadGroupSize[0], 8);
    EXPECT_EQ(kernel.threadGroupSize[1], 2);
    EXPECT_EQ(kernel.threadGroupSize[2], 1);

    // Only the two loose uniforms are listed here; the members of Params belong to their block.
    // The loop looks them up by name, since the order in which a program reports its uniforms is
    // not fixed.
    ASSERT_EQ(parameters.entries.size(), 2u);
    for (const ComputeParameterRecord& p : parameters.entries)
    {
        EXPECT_NE(p.location, -1);
        if (p.name == Name("_Scale"))
            EXPECT_TRUE(p.baseType == 0 && p.rows == 1 && p.columns == 4 && p.arraySize == 1);
        else
            EXPECT_TRUE(p.name == Name("_Count") && p.baseType == 1 && p.columns == 1);
    }
    ASSERT_EQ(constantBuffers.entries.size(), 1u);
    const ComputeConstantBufferRecord& params = constantBuffers.entries[0];
    EXPECT_EQ(params.name, Name("Params"));
    // Under std140 a vec4 takes 16 bytes and a mat4 takes 64, which makes 80. It also puts _Tint
    // at offset 0 and _Frame at 16.
    EXPECT_EQ(params.byteSize, 80);
    ASSERT_EQ(params.members.size(), 2u);
    for (const ComputeParameterRecord& m : params.members)
        EXPECT_EQ(m.location, m.name == Name("_Tint") ? 0 : 16) << "a member's location is its offset";
    ASSERT_EQ(kernel.constantBuffers.size(), 1u);
    EXPECT_EQ(kernel.constantBuffers[0].name, Name("Params"));
    EXPECT_EQ(kernel.constantBuffers[0].binding, 0);
    ASSERT_EQ(kernel.textures.size(), 1u);
    EXPECT_EQ(kernel.textures[0].name, Name("_Source"));
    EXPECT_EQ(kernel.textures[0].sampler[0], -1);
    ASSERT_EQ(kernel.images.size(), 1u);
    EXPECT_EQ(kernel.images[0].binding, 3);
    EXPECT_EQ(kernel.imageCompanions, std::vector<int32_t>{-1});
    ASSERT_EQ(kernel.buffers.size(), 1u);
    EXPECT_EQ(kernel.buffers[0].name, Name("Values"));
    EXPECT_EQ(kernel.buffers[0].binding, 5);

    // A second resolve into the same shader lists adds no second block and leaves its members alone.
    kernel.images.push_back({Name("_Gone"), 7, 9, {-1, -1}});
    // The companions run parallel to the images, one entry for each, so the extra image needs an
    // entry here as well.
    kernel.imageCompanions.push_back(-1);
    // The image's word starts with its upper half set and its lower half empty, so the test can
    // see that the merge changes only the lower half. The storage buffer's binding is cleared so
    // that the 5 must come from the program.
    kernel.images[0].binding = 0x00010000;
    kernel.buffers[0].binding = 0;
    // The slot is not something the program knows, so the merge has to leave this 4 as it is.
    kernel.textures[0].slot = 4;
    m_Device->ResolveComputeProgramResources(program, kernel, constantBuffers, parameters, true);
    EXPECT_EQ(constantBuffers.entries.size(), 1u);
    EXPECT_EQ(constantBuffers.entries[0].members.size(), 2u);
    ASSERT_EQ(kernel.images.size(), 1u) << "an image the program lacks is dropped with its companion";
    // After the first resolve the companion was -1; after the merge it is 3, the same number as
    // the image's unit.
    EXPECT_EQ(kernel.imageCompanions, std::vector<int32_t>{3});
    EXPECT_EQ(kernel.images[0].binding, 0x00010003) << "the unit goes into the low half of the word";
    EXPECT_EQ(kernel.buffers[0].binding, 5);
    ASSERT_EQ(kernel.textures.size(), 1u);
    EXPECT_EQ(kernel.textures[0].slot, 4);
    EXPECT_EQ(kernel.constantBuffers.size(), 1u) << "block bindings are listed afresh";

    // A record that already holds an entry is used here, so that both clearing it and adding to it
    // would be noticed.
    ComputeKernelRecord untouched;
    untouched.textures.push_back({1, 2, 3, {4, 5}});
    m_Device->ResolveComputeProgramResources(nullptr, untouched, constantBuffers, parameters, false);
    EXPECT_EQ(untouched.textures.size(), 1u) << "no program: nothing";
    m_Device->DestroyComputeProgram(program);
}
