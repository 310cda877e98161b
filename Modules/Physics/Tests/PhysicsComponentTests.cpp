/*
 * Exercises the physics components by building small scenes, changing a setting, running a query
 * or stepping the simulation, and reading the result back both from the component and from the kit
 * actor, shape or material behind it. The small structs at the top write records in older or
 * partial layouts, which ConvertRecord reads into components, so values that the setters would
 * refuse can still arrive as stored data. The fixture supplies the manager and the helpers that
 * create objects, boxes and bodies and run steps. Tests that fill shared slots, such as the time
 * manager, the default material, the job queue, the scene extension or the module interface, empty
 * them again at the end because later tests start from the empty state.
 */
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "Modules/Physics/ControllerCallbacks.h"
#include "Modules/Physics/PhysicsModule.h"
#include "Modules/Physics/PhysicsQueries.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/Loading/GlobalCallbacks.h"
#include "Modules/Physics/Tests/PhysicsTestSupport.h"
#include "Runtime/Foundation/Memory/AllocationCount.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Objects/Managers/Tests/ManagerTestSupport.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Player/ModuleMessages.h"
#include "Runtime/Objects/Player/PlayerLoop.h"

namespace
{
// The direction has unit length, so a hit distance is simply the height dropped: from y = 3 to a
// surface at y = 0 gives 3.
PhysicsRay Down(float x, float y) { return PhysicsRay{Vector3f(x, y, 0), Vector3f(0, -1, 0)}; }
Vector3f FromPxVec(const PxVec3& v) { return Vector3f(v.x, v.y, v.z); }

// A box record that holds half sizes under m_Extents. Read into a BoxCollider the values must
// double: (0.5, 1.5, 2.5) becomes a size of (1, 3, 5).
struct OldBox
{
    // Names the component that the record stands for, since the struct is written in place of the
    // actual type.
    static const char* GetTypeString() { return "BoxCollider"; }
    template<class T>
    void Transfer(T& transfer)
    {
        transfer.SetVersion(version);
        TransferVector3f(transfer, extents, "m_Extents");
    }
    // Set by the test before storing, because the version is written ahead of the fields and
    // decides how the reader takes them.
    int16_t version = 1;
    Vector3f extents = Vector3f(0.5f, 1.5f, 2.5f);
};

// A body record with one flag for all rotation axes. The reader has to spread it over the
// constraint bits: true becomes 112, which is 16 + 32 + 64.
struct OldBody
{
    static const char* GetTypeString() { return "Rigidbody"; }
    template<class T>
    void Transfer(T& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(freeze, "m_FreezeRotation");
    }
    bool freeze = true;
};

// Carries nothing but a mass, so zero, negative or not-a-number values reach the body without
// passing through SetMass and its clamping.
struct StoredBodyMass
{
    static const char* GetTypeString() { return "Rigidbody"; }
    template<class T>
    void Transfer(T& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(mass, "m_Mass");
    }
    float mass = 0.0f;
};

// Uses the older field spelling "bouncyness". The value 1.5 lies above the 1.0 that the kit
// material ends up with, which lets a test tell the stored value from the applied one.
struct StoredMaterial
{
    static const char* GetTypeString() { return "PhysicMaterial"; }
    template<class T>
    void Transfer(T& transfer)
    {
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(bouncyness, "bouncyness");
    }
    CoreString name = CoreString("Rubber");
    float bouncyness = 1.5f;
};

// Pairs a negative friction, which the kit refuses, with a valid one, so one application shows
// both outcomes side by side.
struct StoredFrictions
{
    static const char* GetTypeString() { return "PhysicMaterial"; }
    template<class T>
    void Transfer(T& transfer)
    {
        transfer.Transfer(dynamicFriction, "dynamicFriction");
        transfer.Transfer(staticFriction, "staticFriction");
    }
    float dynamicFriction = -0.5f;
    float staticFriction = 1.5f;
};

// The five values differ from one another, so two fields swapped on their way to the kit would
// show up in the checks.
struct StoredSurface
{
    static const char* GetTypeString() { return "PhysicMaterial"; }
    template<class T>
    void Transfer(T& transfer)
    {
        transfer.Transfer(dynamicFriction, "dynamicFriction");
        transfer.Transfer(staticFriction, "staticFriction");
        transfer.Transfer(bounciness, "bounciness");
        transfer.Transfer(frictionCombine, "frictionCombine");
        transfer.Transfer(bounceCombine, "bounceCombine");
    }
    float dynamicFriction = 0.3f;
    float staticFriction = 0.4f;
    float bounciness = 0.5f;
    int32_t frictionCombine = 3;
    int32_t bounceCombine = 1;
};

// A PhysicsManager record with a single setting, used to switch the trigger rule by loading
// instead of through a setter.
struct Flag
{
    static const char* GetTypeString() { return "PhysicsManager"; }
    template<class T>
    void Transfer(T& transfer)
    {
        transfer.SetVersion(3);
        transfer.Transfer(value, "m_QueriesHitTriggers");
    }
    // Has no default, so a Flag has to be made with its value, as in Flag{true}.
    bool value;
};
} // namespace

TEST_F(PhysicsTest, ColliderReportBitsFollowTheMessagesItsObjectHandles)
{
    GameObject* wall = Make("wall");
    PhysicsRecorder* recorder = Record(wall, {&kExitContact});
    BoxCollider* box = Box(wall, Vector3f(1, 1, 1));
    ASSERT_TRUE(box->GetShape());
    // The low byte is masked out because the test is about the report bits above it. Handling the
    // stay message later adds exactly 0x800: 0x21400 becomes 0x21C00.
    EXPECT_EQ(box->GetShape()->getSimulationFilterData().word0 & ~0xffu, 0x21400u);
    // A collider without a body carries 1 here. The hierarchy test below reads 2 from the low two
    // bits once the collider belongs to a body.
    EXPECT_EQ(box->GetShape()->getSimulationFilterData().word2, 1u);
    recorder->mask |= MessageBit(kStayContact);
    // Changing the recorder's mask is not enough by itself; this makes the object gather its
    // handled messages again, and the existing shape's filter word has to follow.
    wall->UpdateSupportedMessages();
    EXPECT_EQ(box->GetShape()->getSimulationFilterData().word0 & ~0xffu, 0x21C00u);
    // The address rides in words 1 and 3, for the filters to find the collider again.
    EXPECT_EQ(ColliderFromFilterData(box->GetShape()->getSimulationFilterData()), box);
    EXPECT_EQ(ColliderFromFilterData(box->GetShape()->getQueryFilterData()), box);
    EXPECT_EQ(box->GetShape()->getQueryFilterData().word2, 0u);
}

TEST_F(PhysicsTest, CollidersAttachToTheNearestActiveBodyUpTheHierarchy)
{
    GameObject* root = Make("root");
    Rigidbody* rootBody = Add<Rigidbody>(root);
    GameObject* middle = Make("middle", &T(root));
    Rigidbody* middleBody = Add<Rigidbody>(middle);
    GameObject* leaf = Make("leaf", &T(middle));
    BoxCollider* box = Box(leaf, Vector3f(1, 1, 1));
    // Both ancestors have a body, and the nearer one wins, so the box joins the middle actor and
    // not the root's.
    EXPECT_EQ(box->AttachedRigidbody(), middleBody);
    EXPECT_EQ(box->GetShape()->getSimulationFilterData().word2 & 3u, 2u);
    // The body passed in is skipped and the search goes on upwards, which answers who would own
    // the collider if that body were gone.
    EXPECT_EQ(box->FindOwningRigidbody(middleBody), rootBody);
    // Disabling and enabling re-creates the shape; the same value does nothing.
    PxShape* first = box->GetShape();
    box->SetEnabled(true);
    EXPECT_EQ(box->GetShape(), first);
    box->SetEnabled(false);
    EXPECT_EQ(box->GetShape(), nullptr);
    box->SetEnabled(true);
    EXPECT_NE(box->GetShape(), nullptr);
    // A trigger never simulates.
    box->SetTrigger(true);
    // The low three shape flags are simulation (1), scene query (2) and trigger (4). A trigger
    // therefore reads 2 + 4 = 6 and a solid shape 1 + 2 = 3; queries can see both kinds.
    EXPECT_EQ(box->GetShape()->getFlags() & 7u, 6u);
    box->SetTrigger(false);
    EXPECT_EQ(box->GetShape()->getFlags() & 7u, 3u);
    // Continuous detection marks word 2 of every shape of the body.
    middleBody->SetCollisionDetection(1);
    // Bits 2 and 3 hold the detection mode: mode 1 sets 0x4, mode 2 sets both bits, and mode 0
    // must clear them again on a shape that already exists.
    EXPECT_EQ(box->GetShape()->getSimulationFilterData().word2 & 0xCu, 0x4u);
    middleBody->SetCollisionDetection(2);
    EXPECT_EQ(box->GetShape()->getSimulationFilterData().word2 & 0xCu, 0xCu);
    middleBody->SetCollisionDetection(0);
    EXPECT_EQ(box->GetShape()->getSimulationFilterData().word2 & 0xCu, 0u);
}

TEST_F(PhysicsTest, BoxHalfExtentsComeFromSizeAndScale)
{
    // Half extent is size times scale over two, per axis. In the last row 1 * 3 / 2 gives 1.5. In
    // the second, 2 * -1 / 2 gives -1, which is used as 1 and marks the collider for the warning.
    struct Case
    {
        Vector3f size, scale, extents;
        bool warned;
    };
    // Stands in for a zero extent, since a box geometry needs a positive size on each axis. The
    // row with size 0 on X expects this value there.
    const float tiny = 1.1920929e-7f;
    const Case cases[] = {
        {Vector3f(2, 4, 6), Vector3f(1, 1, 1), Vector3f(1, 2, 3), false},
        {Vector3f(2, 4, 6), Vector3f(-1, 1, 1), Vector3f(1, 2, 3), true},
        {Vector3f(0, 1, 1), Vector3f(1, 1, 1), Vector3f(tiny, 0.5f, 0.5f), false},
        {Vector3f(1, 1, 1), Vector3f(2, 3, 4), Vector3f(1, 1.5f, 2), false},
    };
    for (const Case& c : cases)
    {
        GameObject* go = Make("box");
        // The scale is set before the box is added, so the shape is built with it from the start.
        TransformSetLocalScale(T(go), c.scale);
        BoxCollider* box = Box(go, c.size);
        PxBoxGeometry geometry;
        ASSERT_TRUE(box->GetShape()->getBoxGeometry(geometry));
        EXPECT_FLOAT_EQ(geometry.halfExtents.x, c.extents.x);
        EXPECT_FLOAT_EQ(geometry.halfExtents.y, c.extents.y);
        EXPECT_FLOAT_EQ(geometry.halfExtents.z, c.extents.z);
        EXPECT_EQ(box->IsNegativeScaleWarningLinked(), c.warned);
    }
    // The queued warning is logged once at the next step, with the collider's path.
    GameObject* ball = Make("ball");
    Add<Rigidbody>(ball);
    LogCapture log;
    // Two steps run while one warning is expected, which shows that the queue is emptied once its
    // entries are logged.
    Step(2);
    size_t warnings = 0;
    // rfind with position 0 matches at the start only, so this is a prefix test that leaves the
    // object path at the end of the message free. The comparison adds 0 or 1 to the count.
    for (const auto& m : log.Messages())
        warnings += m.message.rfind("BoxColliders does not support negative scale or size.", 0) == 0;
    EXPECT_EQ(warnings, 1u);
}

TEST_F(PhysicsTest, StoredBoxAndBodyFormsReadOlderVersions)
{
    // Half sizes in every layout but the current one.
    for (int16_t version : {1, 3})
    {
        OldBox oldBox;
        oldBox.version = version;
        // Produced without a game object, so no owner destroys it and the test has to free it at
        // the end of each round.
        BoxCollider* box = ObjectProduce<BoxCollider>();
        ASSERT_TRUE(ConvertRecord(*box, "BoxCollider", StoreRecord(oldBox, "BoxCollider")));
        // The version is printed on failure because the loop runs the same check for layouts 1 and
        // 3.
        EXPECT_EQ(box->GetSize(), Vector3f(1, 3, 5)) << version;
        DestroyObjectAndFree(box);
    }

    OldBody oldBody;
    Rigidbody* body = ObjectProduce<Rigidbody>();
    ASSERT_TRUE(ConvertRecord(*body, "Rigidbody", StoreRecord(oldBody, "Rigidbody")));
    // One stored boolean turns into three constraint bits, 16 + 32 + 64.
    EXPECT_EQ(body->GetConstraints(), 112);
    DestroyObjectAndFree(body);
}

// The same older forms spelled by hand from the format tables, with every field they hold.
TEST_F(PhysicsTest, HandSpelledOlderRecordsOfBoxBodyAndMaterialRead)
{
    StoredRecord stored;
    BoxCollider* box = ReadRecordFixture<BoxCollider>("BoxColliderVersion1.hex", "BoxCollider", stored);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->GetSize(), Vector3f(1, 3, 5));
    EXPECT_EQ(box->GetCenter(), Vector3f(0, 1, -2));
    EXPECT_TRUE(box->IsTrigger());
    EXPECT_TRUE(box->GetEnabled());
    DestroyObjectAndFree(box);

    Rigidbody* body = ReadRecordFixture<Rigidbody>("RigidbodyVersion1.hex", "Rigidbody", stored);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->GetMass(), 2.0f);
    EXPECT_EQ(body->GetDrag(), 0.2f);
    EXPECT_EQ(body->GetAngularDrag(), 0.6f);
    EXPECT_FALSE(body->GetUseGravity());
    EXPECT_TRUE(body->GetIsKinematic());
    EXPECT_EQ(body->GetInterpolation(), 1);
    EXPECT_EQ(body->GetConstraints(), 112);
    EXPECT_EQ(body->GetCollisionDetection(), 1);
    DestroyObjectAndFree(body);

    PhysicMaterial* material = ReadRecordFixture<PhysicMaterial>("PhysicMaterialBouncyness.hex", "PhysicMaterial", stored);
    ASSERT_TRUE(material);
    // Reading fills in the fields alone; this call passes them on to a kit material, which the
    // last check here depends on.
    material->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_STREQ(material->GetName(), "Rubber");
    EXPECT_EQ(material->GetDynamicFriction(), 0.25f);
    EXPECT_EQ(material->GetStaticFriction(), 0.5f);
    // The component keeps the stored 1.5 while the kit material gets 1.0, so loading and saving
    // again does not change the asset's value.
    EXPECT_EQ(material->GetBounciness(), 1.5f);
    EXPECT_EQ(material->GetFrictionCombine(), 2);
    EXPECT_EQ(material->GetBounceCombine(), 3);
    ASSERT_TRUE(material->GetKitMaterial());
    EXPECT_EQ(material->GetKitMaterial()->getRestitution(), 1.0f);
    DestroyObjectAndFree(material);
}

TEST_F(PhysicsTest, BodySettingsAreClampedAndForcesConverted)
{
    GameObject* go = Make("body");
    Box(go, Vector3f(1, 1, 1));
    Rigidbody* body = Add<Rigidbody>(go);
    // Mass is held between 1e-7 and 1e9. A zero is raised to the lower end, so dividing by the
    // mass stays possible.
    body->SetMass(0.0f);
    EXPECT_EQ(body->GetMass(), 1e-7f);
    body->SetMass(1e12f);
    EXPECT_EQ(body->GetMass(), 1e9f);
    body->SetMass(2.0f);

    struct Case
    {
        int32_t mode;
        PxForceMode::Enum kitMode;
        float scale;
    };
    // Modes 2 and 5 do not depend on the body's weight, so the vector is multiplied by the mass of
    // 2: an impulse of m * v changes the velocity by v, and a force of m * a accelerates by a.
    // Modes 3, 4 and the unknown 9 end up as a plain force.
    const Case cases[] = {{0, PxForceMode::eFORCE, 1}, {1, PxForceMode::eIMPULSE, 1}, {2, PxForceMode::eIMPULSE, 2}, {3, PxForceMode::eFORCE, 1},
        {4, PxForceMode::eFORCE, 1}, {5, PxForceMode::eFORCE, 2}, {9, PxForceMode::eFORCE, 1}};
    for (const Case& c : cases)
    {
        PxVec3 force;
        PxForceMode::Enum mode;
        ConvertForceMode(Vector3f(1, 0, 0), c.mode, 2.0f, force, mode);
        EXPECT_EQ(mode, c.kitMode) << c.mode;
        EXPECT_EQ(force.x, c.scale) << c.mode;
    }
    // Kinematic bodies and zero forces take none.
    body->ApplyForce(Vector3f(0, 0, 0), 1);
    EXPECT_EQ(body->GetVelocity(), Vector3f::zero);
    // Pushes on a kinematic body must be dropped and not saved up; otherwise the check after it
    // turns dynamic again would see both pushes.
    body->SetIsKinematic(true);
    EXPECT_TRUE(body->GetIsKinematic());
    body->ApplyForce(Vector3f(0, 10, 0), 1);
    EXPECT_EQ(body->GetVelocity(), Vector3f::zero);
    body->SetIsKinematic(false);
    body->ApplyForce(Vector3f(0, 10, 0), 1);
    // An impulse of 10 on a mass of 2 changes the velocity by 10 / 2 = 5, at once and without a
    // step.
    EXPECT_NEAR(body->GetVelocity().y, 5.0f, 1e-5f);
    // Frozen axes take no velocity.
    body->SetConstraints(kFreezePositionX);
    body->SetVelocity(Vector3f(3, 4, 5));
    EXPECT_EQ(body->GetVelocity(), Vector3f(0, 4, 5));
    LogCapture log;
    // The Y component is 0, which the kit reads as infinite inertia, so a hand-set tensor has to
    // be above zero on each axis. Frozen rotation axes are the case that uses zero.
    body->SetInertia(Vector3f(1, 0, 1));
    EXPECT_TRUE(log.Has("Inertia tensor must be larger then zero in all coordinates."));
    // The accepted length ends somewhere between 1.009 and 1.011, which as squared lengths is
    // between about 1.018 and 1.022. Small rounding errors in a rotation must pass without a
    // message.
    body->SetWorldRotation(Quaternionf(0, 0, 0, 1.011f));
    EXPECT_TRUE(log.Has("Rotation quaternions must be unit length."));
    log.Clear();
    body->SetWorldRotation(Quaternionf(0, 0, 0, 1.009f));
    EXPECT_EQ(log.Count(), 0u);
}

// Leaving the scene takes the body's actor away, so the velocity has to be carried over, and the
// box must get a shape again and find the same body on the way back.
TEST_F(PhysicsTest, ReactivatedBodyKeepsItsVelocity)
{
    GameObject* go = Make("body");
    Box(go, Vector3f(1, 1, 1));
    Rigidbody* body = Add<Rigidbody>(go);
    body->SetUseGravity(false);
    body->SetVelocity(Vector3f(1, 2, 3));
    go->Deactivate();
    EXPECT_FALSE(body->IsInScene());
    go->Activate();
    EXPECT_TRUE(body->IsInScene());
    EXPECT_EQ(body->GetVelocity(), Vector3f(1, 2, 3));
    EXPECT_TRUE(go->QueryComponent<BoxCollider>()->GetShape());
    EXPECT_EQ(go->QueryComponent<BoxCollider>()->AttachedRigidbody(), body);
}

// Deactivation swaps in a fresh actor; the old one's tuning and the hand-set mass frame carry over.
TEST_F(PhysicsTest, ReactivatedBodyKeepsItsActorTuningAndHandSetMassFrame)
{
    GameObject* go = Make("tuned");
    Box(go, Vector3f(1, 1, 1));
    Rigidbody* body = Add<Rigidbody>(go);
    body->SetUseGravity(false);
    // This pointer is good only until the object is deactivated. The checks fetch the actor again
    // after reactivation.
    PxRigidDynamic* first = body->GetActor();
    // These four values are set on the actor itself, not through the Rigidbody, so they survive
    // only if the old actor's settings are copied to the new one.
    first->setSolverIterationCounts(9, 4);
    first->setSleepThreshold(0.25f);
    first->setMaxAngularVelocity(3.5f);
    first->setMaxDepenetrationVelocity(2.5f);
    // Inertia and centre set by hand must not be computed again from the unit box when the shapes
    // return, which would give other values.
    body->SetInertia(Vector3f(2, 3, 4));
    body->SetMassCenter(Vector3f(0, 1, 0));
    body->SetAngularVelocity(Vector3f(0, 0.5f, 0));
    go->Deactivate();
    go->Activate();
    PxRigidDynamic* actor = body->GetActor();
    ASSERT_TRUE(actor);
    uint32_t positionIterations = 0, velocityIterations = 0;
    actor->getSolverIterationCounts(positionIterations, velocityIterations);
    EXPECT_EQ(positionIterations, 9u);
    EXPECT_EQ(velocityIterations, 4u);
    EXPECT_EQ(actor->getSleepThreshold(), 0.25f);
    EXPECT_EQ(actor->getMaxAngularVelocity(), 3.5f);
    EXPECT_EQ(actor->getMaxDepenetrationVelocity(), 2.5f);
    EXPECT_EQ(FromPxVec(actor->getMassSpaceInertiaTensor()), Vector3f(2, 3, 4));
    EXPECT_EQ(FromPxVec(actor->getCMassLocalPose().p), Vector3f(0, 1, 0));
    EXPECT_NEAR(body->GetAngularVelocity().y, 0.5f, 1e-6f);
    // Gravity is switched off through the component, so the new actor has to receive that flag as
    // well as the tuning values.
    EXPECT_TRUE(actor->getActorFlags() & PxActorFlag::eDISABLE_GRAVITY);
}

// Mass, centre and inertia come from the solid shapes; trigger shapes alone leave a plain unit body.
TEST_F(PhysicsTest, BodyMassComesFromSolidShapesOnly)
{
    GameObject* go = Make("mass");
    BoxCollider* box = Box(go, Vector3f(1, 2, 1));
    // The offset centre would move the centre of mass to x = 1 if the trigger counted, so the zero
    // expected below shows that it is left out.
    box->SetCenter(Vector3f(1, 0, 0));
    box->SetTrigger(true);
    Rigidbody* body = Add<Rigidbody>(go);
    body->SetMass(3.0f);
    PxRigidDynamic* actor = body->GetActor();
    EXPECT_EQ(actor->getMass(), 3.0f);
    EXPECT_EQ(FromPxVec(actor->getCMassLocalPose().p), Vector3f::zero);
    EXPECT_EQ(FromPxVec(actor->getMassSpaceInertiaTensor()), Vector3f(1, 1, 1));

    // Turning the shape solid must start a new mass computation on the same actor, without the
    // test asking for one.
    box->SetTrigger(false);
    EXPECT_NEAR(actor->getMass(), 3.0f, 1e-5f);
    EXPECT_NEAR(actor->getCMassLocalPose().p.x, 1.0f, 1e-5f);
    // For a solid box of mass 3 and size 1 x 2 x 1 the inertia about X is 3 / 12 * (4 + 1) = 1.25,
    // and about Y it is 3 / 12 * (1 + 1) = 0.5.
    const PxVec3 solid = actor->getMassSpaceInertiaTensor();
    EXPECT_NE(FromPxVec(solid), Vector3f(1, 1, 1));
    // A bigger body at the same mass is harder to turn about X than about Y.
    EXPECT_GT(solid.x, solid.y);

    // Hand-set inertia stays when the shapes move; the automatic centre follows them.
    body->SetInertia(Vector3f(5, 6, 7));
    box->SetCenter(Vector3f(0, 0, 2));
    // The two parts of the mass frame are tracked separately: inertia set by hand stays, while the
    // centre, never set here, is still taken from the shapes.
    EXPECT_EQ(FromPxVec(actor->getMassSpaceInertiaTensor()), Vector3f(5, 6, 7));
    EXPECT_NEAR(actor->getCMassLocalPose().p.z, 2.0f, 1e-5f);
}

// A sleeping body wakes when a constraint or gravity is lifted, not when a position freeze is added or a
// setting kept.
TEST_F(PhysicsTest, SleepingBodyWakesOnlyWhenAConstraintOrGravityIsLifted)
{
    GameObject* go = Make("sleeper");
    Box(go, Vector3f(1, 1, 1));
    Rigidbody* body = Add<Rigidbody>(go);
    body->SetConstraints(kFreezePositionY);
    body->SetUseGravity(false);
    PxRigidDynamic* actor = body->GetActor();
    // Put to sleep directly on the actor, so the setters that follow are the only thing that could
    // wake it.
    actor->putToSleep();
    ASSERT_TRUE(body->IsAsleep());
    body->SetConstraints(kFreezePositionY);
    // Adds the X freeze while Y stays frozen. Nothing new can move, so the body may sleep on.
    body->SetConstraints(kFreezePositionY | kFreezePositionX);
    body->SetUseGravity(false);
    EXPECT_TRUE(body->IsAsleep());
    // X remains frozen but Y is released, so the body may now have to fall or slide, and it must
    // wake to do so.
    body->SetConstraints(kFreezePositionX);
    EXPECT_FALSE(body->IsAsleep());
    // Back to sleep first, so that the next wake can come from gravity alone.
    actor->putToSleep();
    body->SetUseGravity(true);
    EXPECT_FALSE(body->IsAsleep());
}

// A stored mass at or below the smallest one (or not a number) is raised to it at the consistency check.
TEST_F(PhysicsTest, StoredBodyMassIsRaisedToTheSmallestAtTheConsistencyCheck)
{
    // The third row matters for how the check is written: any ordered comparison with not-a-number
    // is false, so testing "mass < smallest" would let it through. The fourth row is already at
    // the limit and stays as it is.
    const struct
    {
        float stored, checked;
    } cases[] = {{0.0f, 1e-7f}, {-5.0f, 1e-7f}, {std::numeric_limits<float>::quiet_NaN(), 1e-7f}, {1e-7f, 1e-7f}, {2.0f, 2.0f}};
    for (const auto& c : cases)
    {
        StoredBodyMass stored;
        stored.mass = c.stored;
        Rigidbody* body = ObjectProduce<Rigidbody>();
        ASSERT_TRUE(ConvertRecord(*body, "Rigidbody", StoreRecord(stored, "Rigidbody")));
        // Reading the record does not have to correct the mass; the check is a step of its own and
        // runs after loading.
        body->CheckConsistency();
        EXPECT_EQ(body->GetMass(), c.checked) << c.stored;
        DestroyObjectAndFree(body);
    }
}

// Resetting a body with an actor pushes every default to the actor.
TEST_F(PhysicsTest, ResetBodyPushesItsDefaultsToTheActor)
{
    GameObject* go = Make("reset");
    Box(go, Vector3f(1, 1, 1));
    Rigidbody* body = Add<Rigidbody>(go);
    // The values set from here on differ from the defaults, so a value that Reset did not pass on
    // would still show on the actor.
    body->SetMass(5.0f);
    body->SetDrag(2.0f);
    body->SetAngularDrag(1.0f);
    body->SetConstraints(kFreezeRotation);
    body->SetIsKinematic(true);
    body->SetUseGravity(false);
    body->SetCollisionDetection(1);
    body->SetInterpolation(1);
    body->Reset();
    PxRigidDynamic* actor = body->GetActor();
    EXPECT_EQ(body->GetMass(), 1.0f);
    // Compared with a tolerance because the actor's mass is worked out together with the shapes'
    // mass frame, while the component's own value above is exact.
    EXPECT_NEAR(actor->getMass(), 1.0f, 1e-6f);
    EXPECT_EQ(actor->getLinearDamping(), 0.0f);
    EXPECT_EQ(actor->getAngularDamping(), 0.05f);
    EXPECT_EQ(body->GetConstraints(), 0);
    EXPECT_FALSE(actor->getRigidBodyFlags() & PxRigidBodyFlag::eKINEMATIC);
    EXPECT_FALSE(actor->getActorFlags() & PxActorFlag::eDISABLE_GRAVITY);
    EXPECT_FALSE(actor->getRigidBodyFlags() & PxRigidBodyFlag::eENABLE_CCD);
    // The detection mode also lives in the shapes' filter words, so a reset that touched just the
    // actor's flags would leave these two bits set.
    EXPECT_EQ(go->QueryComponent<BoxCollider>()->GetShape()->getSimulationFilterData().word2 & 0xCu, 0u);
    EXPECT_EQ(body->GetInterpolation(), 0);
}

TEST_F(PhysicsTest, ReleasingAnActorListsItsCollidersWithoutTemporaryBlocksUntilTheyAreMany)
{
    // Beyond what the stack holds the list spills over, and every collider still moves to an actor of its own.
    for (int parts : {3, 300})
    {
        GameObject* root = Make("root");
        Rigidbody* body = Add<Rigidbody>(root);
        std::vector<BoxCollider*> boxes;
        for (int i = 0; i < parts; ++i)
            boxes.push_back(Box(Make("part", &T(root)), Vector3f(1, 1, 1)));
        // The child objects have no body of their own, so their boxes all become shapes of the
        // root's actor.
        ASSERT_EQ(body->GetActor()->getNbShapes(), static_cast<uint32_t>(parts));
        // Read after the scene is built, so the difference below counts only what ReleaseActor
        // allocates on this thread.
        const uint64_t before = GetThreadTempAllocationCount();
        // The argument decides what becomes of the colliders: with false (3 parts) they are left
        // without shapes, with true (300 parts) they get shapes again that belong to no body.
        body->ReleaseActor(parts > 3);
        if (parts == 3)
        {
            EXPECT_EQ(GetThreadTempAllocationCount() - before, 0u);
            for (BoxCollider* box : boxes)
                EXPECT_EQ(box->GetShape(), nullptr);
        }
        else
            for (BoxCollider* box : boxes)
            {
                ASSERT_NE(box->GetShape(), nullptr);
                EXPECT_EQ(box->AttachedRigidbody(), nullptr);
            }
        EXPECT_EQ(body->GetActor(), nullptr);
        // Takes this round's boxes out of the scene before the next round builds its own in the
        // same place.
        root->Deactivate();
    }
}

TEST_F(PhysicsTest, KinematicBodiesFollowTheirTransformsAndOthersTeleport)
{
    GameObject* mover = Make("mover");
    Box(mover, Vector3f(1, 1, 1));
    Rigidbody* body = Add<Rigidbody>(mover);
    body->SetIsKinematic(true);
    TransformSetWorldPosition(T(mover), Vector3f(2, 0, 0));
    // Passes the moved transform to the actor as a kinematic target rather than a jump, so during
    // the next step the body travels to x = 2.
    manager->SyncTransforms();
    EXPECT_TRUE(body->IsKinematicTargetPending());
    PxTransform target;
    EXPECT_TRUE(body->GetActor()->getKinematicTarget(target));
    EXPECT_EQ(target.p.x, 2.0f);

    GameObject* ball = Make("ball");
    Box(ball, Vector3f(1, 1, 1));
    Rigidbody* free = Add<Rigidbody>(ball);
    free->SetUseGravity(false);
    // This body is not kinematic, so the same kind of transform change places its actor at once.
    // With gravity off, its height is still exactly 7 after the step.
    TransformSetWorldPosition(T(ball), Vector3f(0, 7, 0));
    Step(1);
    EXPECT_EQ(free->GetActor()->getGlobalPose().p.y, 7.0f);
    EXPECT_NEAR(body->GetActor()->getGlobalPose().p.x, 2.0f, 1e-5f);

    // A rotation given before the next step keeps the position the transform was moved to meanwhile.
    ASSERT_FALSE(body->GetActor()->getKinematicTarget(target));
    // The transform is now at x = 5 while the actor still stands at 2. Taking the actor's position
    // for the new target would throw this move away.
    TransformSetWorldPosition(T(mover), Vector3f(5, 0, 0));
    // A quaternion holds half the angle, so 0.25 here is a turn of 0.5 radians about Y.
    const Quaternionf turned(0.0f, std::sin(0.25f), 0.0f, std::cos(0.25f));
    body->SetWorldRotation(turned);
    ASSERT_TRUE(body->GetActor()->getKinematicTarget(target));
    EXPECT_EQ(target.p.x, 5.0f);
    EXPECT_NEAR(target.q.y, turned.y, 1e-6f);
}

TEST_F(PhysicsTest, InterpolationBlendsBetweenTheLastTwoSteps)
{
    GameObject* go = Make("ball");
    Box(go, Vector3f(1, 1, 1));
    Rigidbody* body = Add<Rigidbody>(go);
    body->SetUseGravity(false);
    body->SetInterpolation(1);
    ASSERT_TRUE(body->GetInterpolationRecord());
    // One step of 0.02 s carries the body to x = 0.2, well apart from the previous pose at 0, so
    // the blend result is easy to tell.
    body->SetVelocity(Vector3f(10, 0, 0));
    Step(1);
    // The world clock has not moved since the step: factor 0 puts the body on its previous pose.
    manager->Interpolate();
    EXPECT_NEAR(TransformGetWorldPosition(T(go)).x, 0.0f, 1e-4f);
    body->SetInterpolation(0);
    // The record exists only while interpolation is on; switching it off must also give the record
    // up.
    EXPECT_FALSE(body->GetInterpolationRecord());
}

// The previous poses are taken on the job workers beside the kit's step (blocks of at least 256 records):
// each record holds the pose its body had when the step began.
TEST_F(PhysicsTest, PreviousPosesAreTakenConcurrentlyWithTheStep)
{
    // The queue must not exist yet, because this test creates it and shuts it down itself.
    ASSERT_FALSE(IsJobQueueCreated());
    InitializeJobSystem(2);
    std::vector<Rigidbody*> bodies;
    // 600 records are more than two blocks of 256, so the work can be split between workers.
    for (int i = 0; i < 600; ++i)
    {
        GameObject* go = Make("ball");
        // Unit boxes 3 apart leave gaps of 2, so no contacts disturb the motion, and the x value
        // tells which body a record belongs to.
        TransformSetWorldPosition(T(go), Vector3f(3.0f * static_cast<float>(i), 0, 0));
        Box(go, Vector3f(1, 1, 1));
        Rigidbody* body = Add<Rigidbody>(go);
        body->SetUseGravity(false);
        body->SetInterpolation(1);
        body->SetVelocity(Vector3f(0, 10, 0));
        bodies.push_back(body);
    }
    Step(1);
    for (size_t i = 0; i < bodies.size(); ++i)
    {
        const RigidbodyInterpolationRecord* record = bodies[i]->GetInterpolationRecord();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->skip, 0);
        // Y must still be 0. If a pose were taken after the kit had moved the body, it would
        // already show 0.2.
        EXPECT_EQ(record->previousPosition, Vector3f(3.0f * static_cast<float>(i), 0, 0)) << i;
        // The transform has the new pose: 10 units per second over 0.02 s is 0.2.
        EXPECT_NEAR(TransformGetWorldPosition(*bodies[i]->GetGameObject().QueryComponent<Transform>()).y, 0.2f, 1e-4f) << i;
    }
    ShutdownJobSystem();
}

// The reset before the fixed steps reads the playing flag the frame began with, not the world's current one.
TEST_F(PhysicsTest, PoseResetBeforeTheFixedStepsFollowsTheFramesPlayingFlag)
{
    // The slot needs a manager here, because whether a fixed step is due is asked of it.
    TimeManager* time = ObjectProduce<TimeManager>();
    SetGameManager(kTimeManagerSlot, time);
    time->Reset();
    GameObject* go = Make("ball");
    Box(go, Vector3f(1, 1, 1));
    Rigidbody* body = Add<Rigidbody>(go);
    body->SetUseGravity(false);
    body->SetInterpolation(1);
    body->SetVelocity(Vector3f(10, 0, 0));
    Step(1);
    manager->Interpolate();
    ASSERT_NEAR(TransformGetWorldPosition(T(go)).x, 0.0f, 1e-4f);
    // Takes the step out of the player loop's table and calls it directly, so the test runs the
    // same function as a frame does.
    const PlayerLoopStep reset = GetPlayerLoopStep(kPlayerLoopPhysicsPreFixed);
    ASSERT_NE(reset, nullptr);
    // With a fixed step due, the frame's playing flag is what is left to explain why the call
    // below changes nothing.
    ASSERT_TRUE(TimeManagerIsFixedStepDue());
    // No frame has begun playing: the interpolated pose stays although the world plays.
    ASSERT_TRUE(GetWorldPlayingFlag());
    ASSERT_FALSE(GetFramePlayingFlag());
    reset();
    EXPECT_NEAR(TransformGetWorldPosition(T(go)).x, 0.0f, 1e-4f);
    // Called directly, without the flag in between, the reset puts back the stepped pose: 10 *
    // 0.02 = 0.2.
    manager->ResetInterpolatedPoses();
    EXPECT_NEAR(TransformGetWorldPosition(T(go)).x, 0.2f, 1e-4f);
    // The slot is emptied before the manager is freed, so nothing can find it through the slot
    // afterwards.
    SetGameManager(kTimeManagerSlot, nullptr);
    DestroyObjectAndFree(time);
}

TEST_F(PhysicsTest, MaterialBouncinessIsClampedOnItsWayToTheKit)
{
    StoredMaterial stored;
    PhysicMaterial* material = ObjectProduce<PhysicMaterial>();
    ASSERT_TRUE(ConvertRecord(*material, "PhysicMaterial", StoreRecord(stored, "PhysicMaterial")));
    material->AwakeFromLoad(kDidLoadFromDisk);
    // Loading leaves the stored value unclamped in the component; the limit is applied on the way
    // to the kit.
    EXPECT_EQ(material->GetBounciness(), 1.5f);
    ASSERT_TRUE(material->GetKitMaterial());
    EXPECT_EQ(material->GetKitMaterial()->getRestitution(), 1.0f);
    LogCapture log;
    // The setter, unlike loading, clamps the component's own value as well and reports it, naming
    // the material.
    material->SetBounciness(-0.2f);
    EXPECT_EQ(material->GetBounciness(), 0.0f);
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.Messages()[0].message.rfind("Physics material Rubber cannot have bounciness = -0.2", 0), 0u);
    // As the project's default it also sets the kit's first material.
    manager->SetDefaultMaterial(material);
    material->SetBounciness(0.75f);
    EXPECT_EQ(GetKitDefaultMaterial()->getRestitution(), 0.75f);
    EXPECT_EQ(material->GetKitMaterial()->getRestitution(), 0.75f);
    // The default has to be dropped before the material is destroyed. The kit's first material
    // then goes back to the built-in restitution of 0.
    manager->SetDefaultMaterial(nullptr);
    EXPECT_EQ(GetKitDefaultMaterial()->getRestitution(), 0.0f);
    DestroyObjectAndFree(material);
}

// Frictions reach the kit as stored: the kit itself refuses a negative one and keeps what it had.
TEST_F(PhysicsTest, MaterialFrictionsReachTheKitAsStored)
{
    StoredFrictions stored;
    PhysicMaterial* material = ObjectProduce<PhysicMaterial>();
    ASSERT_TRUE(ConvertRecord(*material, "PhysicMaterial", StoreRecord(stored, "PhysicMaterial")));
    PxMaterial* first = GetKitDefaultMaterial();
    const float before = first->getDynamicFriction();
    LogCapture log;
    // Writes to the kit's shared first material directly, so no kit material of the component's
    // own is needed.
    material->ApplyToKitMaterial(first);
    EXPECT_EQ(first->getStaticFriction(), 1.5f);
    // The stored -0.5 was refused by the kit, whose setter left the earlier friction alone. The
    // valid static friction of 1.5 still went through, so one refusal does not stop the rest.
    EXPECT_EQ(first->getDynamicFriction(), before);
    ASSERT_EQ(log.Count(), 1u);
    // The kit's own errors arrive in the ordinary log, marked by this prefix.
    EXPECT_EQ(log.Messages()[0].message.rfind("[Physics.PhysX] ", 0), 0u);
    // Puts the default values back into the first material, which other tests share.
    manager->ApplyDefaultMaterial();
    DestroyObjectAndFree(material);
}

// A loaded material gives all five values to its kit material, and to the kit's first material when it
// is the project's default; with the kit's materials used up it reports the limit and keeps no kit material.
TEST_F(PhysicsTest, LoadedMaterialFillsItsKitMaterialsAndReportsAFullKit)
{
    StoredSurface stored;
    PhysicMaterial* material = ObjectProduce<PhysicMaterial>();
    ASSERT_TRUE(ConvertRecord(*material, "PhysicMaterial", StoreRecord(stored, "PhysicMaterial")));
    manager->SetDefaultMaterial(material);
    PxMaterial* first = GetKitDefaultMaterial();
    // SetDefaultMaterial has already written to the first material. Clearing two values again
    // means that the 0.5 and 3 found later must come from AwakeFromLoad.
    first->setRestitution(0.0f);
    first->setFrictionCombineMode(0);
    material->AwakeFromLoad(kDidLoadFromDisk);
    ASSERT_TRUE(material->GetKitMaterial());
    for (PxMaterial* kit : {material->GetKitMaterial(), first})
    {
        EXPECT_EQ(kit->getDynamicFriction(), 0.3f);
        EXPECT_EQ(kit->getStaticFriction(), 0.4f);
        EXPECT_EQ(kit->getRestitution(), 0.5f);
        EXPECT_EQ(kit->getFrictionCombineMode(), 3);
        EXPECT_EQ(kit->getRestitutionCombineMode(), 1);
    }
    manager->SetDefaultMaterial(nullptr);

    std::vector<PxMaterial*> filler;
    // createMaterial returns null once the kit has no room left, which ends the loop. The pointers
    // are kept so that the room can be given back.
    while (PxMaterial* m = GetKitPhysics()->createMaterial(0.5f, 0.5f, 0.0f))
        filler.push_back(m);
    PhysicMaterial* late = ObjectProduce<PhysicMaterial>();
    LogCapture log;
    late->AwakeFromLoad(kDidLoadFromDisk);
    // Without a kit material the component must stay usable, because it is still destroyed in the
    // normal way below.
    EXPECT_EQ(late->GetKitMaterial(), nullptr);
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.Messages()[0].message, "Could not create Material. Maybe you have too many materials in your scene. Only 65535 are allowed.");
    EXPECT_EQ(log.Messages()[0].instanceID, late->GetInstanceID());
    EXPECT_EQ(log.Messages()[0].type, kLogTypeError);
    // Releasing the fillers makes room again; otherwise later tests could not create any material.
    for (PxMaterial* m : filler)
        m->release();
    DestroyObjectAndFree(late);
    DestroyObjectAndFree(material);
}

TEST_F(PhysicsTest, RaycastsFollowTheTriggerRuleAndDropStartHits)
{
    GameObject* floor = Make("floor");
    // A box of height 1 centred at -0.5 has its top face at y = 0, so heights in the rays below
    // are distances to the floor.
    TransformSetWorldPosition(T(floor), Vector3f(0, -0.5f, 0));
    Box(floor, Vector3f(10, 1, 10));
    GameObject* zone = Make("zone");
    TransformSetWorldPosition(T(zone), Vector3f(0, 3, 0));
    Box(zone, Vector3f(1, 1, 1))->SetTrigger(true);
    // Rule 2 hits triggers, rule 1 ignores them whatever the setting says, and rule 0 follows the
    // manager's setting. The value 7 is tried with the setting off and finds the floor.
    struct Case
    {
        int32_t rule;
        bool settingHitsTriggers;
        const char* first;
    };
    const Case cases[] = {{2, false, "zone"}, {1, true, "floor"}, {0, true, "zone"}, {0, false, "floor"}, {7, false, "floor"}};
    const float infinity = std::numeric_limits<float>::infinity();
    for (const Case& c : cases)
    {
        Flag flag{c.settingHitsTriggers};
        ASSERT_TRUE(ConvertRecord(*manager, "PhysicsManager", StoreRecord(flag, "PhysicsManager")));
        RaycastHit hit;
        ASSERT_TRUE(RaycastClosest(Down(0, 10), hit, -1, c.rule, infinity)) << c.rule;
        EXPECT_STREQ(hit.collider->GetGameObject().GetName(), c.first) << c.rule << " " << c.settingHitsTriggers;
        // A box has no triangles, so its hits carry -1 as the face.
        EXPECT_EQ(hit.faceIndex, -1);
    }
    // Starting inside the zone: its start hit is dropped, the floor is found.
    RaycastHit inside;
    // The ray starts at the centre of the zone, and rule 2 lets triggers count, so only the start
    // hit being dropped can lead to the floor 3 units below.
    ASSERT_TRUE(RaycastClosest(Down(0, 3), inside, -1, 2, 100));
    EXPECT_STREQ(inside.collider->GetGameObject().GetName(), "floor");
    EXPECT_NEAR(inside.distance, 3.0f, 1e-4f);
    // Layer masks: nothing with mask 0; all hits in order with every layer.
    EXPECT_FALSE(RaycastAny(Down(0, 10), 0, 2, 100));
    // Mask 1 covers layer 0 alone, where the floor and the zone were left.
    EXPECT_TRUE(RaycastAny(Down(0, 10), 1, 2, 100));
    const dynamic_array<RaycastHit>& all = RaycastAll(Down(0, 10), -1, 2, infinity);
    ASSERT_EQ(all.size(), 2u);
    // Nearest first: from y = 10 the zone's top at 3.5 is 6.5 away and the floor 10.
    EXPECT_LT(all[0].distance, all[1].distance);
}

TEST_F(PhysicsTest, RaysReachFarAndSeeMovedCollidersOnlyWhenTransformsSync)
{
    GameObject* ground = Make("ground");
    // The top face lies at y = -10000, so the ray has to travel far, and its infinite length must
    // not be cut to something shorter.
    TransformSetWorldPosition(T(ground), Vector3f(0, -10000.5f, 0));
    Box(ground, Vector3f(100, 1, 100));
    const float infinity = std::numeric_limits<float>::infinity();
    RaycastHit far;
    ASSERT_TRUE(RaycastClosest(Down(0, 0), far, -1, 0, infinity));
    EXPECT_NEAR(far.distance, 10000.0f, 0.01f);
    EXPECT_TRUE(RaycastAny(Down(0, 0), -1, 0, infinity));
    EXPECT_EQ(RaycastAll(Down(0, 0), -1, 0, infinity).size(), 1u);

    // A collider moved by script: queried at its old pose until the transforms sync.
    GameObject* block = Make("block");
    Box(block, Vector3f(1, 1, 1));
    // From here a query does not pull in changed transforms, so the block's shape stays at the
    // origin.
    manager->SetAutoSyncTransforms(false);
    TransformSetWorldPosition(T(block), Vector3f(20, 0, 0));
    RaycastHit hit;
    // The length of 10 keeps the distant ground out of reach, so any hit must come from the block.
    ASSERT_TRUE(RaycastClosest(Down(0, 5), hit, -1, 0, 10));
    EXPECT_EQ(hit.collider, block->QueryComponent<BoxCollider>());
    EXPECT_FALSE(RaycastAny(Down(20, 5), -1, 0, 10));
    EXPECT_TRUE(RaycastAll(Down(20, 5), -1, 0, 10).empty());
    // No step runs after this. The next query itself has to move the shape, so the old place is
    // empty and the new one is hit.
    manager->SetAutoSyncTransforms(true);
    EXPECT_TRUE(RaycastAny(Down(20, 5), -1, 0, 10));
    EXPECT_FALSE(RaycastAny(Down(0, 5), -1, 0, 10));
}

TEST_F(PhysicsTest, RaycastServiceSkipsBodiesWithoutCollisionsAndNeedsTheLayerBit)
{
    GameObject* floor = Make("floor");
    // Layer 31 uses the sign bit of the 32-bit mask, which makes the mask negative as a signed
    // number. The unsigned shift followed by a cast keeps the bit intact.
    floor->SetLayer(31);
    TransformSetWorldPosition(T(floor), Vector3f(0, -0.5f, 0));
    BoxCollider* floorBox = Box(floor, Vector3f(10, 1, 10));
    GameObject* body = Make("body");
    TransformSetWorldPosition(T(body), Vector3f(0, 3, 0));
    Rigidbody* rigidbody = Add<Rigidbody>(body);
    // The box sits on a child while the body sits on its parent, so the collider's object and the
    // body's object differ in the checks below.
    BoxCollider* childBox = Box(Make("child", &T(body)), Vector3f(1, 1, 1));
    IRaycast* service = GetRaycastInterface();
    ASSERT_NE(service, nullptr);
    // Each layer but 31, so this mask finds the child and leaves out the floor.
    const int32_t allButLast = static_cast<int32_t>(~(1u << 31));
    RaycastHit hit;
    ASSERT_TRUE(service->ServiceRaycast(Down(0, 10), static_cast<int32_t>(1u << 31), 0, hit, 100));
    EXPECT_STREQ(hit.collider->GetGameObject().GetName(), "floor");
    EXPECT_STREQ(service->HitGameObject(hit)->GetName(), "floor");
    ASSERT_TRUE(service->ServiceRaycast(Down(0, 10), allButLast, 0, hit, 100));
    EXPECT_STREQ(hit.collider->GetGameObject().GetName(), "child");
    // A collider on a body stands for the body's game object.
    EXPECT_STREQ(service->HitGameObject(hit)->GetName(), "body");
    hit.collider = nullptr;
    EXPECT_EQ(service->HitGameObject(hit), nullptr);

    // The box keeps its shape but the service must look past it. With the floor's layer masked out
    // nothing is left; with -1 the ray goes on to the floor.
    rigidbody->SetCollisionsEnabled(false);
    EXPECT_FALSE(service->ServiceRaycast(Down(0, 10), allButLast, 2, hit, 100));
    ASSERT_TRUE(service->ServiceRaycast(Down(0, 10), -1, 2, hit, 100));
    EXPECT_STREQ(hit.collider->GetGameObject().GetName(), "floor");

    // A querying collider named in the query's filter data passes over the colliders it ignores; the
    // ignored actor is passed over whatever the query.
    rigidbody->SetCollisionsEnabled(true);
    // The ignore is set on the floor's side alone, which the filter checks below use to show that
    // the direction matters.
    floorBox->SetIgnoredCollider(childBox, true);
    CastFilter filter(PxQueryHitType::eTOUCH, -1, 0);
    PxShape* childShape = childBox->GetShape();
    uint32_t flags = 0;
    // Empty filter data names no querying collider, so there is no ignore list to consult and the
    // hit counts.
    EXPECT_EQ(filter.preFilter(PxFilterData(), childShape, childShape->getActor(), flags), PxQueryHitType::eTOUCH);
    // Here the query is made in the floor's name, and the floor ignores the child. The line after
    // it swaps the roles and the hit counts again.
    EXPECT_EQ(filter.preFilter(floorBox->GetShape()->getQueryFilterData(), childShape, childShape->getActor(), flags), PxQueryHitType::eNONE);
    EXPECT_EQ(filter.preFilter(childShape->getQueryFilterData(), floorBox->GetShape(), floorBox->GetShape()->getActor(), flags), PxQueryHitType::eTOUCH);
    filter.ignoredActor = childShape->getActor();
    EXPECT_EQ(filter.preFilter(PxFilterData(), childShape, childShape->getActor(), flags), PxQueryHitType::eNONE);

    // The caller's own records stay in front of the appended ones.
    dynamic_array<RaycastHit> out(kMemTempAlloc);
    out.push_back(RaycastHit{});
    out[0].distance = 42.0f;
    service->ServiceRaycastAll(Down(0, 10), -1, 0, out, 100);
    // One record that was there before plus two hits, the child first because it is nearer.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].distance, 42.0f);
    EXPECT_STREQ(out[1].collider->GetGameObject().GetName(), "child");
    EXPECT_STREQ(out[2].collider->GetGameObject().GetName(), "floor");
}

TEST_F(PhysicsTest, RaycastAllReturnsMoreThanOneBatch)
{
    for (int i = 0; i < 150; ++i)
    {
        GameObject* go = Make("slab");
        TransformSetWorldPosition(T(go), Vector3f(0, static_cast<float>(i) * 2.0f, 0));
        Box(go, Vector3f(1, 1, 1));
    }
    // The slabs stand at heights 0 to 298, and the ray runs from 1000 down to -1000, so it passes
    // through the whole stack. A result cut off at a single batch would come out short.
    EXPECT_EQ(RaycastAll(PhysicsRay{Vector3f(0, 1000, 0), Vector3f(0, -1, 0)}, -1, 0, 2000).size(), 150u);
}

namespace
{
// Copies each name as it is reported, so the list stays usable after the query has returned.
struct Collected : PhysicsOverlapCollector
{
    std::vector<std::string> names;
    void Collect(Component* collider, const void*) override { names.push_back(collider->GetGameObject().GetName()); }
};

// Gives the callbacks the two things they read from a controller: the component stored as user
// data and the actor. It owns neither, so both must outlive it.
class TestController : public PxController
{
public:
    TestController(Component* owner, PxRigidDynamic* actor) : m_Owner(owner), m_Actor(actor) {}
    void* getUserData() const override { return m_Owner; }
    PxRigidDynamic* getActor() const override { return m_Actor; }

private:
    Component* m_Owner;
    PxRigidDynamic* m_Actor;
};
} // namespace

TEST_F(PhysicsTest, BoxOverlapsReachTheCollectorAndBoundsQueriesCollect)
{
    for (float x : {0.0f, 3.0f, 10.0f})
    {
        GameObject* go = Make(x == 0.0f ? "near" : (x == 3.0f ? "middle" : "far"));
        TransformSetWorldPosition(T(go), Vector3f(x, 0, 0));
        Box(go, Vector3f(1, 1, 1));
    }
    Collected collected;
    // Through the module interface, as another subsystem reaches it.
    GlobalCallbacks callbacks;
    // Registering alone installs nothing; the interface appears when the initialize callback runs
    // and has to be taken away again by cleanup.
    RegisterPhysicsModule(callbacks);
    callbacks.initialize.Invoke();
    ASSERT_NE(GetPhysicsInterface(), nullptr);
    // Centre 1.5 with a half size of 2 spans x from -0.5 to 3.5. That touches the boxes at 0 and 3
    // but not the one at 10, which begins at 9.5.
    GetPhysicsInterface()->OverlapBoxWithCollector(Vector3f(1.5f, 0, 0), Vector3f(2, 1, 1), Quaternionf::identity, -1, 0, collected);
    callbacks.cleanup.Invoke();
    // Overlap hits come in no promised order, so the names are sorted before the comparison.
    std::sort(collected.names.begin(), collected.names.end());
    EXPECT_EQ(collected.names, (std::vector<std::string>{"middle", "near"}));
    ShapeEntry entries[4];
    // Spans x from -1 to 11 and so covers the three boxes. The third argument is the room in the
    // array: with 2 the result stops at 2, and nothing is written past it.
    EXPECT_EQ(CollectShapesInBox(Vector3f(5, 0, 0), Vector3f(6, 1, 1), 4, entries, -1, true, 0), 3);
    EXPECT_EQ(CollectShapesInBox(Vector3f(5, 0, 0), Vector3f(6, 1, 1), 2, entries, -1, true, 0), 2);
    EXPECT_EQ(CollectShapesInBox(Vector3f(5, 0, 0), Vector3f(6, 1, 1), 4, entries, 0, true, 0), 0);
}

TEST_F(PhysicsTest, ControllerFilterReadsTheFirstLayerWordThenTheShapes)
{
    GameObject* a = Make("a");
    GameObject* b = Make("b");
    // The layers differ, so the matrix has two separate words for the pair, and the test can see
    // which of them is read.
    a->SetLayer(3);
    b->SetLayer(5);
    BoxCollider* boxA = Box(a, Vector3f(1, 1, 1));
    BoxCollider* boxB = Box(b, Vector3f(1, 1, 1));
    Rigidbody* bodyA = Add<Rigidbody>(a);
    Rigidbody* bodyB = Add<Rigidbody>(b);
    TestController controllerA(bodyA, bodyA->GetActor());
    TestController controllerB(bodyB, bodyB->GetActor());
    ControllerFilterCallback& filter = GetControllerFilterCallback();
    EXPECT_TRUE(filter.filter(controllerA, controllerB));
    // Word 3 lacks bit 5 while word 5 keeps bit 3: the answer depends on the order.
    const_cast<uint32_t*>(manager->GetLayerCollisionMatrix())[3] &= ~(1u << 5);
    EXPECT_FALSE(filter.filter(controllerA, controllerB));
    // Sets the bit again, so the next refusal can come only from the ignore list.
    const_cast<uint32_t*>(manager->GetLayerCollisionMatrix())[3] |= 1u << 5;
    boxA->SetIgnoredCollider(boxB, true);
    // The first controller's shape ignores the second's but not the other way round, so swapping
    // the arguments on the next line changes the answer.
    EXPECT_FALSE(filter.filter(controllerA, controllerB));
    EXPECT_TRUE(filter.filter(controllerB, controllerA));

    // Hits are recorded only for objects that will handle the message.
    ControllerHitReport& report = GetControllerHitReport();
    PxControllerShapeHit hit;
    hit.controller = &controllerA;
    hit.shape = boxB->GetShape();
    hit.worldPos.x = 1.0000000001;
    report.onShapeHit(hit);
    // The object has no receiver for the message, so the hit is dropped at once and the report's
    // list stays empty.
    EXPECT_TRUE(report.Records().empty());
}

TEST_F(PhysicsTest, ControllerHitsAreRecordedForObjectsThatHandleTheMessage)
{
    // Sent to scripts with a managed argument, outside the supported-message masks.
    EXPECT_EQ(kControllerColliderHit.options, kMessageScriptsReceive);
    EXPECT_EQ(kControllerColliderHit.parameterClass, &g_NonObjectTypeRecord_MonoObject);
    // An ID past the supported range has no bit in an object's message mask, so whether it is
    // handled must be found out in another way.
    EXPECT_GE(kControllerColliderHit.messageID, GetSupportedMessageCount());

    GameObject* a = Make("a");
    GameObject* b = Make("b");
    Box(a, Vector3f(1, 1, 1));
    BoxCollider* boxB = Box(b, Vector3f(1, 1, 1));
    Rigidbody* bodyA = Add<Rigidbody>(a);
    Rigidbody* bodyB = Add<Rigidbody>(b);
    // An empty message list is enough: this message has no mask bit to set, and having the
    // recorder on the object is what makes the hits count.
    Record(a, {});
    TestController controllerA(bodyA, bodyA->GetActor());
    TestController controllerB(bodyB, bodyB->GetActor());
    ControllerHitReport& report = GetControllerHitReport();
    PxControllerShapeHit shapeHit;
    shapeHit.controller = &controllerA;
    shapeHit.shape = boxB->GetShape();
    // Rounded to the nearest float: truncation would give the float just below 0.1 and just above -0.3.
    shapeHit.worldPos = {0.1, -0.3, 2.5};
    shapeHit.worldNormal = PxVec3(0, 1, 0);
    shapeHit.dir = PxVec3(1, 0, 0);
    shapeHit.length = 0.25f;
    report.onShapeHit(shapeHit);
    PxControllersHit controllerHit;
    controllerHit.controller = &controllerA;
    controllerHit.other = &controllerB;
    report.onControllerHit(controllerHit);
    // Obstacle hits add no record; the total below is still two.
    report.onObstacleHit(PxControllerObstacleHit());
    // B's object handles nothing: its hits are dropped.
    controllerHit.controller = &controllerB;
    controllerHit.other = &controllerA;
    report.onControllerHit(controllerHit);
    // Copies the records and clears the shared report before any check can end the test early, so
    // no records are left behind for later tests.
    std::vector<ControllerHitRecord> records(report.Records().begin(), report.Records().end());
    report.Records().clear();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].other, boxB);
    EXPECT_EQ(records[0].point.x, 0.1f);
    EXPECT_EQ(records[0].point.y, -0.3f);
    EXPECT_EQ(records[0].point.z, 2.5f);
    EXPECT_EQ(records[0].normal.y, 1.0f);
    EXPECT_EQ(records[0].direction.x, 1.0f);
    EXPECT_EQ(records[0].length, 0.25f);
    // For a hit between two controllers, the other side is the component kept as that controller's
    // user data, here the body.
    EXPECT_EQ(records[1].other, bodyB);
}

TEST_F(PhysicsTest, ModuleInterfaceCollectsCollidersAndMovesBodyState)
{
    GlobalCallbacks callbacks;
    RegisterPhysicsModule(callbacks);
    callbacks.initialize.Invoke();
    IPhysics* physics = GetPhysicsInterface();
    ASSERT_NE(physics, nullptr);
    // The interface's table starts with its first operation; only the module frees what it installed.
    static_assert(!std::has_virtual_destructor_v<IPhysics>);
    GameObject* root = Make("A");
    Box(root, Vector3f(1, 1, 1));
    GameObject* b = Make("B", &T(root));
    // The disabled box must be missing from the result, while the search still goes on to its
    // sibling C.
    Box(b, Vector3f(1, 1, 1))->SetEnabled(false);
    GameObject* c = Make("C", &T(root));
    Box(c, Vector3f(1, 1, 1));
    dynamic_array<Component*> colliders(kMemTempAlloc);
    physics->CollectCollidersInChildren(*root, false, false, colliders);
    ASSERT_EQ(colliders.size(), 2u);
    // The root's own collider counts too, and comes before those of its children.
    EXPECT_STREQ(colliders[0]->GetGameObject().GetName(), "A");
    EXPECT_STREQ(colliders[1]->GetGameObject().GetName(), "C");

    Rigidbody* body = Add<Rigidbody>(c);
    RigidbodyState state = {{1, 2, 3}, {0, 0, 0, 1}, {4, 5, 6}, {0, 1, 0}};
    // The state holds position, rotation, velocity and angular velocity as plain arrays. Reading
    // it back takes one component from three of them, each with a different value.
    physics->SetRigidbodyState(body, state);
    RigidbodyState back = {};
    physics->GetRigidbodyState(body, back);
    EXPECT_EQ(back.position[1], 2.0f);
    EXPECT_EQ(back.velocity[2], 6.0f);
    EXPECT_EQ(back.angularVelocity[1], 1.0f);
    PhysicsShapeDescription shape = {};
    ASSERT_TRUE(physics->GetColliderShapeDescription(root->QueryComponent<BoxCollider>(), shape));
    EXPECT_EQ(shape.kind, 1);
    EXPECT_EQ(shape.size[0], 1.0f);
    // A box is no capsule: a new capsule height leaves its shape alone.
    physics->SetCapsuleHeight(root->QueryComponent<BoxCollider>(), 5.0f);
    ASSERT_TRUE(physics->GetColliderShapeDescription(root->QueryComponent<BoxCollider>(), shape));
    EXPECT_EQ(shape.size[1], 1.0f);
    // Bytes that are not a cooked mesh give none; null bytes make the stream's own (zeroed) buffer.
    EXPECT_EQ(physics->CreateKitMeshFromBytes(false, nullptr, 64), nullptr);
    // Eight bytes are too few for a usable mesh, so creation has to give up and return null
    // instead of reading on.
    const uint8_t junk[8] = {'O', 'C', 'M', 'H', 9, 0, 0, 0};
    EXPECT_EQ(physics->CreateKitMeshFromBytes(true, junk, sizeof(junk)), nullptr);

    // Kit objects the caller made go back through their common base, whatever their kind.
    const PxHeightFieldSample samples[4] = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
    PxHeightFieldDesc grid;
    // Two rows and two columns need four samples, and the stride tells the kit how far apart they
    // lie. Sample (1, 1) is index 1 * 2 + 1 = 3, the one with height 4.
    grid.nbRows = grid.nbColumns = 2;
    grid.samples.data = samples;
    grid.samples.stride = sizeof(PxHeightFieldSample);
    PxHeightField* field = physics->CreateKitHeightField(grid);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->getSample(1, 1).height, 4);
    // Counted before the material is made, so an equal count at the end shows that the release
    // through the common base really removed it.
    const uint32_t materials = GetKitPhysics()->getNbMaterials();
    physics->ReleaseKitObject(GetKitPhysics()->createMaterial(0.1f, 0.1f, 0.0f));
    physics->ReleaseKitObject(field);
    physics->ReleaseKitObject(nullptr);
    EXPECT_EQ(GetKitPhysics()->getNbMaterials(), materials);
    callbacks.cleanup.Invoke();
    EXPECT_EQ(GetPhysicsInterface(), nullptr);
}

TEST_F(PhysicsTest, ADestroyedColliderLeavesTheIgnoreSetsThatHoldIt)
{
    GameObject* a = Make("a");
    GameObject* b = Make("b");
    BoxCollider* boxA = Box(a, Vector3f(1, 1, 1));
    BoxCollider* boxB = Box(b, Vector3f(1, 1, 1));
    // One-sided: only A lists B.
    boxA->SetIgnoredCollider(boxB, true);
    EXPECT_TRUE(boxA->IgnoresCollider(boxB));
    // The collider leaves its object first and is then deactivated before it is freed, so the
    // object does not keep a pointer to it.
    b->RemoveComponentAtIndex(static_cast<size_t>(b->GetComponentIndex(boxB)));
    boxB->Deactivate(0);
    // Used purely as an address to look up after the object is gone; it must not be dereferenced.
    const Collider* gone = boxB;
    DestroyObjectAndFree(boxB);
    EXPECT_FALSE(boxA->IgnoresCollider(gone));
}

TEST_F(PhysicsTest, FrozenAxesHoldTheirPreStepValues)
{
    GameObject* go = Make("slider");
    Box(go, Vector3f(1, 1, 1));
    Rigidbody* body = Add<Rigidbody>(go);
    body->SetUseGravity(false);
    body->SetConstraints(kFreezePositionX | kFreezeRotationX);
    // Frozen rotation is infinite inertia about that axis.
    EXPECT_EQ(body->GetActor()->getMassSpaceInertiaTensor().x, 0.0f);
    EXPECT_GT(body->GetActor()->getMassSpaceInertiaTensor().y, 0.0f);
    // Applied to the actor directly, so the Rigidbody cannot filter it on the way in. The freeze
    // has to be enforced by the step itself.
    body->GetActor()->addForce(PxVec3(50, 0, 0), PxForceMode::eVELOCITY_CHANGE);
    // Pushed along Z above its centre: a turn about X, which the frozen axis refuses.
    PxRigidBodyExt::addForceAtPos(*body->GetActor(), PxVec3(0, 0, 30), PxVec3(0, 1, 0), PxForceMode::eIMPULSE);
    // The impulse of 30 on a mass of 1 moves the body about 30 * 0.06 = 1.8 along Z in three
    // steps, well past the 0.5 asked for, so the free axis clearly still moves.
    Step(3);
    const Vector3f p = TransformGetWorldPosition(T(go));
    EXPECT_NEAR(p.x, 0.0f, 1e-5f);
    EXPECT_GT(p.z, 0.5f);
    EXPECT_EQ(body->GetVelocity().x, 0.0f);
    EXPECT_EQ(body->GetAngularVelocity().x, 0.0f);

    // With the shape off the origin, the frozen axis holds the centre of mass while the body turns.
    GameObject* arm = Make("arm");
    BoxCollider* offset = Box(arm, Vector3f(1, 1, 1));
    offset->SetCenter(Vector3f(2, 0, 0));
    Rigidbody* turning = Add<Rigidbody>(arm);
    turning->SetUseGravity(false);
    ASSERT_NEAR(turning->GetActor()->getCMassLocalPose().p.x, 2.0f, 1e-5f);
    turning->SetConstraints(kFreezePositionX);
    // Five steps of 0.02 s at 3 radians per second turn the body by about 0.3. The quaternion's y
    // is then about sin(0.15) = 0.149, above the 0.1 checked below.
    turning->SetAngularVelocity(Vector3f(0, 3, 0));
    Step(5);
    const PxTransform pose = turning->GetActor()->getGlobalPose();
    // The origin plus the turned offset gives the centre of mass in the world. To hold it at x = 2
    // the origin itself has to move, by about 2 - 2 * cos(0.3) = 0.09.
    const Vector3f centre = TransformGetWorldPosition(T(arm)) + RotateVectorByQuat(TransformGetWorldRotation(T(arm)), Vector3f(2, 0, 0));
    EXPECT_GT(std::fabs(TransformGetWorldRotation(T(arm)).y), 0.1f);
    EXPECT_NEAR(centre.x, 2.0f, 1e-4f);
    EXPECT_NEAR(pose.p.x, TransformGetWorldPosition(T(arm)).x, 1e-5f);
}

// Freezing a rotation axis zeroes its inertia and spin once; an axis already at zero inertia keeps its
// spin when another axis is frozen later.
TEST_F(PhysicsTest, FreezingARotationAxisZeroesOnlyAxesThatStillHaveInertia)
{
    GameObject* go = Make("spinner");
    Box(go, Vector3f(1, 1, 1));
    Rigidbody* body = Add<Rigidbody>(go);
    body->SetUseGravity(false);
    // Equal inertia set by hand makes the zeroed axes easy to see, and the untouched Z axis must
    // keep exactly 1.
    body->SetInertia(Vector3f(1, 1, 1));
    body->SetConstraints(kFreezeRotationX);
    ASSERT_EQ(body->GetActor()->getMassSpaceInertiaTensor().x, 0.0f);
    // Gives the actor a spin about X although that axis is frozen, by going past the component.
    body->GetActor()->setAngularVelocity(PxVec3(1, 1, 1), true);
    body->SetConstraints(kFreezeRotationX | kFreezeRotationY);
    const PxVec3 inertia = body->GetActor()->getMassSpaceInertiaTensor();
    EXPECT_EQ(inertia.x, 0.0f);
    EXPECT_EQ(inertia.y, 0.0f);
    EXPECT_EQ(inertia.z, 1.0f);
    const Vector3f spin = body->GetAngularVelocity();
    // X already had no inertia when Y was frozen, so it is not treated a second time and its spin
    // stays, while Y loses both inertia and spin.
    EXPECT_NEAR(spin.x, 1.0f, 1e-5f);
    EXPECT_NEAR(spin.y, 0.0f, 1e-5f);
    EXPECT_NEAR(spin.z, 1.0f, 1e-5f);
}

TEST_F(PhysicsTest, RootMotionKeepsOrReplacesTheFallByGravityWeight)
{
    // After one step of 0.02 s under gravity -9.81, from a fall of 3 with no animated motion: the weight
    // keeps its share of the fall and of gravity, whatever the body weighs.
    const float g = 9.81f * 0.02f;
    struct Case
    {
        float gravityWeight;
        float mass;
        // With g = 0.1962 for one step, weight 1 ends at -3.1962 and weight 0.5 at -1.5 - 0.0981 =
        // -1.5981. Weight 0 has to cancel both the fall and gravity, for a mass of 4 as well as 1.
        float expectedVelocityY;
    } cases[] = {{1.0f, 1.0f, -3.0f - g}, {0.0f, 1.0f, 0.0f}, {0.0f, 4.0f, 0.0f}, {0.5f, 4.0f, -1.5f - 0.5f * g}};
    for (const Case& c : cases)
    {
        GameObject* go = Make("walker");
        Box(go, Vector3f(1, 1, 1));
        Rigidbody* body = Add<Rigidbody>(go);
        body->SetMass(c.mass);
        body->SetVelocity(Vector3f(0, -3, 0));
        RootMotionData payload{Vector3f::zero, Quaternionf(0, 0, 0, 1), c.gravityWeight, false};
        body->ApplyAnimatorMove(payload);
        // The flag stops the second call below. Without it, a weight of 0.5 would be applied twice
        // and leave a quarter of the fall, -0.75, instead of half.
        EXPECT_TRUE(payload.handled);
        // A handled payload is left alone.
        body->ApplyAnimatorMove(payload);
        Step(1);
        EXPECT_NEAR(body->GetVelocity().y, c.expectedVelocityY, 1e-3f) << c.gravityWeight << " " << c.mass;
        // The walkers start at the same place, so this one leaves the scene before the next
        // arrives and would collide with it.
        go->Deactivate();
    }

    // A kinematic body is moved by its target: from where its actor is, by the frame's movement.
    GameObject* go = Make("rider");
    Box(go, Vector3f(1, 1, 1));
    TransformSetWorldPosition(T(go), Vector3f(1, 2, 3));
    Rigidbody* body = Add<Rigidbody>(go);
    body->SetIsKinematic(true);
    const Quaternionf turned(0.0f, std::sin(0.25f), 0.0f, std::cos(0.25f));
    RootMotionData payload{Vector3f(0.5f, 0, 0), turned, 1.0f, false};
    body->ApplyAnimatorMove(payload);
    EXPECT_TRUE(payload.handled);
    PxTransform target;
    // The actor stands at (1, 2, 3) and the movement is 0.5 along X, so the target is x = 1.5 with
    // the height unchanged.
    ASSERT_TRUE(body->GetActor()->getKinematicTarget(target));
    EXPECT_NEAR(target.p.x, 1.5f, 1e-5f);
    EXPECT_NEAR(target.p.y, 2.0f, 1e-5f);
    EXPECT_NEAR(target.q.y, turned.y, 1e-6f);
    // This target comes from the animator and not from a synced transform, so the pending flag
    // that SyncTransforms sets stays off.
    EXPECT_FALSE(body->IsKinematicTargetPending());
}

// The animator's movement reaches the body as a velocity over the step, blended with the current one along
// the body's own up axis: turned a quarter about Z, that axis is the world's -X.
TEST_F(PhysicsTest, RootMotionBlendsTheAnimatedVelocityInTheBodysFrame)
{
    TimeManager* time = ObjectProduce<TimeManager>();
    SetGameManager(kTimeManagerSlot, time);
    time->Reset();
    // Gives the manager a frame time of 0.02 s. Its inverse, 50, is the factor that turns the
    // animator's movement into a velocity.
    time->ResetTime(true);
    ASSERT_NEAR(time->GetInverseDeltaTime(), 50.0f, 1e-3f);
    const float half = std::sqrt(0.5f);
    const Quaternionf turned(0.0f, 0.0f, half, half);
    GameObject* go = Make("walker");
    // Set before the body is added, so the actor starts out turned and its local up axis is
    // already the world's -X.
    TransformSetWorldRotation(T(go), turned);
    Box(go, Vector3f(1, 1, 1));
    Rigidbody* body = Add<Rigidbody>(go);
    body->SetUseGravity(false);
    body->SetVelocity(Vector3f(-3, 0, 0));
    // 1 along X and 2 along Y per second; the local up axis carries -1 animated and +3 current.
    RootMotionData payload{Vector3f(0.02f, 0.04f, 0.0f), turned, 0.5f, false};
    MessageData message;
    message.parameterClass = &g_NonObjectTypeRecord_RootMotionData;
    // The message carries the payload's address as an integer, so the payload must outlive the
    // send, and the receiver writes its handled flag into this very object.
    message.payload = reinterpret_cast<intptr_t>(&payload);
    GameObjectSendMessage(go, kAnimatorMoveBuiltin, message);
    EXPECT_TRUE(payload.handled);
    const Vector3f v = body->GetVelocity();
    // Movement times 50 is (1, 2). Along local up, half of the current 3 plus half of the animated
    // -1 gives 1, which is -1 on the world's X. Across that axis the animated 2 is taken whole.
    EXPECT_NEAR(v.x, -1.0f, 1e-4f);
    EXPECT_NEAR(v.y, 2.0f, 1e-4f);
    EXPECT_NEAR(v.z, 0.0f, 1e-4f);
    SetGameManager(kTimeManagerSlot, nullptr);
    DestroyObjectAndFree(time);
}

namespace
{
// Notes each collider the scene extension hears of, with the shape it still had at that moment.
struct ShapeReleaseRecorder : IPhysicsSceneExtension
{
    // Reads the shape during the call and not later, because the collider has none once the
    // release is finished.
    void ColliderShapeReleased(Component& collider) override
    {
        calls.emplace_back(&collider, static_cast<Collider&>(collider).GetShape());
    }
    std::vector<std::pair<Component*, PxShape*>> calls;
};

// Fills the extension slot for one test and empties it again, however the test ends.
struct ScopedSceneExtension
{
    // The slot holds a plain pointer, so the extension has to live at least as long as this
    // object.
    explicit ScopedSceneExtension(IPhysicsSceneExtension* extension) { SetPhysicsSceneOptionalInterfaceB(extension); }
    ~ScopedSceneExtension() { SetPhysicsSceneOptionalInterfaceB(nullptr); }
};
} // namespace

static_assert(std::is_abstract_v<Collider>, "only concrete colliders have geometry to build");

TEST_F(PhysicsTest, ReleasingAShapeTellsTheSceneExtensionWhileTheShapeStands)
{
    GameObject* wall = Make("wall");
    BoxCollider* fixed = Box(wall, Vector3f(1, 1, 1));
    GameObject* ball = Make("ball");
    Add<Rigidbody>(ball);
    BoxCollider* carried = Box(ball, Vector3f(1, 1, 1));
    // Remembered now, since the colliders return null after being disabled; the recorder's entries
    // are compared with these pointers.
    PxShape* fixedShape = fixed->GetShape();
    PxShape* carriedShape = carried->GetShape();
    ASSERT_TRUE(fixedShape && carriedShape);

    ShapeReleaseRecorder recorder;
    // Declared after the recorder and so destroyed before it, which empties the slot while the
    // recorder still exists.
    ScopedSceneExtension scope(&recorder);
    fixed->SetEnabled(false);
    carried->SetEnabled(false);
    // Shapeless colliders have nothing to give up.
    fixed->ReleaseShape();
    carried->SetEnabled(false);
    // Exactly one call for each release, in the order of the releases, and none from the repeated
    // ones, for a box on a body as well as for one without.
    const std::vector<std::pair<Component*, PxShape*>> expected = {{fixed, fixedShape}, {carried, carriedShape}};
    EXPECT_EQ(recorder.calls, expected);
    EXPECT_EQ(fixed->GetShape(), nullptr);
    EXPECT_EQ(carried->GetShape(), nullptr);
}

TEST_F(PhysicsTest, ShapeLocalPosesFollowTheCentreAndRefuseNonFiniteMatrices)
{
    // A new centre on the body's own object moves the shape and the body's centre of mass with it.
    GameObject* ball = Make("ball");
    Rigidbody* body = Add<Rigidbody>(ball);
    BoxCollider* box = Box(ball, Vector3f(1, 1, 1));
    box->SetCenter(Vector3f(0, 1, 0));
    EXPECT_NEAR(box->GetShape()->getLocalPose().p.y, 1.0f, 1e-6f);
    // The centre of mass was worked out when the box was created and must be worked out again when
    // the shape moves.
    EXPECT_NEAR(body->GetActor()->getCMassLocalPose().p.y, 1.0f, 1e-5f);

    // A child whose world position overflows cannot be placed on the body: the error names it, and the
    // shape keeps the pose it had.
    GameObject* far = Make("far");
    // 3e38 still fits in a float, whose largest value is about 3.4e38. The child adds another 3e38
    // to it, and the sum overflows to infinity.
    TransformSetLocalPosition(T(far), Vector3f(3e38f, 0, 0));
    Add<Rigidbody>(far);
    GameObject* beyond = Make("beyond", &T(far));
    TransformSetLocalPosition(T(beyond), Vector3f(3e38f, 0, 0));
    // Opened before the box is added, because the error is logged while its shape is being
    // created.
    LogCapture log;
    BoxCollider* lost = Box(beyond, Vector3f(1, 1, 1));
    ASSERT_TRUE(lost->GetShape());
    EXPECT_EQ(log.Count("Infinity or NaN floating point numbers appear when calculating the transform matrix for a Collider. "
                        "Scene hierarchy path \"far/beyond\""),
        1u);
    const PxTransform pose = lost->GetShape()->getLocalPose();
    // The refused pose leaves the identity that a new shape starts with. Infinity must not reach
    // the kit.
    EXPECT_EQ(pose.p.x, 0.0f);
    EXPECT_EQ(pose.q.w, 1.0f);
}

TEST_F(PhysicsTest, WorldBoundsComposeTheActorAndShapePosesAfterSyncingTransforms)
{
    auto expectBounds = [](Collider* collider, const Vector3f& centre, const Vector3f& extents) {
        Vector3f c, e;
        collider->ComputeWorldBounds(c, e);
        for (int axis = 0; axis < 3; ++axis)
        {
            EXPECT_NEAR(c[axis], centre[axis], 1e-4f) << collider->GetGameObject().GetName() << " centre " << axis;
            EXPECT_NEAR(e[axis], extents[axis], 1e-4f) << collider->GetGameObject().GetName() << " extents " << axis;
        }
    };
    // A static box turned a quarter about Z swaps its X and Y extents.
    GameObject* slab = Make("slab");
    TransformSetLocalPosition(T(slab), Vector3f(1, 2, 3));
    // A quarter turn in radians about Z. Half sizes (1, 2, 3) become (2, 1, 3) in world space.
    TransformSetLocalRotation(T(slab), EulerToQuaternion(Vector3f(0, 0, 1.5707964f)));
    BoxCollider* box = Box(slab, Vector3f(2, 4, 6));
    expectBounds(box, Vector3f(1, 2, 3), Vector3f(2, 1, 3));
    // A move not yet stepped is synced to the kit first.
    TransformSetLocalPosition(T(slab), Vector3f(1, 2, 4));
    expectBounds(box, Vector3f(1, 2, 4), Vector3f(2, 1, 3));

    // On a body, the shape's offset centre rides on the actor's pose.
    GameObject* ball = Make("ball");
    TransformSetLocalPosition(T(ball), Vector3f(5, 0, 0));
    Add<Rigidbody>(ball);
    BoxCollider* offset = Box(ball, Vector3f(1, 1, 1));
    offset->SetCenter(Vector3f(0, 1, 0));
    // The actor's position (5, 0, 0) plus the shape's offset (0, 1, 0) gives the centre; neither
    // pose alone would.
    expectBounds(offset, Vector3f(5, 1, 0), Vector3f(0.5f, 0.5f, 0.5f));

    // Without a shape: the transform's position and no extent.
    box->SetEnabled(false);
    expectBounds(box, Vector3f(1, 2, 4), Vector3f(0, 0, 0));
}
