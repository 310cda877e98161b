/*
 * Checks zone batching and wrapping, dependency sorting, frame scheduling, device loss and the
 * second buffer of custom render textures, against a device that logs its calls as text. The zone
 * and sort tests call the texture or the static manager functions directly and read the results.
 * The others step the shared manager by frame number and then look at the texture's state or count
 * logged calls. The manager outlives each test and ignores a repeat of its last frame, so most
 * frame numbers are taken from its own last frame plus one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/GfxResourceReleaseCallbacks.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/Objects/Core/Tests/ObjectTestEnvironment.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Textures/CustomRenderTextures/CustomRenderTexture.h"
#include "Runtime/Textures/RenderTargets.h"

namespace
{
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new ObjectTestEnvironment());

class CustomRenderTextureTest : public ::testing::Test
{
protected:
    // The caps are reset and adjusted before the device is installed, so each test starts from the
    // same limits whatever ran earlier.
    void SetUp() override
    {
        ResetGraphicsCaps();
        GetGraphicsCaps().npotSupport = 2;
        m_Device.m_MaxRenderTextureSize = 2048;
        SetGfxDevice(&m_Device);
        SetStereoRenderingState(0);
    }
    void TearDown() override
    {
        // Moves the device off any render texture a test left active before the textures are
        // destroyed below.
        m_Device.SetBackBufferActive();
        for (CustomRenderTexture* texture : m_Made)
            DestroyObjectAndFree(texture);
        // The device is a member of the fixture, so the global pointer has to be cleared before
        // the fixture goes; the textures are destroyed first, while a device is still set.
        SetGfxDevice(nullptr);
        ResetGraphicsCaps();
    }
    // Builds a texture by hand: name and size first, then the awake call that a loaded object
    // would get. The fixture destroys it in TearDown, so a test must not destroy it itself.
    CustomRenderTexture* Make(int32_t width = 64, int32_t height = 32)
    {
        CustomRenderTexture* texture = ObjectProduce<CustomRenderTexture>();
        texture->SetName("Ripples");
        texture->SetWidth(width);
        texture->SetHeight(height);
        texture->AwakeFromLoad(kDefaultAwakeFromLoad);
        m_Made.push_back(texture);
        return texture;
    }
    // Counts log lines that begin with the operation's name and an opening bracket. The bracket
    // keeps "Clear" from matching longer names that start the same way, and the line-start check
    // skips matches inside another call's line.
    int CountCalls(const char* operation) const
    {
        const std::string& log = m_Device.GetLog();
        const std::string needle = std::string(operation) + "(";
        int count = 0;
        for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
            if (at == 0 || log[at - 1] == '\n')
                ++count;
        return count;
    }
    // Depth centre 0.5 and depth size 1 span the full normalised depth, so tests vary only x, y,
    // size, pass and swap. Rotation keeps its default of 0.
    static CustomRenderTextureUpdateZone Zone(float x, float y, float size, int32_t pass = -1, bool swap = false)
    {
        CustomRenderTextureUpdateZone zone;
        zone.center = Vector3f(x, y, 0.5f);
        zone.size = Vector3f(size, size, 1.0f);
        zone.passIndex = pass;
        zone.needSwap = swap;
        return zone;
    }

    TraceGfxDevice m_Device;
    std::vector<CustomRenderTexture*> m_Made;
};

TEST_F(CustomRenderTextureTest, WithoutZonesTheWholeSurfaceIsOneZone)
{
    CustomRenderTexture* texture = Make(64, 32);
    texture->RebuildZoneArrays();
    ASSERT_EQ(texture->GetZoneCenters().size(), 1u);
    // The fourth component of a centre is 0, while the fourth component of a size carries the
    // rotation.
    EXPECT_EQ(texture->GetZoneCenters()[0], Vector4f(0.5f, 0.5f, 0.5f, 0.0f));
    EXPECT_EQ(texture->GetZoneSizesAndRotations()[0], Vector4f(1, 1, 1, 0));
    ASSERT_EQ(texture->GetZoneBatches().size(), 1u);
    EXPECT_EQ(texture->GetZoneBatches()[0].zoneCount, 1);

    texture->SetUpdateZoneSpace(kCustomTextureZoneSpacePixel);
    texture->RebuildZoneArrays();
    // In pixel space the default zone follows the 64 by 32 surface: centre (32, 16), size (64,
    // 32). Depth stays at 0.5 and 1.
    EXPECT_EQ(texture->GetZoneCenters()[0], Vector4f(32, 16, 0.5f, 0));
    EXPECT_EQ(texture->GetZoneSizesAndRotations()[0], Vector4f(64, 32, 1, 0));
}

TEST_F(CustomRenderTextureTest, ZonesBatchBySixteenAndPassAndASwapStartsABatch)
{
    CustomRenderTexture* texture = Make();
    texture->SetShaderPass(2);
    // Seventeen zones are one more than a draw takes, so the split must be 16 and 1.
    std::vector<CustomRenderTextureUpdateZone> zones(17, Zone(0.5f, 0.5f, 0.1f));
    zones[3].passIndex = 2; // the texture's own pass batches with -1
    texture->SetUpdateZones(zones.data(), static_cast<int32_t>(zones.size()));
    texture->RebuildZoneArrays();
    ASSERT_EQ(texture->GetZoneBatches().size(), 2u);
    EXPECT_EQ(texture->GetZoneBatches()[0].zoneCount, 16);
    EXPECT_EQ(texture->GetZoneBatches()[1].zoneCount, 1);
    // Primitive IDs run on across batches: the lone zone of the second batch has ID 16, not 0.
    EXPECT_EQ(texture->GetZonePrimitiveIDs()[16], 16u);

    // Zone 0 stands alone because zone 1 asks for a swap and opens a new batch. Zone 2 shares that
    // batch, and zone 3 opens a third because its pass is 1 rather than 2.
    zones.resize(4);
    zones[1].needSwap = true;
    zones[3].passIndex = 1;
    texture->SetUpdateZones(zones.data(), 4);
    texture->RebuildZoneArrays();
    ASSERT_EQ(texture->GetZoneBatches().size(), 3u);
    EXPECT_EQ(texture->GetZoneBatches()[0].zoneCount, 1);
    EXPECT_TRUE(texture->GetZoneBatches()[1].needSwap);
    EXPECT_EQ(texture->GetZoneBatches()[1].zoneCount, 2);
    EXPECT_EQ(texture->GetZoneBatches()[2].pass, 1);
}

TEST_F(CustomRenderTextureTest, ZonesOverAnEdgeGetWrappedCopies)
{
    CustomRenderTexture* texture = Make();
    texture->SetWrapUpdateZones(true);
    // The first zone spans 0.85 to 1.05 in x and so crosses the right edge; the second spans 0.4
    // to 0.6 and crosses none.
    const CustomRenderTextureUpdateZone zones[] = {Zone(0.95f, 0.5f, 0.2f), Zone(0.5f, 0.5f, 0.2f)};
    texture->SetUpdateZones(zones, 2);
    texture->RebuildZoneArrays();
    ASSERT_EQ(texture->GetZoneCenters().size(), 3u) << "one copy for the zone over the right edge, none for the centred one";
    // The copy sits one full width to the left, 0.95 - 1 = -0.05. It comes straight after its zone
    // and keeps that zone's primitive ID, so the second zone moves to index 2 but still has ID 1.
    EXPECT_FLOAT_EQ(texture->GetZoneCenters()[1].x, -0.05f);
    EXPECT_EQ(texture->GetZonePrimitiveIDs()[1], 0u);
    EXPECT_EQ(texture->GetZonePrimitiveIDs()[2], 1u);

    // A corner zone in pixels: copies across both edges and the corner, shifted by the texture's size.
    const CustomRenderTextureUpdateZone corner = Zone(2, 2, 8);
    texture->SetUpdateZoneSpace(kCustomTextureZoneSpacePixel);
    texture->SetUpdateZones(&corner, 1);
    texture->RebuildZoneArrays();
    ASSERT_EQ(texture->GetZoneCenters().size(), 4u);
    // The zone spans -2 to 6 on both axes. The copies come in the order x, y, then both: 2 + 64 =
    // 66 across and 2 + 32 = 34 down.
    EXPECT_FLOAT_EQ(texture->GetZoneCenters()[1].x, 66.0f);
    EXPECT_FLOAT_EQ(texture->GetZoneCenters()[2].y, 34.0f);
    EXPECT_FLOAT_EQ(texture->GetZoneCenters()[3].x, 66.0f);
    EXPECT_FLOAT_EQ(texture->GetZoneCenters()[3].y, 34.0f);
}

TEST_F(CustomRenderTextureTest, ATextureSamplingAnotherIsUpdatedAfterIt)
{
    CustomRenderTexture* a = Make();
    CustomRenderTexture* b = Make();
    CustomRenderTexture* c = Make();
    b->SetInitializationTexture(a);
    c->SetInitializationTexture(b);
    // No frame is run here, so the dependency sets have to be computed by hand before the sort can
    // use them.
    for (CustomRenderTexture* t : {a, b, c})
        CustomRenderTextureManager::ComputeDependencies(*t);
    EXPECT_EQ(b->GetDependencies().count(a->GetInstanceID()), 1u);
    dynamic_array<CustomRenderTexture*> list(kMemTempAlloc);
    // Listed in exactly the reverse of the needed order, so a sort that did nothing would fail.
    list.push_back(c);
    list.push_back(b);
    list.push_back(a);
    CustomRenderTextureManager::SortByDependencies(list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], a);
    EXPECT_EQ(list[1], b);
    EXPECT_EQ(list[2], c);

    // A texture that samples none comes before those that do, wherever it stood.
    CustomRenderTexture* free = Make();
    list.push_back(free);
    CustomRenderTextureManager::SortByDependencies(list);
    ASSERT_EQ(list.size(), 4u);
    // Neither a nor free samples another texture, so both come first, in the order they had in the
    // list.
    EXPECT_EQ(list[0], a);
    EXPECT_EQ(list[1], free);
    EXPECT_EQ(list[2], b);
    EXPECT_EQ(list[3], c);
    // Taken out again so that the cycle check at the end works on a, b and c alone.
    list.erase(std::remove(list.begin(), list.end(), free), list.end());

    // The order holds through a texture off the list: c samples b, which samples a, which samples free.
    a->SetInitializationTexture(free);
    CustomRenderTextureManager::ComputeDependencies(*a);
    dynamic_array<CustomRenderTexture*> partial(kMemTempAlloc);
    // With b missing from the list, c has no direct link to a; only following b's own dependencies
    // puts a first.
    partial.push_back(c);
    partial.push_back(a);
    CustomRenderTextureManager::SortByDependencies(partial);
    ASSERT_EQ(partial.size(), 2u);
    EXPECT_EQ(partial[0], a);
    EXPECT_EQ(partial[1], c);

    // A cycle still gives every texture once.
    a->SetInitializationTexture(c);
    CustomRenderTextureManager::ComputeDependencies(*a);
    CustomRenderTextureManager::SortByDependencies(list);
    EXPECT_EQ(list.size(), 3u);
}

TEST_F(CustomRenderTextureTest, FramesInitialiseOnceAndRealtimeTexturesWaitForTheirPeriod)
{
    CustomRenderTextureManager& manager = *GetCustomRenderTextureManager();
    CustomRenderTexture* texture = Make();
    texture->SetInitializationColor(ColorRGBA(0, 1, 0, 1));
    texture->SetUpdateMode(kCustomTextureModeRealtime);
    texture->SetUpdatePeriod(0.5f);
    // Offsets from this number keep the test independent of how many frames earlier tests ran.
    const int32_t frame = manager.GetLastFrame() + 1;

    m_Device.ClearLog();
    manager.Update(false, frame, 0.3f);
    EXPECT_TRUE(texture->IsCreated());
    EXPECT_EQ(CountCalls("Clear"), 1) << "the colour initialisation";
    EXPECT_FLOAT_EQ(texture->GetTimeSinceLastUpdate(), 0.3f) << "the period has not passed";

    m_Device.ClearLog();
    manager.Update(false, frame, 0.3f);
    EXPECT_FLOAT_EQ(texture->GetTimeSinceLastUpdate(), 0.3f) << "the same frame again does nothing";
    EXPECT_EQ(CountCalls("Clear"), 0);

    // The timer goes to 0.3 + 0.3 = 0.6, past the period of 0.5, and restarts at 0 without
    // carrying the extra 0.1 over.
    manager.Update(false, frame + 1, 0.3f);
    EXPECT_FLOAT_EQ(texture->GetTimeSinceLastUpdate(), 0.0f) << "0.6 s reached the period";
    // The frame number is unchanged, so only the force flag lets this call through and adds
    // another 0.3.
    manager.Update(true, frame + 1, 0.3f);
    EXPECT_FLOAT_EQ(texture->GetTimeSinceLastUpdate(), 0.3f) << "forced";
    EXPECT_EQ(CountCalls("Clear"), 0) << "initialised once";

    // The log was last cleared before the repeated frame and has no clears since, so the single
    // clear counted below comes from this request.
    texture->Initialize();
    manager.Update(false, frame + 2, 0.0f);
    EXPECT_EQ(CountCalls("Clear"), 1);
}

TEST_F(CustomRenderTextureTest, ALostDeviceInitialisesAndUpdatesEveryTextureAgain)
{
    CustomRenderTextureManager& manager = *GetCustomRenderTextureManager();
    CustomRenderTexture* texture = Make();
    texture->SetInitializationColor(ColorRGBA(0, 1, 0, 1));
    // This frame uses up the texture's first initialisation; the next one shows that nothing
    // clears again by itself.
    manager.Update(false, manager.GetLastFrame() + 1, 0.0f);
    m_Device.ClearLog();
    manager.Update(false, manager.GetLastFrame() + 1, 0.0f);
    ASSERT_EQ(CountCalls("Clear"), 0) << "initialised once";

    // The device layer's list for a device brought back tells the manager, which queues the texture again.
    GetGfxDeviceRecreatedCallbacks().Invoke();
    manager.Update(false, manager.GetLastFrame() + 1, 0.0f);
    EXPECT_EQ(CountCalls("Clear"), 1);
}

TEST_F(CustomRenderTextureTest, DoubleBufferingKeepsASecondTextureOfTheSameShape)
{
    CustomRenderTextureManager& manager = *GetCustomRenderTextureManager();
    CustomRenderTexture* texture = Make(64, 32);
    RenderTextureDesc desc = texture->GetDesc();
    // A multisampled first buffer shows whether the second one copies the whole description or
    // only part of it.
    desc.antiAliasing = 2;
    texture->SetDesc(desc);
    texture->SetDoubleBuffered(true);
    manager.Update(false, manager.GetLastFrame() + 1, 0.0f);
    RenderTexture* second = texture->GetSecondBuffer();
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second->GetName(), "Ripples_2");
    EXPECT_EQ(second->GetWidth(), 64);
    EXPECT_TRUE(second->IsCreated());
    EXPECT_EQ(second->GetHideFlags(), 61u);
    EXPECT_EQ(second->GetDesc().antiAliasing, 1) << "only the compared shape is copied";
    manager.Update(false, manager.GetLastFrame() + 1, 0.0f);
    EXPECT_EQ(texture->GetSecondBuffer(), second) << "kept while the shape matches";

    // The earlier frames created the surface at width 64, so it is released before the width
    // changes. The next update must then replace the second buffer, whose shape no longer matches.
    texture->Release();
    texture->SetWidth(128);
    manager.Update(false, manager.GetLastFrame() + 1, 0.0f);
    ASSERT_NE(texture->GetSecondBuffer(), nullptr);
    EXPECT_EQ(texture->GetSecondBuffer()->GetWidth(), 128);

    // The ID is read while the buffer still exists. Afterwards the pointer would dangle, but
    // looking up the ID can still prove that the object was destroyed.
    const int32_t id = texture->GetSecondBuffer()->GetInstanceID();
    texture->SetDoubleBuffered(false);
    manager.Update(false, manager.GetLastFrame() + 1, 0.0f);
    EXPECT_EQ(texture->GetSecondBuffer(), nullptr);
    EXPECT_EQ(PPtrGetObject(id), nullptr);
}
TEST_F(CustomRenderTextureTest, ThePlayerLoopHookRunsOnlyWhileRenderingIsOn)
{
    CustomRenderTextureManager& manager = *GetCustomRenderTextureManager();
    // Forcing makes the manager take -5 as its last frame. If the hook ran, it would overwrite
    // that with the time manager's count, so -5 works as a marker.
    manager.Update(true, -5, 0.0f); // a frame that no time manager counts
    CustomRenderTexture* texture = Make();
    const PlayerLoopStep hook = GetPlayerLoopHooks().BeforeRenderExtra1;
    ASSERT_NE(hook, nullptr);

    SetRenderingEnabled(false);
    hook();
    // Rendering is a global switch, so it goes back on before anything is checked.
    SetRenderingEnabled(true);
    EXPECT_EQ(manager.GetLastFrame(), -5);
    EXPECT_FALSE(texture->IsCreated());

    hook();
    EXPECT_NE(manager.GetLastFrame(), -5);
    EXPECT_TRUE(texture->IsCreated());
}

TEST_F(CustomRenderTextureTest, AnInitialisationTextureWithoutTheBlitShaderLeavesTheTextureUncleared)
{
    CustomRenderTextureManager& manager = *GetCustomRenderTextureManager();
    // Not made through Make, so TearDown does not know it and the test destroys it itself.
    RenderTexture* source = ObjectProduce<RenderTexture>();
    CustomRenderTexture* texture = Make();
    texture->SetInitializationTexture(source);
    m_Device.ClearLog();
    manager.Update(false, manager.GetLastFrame() + 1, 0.0f);
    EXPECT_TRUE(texture->IsCreated());
    EXPECT_EQ(CountCalls("Clear"), 0) << "the colour clear is for a texture without an initialisation texture";
    // The texture lets go of the source before the source is destroyed. Both steps run even after
    // a failed check, since EXPECT does not leave the test.
    texture->SetInitializationTexture(nullptr);
    DestroyObjectAndFree(source);
}
} // namespace
