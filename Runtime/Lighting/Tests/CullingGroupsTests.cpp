#include <vector>

#include <gtest/gtest.h>

#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/Lighting/CullingGroups.h"
#include "Runtime/Lighting/SceneCullingFilters.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Testing/LogCapture.h"

namespace
{
const int32_t kCamera = 1000;
const int32_t kOtherCamera = 2000;

struct Sent
{
    CullingGroup* group;
    std::vector<CullingGroupEvent> events;
};
std::vector<Sent> s_Sent;
std::vector<void*> s_Released;

void RecordEvents(CullingGroup& group, const CullingGroupEvent* events, int32_t count)
{
    s_Sent.push_back(Sent{&group, std::vector<CullingGroupEvent>(events, events + count)});
}
void RecordRelease(void* handle) { s_Released.push_back(handle); }
const CullingGroupScriptingOps s_Ops = {&RecordEvents, &RecordRelease};

// One plane: x >= 0 is inside.
SceneCullingParameters HalfSpace()
{
    SceneCullingParameters p;
    p.planes[0] = Plane(Vector3f(1, 0, 0), 0.0f);
    p.planeCount = 1;
    return p;
}

int s_Owner;

std::vector<uint8_t> States(const CullingGroup& g) { return std::vector<uint8_t>(g.states.begin(), g.states.end()); }

class CullingGroupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetCullingGroupScriptingOps(&s_Ops);
        s_Sent.clear();
        s_Released.clear();
    }
    void TearDown() override
    {
        for (CullingGroup* g : groups)
            CullingGroupDestroy(g);
        SetCullingGroupScriptingOps(nullptr);
    }
    CullingGroup& Make(int32_t camera, std::vector<Vector4f> spheres, std::vector<float> distances = {})
    {
        CullingGroup* g = CullingGroupCreate(&s_Owner, nullptr);
        g->targetCameraInstanceID = camera;
        CullingGroupSetSpheres(*g, spheres.data(), static_cast<int32_t>(spheres.size()));
        CullingGroupSetDistances(*g, distances.data(), static_cast<int32_t>(distances.size()));
        CullingGroupSetEnabled(*g, true);
        groups.push_back(g);
        return *g;
    }
    std::vector<CullingGroup*> groups;
};
} // namespace

// Bands for every camera, visibility for the target camera only; beyond the last band nothing is visible
// unless the group keeps it. Distances are measured less the radius: touching a limit stays nearer.
TEST_F(CullingGroupTest, StatesFollowTheCameraPlanesAndBands)
{
    const std::vector<Vector4f> spheres = {
        {2, 0, 0, 0},  // inside, band 0 (t = 4 against 3^2)
        {-5, 0, 0, 1}, // outside, band 1 (t = 24)
        {3, 4, 0, 0},  // inside, t = 25 exactly the second limit: band 1
        {30, 0, 0, 1}, // inside, beyond the last limit
        {-0.5f, 0, 0, 1}, // straddles the plane: visible
    };
    CullingGroup& target = Make(kCamera, spheres, {3, 5});
    CullingGroup& kept = Make(kCamera, spheres, {3, 5});
    kept.keepVisibilityBeyondLastBand = true;
    CullingGroup& other = Make(kOtherCamera, spheres, {3, 5});
    CullingGroup& plain = Make(kCamera, spheres);
    for (CullingGroup* g : groups)
        for (uint8_t& s : g->states)
            s = kCullingGroupVisibleBit; // the other camera's group must lose it
    CullCullingGroups(kCamera, HalfSpace());

    EXPECT_EQ(States(target), (std::vector<uint8_t>{0x80, 0x01, 0x81, 0x02, 0x80}));
    EXPECT_EQ(States(kept), (std::vector<uint8_t>{0x80, 0x01, 0x81, 0x82, 0x80}));
    EXPECT_EQ(States(other), (std::vector<uint8_t>{0x00, 0x01, 0x01, 0x02, 0x00}));
    EXPECT_EQ(States(plain), (std::vector<uint8_t>{0x80, 0x00, 0x80, 0x80, 0x80}));
}

// Two calls per target group and cull: the spheres visible now, then every other change; a cull that
// changes nothing still makes both calls, empty. The other camera's group hears nothing.
TEST_F(CullingGroupTest, EachTargetCullSendsVisibleChangesThenTheRest)
{
    CullingGroup& g = Make(kCamera, {{1, 0, 0, 0}, {-3, 0, 0, 0}, {4, 0, 0, 0}}, {2});
    Make(kOtherCamera, {{1, 0, 0, 0}});
    CullCullingGroups(kCamera, HalfSpace());
    ASSERT_EQ(s_Sent.size(), 2u);
    EXPECT_EQ(s_Sent[0].group, &g);
    ASSERT_EQ(s_Sent[0].events.size(), 1u);
    EXPECT_EQ(s_Sent[0].events[0].index, 0);
    EXPECT_EQ(s_Sent[0].events[0].prevState, 0);
    EXPECT_EQ(s_Sent[0].events[0].thisState, 0x80);
    // Sphere 1 is band 1 and invisible, sphere 2 band 1 beyond the last limit: invisible too.
    ASSERT_EQ(s_Sent[1].events.size(), 2u);
    EXPECT_EQ(s_Sent[1].events[0].index, 1);
    EXPECT_EQ(s_Sent[1].events[0].thisState, 0x01);
    EXPECT_EQ(s_Sent[1].events[1].index, 2);
    EXPECT_EQ(std::vector<uint8_t>(g.previousStates.begin(), g.previousStates.end()), States(g));

    s_Sent.clear();
    CullCullingGroups(kCamera, HalfSpace());
    ASSERT_EQ(s_Sent.size(), 2u);
    EXPECT_TRUE(s_Sent[0].events.empty());
    EXPECT_TRUE(s_Sent[1].events.empty());

    s_Sent.clear();
    CullCullingGroups(kOtherCamera, HalfSpace());
    ASSERT_EQ(s_Sent.size(), 2u);
    EXPECT_NE(s_Sent[0].group, &g);
}

// Removal moves the last group into the freed slot; destruction releases both handles; the finaliser's
// path logs its error first.
TEST_F(CullingGroupTest, ListSlotsAndDestruction)
{
    CullingGroup& a = Make(kCamera, {});
    CullingGroup& b = Make(kCamera, {});
    CullingGroup& c = Make(kCamera, {});
    const int32_t before = GetCullingGroupCount();
    CullingGroupSetEnabled(a, false);
    CullingGroupSetEnabled(a, false);
    EXPECT_EQ(GetCullingGroupCount(), before - 1);
    EXPECT_EQ(a.listIndex, -1);
    EXPECT_EQ(GetCullingGroup(c.listIndex), &c);
    EXPECT_EQ(GetCullingGroup(b.listIndex), &b);
    CullingGroupSetEnabled(a, true);
    EXPECT_EQ(GetCullingGroup(a.listIndex), &a);

    int handle = 0;
    CullingGroup* d = CullingGroupCreate(&s_Owner, &handle);
    CullingGroupSetEnabled(*d, true);
    LogCapture log;
    CullingGroupFinalizerFailure(d);
    EXPECT_TRUE(log.Has("Culling group was not disposed. You have to call Dispose explicitly from the main thread. This will likely result in a crash."));
    EXPECT_EQ(s_Released, (std::vector<void*>{&s_Owner, &handle}));
    EXPECT_EQ(GetCullingGroupCount(), before);
}

// Enough spheres for several work items on the job system's workers: the states are the calling
// thread's own.
TEST_F(CullingGroupTest, ConcurrentWorkItemsGiveTheSerialStates)
{
    std::vector<Vector4f> spheres;
    for (int i = 0; i < 3000; ++i)
        spheres.push_back(Vector4f(static_cast<float>(i % 41) - 20.0f, static_cast<float>(i % 7), 0.0f, static_cast<float>(i % 3) * 0.5f));
    CullingGroup& serial = Make(kCamera, spheres, {4, 9, 15});
    CullCullingGroups(kCamera, HalfSpace());
    const std::vector<uint8_t> expected = States(serial);
    CullingGroupSetSpheres(serial, spheres.data(), static_cast<int32_t>(spheres.size()));
    const bool ownJobSystem = !IsJobQueueCreated();
    if (ownJobSystem)
        InitializeJobSystem();
    CullCullingGroups(kCamera, HalfSpace());
    if (ownJobSystem)
        ShutdownJobSystem();
    EXPECT_EQ(States(serial), expected);
}

// Bands are measured from the reference transform while it exists, from the stored position once it is gone.
TEST_F(CullingGroupTest, DistancesFollowTheReferenceTransformUntilItIsGone)
{
    const char* const classes[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithComponents("reference", classes);
    Transform& transform = *go->QueryComponent<Transform>();
    TransformSetWorldPosition(transform, Vector3f(1, 0, 0));
    CullingGroup& g = Make(kOtherCamera, {{20, 1, 0, 0}, {1, 0, 0, 0}}, {3});
    g.referenceTransformInstanceID = transform.GetInstanceID();
    g.referencePosition = Vector3f(20, 0, 0);
    CullCullingGroups(kCamera, HalfSpace());
    EXPECT_EQ(States(g), (std::vector<uint8_t>{0x01, 0x00}));

    DestroyGameObjectHierarchy(*go);
    CullCullingGroups(kCamera, HalfSpace());
    EXPECT_EQ(States(g), (std::vector<uint8_t>{0x00, 0x01}));
}
