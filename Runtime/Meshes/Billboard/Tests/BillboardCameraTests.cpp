/*
 * Checks the camera values that billboards are drawn with, and the set-up and clean-up of the
 * billboard runtime data. The camera tests make a view matrix from two chosen rows, then compare
 * the resulting tangent, normal and heading with values worked out by hand. One of them follows
 * those values through a tracing device and a keyword set, across a save, an apply and a restore.
 * A global environment runs the runtime initialisation once before the first test, because the
 * devices and vertex formats used here depend on it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/Meshes/Billboard/BillboardCamera.h"
#include "Runtime/Meshes/MeshVertexFormat.h"
#include "Runtime/Meshes/VertexData.h"

namespace
{
// The caps record and the vertex formats are the runtime initialisation's: these tests start the runtime as
// the player does before any device exists.
class RuntimeEnvironment : public testing::Environment
{
public:
    void SetUp() override { ExecuteRuntimeInitializations(); }
};
// Namespace-scope initialisation registers the environment before the tests are run, and
// GoogleTest takes ownership of the pointer, so nothing here deletes it.
testing::Environment* const s_RuntimeEnvironment = testing::AddGlobalTestEnvironment(new RuntimeEnvironment);

// Fills only the upper three rows and columns: row 0 is the first argument, row 2 the third, and
// row 1 is zero. Translation and the last row stay as in the identity matrix.
Matrix4x4f ViewWithRows(const Vector3f& first, const Vector3f& third)
{
    Matrix4x4f m = Matrix4x4f::identity;
    for (int c = 0; c < 3; ++c)
    {
        // Indexing from x relies on x, y and z lying next to each other in Vector3f.
        m.Get(0, c) = (&first.x)[c];
        m.Get(1, c) = 0.0f;
        m.Get(2, c) = (&third.x)[c];
    }
    return m;
}

TEST(BillboardCamera, UprightBasisAndHeading)
{
    const BillboardCameraBasis level = BillboardComputeCameraBasis(ViewWithRows(Vector3f(1, 0, 0), Vector3f(0, 0, 1)));
    EXPECT_EQ(level.tangent, Vector3f(-1, 0, 0));
    EXPECT_EQ(level.normal, Vector3f(0, 0, 1));
    // The heading agrees with the angle of the normal in the xz plane measured from +x: (0, 0, 1)
    // gives π/2, and (0, 0, -1) below gives 3π/2 rather than -π/2.
    EXPECT_FLOAT_EQ(level.heading, 3.14159265f / 2.0f);

    // Looking straight down there is no horizontal tangent: the first row stands in, unnormalised.
    const BillboardCameraBasis down = BillboardComputeCameraBasis(ViewWithRows(Vector3f(2, 0, 0), Vector3f(0, -1, 0)));
    EXPECT_EQ(down.tangent, Vector3f(2, 0, 0));
    EXPECT_EQ(down.normal, Vector3f(0, 0, -1));
    EXPECT_FLOAT_EQ(down.heading, 3.0f * 3.14159265f / 2.0f); // kept in [0, 2π)
}

TEST(BillboardCamera, ShadowPassesPutTheCameraValuesBack)
{
    ShaderKeywordSet keywords;
    keywords.Reset();
    TraceGfxDevice device;
    // Clearing the mark first means that a mark seen later comes from the call under test.
    device.ClearBuiltinValuesChanged();
    const int32_t keyword = BillboardFaceCameraPositionKeyword();
    BillboardSetCameraParams(keywords, device, true, ViewWithRows(Vector3f(1, 0, 0), Vector3f(0, 0, 1)), Vector3f(1, 2, 3));
    EXPECT_TRUE(keywords.IsEnabled(keyword));
    EXPECT_TRUE(device.IsBuiltinValuesChanged());
    // The parameter vector carries the camera position in x, y and z, and the heading in w.
    EXPECT_EQ(device.GetBuiltinVector(kBuiltinVectorBillboardCameraParams).y, 2.0f);
    EXPECT_FLOAT_EQ(device.GetBuiltinVector(kBuiltinVectorBillboardCameraParams).w, 3.14159265f / 2.0f);
    EXPECT_EQ(device.GetBuiltinVector(kBuiltinVectorBillboardTangent).x, -1.0f);

    BillboardCameraState state;
    BillboardCameraStateSave(state, keywords, device);
    keywords.Disable(keyword);
    device.ClearBuiltinValuesChanged();
    BillboardCameraStateRestore(state); // nothing applied through it: nothing restored, not even the keyword
    EXPECT_FALSE(keywords.IsEnabled(keyword));
    EXPECT_FALSE(device.IsBuiltinValuesChanged());

    // The keyword is switched on again so that the apply, which passes false, has something
    // visible to switch off and the restore something to bring back.
    keywords.Enable(keyword);
    BillboardCameraStateApply(state, false, ViewWithRows(Vector3f(1, 0, 0), Vector3f(1, 0, 0)), Vector3f(9, 9, 9));
    EXPECT_FALSE(keywords.IsEnabled(keyword));
    EXPECT_EQ(device.GetBuiltinVector(kBuiltinVectorBillboardCameraParams).x, 9.0f);
    BillboardCameraStateRestore(state);
    EXPECT_TRUE(keywords.IsEnabled(keyword));
    EXPECT_EQ(device.GetBuiltinVector(kBuiltinVectorBillboardCameraParams).x, 1.0f);
    EXPECT_EQ(device.GetBuiltinVector(kBuiltinVectorBillboardTangent).x, -1.0f);
}
TEST(BillboardCamera, RuntimeSetUpHoldsTheVertexFormatAndATerrainAllocationUntilCleanUp)
{
    BillboardRuntimeInitialize(nullptr);
    ASSERT_NE(BillboardPlaceholder(), nullptr);
    EXPECT_EQ(GetAllocatorContainingPtr(BillboardPlaceholder()), GetAllocatorForLabel(kMemTerrain));
    ASSERT_NE(BillboardVertexFormat(), nullptr);
    const VertexChannelsInfo& layout = BillboardVertexFormat()->GetLayout();
    const struct
    {
        int32_t channel;
        uint8_t offset, dimension;
    } expected[] = {{kShaderChannelVertex, 0, 3}, {kShaderChannelTexCoord0, 12, 2}, {kShaderChannelTexCoord1, 20, 4}};
    // 0x19 is 1 + 8 + 16: bit 0 for the positions, bits 3 and 4 for the first two coordinate sets.
    EXPECT_EQ(BillboardVertexFormat()->GetChannelMask(), 0x19u);
    // The channels are packed without gaps: three floats take bytes 0 to 11, two more take 12 to
    // 19, and the last four begin at 20.
    for (const auto& e : expected)
    {
        SCOPED_TRACE(e.channel);
        EXPECT_EQ(layout.channels[e.channel].format, kVertexFormatFloat32);
        EXPECT_EQ(layout.channels[e.channel].offset, e.offset);
        EXPECT_EQ(layout.channels[e.channel].dimension, e.dimension);
    }

    BillboardRuntimeCleanup(nullptr);
    EXPECT_EQ(BillboardPlaceholder(), nullptr);
    EXPECT_EQ(BillboardVertexFormat(), nullptr);
}
} // namespace
