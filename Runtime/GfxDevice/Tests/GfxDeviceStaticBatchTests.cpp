#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Foundation/Memory/AllocationCount.h"
#include "Runtime/GfxDevice/GfxDeviceStaticBatch.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"

namespace
{
struct RangeDevice final : TraceGfxDevice
{
    std::vector<DrawBuffersRange> ranges;
    bool hull = false;
    bool IsShaderActive(int32_t stage) override { return stage == kShaderHull && hull; }
    void DrawBuffers(GfxBuffer*, const VertexStreamSource*, int32_t, const DrawBuffersRange* r, int32_t count, VertexDeclaration*, uint32_t) override
    {
        ranges.assign(r, r + count);
    }
};

bool Same(const DrawBuffersRange& a, const DrawBuffersRange& b)
{
    return a.topology == b.topology && a.firstIndexByte == b.firstIndexByte && a.indexCount == b.indexCount && a.firstVertex == b.firstVertex &&
        a.vertexCount == b.vertexCount;
}

// Sub-meshes that follow each other in the index buffer draw as one range; a gap, a change of type or a
// strip starts a new one; quadrilaterals draw their triangle lists unless a hull program runs.
TEST(GfxDeviceStaticBatchTest, ContinuingSubMeshesMergeIntoOneRange)
{
    const StaticBatchSubMesh subs[] = {
        {kPrimitiveTriangles, 0, 6, 0, 4, 0, 0},
        {kPrimitiveTriangles, 12, 3, 10, 3, 0, 0},   // continues: merged, vertices 0-12
        {kPrimitiveTriangles, 100, 3, 20, 3, 0, 0},  // a gap
        {kPrimitiveTriangleStrip, 106, 4, 23, 4, 0, 0},
        {kPrimitiveTriangleStrip, 114, 4, 27, 4, 0, 0}, // strips never merge
        {kPrimitiveQuads, 200, 8, 30, 8, 300, 12},
        {kPrimitiveQuads, 216, 4, 38, 4, 324, 6},    // its triangle list continues the previous one
    };
    RangeDevice device;
    DrawStaticBatch(device, Matrix4x4f::identity, nullptr, nullptr, 0, subs, 7, nullptr, 1);
    const std::vector<DrawBuffersRange> expected = {
        {kPrimitiveTriangles, 0, 9, 0, 0, 13, 1, 0},
        {kPrimitiveTriangles, 100, 3, 0, 20, 3, 1, 0},
        {kPrimitiveTriangleStrip, 106, 4, 0, 23, 4, 1, 0},
        {kPrimitiveTriangleStrip, 114, 4, 0, 27, 4, 1, 0},
        {kPrimitiveTriangles, 300, 18, 0, 30, 12, 1, 0},
    };
    const std::string& log = device.GetLog();
    EXPECT_LT(log.find("SetBatchMode(1)"), log.find("SetBatchMode(0)")) << log;
    ASSERT_EQ(device.ranges.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(Same(device.ranges[i], expected[i])) << i;

    // With a hull program quadrilaterals stay patches and strips take their triangle lists.
    device.hull = true;
    const StaticBatchSubMesh tessellated[] = {
        {kPrimitiveQuads, 0, 4, 0, 4, 40, 6},
        {kPrimitiveQuads, 8, 4, 4, 4, 52, 6},
        {kPrimitiveTriangleStrip, 16, 4, 8, 4, 64, 6},
    };
    DrawStaticBatch(device, Matrix4x4f::identity, nullptr, nullptr, 0, tessellated, 3, nullptr, 1);
    ASSERT_EQ(device.ranges.size(), 2u);
    EXPECT_TRUE(Same(device.ranges[0], {kPrimitiveQuads, 0, 8, 0, 0, 8, 1, 0}));
    EXPECT_TRUE(Same(device.ranges[1], {kPrimitiveTriangles, 64, 6, 0, 8, 4, 1, 0}));
}

// A batch's ranges are scratch: up to 2,000 bytes (62 ranges) on the stack, more in temporary memory, and
// never a lasting allocation per draw.
TEST(GfxDeviceStaticBatchTest, RangesTakeTheStackOrTemporaryMemory)
{
    for (const int32_t count : {62, 63})
    {
        SCOPED_TRACE(count);
        std::vector<StaticBatchSubMesh> subs;
        for (int32_t i = 0; i < count; ++i)
            subs.push_back({kPrimitiveTriangles, static_cast<uint32_t>(i) * 100u, 3, 0, 3, 0, 0}); // gaps: one range each
        RangeDevice device;
        device.ranges.reserve(subs.size());
        device.m_Depth = 1; // the trace's log would allocate
        const uint64_t lasting = GetThreadLastingAllocationCount(), temporary = GetThreadTempAllocationCount();
        DrawStaticBatch(device, Matrix4x4f::identity, nullptr, nullptr, 0, subs.data(), count, nullptr, 1);
        EXPECT_EQ(GetThreadLastingAllocationCount(), lasting);
        EXPECT_EQ(GetThreadTempAllocationCount() > temporary, count == 63);
        device.m_Depth = 0;
        ASSERT_EQ(device.ranges.size(), static_cast<size_t>(count));
        EXPECT_EQ(device.ranges.back().firstIndexByte, static_cast<uint32_t>(count - 1) * 100u);
    }
}
} // namespace
