#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Runtime/Foundation/Memory/AllocationCount.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Meshes/RendererTypeCallbacks.h"
#include "Runtime/Meshes/TrailRenderer.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/GameObjects/GenericPropertyBinding.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Objects/Transform/TransformChangeDispatch.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"
#include "Testing/HexFixture.h"
#include "Testing/TestFixtures.h"

namespace
{
// Keeps the arguments of the latest RegisterCustomBinding call and counts the calls, so a test can
// check what was registered and that it happened once. The other methods do the least their
// signatures allow.
class RecordingAnimation final : public IAnimation
{
public:
    bool BindSkinnedMeshBonesToAvatar(Object&, const uint32_t*, int32_t, int16_t*) override { return false; }
    void RegisterCustomBinding(const Type* type, int32_t kind, const IAnimationBinding* binding) override
    {
        lastType = type, lastKind = kind, lastBinding = binding, ++calls;
    }
    IAnimatedPropertyEvaluator* CreateAnimatedPropertyEvaluator(const FloatCurveList*, System::Object*) override { return nullptr; }
    void DestroyAnimatedPropertyEvaluator(IAnimatedPropertyEvaluator*& evaluator) override { evaluator = nullptr; }
    const Type* lastType = nullptr;
    int32_t lastKind = 0;
    const IAnimationBinding* lastBinding = nullptr;
    int calls = 0;
};

// No time manager runs here, so every stamp is 0: a negative lifetime expires every point at once.
class TrailTest : public ::testing::Test
{
protected:
    // The scene has to be in place before Make, since a trail joins it as its game object is
    // created.
    void SetUp() override { SetRendererScene(&scene); }
    void TearDown() override
    {
        // The trails are destroyed while the scene is still installed, and only then is the scene
        // taken away.
        for (GameObject* go : made)
            DestroyGameObjectHierarchy(*go);
        SetRendererScene(nullptr);
    }
    // The returned reference belongs to the game object, which stays alive until TearDown unless
    // the test destroys it.
    TrailRenderer& Make()
    {
        const char* const classes[] = {"Transform", "TrailRenderer", nullptr};
        GameObject* go = CreateGameObjectWithComponents("Trail", classes);
        made.push_back(go);
        return *go->QueryComponent<TrailRenderer>();
    }
    // Setting the position alone records nothing here; the direct UpdateTransformInfo call takes
    // the place of the scene's transform update.
    static void MoveTo(TrailRenderer& trail, const Vector3f& position)
    {
        TransformSetWorldPosition(*trail.GetGameObject().QueryComponent<Transform>(), position);
        trail.UpdateTransformInfo();
    }
    // Reads through GetPoint, whose index counts from the oldest live point, so the result does
    // not depend on where the ring starts in storage.
    static std::vector<float> Xs(const TrailRenderer& trail)
    {
        std::vector<float> xs;
        for (int32_t k = 0; k < trail.GetPointCount(); ++k)
            xs.push_back(trail.GetPoint(k).position.x);
        return xs;
    }

    RendererScene scene;
    std::vector<GameObject*> made;
};

TEST_F(TrailTest, MovesFartherThanTheMinimumDistanceAreRecordedInARingThatGrowsByOne)
{
    TrailRenderer& trail = Make();
    ASSERT_TRUE(trail.IsInScene());
    // A new trail already holds one point. Expiring it first makes the counts below start from
    // zero.
    trail.m_Time = -1.0f;
    trail.RemoveExpiredPoints(0);
    trail.m_Time = 10.0f;
    trail.m_MinVertexDistance = 0.5f;
    // With no live points, the first move is recorded. From 1 to 1.5 is exactly 0.5 and is
    // skipped, while 2.01 and 3 are each more than 0.5 beyond the last recorded point.
    MoveTo(trail, Vector3f(1, 0, 0));
    MoveTo(trail, Vector3f(1.5f, 0, 0)); // exactly the minimum: not recorded
    MoveTo(trail, Vector3f(2.01f, 0, 0));
    MoveTo(trail, Vector3f(3, 0, 0));
    EXPECT_EQ(Xs(trail), (std::vector<float>{1.0f, 2.01f, 3.0f}));
    EXPECT_EQ(trail.GetPointList().points.size(), 3u);

    // All expire; the ring keeps its size while as many points are live again, oldest first.
    trail.m_Time = -1.0f;
    trail.RemoveExpiredPoints(0);
    EXPECT_EQ(trail.GetPointCount(), 0);
    trail.m_Time = 10.0f;
    // Three new points fit the three slots left from before, so storage stays at 3. The fourth, at
    // x = 7, finds the ring full and grows it to 4.
    MoveTo(trail, Vector3f(4, 0, 0));
    MoveTo(trail, Vector3f(5, 0, 0));
    MoveTo(trail, Vector3f(6, 0, 0));
    EXPECT_EQ(Xs(trail), (std::vector<float>{4.0f, 5.0f, 6.0f}));
    EXPECT_EQ(trail.GetPointList().points.size(), 3u);
    MoveTo(trail, Vector3f(7, 0, 0));
    EXPECT_EQ(Xs(trail), (std::vector<float>{4.0f, 5.0f, 6.0f, 7.0f}));
    EXPECT_EQ(trail.GetPointList().points.size(), 4u);

    // A geometry job holding the ring keeps its copy while the renderer records on.
    TrailPointList& held = trail.GetPointList();
    // `held` is a reference, not a copy, so the added reference count is what keeps the list
    // alive. With the list shared, recording x = 8 makes the renderer switch to a list of its own,
    // and the held one stays at 4 points.
    TrailPointListAddRef(held);
    MoveTo(trail, Vector3f(8, 0, 0));
    EXPECT_NE(&trail.GetPointList(), &held);
    EXPECT_EQ(held.points.size(), 4u);
    TrailPointListRelease(&held);

    // Rotation alone does not move the trail.
    trail.m_MinVertexDistance = 0.0f;
    Transform& transform = *trail.GetGameObject().QueryComponent<Transform>();
    // A quarter turn about y. Even with a minimum distance of 0 the update adds nothing, because
    // the distance moved must exceed the minimum; the count stays at the five points 4 to 8.
    TransformSetLocalRotation(transform, Quaternionf(0.0f, 0.7071068f, 0.0f, 0.7071068f));
    trail.UpdateTransformInfo();
    EXPECT_EQ(trail.GetPointCount(), 5);
}

// A full ring of fewer than 125 points is rearranged through the stack as it grows; a longer one takes a
// temporary copy, and either way the points keep their order.
TEST_F(TrailTest, AShortRingGrowsWithoutATemporaryAllocation)
{
    TrailRenderer& trail = Make();
    trail.m_Time = -1.0f;
    trail.RemoveExpiredPoints(0);
    trail.m_Time = 10.0f;
    trail.m_MinVertexDistance = 0.0f;
    // The baseline is taken after the set-up, so only allocations made while adding points are
    // counted.
    const uint64_t before = GetThreadTempAllocationCount();
    for (int32_t i = 0; i < 125; ++i)
        trail.AddPoint(Vector3f(static_cast<float>(i), 0, 0));
    EXPECT_EQ(GetThreadTempAllocationCount(), before);
    // The 125th point was added to a full ring of 124, still within the stack path. This 126th
    // finds a full ring of 125 and takes exactly one temporary copy.
    trail.AddPoint(Vector3f(125.0f, 0, 0));
    EXPECT_EQ(GetThreadTempAllocationCount(), before + 1);
    ASSERT_EQ(trail.GetPointCount(), 126);
    // Covers growth on both paths: a slip in either rearrangement would show as a point out of
    // place.
    for (int32_t k = 0; k < 126; ++k)
        EXPECT_EQ(trail.GetPoint(k).position.x, static_cast<float>(k)) << k;
}

// A trail made at run time starts with one point where it stands; joining the scene again is no
// movement; the transform update keeps the transform's type.
TEST_F(TrailTest, MadeAtRunTimeItStartsWithOnePointAndOnlyMovementRecords)
{
    TrailRenderer& trail = Make();
    trail.m_Time = 10.0f;
    EXPECT_EQ(trail.GetPointCount(), 1);
    GameObject& go = trail.GetGameObject();
    // The position is changed without calling UpdateTransformInfo, so the trail has not yet seen x
    // = 5 when it leaves the scene. Coming back takes the new position as the starting one, and
    // the later update finds no movement.
    TransformSetWorldPosition(*go.QueryComponent<Transform>(), Vector3f(5, 0, 0));
    go.Deactivate();
    go.Activate();
    ASSERT_TRUE(trail.IsInScene());
    trail.UpdateTransformInfo();
    EXPECT_EQ(trail.GetPointCount(), 1) << "a position taken while out of the scene is not recorded";

    // The scale changes without a recorded point of its own; the move to x = 7 then adds the
    // second point, and the same update stores the transform type.
    TransformSetLocalScale(*go.QueryComponent<Transform>(), Vector3f(2, 2, 2));
    MoveTo(trail, Vector3f(7, 0, 0));
    EXPECT_EQ(trail.GetPointCount(), 2);
    EXPECT_NE(trail.m_TransformType, 0u) << "a uniformly scaled transform";
}

// The trail's transform reports to the trail point system exactly while the trail is in the scene.
TEST_F(TrailTest, TheTransformListensForPointsWhileTheTrailIsInTheScene)
{
    TrailRenderer& trail = Make();
    const int32_t system = TrailRenderer::GetTrailPointSystem();
    ASSERT_GE(system, 0);
    Transform& transform = *trail.GetGameObject().QueryComponent<Transform>();
    // Fetches the hierarchy access on each call instead of keeping a pointer and index across the
    // enable and disable steps.
    auto listening = [&] {
        const TransformAccess access = TransformGetHierarchyAccess(transform);
        return TransformHierarchyIsSystemInterested(*access.hierarchy, access.index, system);
    };
    EXPECT_TRUE(listening());
    // Disabling the renderer is enough to end the interest; the game object stays active and its
    // Transform stays in place.
    trail.SetEnabled(false);
    EXPECT_FALSE(listening());
    trail.SetEnabled(true);
    EXPECT_TRUE(listening());
}

// The class's clean-up gives the trail point system back and forgets its handle; start-up takes one again.
TEST_F(TrailTest, CleanUpForgetsThePointSystem)
{
    ASSERT_GE(TrailRenderer::GetTrailPointSystem(), 0);
    // The handle is static, so the class has to be initialized again before the test ends, or
    // later trails would run without a point system.
    TrailRenderer::CleanupClass();
    EXPECT_EQ(TrailRenderer::GetTrailPointSystem(), -1);
    TrailRenderer::InitializeClass();
    EXPECT_GE(TrailRenderer::GetTrailPointSystem(), 0);
    // Start-up must also restore the renderer type's callbacks and its transform system, not just
    // the point system.
    ASSERT_NE(GetRendererTypeCallbacks(kRendererTrail), nullptr);
    EXPECT_EQ(GetRendererTypeCallbacks(kRendererTrail)->transformChanged, &TrailRendererUpdateTransformInfo);
    EXPECT_GE(GetRendererTypeTransformSystem(kRendererTrail), 0);
}

TEST_F(TrailTest, BoundsCoverThePointsAndThePositionWidenedByHalfTheWidth)
{
    TrailRenderer& trail = Make();
    trail.m_Time = 10.0f;
    // A width of 2 widens the box by 1 on each side. The points run from x = -2 to 6 and up to y =
    // 3, which gives -3, 7 and 4.
    trail.GetWritableParameters().widthMultiplier = 2.0f;
    MoveTo(trail, Vector3f(-2, 3, 0));
    MoveTo(trail, Vector3f(6, 1, 0));
    const AABB world = trail.GetWorldAABB();
    EXPECT_FLOAT_EQ(world.GetMin().x, -3.0f);
    EXPECT_FLOAT_EQ(world.GetMax().x, 7.0f);
    EXPECT_FLOAT_EQ(world.GetMax().y, 4.0f);
}

// The points are in world space: a turned transform does not grow the world box around them, and the
// width multiplier is animatable through its own binding.
TEST_F(TrailTest, WorldBoundsAreTakenAroundThePointsAndTheWidthIsAnimatable)
{
    TrailRenderer& trail = Make();
    trail.m_Time = 10.0f;
    Transform& transform = *trail.GetGameObject().QueryComponent<Transform>();
    TransformSetLocalRotation(transform, Quaternionf(0.0f, 0.3826834f, 0.0f, 0.9238795f)); // 45 degrees about y
    MoveTo(trail, Vector3f(0, 0, 0));
    MoveTo(trail, Vector3f(4, 0, 0));
    // The points span x = 0 to 4 and the half width is 0.5, so the centre is 2 and the extent 2.5.
    // On z only the half width remains; a box built in the turned local space and carried back to
    // world space would be larger there.
    const AABB world = trail.GetWorldAABB();
    EXPECT_NEAR(world.m_Center.x, 2.0f, 1e-5f);
    EXPECT_NEAR(world.m_Extent.x, 2.5f, 1e-5f);
    EXPECT_NEAR(world.m_Extent.z, 0.5f, 1e-5f);

    // The module gets the binding the class made at start-up, under kind 30.
    RegisterTrailRendererAnimationBinding(nullptr);
    RecordingAnimation animation;
    // The earlier call with null only has to return. This one must register exactly once.
    RegisterTrailRendererAnimationBinding(&animation);
    ASSERT_EQ(animation.calls, 1);
    EXPECT_EQ(animation.lastType, TypeOf(TrailRenderer));
    EXPECT_EQ(animation.lastKind, 30);
    ASSERT_NE(GetTrailRendererAnimationBinding(), nullptr);
    ASSERT_EQ(animation.lastBinding, GetTrailRendererAnimationBinding());
    // The downcast relies on the check just above, which ties the recorded pointer to the binding
    // the class hands out.
    const GenericPropertyBinding& binding = *static_cast<const GenericPropertyBinding*>(animation.lastBinding);
    BoundCurve bound;
    ASSERT_TRUE(binding.GenerateBinding("m_Parameters.widthMultiplier", false, bound));
    EXPECT_EQ(binding.BindValue(bound), &kAnimationFloatValue);
    // GenerateBinding resolves the property path without an object; the target has to be set
    // before a value is written or read through the bound curve.
    bound.targetObject = &trail;
    binding.SetFloatValue(bound, 3.0f);
    EXPECT_EQ(trail.GetParameters().widthMultiplier, 3.0f);
    EXPECT_EQ(binding.GetFloatValue(bound), 3.0f);
}

TEST_F(TrailTest, ConsistencyResetAndAutodestruct)
{
    TrailRenderer& trail = Make();
    LineParameters& p = trail.GetWritableParameters();
    // One value below and one above the allowed range, plus a negative count. CheckConsistency
    // clamps them to the nearest limit: -1 to 0, 200 to 90 and -3 to 0.
    p.widthMultiplier = -1.0f;
    p.numCapVertices = 200;
    p.numCornerVertices = -3;
    trail.CheckConsistency();
    EXPECT_EQ(trail.GetParameters().widthMultiplier, 0.0f);
    EXPECT_EQ(trail.GetParameters().numCapVertices, 90);
    EXPECT_EQ(trail.GetParameters().numCornerVertices, 0);

    trail.m_Autodestruct = true;
    trail.m_Time = 10.0f;
    MoveTo(trail, Vector3f(1, 0, 0));
    // Nothing expires at a lifetime of 10, but this call notes that the trail has had live points,
    // which separates a faded trail from one that never had points.
    trail.RemoveExpiredPoints(1);
    EXPECT_TRUE(trail.HadLivePoints());
    // Faded, but outside play mode: the game object stays.
    trail.m_Time = -1.0f;
    trail.RemoveExpiredPoints(1);
    EXPECT_EQ(trail.GetPointCount(), 0);
    EXPECT_NE(made.back()->QueryComponent<TrailRenderer>(), nullptr);

    // Reset restores the lifetime, minimum distance and line parameters and empties the point
    // list, but leaves m_Autodestruct as it was, which is why it is still true below.
    trail.Reset();
    EXPECT_EQ(trail.m_Time, 5.0f);
    EXPECT_FLOAT_EQ(trail.m_MinVertexDistance, 0.1f);
    EXPECT_TRUE(trail.m_Autodestruct);
    EXPECT_EQ(trail.GetParameters().widthMultiplier, 1.0f);
    EXPECT_TRUE(trail.GetPointList().points.empty());
}

// The oldest stored trails kept start and end widths and five packed colours.
struct LegacyTrailFields
{
    // Serializes under the trail's type name, so its records can stand for stored trails.
    // WriteValueToMemory and BuildTypeTree both go through the one Transfer method, which keeps
    // the bytes and the tree that describes them in the same field order.
    ORVIX_DECLARE_SERIALIZE(TrailRenderer)
    float time = 3.0f;
    LineParameters parameters{kMemRenderer};
    float minVertexDistance = 0.25f;
    bool autodestruct = false;
    float startWidth = 3.0f, endWidth = 1.5f;
    StoredLegacyColors colors;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(time, "m_Time");
        transfer.Transfer(parameters, "m_Parameters");
        transfer.Transfer(minVertexDistance, "m_MinVertexDistance");
        transfer.Transfer(autodestruct, "m_Autodestruct");
        transfer.Transfer(startWidth, "m_StartWidth");
        transfer.Transfer(endWidth, "m_EndWidth");
        transfer.Transfer(colors, "m_Colors");
    }
};

TEST_F(TrailTest, StoredFormRoundTripsAndVersionOneConverts)
{
    TrailRenderer& stored = Make();
    // These values differ from the ones Reset gives (5, 0.1), so a field that was not carried over
    // would show up in the second trail.
    stored.m_Time = 2.5f;
    stored.m_MinVertexDistance = 0.3f;
    stored.m_Autodestruct = true;
    stored.GetWritableParameters().numCapVertices = 4;
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(stored, bytes));
    TrailRenderer& read = Make();
    ASSERT_TRUE(ReadValueFromMemory(read, bytes.data(), bytes.size()));
    EXPECT_EQ(read.m_Time, 2.5f);
    EXPECT_FLOAT_EQ(read.m_MinVertexDistance, 0.3f);
    EXPECT_TRUE(read.m_Autodestruct);
    EXPECT_EQ(read.GetParameters().numCapVertices, 4);

    LegacyTrailFields legacy;
    for (int32_t i = 0; i < 5; ++i)
        legacy.colors.colors[i].rgba = 0xFF000000u | static_cast<uint32_t>(i * 50);
    TypeTree tree;
    BuildTypeTree(legacy, "TrailRenderer", tree, 0);
    // The version on the root node tells the reader that this is the old form, and it must be set
    // before the read for the widths and colours to be converted.
    tree.Node(0).m_Version = 1;
    bytes.clear();
    ASSERT_TRUE(WriteValueToMemory(legacy, bytes));
    // The renderer base's fields are absent: the converting read leaves them as they are.
    TrailRenderer& converted = Make();
    // A marker the legacy record says nothing about. It must survive the read, and since only the
    // instance ID is compared, no material with that ID has to exist.
    converted.SetMaterialCount(1);
    converted.SetMaterial(0, PPtr<Material>(1234));
    MemoryCacheReader cache(bytes.data(), bytes.size());
    ConvertingReader reader(0);
    reader.SetCachedReader(cache, 0, bytes.size());
    // The reader needs both the bytes and the tree describing them before the transfer starts;
    // fields are then matched against that tree instead of being read in the current layout.
    reader.SetOldBaseType(tree.Root());
    reader.TransferWithTypeString(converted, "Base", "TrailRenderer");
    EXPECT_EQ(converted.m_Time, 3.0f);
    ASSERT_EQ(converted.GetMaterialCount(), 1);
    EXPECT_EQ(converted.GetMaterial(0).GetInstanceID(), 1234);
    const LineParameters& p = converted.GetParameters();
    // The start width of 3 becomes the multiplier and the curve holds the widths relative to it: 3
    // / 3 = 1 at the start and 1.5 / 3 = 0.5 at the end.
    EXPECT_FLOAT_EQ(p.widthMultiplier, 3.0f);
    ASSERT_EQ(p.widthCurve.m_Curve.size(), 2u);
    EXPECT_FLOAT_EQ(p.widthCurve.m_Curve[0].value, 1.0f);
    EXPECT_FLOAT_EQ(p.widthCurve.m_Curve[1].value, 0.5f);
    // The five colours become evenly spaced keys, so key 2 sits at 2 / 4 = 0.5. Colour 4 was
    // stored with 4 * 50 = 200 in its low byte, which comes back as red.
    ASSERT_EQ(p.colorGradient.m_NumColorKeys, 5);
    EXPECT_EQ(p.colorGradient.m_ColorTimes[2], GradientTimeToStored(0.5f));
    EXPECT_FLOAT_EQ(p.colorGradient.m_Keys[4].r, 200.0f / 255.0f);
}

// A record spelled from the format tables reads as spelled, nested line parameters included, and writes
// back the same bytes.
TEST_F(TrailTest, AHandSpelledRecordReadsAndWritesBackByteForByte)
{
    const std::vector<uint8_t> spelled = ReadHexFixtureFile(TestFixturePath(ORVIX_TEST_FIXTURES, "TrailRendererRecord.hex"));
    // The total is 357 bytes. A fixture of another length stops here, before its bytes are read as
    // a trail.
    ASSERT_EQ(spelled.size(), 12u + 96u + 4u + 240u + 5u);
    // This trail is produced without a game object and is not listed in `made`, so TearDown will
    // not free it. The deleter does, also when an ASSERT returns early.
    std::unique_ptr<TrailRenderer, void (*)(TrailRenderer*)> trail(ObjectProduce<TrailRenderer>(), [](TrailRenderer* t) { DestroyObjectAndFree(t); });
    trail->Reset();
    ASSERT_TRUE(ReadValueFromMemory(*trail, spelled.data(), spelled.size()));
    EXPECT_EQ(trail->m_Time, 2.5f);
    EXPECT_FLOAT_EQ(trail->m_MinVertexDistance, 0.1f);
    EXPECT_TRUE(trail->m_Autodestruct);
    EXPECT_EQ(trail->GetRendererFlags().dynamicOccludee, 1u);
    const LineParameters& p = trail->GetParameters();
    EXPECT_EQ(p.widthMultiplier, 0.5f);
    ASSERT_EQ(p.widthCurve.m_Curve.size(), 2u);
    EXPECT_EQ(p.widthCurve.m_Curve[1].time, 1.0f);
    EXPECT_EQ(p.widthCurve.m_Curve[1].value, 0.25f);
    EXPECT_EQ(p.colorGradient.m_NumColorKeys, 3);
    EXPECT_EQ(p.colorGradient.m_Keys[2].b, 1.0f);
    EXPECT_EQ(p.numCornerVertices, 2);
    EXPECT_EQ(p.numCapVertices, 3);
    EXPECT_EQ(p.alignment, 1);
    EXPECT_EQ(p.textureMode, 2);
    EXPECT_TRUE(p.generateLightingData);
    dynamic_array<uint8_t> written(kMemTempAlloc);
    // Comparing the whole record also covers the fields that have no check of their own above.
    ASSERT_TRUE(WriteValueToMemory(*trail, written));
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), spelled);
}
} // namespace
