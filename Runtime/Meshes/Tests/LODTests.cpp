/*
 * Checks how LOD groups turn screen heights into distance thresholds, how a camera picks and fades
 * levels against them, and how managers follow transforms and hold shared resources. Most tests
 * add a group to a local manager, evaluate a camera and read that group's mask and fade from the
 * returned state. The mask has one bit per level, and the state is indexed by the group's record
 * index. Evaluation times matter: a second call for the same camera within a millisecond returns
 * the cached result, so the tests step the time to force a new one.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "Runtime/Meshes/LODGroupManager.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Objects/Transform/TransformChangeDispatch.h"
#include "Testing/LogCapture.h"

namespace
{
// Registers a group at the origin and fills its record in one step. It does not remove the group
// when it goes out of scope; a test that wants that calls RemoveGroup itself.
struct Group
{
    LODGroupData data;
    Group(LODGroupManager& manager, std::initializer_list<float> heights, float worldSize, int32_t fadeMode = kLODFadeModeNone,
        bool animate = false, float width = 0.0f)
    {
        for (float h : heights)
        {
            LODLevel level;
            level.screenRelativeHeight = h;
            level.fadeTransitionWidth = width;
            data.levels.push_back(level);
        }
        data.fadeMode = fadeMode;
        data.animateCrossFading = animate;
        // AddGroup supplies the record index and UpdateGroup builds the thresholds and fade words
        // from the data, so levels and fade settings have to be complete by now.
        manager.UpdateGroup(manager.AddGroup(data), data, Vector3f::zero, worldSize);
    }
};

LODCameraParameters Perspective(float distance)
{
    LODCameraParameters camera;
    // Groups sit at the origin, so this offset is exactly the distance to their reference point.
    camera.position = Vector3f(0, 0, -distance);
    camera.fieldOfView = 60.0f;
    return camera;
}

TEST(LODSelection, ThresholdsFollowHeightsAndSize)
{
    LODGroupManager manager;
    Group g(manager, {0.6f, 0.3f, 0.1f}, 2.0f);
    const LODGroupRecord& r = manager.GetRecord(g.data.recordIndex);
    // Record indices start at 1, which is why the tests below read entry 1 for their first group.
    EXPECT_EQ(g.data.recordIndex, 1u);
    // A threshold is world size over screen height: 2 / 0.6 = 3.333, 2 / 0.3 = 6.667 and 2 / 0.1 =
    // 20. The last one is also where the group is culled.
    EXPECT_NEAR(r.thresholds[0], 3.333f, 1e-3f);
    EXPECT_NEAR(r.thresholds[1], 6.667f, 1e-3f);
    EXPECT_NEAR(r.thresholds[2], 20.0f, 1e-3f);
    EXPECT_NEAR(r.culledThreshold, 20.0f, 1e-3f);
    EXPECT_EQ(r.fadeWords[0], 0u);
}

TEST(LODSelection, CamerasChooseTheFinestLevelReached)
{
    // The camera's metric is compared with the thresholds 3.333, 6.667 and 20, and the first one
    // above it gives the level. 11.55 lies below 20 only, so level 2 is chosen, mask 4.
    struct Case
    {
        int32_t orthographic;
        float distance;
        float orthographicSize;
        uint32_t maximumLevel;
        uint8_t mask;
    };
    const Case cases[] = {
        {0, 10.0f, 0, 0, 4},  // metric 2 tan 30° × 10 ≈ 11.55
        {0, 1.0f, 0, 0, 1},   // ≈ 1.15, the finest
        {0, 1.0f, 0, 1, 2},   // the finest is not allowed
        {0, 100.0f, 0, 0, 0}, // past the last level: culled
        {1, 100.0f, 2.0f, 0, 2}, // metric 4 at any distance
        {1, 1.0f, 2.0f, 0, 2},
    };
    for (const Case& c : cases)
    {
        // A new manager per case: all cases use camera 7 at time 1.0, so a shared one would answer
        // from the cached state of the case before.
        LODGroupManager manager;
        manager.m_MaximumLODLevel = c.maximumLevel;
        Group g(manager, {0.6f, 0.3f, 0.1f}, 2.0f);
        LODCameraParameters camera = Perspective(c.distance);
        camera.orthographic = c.orthographic;
        camera.orthographicSize = c.orthographicSize;
        const LODCameraState& state = manager.EvaluateCamera(7, camera, 0.0f, 1.0);
        EXPECT_EQ(state.masks[1], c.mask) << c.distance << " " << c.orthographic;
    }
}

TEST(LODSelection, BandsCrossFadeNeighbouringLevels)
{
    LODGroupManager manager;
    Group g(manager, {0.6f, 0.3f, 0.1f}, 2.0f, kLODFadeModeCrossFade, false, 0.5f);
    const LODGroupRecord& r = manager.GetRecord(1);
    float width;
    // The fade word stores the bits of a float here, so they are copied out rather than converted
    // as an integer.
    std::memcpy(&width, &r.fadeWords[1], 4);
    // Height 0.45 is level 1's 0.3 plus half the gap up to level 0's 0.6. The band therefore runs
    // from 2 / 0.45 = 4.444 to 6.667, a width of 2.222.
    EXPECT_NEAR(width, 6.667f - 2.0f / 0.45f, 1e-3f); // the band starts at height 0.45

    LODCameraParameters camera;
    camera.orthographic = 1;
    camera.orthographicSize = 2.75f; // metric 5.5, inside level 1's band
    const LODCameraState& state = manager.EvaluateCamera(1, camera, 0.0f, 1.0);
    EXPECT_EQ(state.masks[1], 0x6);
    // The fade falls from 1 at the band's start to 0 at the threshold: (6.667 - 5.5) / 2.222 is
    // about 0.525.
    EXPECT_NEAR(state.fades[1], (6.667f - 5.5f) / width, 1e-3f);

    camera.orthographicSize = 2.0f; // metric 4, before the band
    EXPECT_EQ(manager.EvaluateCamera(1, camera, 0.0f, 2.0).masks[1], 0x2);

    LODGroupManager percentage;
    Group p(percentage, {0.6f, 0.3f, 0.1f}, 2.0f, kLODFadeModePercentage);
    // In percentage mode the word is a fixed marker, not a band width.
    EXPECT_EQ(percentage.GetRecord(1).fadeWords[0], kLODFadePercentage);
    EXPECT_EQ(percentage.GetRecord(1).fadeWords[1], kLODFadePercentage);
    const LODCameraState& s = percentage.EvaluateCamera(1, camera, 0.0f, 1.0);
    EXPECT_EQ(s.masks[1], 0x2);
    // One level is shown, and the fade tells how far the metric has moved through its range: 0.667
    // / 3.333 = 0.2.
    EXPECT_NEAR(s.fades[1], (4.0f - 3.333f) / (6.667f - 3.333f), 1e-3f);
}

TEST(LODSelection, AnimatedCrossFadesRunOverTheDuration)
{
    LODGroupManager manager;
    Group g(manager, {0.6f, 0.3f}, 2.0f, kLODFadeModeCrossFade, true);
    EXPECT_EQ(manager.GetRecord(1).fadeWords[0], kLODFadeAnimated);
    EXPECT_EQ(manager.GetRecord(1).fadeWords[1], kLODFadeAnimatedAfterFirst);
    LODCameraParameters camera;
    camera.orthographic = 1;
    camera.orthographicSize = 1.0f; // metric 2: level 0
    EXPECT_EQ(manager.EvaluateCamera(1, camera, 0.25f, 1.0).masks[1], 0x1);
    camera.orthographicSize = 2.0f; // metric 4: level 1, reached by fading
    // The step of 0.25 takes 0.5 off the fade at each evaluation after the switch: 1, then 0.5,
    // then level 1 alone.
    const LODCameraState& fading = manager.EvaluateCamera(1, camera, 0.25f, 2.0);
    EXPECT_EQ(fading.masks[1], 0x3);
    EXPECT_EQ(fading.fades[1], 1.0f);
    EXPECT_EQ(manager.EvaluateCamera(1, camera, 0.25f, 3.0).fades[1], 0.5f);
    EXPECT_EQ(manager.EvaluateCamera(1, camera, 0.25f, 4.0).masks[1], 0x2);
    camera.orthographicSize = 10.0f; // past the last level: fades out to culled
    // Metric 20 is past 6.667. With two levels, culled takes the next bit, 2, so level 1 fades
    // against a bit no level owns, and 0x4 at the end draws nothing.
    EXPECT_EQ(manager.EvaluateCamera(1, camera, 0.25f, 5.0).masks[1], 0x6);
    EXPECT_EQ(manager.EvaluateCamera(1, camera, 0.25f, 6.0).masks[1], 0x6);
    EXPECT_EQ(manager.EvaluateCamera(1, camera, 0.25f, 7.0).masks[1], 0x4);
}

TEST(LODSelection, CameraStatesKeepUpWithNewGroupsAndExpire)
{
    LODGroupManager manager;
    Group first(manager, {0.5f}, 1.0f);
    EXPECT_EQ(manager.EvaluateCamera(3, Perspective(1.0f), 0.0f, 1.0).masks.size(), 2u);
    Group second(manager, {0.5f}, 1.0f);
    Group third(manager, {0.5f}, 1.0f);
    // Within a millisecond the cached result is kept, but sized for every group.
    const LODCameraState& cached = manager.EvaluateCamera(3, Perspective(1.0f), 0.0f, 1.0005);
    // One entry per record index including 0, so three groups need four. The entry added for an
    // unevaluated group reads 0 until the next real evaluation.
    ASSERT_EQ(cached.masks.size(), 4u);
    EXPECT_EQ(cached.masks[3], 0);
    EXPECT_EQ(manager.EvaluateCamera(3, Perspective(1.0f), 0.0f, 1.1).masks[3], 1);

    manager.RemoveGroup(second.data);
    Group reused(manager, {0.5f}, 1.0f);
    // The removed group's record index is handed out again before a new one is made.
    EXPECT_EQ(reused.data.recordIndex, 2u);

    manager.EvaluateCamera(4, Perspective(1.0f), 0.0f, 1.5);
    // Camera 3 was last evaluated at 1.1 and camera 4 at 1.5, so at 1.7 the state that is 0.6 old
    // goes and the one 0.2 old stays.
    manager.ExpireCameraStates(1.7);
    EXPECT_EQ(manager.GetCameraStateCount(), 1u);
    manager.RemoveCamera(4);
    EXPECT_EQ(manager.GetCameraStateCount(), 0u);
}

// Culled fades through the bit after the last level. Eight levels already fill the eight-bit mask,
// so the last one has no bit left to fade against.
TEST(LODSelection, EighthLevelCannotFadeToCulled)
{
    LODGroupManager manager;
    LogCapture log;
    Group g(manager, {0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.2f}, 1.0f, kLODFadeModeCrossFade, true);
    EXPECT_EQ(log.Count(), 0u); // no renderers on the last level
    // Only the list being non-empty counts. The address is not a renderer, so UpdateGroup must not
    // read through it.
    g.data.levels[7].renderers.push_back(reinterpret_cast<Renderer*>(&g));
    manager.UpdateGroup(1, g.data, Vector3f::zero, 1.0f);
    EXPECT_EQ(log.Count("Cross-fading from LOD7 to Culled is disabled."), 1u);
    EXPECT_EQ(manager.GetRecord(1).fadeWords[7], kLODFadeAnimatedAfterFirst) << "animated: the last level stops after its fade word";

    // Bands: the last level keeps its threshold but gets no band, the one before it does.
    Group banded(manager, {0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.2f}, 1.0f, kLODFadeModeCrossFade, false, 0.5f);
    const LODGroupRecord& r = manager.GetRecord(banded.data.recordIndex);
    // 1 / 0.2 = 5.
    EXPECT_FLOAT_EQ(r.thresholds[7], 5.0f);
    EXPECT_NE(r.fadeWords[6], 0u);
    EXPECT_EQ(r.fadeWords[7], 0u);
}

TEST(LODSelection, RendererMasksAndFadeValues)
{
    LODGroupData group;
    group.recordIndex = 5;
    // These addresses are only compared, never read through.
    Renderer* a = reinterpret_cast<Renderer*>(0x10);
    Renderer* b = reinterpret_cast<Renderer*>(0x20);
    group.levels.resize(3);
    group.levels[0].renderers.push_back(a);
    group.levels[1].renderers.push_back(a);
    group.levels[1].renderers.push_back(b);
    uint32_t index = 0;
    // A renderer's mask has a bit for each level that lists it: a is in levels 0 and 1, b in level
    // 1 alone. The group's record index comes back through the last argument.
    EXPECT_EQ(LODRendererMask(group, a, index), 0x3);
    EXPECT_EQ(index, 5u);
    EXPECT_EQ(LODRendererMask(group, b, index), 0x2);
    // Works on the one list it is given; level 0 still holds a.
    LODRemoveRenderer(group.levels[1].renderers, a);
    ASSERT_EQ(group.levels[1].renderers.size(), 1u);
    EXPECT_EQ(group.levels[1].renderers[0], b);

    struct Case
    {
        uint8_t group, renderer;
        float fade, value;
    };
    const Case cases[] = {
        {0x3, 0x1, 0.3f, -0.3f}, {0x3, 0x1, -0.2f, 0.0f}, // one level: the negated fade
        {0x7, 0x3, 0.3f, 0.0f},                            // inside the group's mask
        {0x2, 0x7, 0.3f, 0.0f},                            // more than two levels
        // Two levels, one shared with the group shifted down: the complement, kept off 0, 0.5 and 1.
        {0x2, 0x3, 0.3f, 0.7f}, {0x2, 0x3, 0.0f, 0.999f}, {0x2, 0x3, 0.7f, 0.3f}, {0x2, 0x3, 1.0f, 0.001f},
        {0x1, 0x6, 0.3f, 0.3f}, // no bit shared with the neighbour: the fade itself
    };
    for (const Case& c : cases)
        EXPECT_NEAR(LODFadeValue(c.group, c.renderer, c.fade), c.value, 1e-6f) << int(c.group) << " " << int(c.renderer) << " " << c.fade;
}
// The built-in manager exists from runtime initialisation on and is the one cameras cull with; every
// manager takes an index of its own and two transform change systems, and gives them back.
TEST(LODGroupManagers, EachManagerHoldsAnIndexAndTwoTransformSystems)
{
    LODGroupManager* builtin = GetLODGroupManagerPtr();
    // Asserted, not expected, because the pointer is read through further down.
    ASSERT_NE(builtin, nullptr);
    dynamic_array<LODGroupManager*> listed(kMemTempAlloc);
    for (bool onlyBuiltin : {false, true})
    {
        LODGroupManagerCollect(listed, onlyBuiltin);
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0], builtin);
    }
    const TransformChangeDispatch& dispatch = *GetTransformChangeDispatch();
    // Each system in use is one set bit, so the popcount is their number. Comparing against this
    // starting value keeps the test independent of systems held elsewhere.
    const int systems = std::popcount(dispatch.usedSystems);
    {
        // The inner scope ends this manager's life before the last check, which needs its
        // destructor to have returned both systems.
        LODGroupManager other;
        EXPECT_EQ(std::popcount(dispatch.usedSystems), systems + 2);
        EXPECT_NE(other.GetManagerIndex(), 0u);
        EXPECT_NE(other.GetManagerIndex(), builtin->GetManagerIndex());
    }
    EXPECT_EQ(std::popcount(dispatch.usedSystems), systems);
}

// A move or turn carries the reference point along without rebuilding the record; a scale resizes the
// group and rebuilds it (here seen by the eighth level's warning, which a rebuild repeats).
TEST(LODSelection, MovesCarryTheReferencePointAndScalesRebuildTheRecord)
{
    const char* const classes[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Group", classes);
    Transform& transform = *go->QueryComponent<Transform>();
    LODGroupManager manager;
    LODGroupData data;
    data.transform = &transform;
    data.localReferencePoint = Vector3f(0, 1, 0);
    data.size = 2.0f;
    data.fadeMode = kLODFadeModeCrossFade;
    data.animateCrossFading = true;
    for (float h : {0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.2f})
    {
        LODLevel level;
        level.screenRelativeHeight = h;
        data.levels.push_back(level);
    }
    data.levels[7].renderers.push_back(reinterpret_cast<Renderer*>(&data));
    const uint32_t index = manager.AddGroup(data);
    {
        // The first build logs the warning too. It is captured apart, and the pending changes are
        // synced, so the log below sees only what the move and the scale cause.
        LogCapture quiet;
        manager.UpdateGroup(index, data, Vector3f(0, 1, 0), 2.0f);
        manager.SyncTransforms();
    }

    LogCapture log;
    TransformSetLocalPosition(transform, Vector3f(1, 2, 3));
    manager.SyncTransforms();
    // The same reference is read again after the scale, so it relies on the record staying in
    // place through SyncTransforms.
    const LODGroupRecord& record = manager.GetRecord(index);
    // Position (1, 2, 3) plus the local point (0, 1, 0).
    EXPECT_EQ(record.worldReferencePoint, Vector3f(1, 3, 3));
    EXPECT_FLOAT_EQ(record.worldSize, 2.0f);
    EXPECT_EQ(log.Count(), 0u);

    TransformSetLocalScale(transform, Vector3f(1, -3, 2));
    manager.SyncTransforms();
    // The local point is scaled before it is moved: y = 2 + 1 x -3 = -1.
    EXPECT_EQ(record.worldReferencePoint, Vector3f(1, -1, 3));
    // The largest scale by absolute value counts: 2 x |-3| = 6, which puts the last threshold at 6
    // / 0.2 = 30.
    EXPECT_FLOAT_EQ(record.worldSize, 6.0f);
    EXPECT_FLOAT_EQ(record.thresholds[7], 30.0f);
    EXPECT_EQ(log.Count("Cross-fading from LOD7 to Culled is disabled."), 1u);

    // The group refers to the object's transform, so it leaves the manager before the object is
    // destroyed.
    manager.RemoveGroup(data);
    DestroyGameObjectHierarchy(*go);
}
} // namespace
