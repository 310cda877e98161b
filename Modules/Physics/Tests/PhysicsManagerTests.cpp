#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>

#include "Modules/Physics/PhysicsGlue.h"
#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Modules/Physics/Tests/PhysicsTestSupport.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Objects/Managers/Tests/ManagerTestSupport.h"
#include "Runtime/Objects/Player/ModuleMessages.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Transform/TransformChangeDispatch.h"

namespace
{
PxFilterData Words(uint32_t w0, uint32_t w2) { PxFilterData d; d.word0 = w0; d.word2 = w2; return d; }

float Height(GameObject* go) { return TransformGetWorldPosition(*go->QueryComponent<Transform>()).y; }
} // namespace

TEST_F(PhysicsTest, FilterShaderWordsFollowLayersReportsAndContinuousDetection)
{
    struct Case
    {
        PxFilterData a, b;
        uint32_t attributes;
        uint32_t result;
        uint32_t flags;
    };
    const Case cases[] = {
        {Words(0, 1), Words(0, 2), 0, PxFilterFlag::eDEFAULT, 0x401},
        {Words(0x21C00, 2), Words(0, 1), 0, PxFilterFlag::eDEFAULT, 0x21C | 0x401},
        {Words(0x21400, 2), Words(0, 1), PxFilterObjectFlag::eTRIGGER, PxFilterFlag::eDEFAULT, 0x214 | 0x414},
        // Continuous detection against static (0x4) meets a static actor (1).
        {Words(0, 2 | 0x4), Words(0, 1), 0, PxFilterFlag::eDEFAULT, 0x401 | 0x801},
        // ... but not a dynamic one unless 0x8 asks for it.
        {Words(0, 2 | 0x4), Words(0, 2), 0, PxFilterFlag::eDEFAULT, 0x401},
        {Words(0, 2 | 0xC), Words(0, 2), 0, PxFilterFlag::eDEFAULT, 0x401 | 0x801},
        {Words(0, 2 | 0x10), Words(0, 1), 0, PxFilterFlag::eSUPPRESS, 0},
    };
    for (const Case& c : cases)
    {
        uint32_t flags = 0;
        EXPECT_EQ(PhysicsFilterShader(c.attributes, c.a, 0, c.b, flags, nullptr, 0), c.result);
        EXPECT_EQ(flags, c.flags) << std::hex << c.a.word0 << " " << c.a.word2;
    }
    // Layers 3 and 5 do not collide.
    manager->SetLayerCollision(3, 5, false);
    uint32_t flags = 0;
    EXPECT_EQ(PhysicsFilterShader(0, Words(3, 2), 0, Words(5, 1), flags, nullptr, 0), uint32_t(PxFilterFlag::eSUPPRESS));
}

TEST_F(PhysicsTest, LayerTestReadsOnlyTheFirstLayersWord)
{
    manager->SetLayerCollision(31, 0, true);
    // An asymmetric matrix: word 31 lacks bit 0, word 0 keeps bit 31.
    uint32_t matrix[32];
    std::copy(manager->GetLayerCollisionMatrix(), manager->GetLayerCollisionMatrix() + 32, matrix);
    const_cast<uint32_t*>(manager->GetLayerCollisionMatrix())[31] = 0xfffffffeu;
    EXPECT_TRUE(manager->IgnoresLayerCollision(31, 0));
    EXPECT_FALSE(manager->IgnoresLayerCollision(0, 31));
    LogCapture log;
    EXPECT_FALSE(manager->IgnoresLayerCollision(32, 0));
    EXPECT_TRUE(log.Has("layer numbers must be between 0 and 31"));
}

TEST_F(PhysicsTest, SimulateRefusesBadStepsAndSkipsWorldsWithoutBodies)
{
    GameObject* ground = Make("ground");
    Box(ground, Vector3f(10, 1, 10));
    Record(ground, {&kEnterContact});
    LogCapture log;
    manager->Simulate(0.0f);
    EXPECT_TRUE(log.Has("Physics.Simulate(...) was called with a negative time. This is not supported therefore the simulation was not run."));
    // Only static colliders: nothing is stepped, so no pose or message changes.
    TransformSetWorldPosition(T(ground), Vector3f(0, 5, 0));
    Step(5);
    EXPECT_TRUE(g_Recorded.empty());
    EXPECT_EQ(manager->GetLastStepLength(), 0.0f);
}

TEST_F(PhysicsTest, BallFallsOntoPlatformAndReportsEnterThenStay)
{
    GameObject* platform = Make("platform");
    TransformSetWorldPosition(T(platform), Vector3f(0, -0.5f, 0));
    Box(platform, Vector3f(10, 1, 10));
    GameObject* ball = Make("ball");
    TransformSetWorldPosition(T(ball), Vector3f(0, 3, 0));
    Record(ball, {&kEnterContact, &kStayContact});
    Box(ball, Vector3f(1, 1, 1));
    Rigidbody* body = Add<Rigidbody>(ball);
    ASSERT_TRUE(body->GetActor());
    Step(60);
    // Falling 2.5 units at 9.81 takes about 0.71 s: the touch is found near step 36.
    ASSERT_FALSE(g_Recorded.empty());
    const RecordedMessage& first = g_Recorded[0];
    EXPECT_EQ(first.message, "OnCollisionEnter");
    EXPECT_EQ(first.receiver, "ball");
    EXPECT_EQ(first.other, "platform");
    EXPECT_GT(first.contacts, 0u);
    EXPECT_NEAR(first.step, 36, 3);
    EXPECT_EQ(g_Recorded.back().message, "OnCollisionStay");
    EXPECT_NEAR(Height(ball), 0.5f, 0.05f);
}

TEST_F(PhysicsTest, BounceRequestSetBeforeTheStepMovesTheBallUp)
{
    GameObject* ball = Make("ball");
    Box(ball, Vector3f(1, 1, 1));
    Rigidbody* body = Add<Rigidbody>(ball);
    body->SetVelocity(Vector3f(0, 60, 0));
    Step(1);
    EXPECT_NEAR(Height(ball), (60.0f - 9.81f * 0.02f) * 0.02f, 1e-3f);
    EXPECT_NEAR(body->GetVelocity().y, 60.0f - 9.81f * 0.02f, 1e-3f);
}

TEST_F(PhysicsTest, TriggerSendsEnterAndExitAndStaysOnlyWhenAsked)
{
    GameObject* zone = Make("zone");
    BoxCollider* trigger = Box(zone, Vector3f(2, 2, 2));
    trigger->SetTrigger(true);
    Record(zone, {&kEnterTrigger, &kExitTrigger});
    GameObject* ball = Make("ball");
    TransformSetWorldPosition(T(ball), Vector3f(0, 3, 0));
    Box(ball, Vector3f(1, 1, 1));
    Add<Rigidbody>(ball);
    Step(70);
    std::vector<std::string> seen;
    for (const RecordedMessage& m : g_Recorded)
        seen.push_back(m.message + ">" + m.receiver + ":" + m.other);
    const std::vector<std::string> expected = {"OnTriggerEnter>zone:ball", "OnTriggerExit>zone:ball"};
    EXPECT_EQ(seen, expected);

    // With a stay handler on the ball the pair lives in the stay map and stays arrive every step.
    g_Recorded.clear();
    Record(ball, {&kStayTrigger, &kEnterTrigger});
    ball->UpdateSupportedMessages();
    Rigidbody* body = ball->QueryComponent<Rigidbody>();
    body->SetUseGravity(false);
    body->SetVelocity(Vector3f::zero);
    TransformSetWorldPosition(T(ball), Vector3f(0, 0, 0));
    Step(3);
    int stays = 0;
    for (const RecordedMessage& m : g_Recorded)
        stays += m.message == "OnTriggerStay" && m.receiver == "ball";
    // The found step sends its stay too.
    EXPECT_EQ(stays, 3);
    // Disabling the trigger drops the pair without an exit.
    g_Recorded.clear();
    trigger->SetEnabled(false);
    Step(2);
    for (const RecordedMessage& m : g_Recorded)
        EXPECT_NE(m.message, "OnTriggerExit");
}

TEST_F(PhysicsTest, CollisionMessagesRefuseImmediateDestruction)
{
    GameObject* platform = Make("platform");
    TransformSetWorldPosition(T(platform), Vector3f(0, -0.5f, 0));
    Box(platform, Vector3f(10, 1, 10));
    GameObject* ball = Make("ball");
    TransformSetWorldPosition(T(ball), Vector3f(0, 0.5f, 0));
    Record(ball, {&kEnterContact});
    Box(ball, Vector3f(1, 1, 1));
    Add<Rigidbody>(ball);
    static bool s_Refused;
    s_Refused = false;
    g_OnCollisionEnter = [](Component*, Collision*) { s_Refused = (GetObjectModeFlags() & kDisallowImmediateDestruction) != 0; };
    Step(10);
    ASSERT_FALSE(g_Recorded.empty());
    EXPECT_TRUE(s_Refused);
    EXPECT_EQ(GetObjectModeFlags() & kDisallowImmediateDestruction, 0u);
}

TEST_F(PhysicsTest, BrokenJointsHearOfItWhenActiveAndAreDestroyedEither)
{
    GameObject* ball = Make("ball");
    Box(ball, Vector3f(1, 1, 1));
    Add<Rigidbody>(ball);
    GameObject* hinge = Make("hinge");
    PhysicsRecorder* heard = Record(hinge, {&kJointBreak});
    GameObject* idle = Make("idle");
    PhysicsRecorder* unheard = Record(idle, {&kJointBreak});
    idle->Deactivate();
    const int32_t heardID = heard->GetInstanceID();
    const int32_t unheardID = unheard->GetInstanceID();
    PxConstraintInfo broken[2];
    broken[0].externalReference = static_cast<Object*>(heard);
    broken[1].externalReference = static_cast<Object*>(unheard);
    manager->onConstraintBreak(broken, 2);
    Step();
    ASSERT_EQ(g_Recorded.size(), 1u);
    EXPECT_EQ(g_Recorded[0], (RecordedMessage{1, "hinge", "OnJointBreak", "0.000000", 0, 0}));
    EXPECT_EQ(FindRegisteredObject(heardID), nullptr);
    EXPECT_EQ(FindRegisteredObject(unheardID), nullptr);
    EXPECT_EQ(hinge->GetComponentCount(), 1u);
    EXPECT_EQ(idle->GetComponentCount(), 1u);
}

namespace
{
std::vector<std::string> Seen()
{
    std::vector<std::string> seen;
    for (const RecordedMessage& m : g_Recorded)
        seen.push_back(m.message + ">" + m.receiver + ":" + m.other);
    return seen;
}

PxTriggerPair TriggerReport(Collider* trigger, Collider* other, uint32_t status, uint8_t flags = 0)
{
    PxTriggerPair pair;
    pair.triggerShape = trigger->GetShape();
    pair.triggerActor = trigger->GetShape()->getActor();
    pair.otherShape = other->GetShape();
    pair.otherActor = other->GetShape()->getActor();
    pair.status = status;
    pair.flags = flags;
    return pair;
}
} // namespace

// Reports are handed in as the kit would, between colliders far apart, so that the kit adds none of its own.
TEST_F(PhysicsTest, TriggerMessagesReachTheBodiesAndOnlyTriggerCollidersBeneathThem)
{
    GameObject* rig = Make("rig");
    Rigidbody* rigBody = Add<Rigidbody>(rig);
    rigBody->SetIsKinematic(true);
    GameObject* sensor = Make("sensor", &T(rig));
    BoxCollider* sensorBox = Box(sensor, Vector3f(1, 1, 1));
    sensorBox->SetTrigger(true);
    GameObject* cart = Make("cart");
    TransformSetWorldPosition(T(cart), Vector3f(50, 0, 0));
    Add<Rigidbody>(cart)->SetUseGravity(false);
    GameObject* wheel = Make("wheel", &T(cart));
    BoxCollider* wheelBox = Box(wheel, Vector3f(1, 1, 1));
    GameObject* flag = Make("flag", &T(cart));
    TransformSetLocalPosition(T(flag), Vector3f(0, 5, 0));
    BoxCollider* flagBox = Box(flag, Vector3f(1, 1, 1));
    flagBox->SetTrigger(true);
    GameObject* loose = Make("loose");
    TransformSetWorldPosition(T(loose), Vector3f(-50, 0, 0));
    BoxCollider* looseBox = Box(loose, Vector3f(1, 1, 1));
    for (GameObject* go : {rig, sensor, cart, wheel, flag, loose})
        Record(go, {&kEnterTrigger, &kExitTrigger});
    ASSERT_EQ(wheelBox->AttachedRigidbody(), cart->QueryComponent<Rigidbody>());
    ASSERT_EQ(sensorBox->AttachedRigidbody(), rigBody);

    PxTriggerPair reports[] = {TriggerReport(sensorBox, wheelBox, PxPairFlag::eNOTIFY_TOUCH_FOUND),
        TriggerReport(sensorBox, flagBox, PxPairFlag::eNOTIFY_TOUCH_FOUND),
        // A removed shape of a pair never entered is dropped.
        TriggerReport(sensorBox, looseBox, PxPairFlag::eNOTIFY_TOUCH_LOST, PxTriggerPairFlag::eREMOVED_SHAPE_OTHER)};
    manager->onTrigger(reports, 3);
    Step();
    // Trigger, the other's body, the other itself only when it is a trigger, then the trigger's body.
    EXPECT_EQ(Seen(), (std::vector<std::string>{"OnTriggerEnter>sensor:wheel", "OnTriggerEnter>cart:sensor", "OnTriggerEnter>rig:wheel",
                          "OnTriggerEnter>sensor:flag", "OnTriggerEnter>cart:sensor", "OnTriggerEnter>flag:sensor", "OnTriggerEnter>rig:flag"}));

    // A removed-shape report of a known pair ends it with the colliders the pair was entered with, once.
    g_Recorded.clear();
    PxTriggerPair removed = TriggerReport(sensorBox, wheelBox, PxPairFlag::eNOTIFY_TOUCH_LOST, PxTriggerPairFlag::eREMOVED_SHAPE_OTHER);
    PxTriggerPair again = removed;
    manager->onTrigger(&removed, 1);
    manager->onTrigger(&again, 1);
    Step();
    EXPECT_EQ(Seen(), (std::vector<std::string>{"OnTriggerExit>sensor:wheel", "OnTriggerExit>cart:sensor", "OnTriggerExit>rig:wheel"}));
}

TEST_F(PhysicsTest, TriggerPairsArePromotedForStaysAndDroppedSilentlyWithTheirBody)
{
    GameObject* zone = Make("zone");
    BoxCollider* trigger = Box(zone, Vector3f(4, 4, 4));
    trigger->SetTrigger(true);
    Record(zone, {&kEnterTrigger, &kExitTrigger});
    GameObject* ball = Make("ball");
    Box(ball, Vector3f(1, 1, 1));
    Rigidbody* body = Add<Rigidbody>(ball);
    body->SetUseGravity(false);
    Step(3);
    EXPECT_EQ(Seen(), std::vector<std::string>{"OnTriggerEnter>zone:ball"});

    // A stay handler added while the pair overlaps: stays from the next step, to both ends.
    g_Recorded.clear();
    Record(ball, {&kStayTrigger});
    ball->UpdateSupportedMessages();
    Step(2);
    const std::vector<std::string> stay = {"OnTriggerStay>zone:ball", "OnTriggerStay>ball:zone"};
    std::vector<std::string> twice = stay;
    twice.insert(twice.end(), stay.begin(), stay.end());
    EXPECT_EQ(Seen(), twice);

    // The ball goes away inside the zone: its pairs end without an exit, and the kit's later report of the
    // removed shape finds them already ended.
    g_Recorded.clear();
    GameObject* other = Make("other");
    TransformSetWorldPosition(T(other), Vector3f(100, 0, 0));
    Add<Rigidbody>(other);
    ball->Deactivate();
    Step(2);
    ASSERT_LT(Height(other), 0.0f) << "the world still steps";
    EXPECT_EQ(Seen(), std::vector<std::string>{});
}

TEST_F(PhysicsTest, ContactReportsSendEnterBeforeExitToBothEndsWithTheirFlippedView)
{
    GameObject* wall = Make("wall");
    TransformSetWorldPosition(T(wall), Vector3f(50, 0, 0));
    BoxCollider* wallBox = Box(wall, Vector3f(1, 1, 1));
    GameObject* ball = Make("ball");
    BoxCollider* ballBox = Box(ball, Vector3f(1, 1, 1));
    Rigidbody* body = Add<Rigidbody>(ball);
    body->SetUseGravity(false);
    for (GameObject* go : {wall, ball})
        Record(go, {&kEnterContact, &kExitContact});
    body->SetVelocity(Vector3f(0, 5, 0));

    PxContactPairHeader header;
    header.actors[0] = wallBox->GetShape()->getActor();
    header.actors[1] = body->GetActor();
    PxContactPair pairs[2];
    pairs[0].shapes[0] = wallBox->GetShape();
    pairs[0].shapes[1] = ballBox->GetShape();
    pairs[0].events = PxPairFlag::eNOTIFY_TOUCH_FOUND | PxPairFlag::eNOTIFY_TOUCH_LOST;
    pairs[1] = pairs[0];
    pairs[1].flags = PxContactPairFlag::eREMOVED_SHAPE_1;
    manager->onContact(header, pairs, 2);
    // A header naming a removed actor brings nothing.
    PxContactPairHeader gone = header;
    gone.flags = PxContactPairHeaderFlag::eREMOVED_ACTOR_0;
    manager->onContact(gone, pairs, 1);

    static Vector3f s_Relative;
    static Vector3f s_Impulse;
    s_Relative = s_Impulse = Vector3f(9, 9, 9);
    g_OnCollisionEnter = [](Component*, Collision* collision) {
        s_Relative = collision->relativeVelocity;
        s_Impulse = collision->impulse;
    };
    Step();
    ASSERT_EQ(g_Recorded.size(), 4u) << ::testing::PrintToString(g_Recorded);
    // The static end has no body: its own collider's object receives, first as it is actor 0.
    const std::vector<std::pair<std::string, uint8_t>> expected = {{"OnCollisionEnter>wall:ball", 0}, {"OnCollisionEnter>ball:wall", 1},
        {"OnCollisionExit>wall:ball", 0}, {"OnCollisionExit>ball:wall", 1}};
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(Seen()[i], expected[i].first);
        EXPECT_EQ(g_Recorded[i].flipped, expected[i].second) << i;
    }
    // Actor 0 is static, so the record holds minus the ball's velocity (the velocity at the fetch).
    EXPECT_NEAR(s_Relative.y, -5.0f, 1e-4f);
    EXPECT_EQ(s_Relative.x, 0.0f);
    EXPECT_EQ(s_Impulse, Vector3f::zero);
}

TEST_F(PhysicsTest, DepthListsWriteParentsFirstAndClampDeepHierarchies)
{
    Transform* parent = nullptr;
    std::vector<GameObject*> chain;
    for (int i = 0; i < 71; ++i)
    {
        chain.push_back(Make("link", parent));
        parent = &T(chain.back());
    }
    // The last list, 63, takes every deeper body too, so reaching it is already too deep.
    const struct
    {
        int depth;
        bool warned;
    } cases[] = {{62, false}, {63, true}, {70, true}};
    for (const auto& c : cases)
    {
        LogCapture log;
        Rigidbody* body = Add<Rigidbody>(chain[static_cast<size_t>(c.depth)]);
        EXPECT_TRUE(body->GetDepthEntry().IsLinked());
        EXPECT_EQ(log.Has("Too deep hierarchy to perform rigidbody ordering. Nested rigidbodies might look strange"), c.warned) << c.depth;
    }
}

// Write-back tells an object that asked for it the body's new velocity; a sleeping body and an object that
// does not handle the message hear nothing.
TEST_F(PhysicsTest, WriteBackSendsTheVelocityOnlyToAwakeBodiesThatAsk)
{
    const auto moving = [this](const char* name, float x, bool listens) {
        GameObject* go = Make(name);
        TransformSetLocalPosition(T(go), Vector3f(x, 0, 0));
        Box(go, Vector3f(1, 1, 1));
        Rigidbody* body = Add<Rigidbody>(go);
        body->SetUseGravity(false);
        body->SetVelocity(Vector3f(10, 0, 0));
        Record(go, listens ? std::initializer_list<const MessageIdentifier*>{&kDidVelocityChange} : std::initializer_list<const MessageIdentifier*>{});
        return body;
    };
    moving("awake", 0, true);
    Rigidbody* sleeper = moving("sleeper", 10, true);
    moving("deaf", 20, false);
    Step(1);
    sleeper->GetActor()->putToSleep();
    Step(1);
    EXPECT_EQ(g_Recorded, (std::vector<RecordedMessage>{{1, "awake", "OnDidVelocityChange", "10,0,0", 0, 0},
                              {1, "sleeper", "OnDidVelocityChange", "10,0,0", 0, 0}, {2, "awake", "OnDidVelocityChange", "10,0,0", 0, 0}}));
}

TEST_F(PhysicsTest, KitErrorsReachTheLogWithThePrefix)
{
    LogCapture log;
    ErrorStream& errors = GetPhysicsErrorStream();
    errors.reportError(PxErrorCode::ePERF_WARNING, "slow", "kit.cpp", 1);
    errors.reportError(PxErrorCode::eDEBUG_WARNING, "debug", "kit.cpp", 1);
    EXPECT_EQ(log.Count(), 0u);
    errors.reportError(PxErrorCode::eINVALID_PARAMETER, "bad value", "kit.cpp", 7);
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.Messages()[0].message, "[Physics.PhysX] bad value");
    EXPECT_EQ(log.Messages()[0].type, kLogTypeError);
    // Debug information is one plain log line, not also an error.
    log.Clear();
    errors.reportError(PxErrorCode::eDEBUG_INFO, "note", "kit.cpp", 7);
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.Messages()[0].type, kLogTypeLog);
    // A body given a NaN velocity reports through the same path and keeps its velocity.
    log.Clear();
    GameObject* ball = Make("ball");
    Box(ball, Vector3f(1, 1, 1));
    Rigidbody* body = Add<Rigidbody>(ball);
    body->GetActor()->setLinearVelocity(PxVec3(std::nanf(""), 0, 0));
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.Messages()[0].message.rfind("[Physics.PhysX] ", 0), 0u);
    EXPECT_EQ(body->GetVelocity().x, 0.0f);
}

TEST_F(PhysicsTest, MemoryStreamGrowsInStepsAndReadsOnlyWrittenBytes)
{
    MemoryStream stream(kMemTempAlloc);
    uint8_t bytes[5000] = {1, 2, 3};
    stream.write(bytes, 10);
    EXPECT_EQ(stream.GetCapacity(), 4096u);
    MemoryStream big(kMemTempAlloc);
    big.write(bytes, 5000);
    EXPECT_EQ(big.GetCapacity(), 10000u);
    uint8_t out[64];
    EXPECT_EQ(stream.read(out, sizeof(out)), 10u);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(stream.read(out, sizeof(out)), 0u);
    MemoryStream own(nullptr, 32, kMemTempAlloc);
    EXPECT_EQ(own.GetSize(), 32u);
    EXPECT_EQ(own.read(out, 64), 32u);
}

TEST_F(PhysicsTest, CompletionTaskRunsThroughTheDispatcher)
{
    CompletionTask& task = GetCompletionTask();
    PrepareCompletionTask(task, *GetKitScene());
    EXPECT_FALSE(task.IsDone());
    EXPECT_STREQ(task.getName(), "Completion Task");
    task.removeReference();
    EXPECT_TRUE(WaitForCompletionTask(task));
    EXPECT_TRUE(task.IsDone());
    PrepareCompletionTask(task, *GetKitScene());
    EXPECT_FALSE(task.IsDone());
    task.removeReference();
    WaitForCompletionTask(task);
    // The run itself marks the step's end.
    PrepareCompletionTask(task, *GetKitScene());
    task.run();
    EXPECT_TRUE(task.IsDone());
    EXPECT_TRUE(WaitForCompletionTask(task));
}

TEST_F(PhysicsTest, ControllerManagerIsMadeAnewOnlyWhenOneExists)
{
    // Made at class initialisation, on the kit scene.
    ASSERT_NE(GetControllerManager(), nullptr);
    EXPECT_EQ(GetControllerManager()->getScene(), GetKitScene());
    RecreateControllerManager();
    ASSERT_NE(GetControllerManager(), nullptr);
    EXPECT_EQ(GetControllerManager()->getScene(), GetKitScene());
    ReleaseControllerManager();
    EXPECT_EQ(GetControllerManager(), nullptr);
    RecreateControllerManager();
    EXPECT_EQ(GetControllerManager(), nullptr);
    CreateControllerManager();
    ASSERT_NE(GetControllerManager(), nullptr);
    EXPECT_EQ(GetControllerManager()->getScene(), GetKitScene());
}

// The one completion task serves every step: prepared again at once when the previous step's runner, on a
// job worker, has marked it done, while that runner still releases it.
TEST_F(PhysicsTest, CompletionTaskIsReusedConcurrentlyWithItsLastRunner)
{
    ASSERT_FALSE(IsJobQueueCreated());
    InitializeJobSystem(2);
    CompletionTask& task = GetCompletionTask();
    for (int step = 0; step < 20; ++step)
    {
        PrepareCompletionTask(task, *GetKitScene());
        task.removeReference();
        // Left to the workers: a wait that runs jobs itself would often run the task on this thread.
        while (!task.IsDone())
            ThreadYieldProcessor();
    }
    ShutdownJobSystem();
}

namespace
{
struct OldManagerRecord
{
    static const char* GetTypeString() { return "PhysicsManager"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(raycastsHitTriggers, "m_RaycastsHitTriggers");
        transfer.Transfer(iterations, "m_SolverIterationCount");
        transfer.Transfer(offset, "m_DefaultContactOffset");
        transfer.Transfer(matrix, "m_LayerCollisionMatrix");
    }
    bool raycastsHitTriggers = false;
    int32_t iterations = 1000;
    float offset = 0.0f;
    dynamic_array<uint32_t> matrix = dynamic_array<uint32_t>(kMemTempAlloc);
};
} // namespace

TEST_F(PhysicsTest, StoredSettingsAreCheckedAsTheyAreRead)
{
    OldManagerRecord old;
    old.matrix.push_back(0u);
    old.matrix.push_back(1u);
    const StoredRecord stored = StoreRecord(old, "PhysicsManager");
    LogCapture log;
    ASSERT_TRUE(ConvertRecord(*manager, "PhysicsManager", stored));
    EXPECT_FALSE(manager->GetQueriesHitTriggers());
    EXPECT_EQ(manager->GetSolverIterations(), 255);
    EXPECT_EQ(manager->GetDefaultContactOffset(), 0.01f);
    EXPECT_TRUE(log.Has("The default contact offset must be greater than zero"));
    // Two stored words are not a matrix: every layer collides.
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(manager->GetLayerCollisionMatrix()[i], 0xffffffffu);

    // The current form round-trips.
    manager->SetLayerCollision(2, 4, false);
    manager->SetAutoSyncTransforms(false);
    const std::vector<uint8_t> bytes = WriteRecord(*manager);
    PhysicsManager* copy = ObjectProduce<PhysicsManager>();
    ASSERT_TRUE(ReadRecord(*copy, bytes));
    EXPECT_TRUE(copy->IgnoresLayerCollision(2, 4));
    EXPECT_FALSE(copy->GetAutoSyncTransforms());
    EXPECT_EQ(TopLevelFieldNames(StoreRecord(*copy, "PhysicsManager").tree),
        (std::vector<std::string>{"m_Gravity", "m_DefaultMaterial", "m_BounceThreshold", "m_SleepThreshold", "m_DefaultContactOffset",
            "m_DefaultSolverIterations", "m_DefaultSolverVelocityIterations", "m_QueriesHitBackfaces", "m_QueriesHitTriggers", "m_EnableAdaptiveForce",
            "m_EnablePCM", "m_LayerCollisionMatrix", "m_AutoSimulation", "m_AutoSyncTransforms"}));
    DestroyObjectAndFree(copy);
}

// Hand-spelled records of both stored versions: the older names read, counts are clamped, and a matrix of
// other than 32 words is not trusted.
TEST_F(PhysicsTest, HandSpelledManagerRecordsReadBothVersions)
{
    StoredRecord stored;
    PhysicsManager* current = ReadRecordFixture<PhysicsManager>("PhysicsManagerVersion3.hex", "PhysicsManager", stored);
    ASSERT_TRUE(current);
    EXPECT_EQ(current->GetGravity(), Vector3f(0, -200, 0));
    EXPECT_EQ(current->GetBounceThreshold(), 2.5f);
    EXPECT_EQ(current->GetSleepThreshold(), 0.01f);
    EXPECT_EQ(current->GetDefaultContactOffset(), 0.02f);
    EXPECT_EQ(current->GetSolverIterations(), 12);
    EXPECT_EQ(current->GetSolverVelocityIterations(), 255);
    EXPECT_TRUE(current->GetQueriesHitBackfaces());
    EXPECT_FALSE(current->GetQueriesHitTriggers());
    EXPECT_TRUE(current->GetAutoSimulation());
    EXPECT_FALSE(current->GetAutoSyncTransforms());
    EXPECT_TRUE(current->IgnoresLayerCollision(8, 9));
    EXPECT_TRUE(current->IgnoresLayerCollision(9, 8));
    EXPECT_FALSE(current->IgnoresLayerCollision(8, 10));
    // What the manager writes has the layout spelled here, its align steps included (none after the last
    // two bools).
    const StoredRecord written = StoreRecord(*current, "PhysicsManager");
    EXPECT_EQ(TopLevelFieldNames(written.tree), TopLevelFieldNames(stored.tree));
    // Type names, sizes, versions and the align steps of every node, down to the matrix's elements.
    EXPECT_TRUE(TypeTreeEqual(written.tree.Root(), stored.tree.Root()));
    const auto metaFlags = [](const TypeTree& tree) {
        std::vector<uint32_t> flags;
        for (TypeTreeIterator it = tree.Root().FirstChild(); it; it = it.Next())
            flags.push_back(it.MetaFlags());
        return flags;
    };
    EXPECT_EQ(metaFlags(written.tree), metaFlags(stored.tree));
    EXPECT_EQ(written.bytes.size(), stored.bytes.size());
    DestroyObjectAndFree(current);

    PhysicsManager* old = ReadRecordFixture<PhysicsManager>("PhysicsManagerVersion1.hex", "PhysicsManager", stored);
    ASSERT_TRUE(old);
    EXPECT_EQ(old->GetGravity(), Vector3f(0, -9.81f, 0));
    EXPECT_EQ(old->GetBounceThreshold(), 1.5f);
    EXPECT_EQ(old->GetSolverIterations(), 1);
    EXPECT_EQ(old->GetSolverVelocityIterations(), 3);
    EXPECT_TRUE(old->GetQueriesHitTriggers());
    for (int32_t i = 0; i < kPhysicsLayerCount; ++i)
        EXPECT_EQ(old->GetLayerCollisionMatrix()[i], 0xffffffffu) << i;
    DestroyObjectAndFree(old);
}

// Both cooking objects start from the same words; only the second one's weld tolerance differs.
TEST_F(PhysicsTest, CookingObjectsTakeTheirParameterWords)
{
    ASSERT_NE(GetKitCooking(), nullptr);
    ASSERT_NE(manager->GetFastCooker(), nullptr);
    struct Case
    {
        const PxCookingParams& params;
        float weldTolerance;
    };
    for (const Case& c : {Case{GetKitCooking()->getParams(), 0.0f}, Case{manager->GetFastCooker()->getParams(), 1.0f}})
    {
        EXPECT_EQ(c.params.targetPlatform, 3);
        EXPECT_FLOAT_EQ(c.params.skinWidth, 0.025f);
        EXPECT_FLOAT_EQ(c.params.areaTestEpsilon, 0.06f);
        EXPECT_FALSE(c.params.suppressTriangleMeshRemapTable);
        EXPECT_FALSE(c.params.buildTriangleAdjacencies);
        EXPECT_EQ(c.params.scale.length, 1.0f);
        EXPECT_EQ(c.params.scale.mass, 1000.0f);
        EXPECT_EQ(c.params.scale.speed, 10.0f);
        EXPECT_EQ(c.params.meshPreprocessParams, 0u);
        EXPECT_EQ(c.params.meshWeldTolerance, c.weldTolerance);
        EXPECT_EQ(c.params.meshCookingHint, 0u);
        EXPECT_FLOAT_EQ(c.params.meshSizePerformanceTradeOff, 0.55f);
    }
}

// A debugger listening on the debugger's host is connected when a scene is made, with its channels and
// transmit flags; while it watches, a world without dynamic bodies still steps, and the interpolation
// step shows it the current camera. Destroying the scene drops the connection.
TEST_F(PhysicsTest, VisualDebuggerConnectsAtSceneCreationAndWatchesEveryStep)
{
    // Another loopback address than the engine's own, so that no other test process finds this listener.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    setsockopt(listener, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(5425);
    inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    EXPECT_FALSE(IsVisualDebuggerConnected());
    SetVisualDebuggerAddressForTests("127.0.0.2");
    PhysicsManager::RecreatePhysicsSceneIfEmpty();
    EXPECT_TRUE(IsVisualDebuggerConnected());
    PxVisualDebugger* debugger = GetKitPhysics()->getVisualDebugger();
    EXPECT_EQ(debugger->getVisualDebuggerFlags(), 7u);
    EXPECT_EQ(debugger->getPvdConnection()->getConnectionType(), 7u);

    manager->Simulate(0.02f);
    EXPECT_EQ(manager->GetLastStepLength(), 0.02f);

    GameObject* eye = Make("eye");
    TransformSetWorldPosition(T(eye), Vector3f(1, 2, 3));
    Camera* camera = Add<Camera>(eye);
    GetRenderManager().SetCurrentCamera(camera);
    manager->Interpolate();
    GetRenderManager().SetCurrentCamera(nullptr);
    EXPECT_STREQ(debugger->getLastCameraName(), "Camera");
    PxVec3 origin, up, target;
    debugger->getLastCamera(origin, up, target);
    EXPECT_EQ(Vector3f(origin.x, origin.y, origin.z), Vector3f(1, 2, 3));
    EXPECT_EQ(Vector3f(up.x, up.y, up.z), Vector3f(0, 1, 0));
    EXPECT_EQ(Vector3f(target.x, target.y, target.z), Vector3f(1, 2, 4));

    close(listener);
    SetVisualDebuggerAddressForTests(nullptr);
    PhysicsManager::RecreatePhysicsSceneIfEmpty();
    EXPECT_FALSE(IsVisualDebuggerConnected());
    EXPECT_EQ(GetKitPhysics()->getPvdConnectionManager()->getConnection(), nullptr);
}

// The fixed step simulates only while the world plays and automatic simulation is on; a world that does
// not play only pushes moved transforms to the kit, and one that plays without automatic simulation does
// nothing at all.
TEST_F(PhysicsTest, FixedStepFollowsThePlayingFlagAndAutomaticSimulation)
{
    const struct
    {
        bool playing, automatic, synced, stepped;
    } cases[] = {{true, true, true, true}, {true, false, false, false}, {false, true, true, false}, {false, false, true, false}};
    GameObject* ball = Make("ball");
    Box(ball, Vector3f(1, 1, 1));
    Rigidbody* body = Add<Rigidbody>(ball);
    for (const auto& c : cases)
    {
        TransformSetWorldPosition(T(ball), Vector3f(0, 0, 0));
        body->SyncActorFromTransform(true);
        body->SetVelocity(Vector3f::zero);
        TransformSetWorldPosition(T(ball), Vector3f(5, 0, 0));
        SetWorldPlayingFlag(c.playing);
        manager->SetAutoSimulation(c.automatic);
        const float before = manager->GetLastStepLength();
        manager->FixedUpdate();
        const PxVec3 actor = body->GetActor()->getGlobalPose().p;
        EXPECT_EQ(actor.x == 5.0f, c.synced) << c.playing << c.automatic;
        EXPECT_EQ(actor.y < 0.0f, c.stepped) << c.playing << c.automatic;
        EXPECT_EQ(manager->GetLastStepLength() != before, c.stepped && before == 0.0f) << c.playing << c.automatic;
    }
    SetWorldPlayingFlag(true);
}

// After a step of 0.01 s and 0.02 s of frame time: interpolation stops at the simulated pose (factor 1, not
// beyond), extrapolation runs on by the velocities over the whole elapsed time, and a body teleported since
// the step keeps its new pose.
TEST_F(PhysicsTest, InterpolationClampsItsFactorExtrapolationRunsAheadAndTeleportsStay)
{
    TimeManager* time = ObjectProduce<TimeManager>();
    SetGameManager(kTimeManagerSlot, time);
    time->Reset();
    time->ResetTime(true);
    float apart = 0.0f;
    const auto body = [this, &apart](const char* name, int32_t mode, const Vector3f& angular) {
        GameObject* go = Make(name);
        TransformSetWorldPosition(T(go), Vector3f(0, 0, apart += 10.0f));
        Box(go, Vector3f(1, 1, 1));
        Rigidbody* rigidbody = Add<Rigidbody>(go);
        rigidbody->SetUseGravity(false);
        rigidbody->SetInterpolation(mode);
        rigidbody->SetVelocity(Vector3f(10, 0, 0));
        rigidbody->SetAngularVelocity(angular);
        return go;
    };
    GameObject* interpolated = body("interpolated", 1, Vector3f::zero);
    GameObject* spinning = body("spinning", 2, Vector3f(0, 1, 0));
    GameObject* still = body("still", 2, Vector3f::zero);
    GameObject* teleported = body("teleported", 1, Vector3f::zero);
    const Quaternionf turned(std::sin(0.25f), 0.0f, 0.0f, std::cos(0.25f));
    TransformSetWorldRotation(T(still), turned);
    Step(1, 0.01f);
    ASSERT_EQ(manager->GetLastStepTime(), 0.0);
    // The first frame after the reset keeps the clock; the next one moves it by the reset delta, 0.02 s.
    time->Update();
    time->Update();
    ASSERT_DOUBLE_EQ(time->GetCurTimeDouble(), static_cast<double>(0.02f));
    TransformSetWorldPosition(T(teleported), Vector3f(7, 0, 0));
    manager->Interpolate();


    EXPECT_NEAR(TransformGetWorldPosition(T(interpolated)).x, 0.1f, 1e-4f);
    EXPECT_NEAR(TransformGetWorldPosition(T(spinning)).x, 0.1f + 10.0f * 0.02f, 1e-4f);
    // 0.01 rad simulated, 0.02 rad extrapolated, about the y axis.
    const Quaternionf spin = TransformGetWorldRotation(T(spinning));
    EXPECT_NEAR(2.0f * std::atan2(spin.y, spin.w), 0.03f, 1e-4f);
    EXPECT_NEAR(spin.x, 0.0f, 1e-6f);
    EXPECT_NEAR(spin.z, 0.0f, 1e-6f);
    const Quaternionf kept = TransformGetWorldRotation(T(still));
    EXPECT_NEAR(kept.x, turned.x, 1e-5f);
    EXPECT_NEAR(kept.w, turned.w, 1e-5f);
    EXPECT_EQ(TransformGetWorldPosition(T(teleported)), Vector3f(7, 0, 0));

    SetGameManager(kTimeManagerSlot, nullptr);
    DestroyObjectAndFree(time);
}

namespace
{
struct SceneFlagsRecord
{
    static const char* GetTypeString() { return "PhysicsManager"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(3);
        transfer.Transfer(adaptiveForce, "m_EnableAdaptiveForce");
        transfer.Transfer(pcm, "m_EnablePCM");
    }
    bool adaptiveForce = true;
    bool pcm = false;
};
} // namespace

// The stored scene flags reach the kit only when an unload leaves the scene without actors: a scene that
// still holds one stays as it is.
TEST_F(PhysicsTest, UnloadRemakesTheSceneWithTheStoredFlagsOnlyWhenItIsEmpty)
{
    SceneFlagsRecord flags;
    ASSERT_TRUE(ConvertRecord(*manager, "PhysicsManager", StoreRecord(flags, "PhysicsManager")));
    const uint32_t startFlags = PxSceneFlag::eENABLE_CCD | PxSceneFlag::eENABLE_PCM;
    ASSERT_EQ(GetKitScene()->getFlags(), startFlags);
    GameObject* ground = Make("ground");
    Box(ground, Vector3f(10, 1, 10));
    ASSERT_EQ(GetKitScene()->getNbActors(PxActorTypeFlag::eRIGID_STATIC), 1u);
    manager->SetGravity(Vector3f(0, -2, 0));
    PhysicsManager::RecreatePhysicsSceneIfEmpty();
    EXPECT_EQ(GetKitScene()->getFlags(), startFlags);

    ground->Deactivate();
    PhysicsManager::RecreatePhysicsSceneIfEmpty();
    EXPECT_EQ(GetKitScene()->getFlags(), uint32_t(PxSceneFlag::eENABLE_CCD | PxSceneFlag::eADAPTIVE_FORCE));
    EXPECT_EQ(GetKitScene()->getSimulationEventCallback(), manager);
    EXPECT_EQ(GetKitScene()->getGravity().y, -2.0f);
    // A body in the new scene steps in it and reports to the manager.
    ground->Activate();
    GameObject* ball = Make("ball");
    TransformSetWorldPosition(T(ball), Vector3f(0, 0.5f, 0));
    Record(ball, {&kEnterContact});
    Box(ball, Vector3f(1, 1, 1));
    Add<Rigidbody>(ball);
    Step(5);
    ASSERT_FALSE(g_Recorded.empty());
    EXPECT_EQ(g_Recorded[0].message, "OnCollisionEnter");
}

// Colliders of one game object share its transform's change interests: they stay until the last collider
// goes.
TEST_F(PhysicsTest, ColliderInterestsLastUntilTheObjectsLastColliderGoes)
{
    GameObject* go = Make("crate");
    BoxCollider* first = Box(go, Vector3f(1, 1, 1));
    Box(go, Vector3f(2, 2, 2));
    const PhysicsChangeSystems& systems = GetPhysicsChangeSystems();
    const auto interests = [&] {
        const TransformAccess access = TransformGetHierarchyAccess(T(go));
        return std::vector<bool>{TransformHierarchyIsSystemInterested(*access.hierarchy, access.index, systems.colliderScale),
            TransformHierarchyIsSystemInterested(*access.hierarchy, access.index, systems.colliderPose),
            TransformHierarchyChangeDispatchIsInterested(*access.hierarchy, access.index, systems.hierarchy)};
    };
    const std::vector<bool> on = {true, true, true};
    const std::vector<bool> off = {false, false, false};
    EXPECT_EQ(interests(), on);
    DestroyObjectChecked(first, false);
    EXPECT_EQ(interests(), on);
    go->Deactivate();
    EXPECT_EQ(interests(), off);
    go->Activate();
    EXPECT_EQ(interests(), on);
}
