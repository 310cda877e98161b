/*
 * Checks that a grab pass copies the screen only as often as its kind asks for, and that its
 * textures return to the temporary render texture pool. A fake camera, held in two statics and
 * reached through kCameraOps, decides whether there is something to grab and from which rectangle.
 * The tests build passes with MakeGrab, run them through ApplyShaderPass, then read bound
 * identifiers from a property sheet, copies from the running grab count and textures from the
 * pool's counters. Grab passes must release before the pool is destroyed, an order TearDown keeps.
 */
#include <gtest/gtest.h>

#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Shaders/GrabPass.h"
#include "Runtime/Shaders/RoziroVerShader.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Shaders/Tests/ShaderTestSupport.h"
#include "Runtime/Textures/RenderTexturePool.h"

namespace
{
using shadertest::Name;

// The camera being rendered, as the cameras module answers for it.
bool s_HasCamera = false;
RectInt s_CameraRect = {0, 0, 64, 32};
// Fills in the size even without a camera; the return value alone says whether one is being
// rendered.
bool CameraPixelSize(int32_t& width, int32_t& height)
{
    width = s_CameraRect.width;
    height = s_CameraRect.height;
    return s_HasCamera;
}
bool CameraViewport(const RenderTexture*, bool, int32_t, int32_t, RectInt& viewport)
{
    viewport = s_CameraRect;
    return s_HasCamera;
}
const RenderTextureCameraOps kCameraOps = {&CameraPixelSize, &CameraViewport, nullptr, nullptr, nullptr, nullptr};

class GrabPassTest : public shadertest::ShaderTest
{
protected:
    void SetUp() override
    {
        ShaderTest::SetUp();
        // The back buffer is far larger than the 64 x 32 camera, so its right and bottom edges do
        // not cut the grabbed rectangle in these tests.
        m_Device.GetBackBufferColorSurface()->width = 640;
        m_Device.GetBackBufferColorSurface()->height = 480;
        CreateTemporaryRenderTexturePool();
        SetRenderTextureCameraOps(&kCameraOps);
        s_HasCamera = true;
        s_CameraRect = {0, 0, 64, 32};
    }
    void TearDown() override
    {
        // Releasing hands textures back to the pool, so it has to come while the pool still
        // exists.
        GrabPassReleaseAll();
        DestroyTemporaryRenderTexturePool();
        SetRenderTextureCameraOps(nullptr);
        ShaderTest::TearDown();
    }
    static void MakeGrab(RoziroVerPass& pass, const char* name)
    {
        pass.kind = kPassKindGrab;
        pass.grabTextureName = name ? Name(name) : kShaderPropertyNameUnset;
    }
    int32_t Apply(RoziroVerPass& pass, ShaderPassContext& context)
    {
        // The material's own sheet is empty and local, so what the tests look up afterwards is in
        // the context's global sheet.
        ShaderPropertySheet material;
        return ApplyShaderPass(pass, 0, material, context, nullptr, 0, nullptr);
    }
    static int32_t BoundTexture(const ShaderPropertySheet& sheet, const char* name)
    {
        // An undeclared name and a name bound to no texture both read as 0.
        const int32_t index = sheet.Find(Name(name), kShaderPropTexture);
        return index < 0 ? 0 : sheet.GetTexture(index).textureID;
    }
};

TEST_F(GrabPassTest, NamedGrabsAreSharedAndCopiedOnceUnnamedOnesAtEveryApplication)
{
    ShaderPropertySheet globals;
    ShaderPassContext context;
    context.globalProperties = &globals;
    RoziroVerPass named, unnamed;
    MakeGrab(named, "_Refraction");
    MakeGrab(unnamed, nullptr);
    // Copies are checked as differences from this value, so grabs made earlier do not matter.
    const int32_t grabs = GetRenderTextureGrabCount();

    // Two objects naming one texture in one camera rendering: one copy, one texture.
    EXPECT_EQ(Apply(named, context), -1);
    const int32_t first = BoundTexture(globals, "_Refraction");
    EXPECT_NE(first, 0);
    Apply(named, context);
    EXPECT_EQ(BoundTexture(globals, "_Refraction"), first);
    EXPECT_EQ(GetRenderTextureGrabCount(), grabs + 1);

    // Unnamed: fresh contents each time, one texture in use for it.
    Apply(unnamed, context);
    Apply(unnamed, context);
    // One copy for the two named applications and one for each of the two unnamed ones: 1 + 2 = 3.
    EXPECT_EQ(GetRenderTextureGrabCount(), grabs + 3);
    EXPECT_NE(BoundTexture(globals, "_GrabTexture"), 0);
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 2);

    // The camera's rendering ends: everything goes back, and the next grab copies again.
    GrabPassReleaseAll();
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 0);
    Apply(named, context);
    EXPECT_EQ(GetRenderTextureGrabCount(), grabs + 4);
    EXPECT_EQ(GetTemporaryRenderTexturePool().GetInUseCount(), 1);

    // Without a camera being rendered a grab pass changes nothing.
    GrabPassReleaseAll();
    s_HasCamera = false;
    // The first sheet was already written to above; in a fresh one a count of 0 shows that nothing
    // was bound.
    ShaderPropertySheet untouched;
    context.globalProperties = &untouched;
    Apply(named, context);
    Apply(unnamed, context);
    EXPECT_EQ(untouched.GetCount(), 0);
    EXPECT_EQ(GetRenderTextureGrabCount(), grabs + 4);
}

// At shut-down the pool tears its textures down itself: the grab passes only let go of them, so nothing
// is handed back to the pool twice or after it went.
TEST_F(GrabPassTest, ForgettingDropsTheGrabTexturesWithoutGivingThemBack)
{
    ShaderPassContext context;
    ShaderPropertySheet globals;
    context.globalProperties = &globals;
    RoziroVerPass named, unnamed;
    MakeGrab(named, "_Refraction");
    MakeGrab(unnamed, nullptr);
    Apply(named, context);
    Apply(unnamed, context);
    TemporaryRenderTexturePool& pool = GetTemporaryRenderTexturePool();
    ASSERT_EQ(pool.GetInUseCount(), 2);

    GrabPassForget();
    EXPECT_EQ(pool.GetInUseCount(), 2);
    GrabPassReleaseAll();
    EXPECT_EQ(pool.GetInUseCount(), 2) << "forgotten textures are no longer the grab passes' to release";
    // The next grab of the name starts from a texture of its own.
    const int32_t created = pool.GetCreatedCount();
    Apply(named, context);
    // Both forgotten textures still count as in use, so the pool has no free one to hand out and
    // must create another.
    EXPECT_EQ(pool.GetCreatedCount(), created + 1);
    pool.ReleaseAll();
}

TEST_F(GrabPassTest, TheForwardLoopsGrabMapClampsTheCameraRectangleAndBindsPerName)
{
    // The rectangle starts 10 pixels left of the screen: clamped to x = 0 it keeps 64 - 10 = 54 of
    // its width, while the height stays 32.
    s_CameraRect = {-10, 0, 64, 32};
    CameraGrabMap map;
    RoziroVerPass named, unnamed;
    MakeGrab(named, "_Behind");
    MakeGrab(unnamed, nullptr);
    ASSERT_TRUE(CameraGrabTextureAdd(map, named));
    ASSERT_TRUE(CameraGrabTextureAdd(map, named)); // already there
    ASSERT_TRUE(CameraGrabTextureAdd(map, unnamed));
    ASSERT_EQ(map.size(), 2u);
    // This refers to what the map holds, so CameraGrabMapClear has to wait until after its last
    // use.
    const GrabPassTexture& entry = *map.at(Name("_Behind"));
    EXPECT_EQ(entry.rect.x, 0);
    EXPECT_EQ(entry.rect.width, 54);
    EXPECT_EQ(entry.rect.height, 32);
    EXPECT_EQ(entry.flags, 0u);
    EXPECT_EQ(map.at(GetGrabTextureName())->flags, static_cast<uint32_t>(kGrabPassUnnamed));
    EXPECT_EQ(BoundTexture(GetGlobalShaderProperties(), "_Behind"), entry.texture);
    const int32_t grabs = GetRenderTextureGrabCount();

    ShaderPropertySheet globals;
    ShaderPassContext context;
    context.globalProperties = &globals;
    context.grabMap = &map;
    Apply(named, context);
    Apply(named, context);
    Apply(unnamed, context);
    Apply(unnamed, context);
    // Taking the texture from the map leaves the copying rule as it is: once for the named pass,
    // twice for the unnamed.
    EXPECT_EQ(GetRenderTextureGrabCount(), grabs + 3);
    EXPECT_EQ(BoundTexture(globals, "_Behind"), entry.texture);
    EXPECT_EQ(BoundTexture(globals, "_GrabTexture"), map.at(GetGrabTextureName())->texture);
    // Bound with its size companions, untransformed.
    const int32_t st = globals.Find(Name("_Behind_ST"), kShaderPropVector);
    ASSERT_GE(st, 0);
    EXPECT_EQ(globals.GetVector(st).x, 1.0f);
    EXPECT_EQ(globals.GetVector(st).z, 0.0f);
    EXPECT_GE(globals.Find(Name("_Behind_TexelSize"), kShaderPropVector), 0);
    CameraGrabMapClear(map);
}
} // namespace
