// Contact and trigger messages from a real physics step reach script components with their argument.
#include "Game/Core/Tests/GameTestSupport.h"

#include <algorithm>

#include "Modules/Physics/Collider.h"
#include "Modules/Physics/PhysicsManager.h"
#include "Modules/Physics/PhysicsModule.h"
#include "Modules/Physics/Rigidbody.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Managed/Engine/Textures/Textures.h"
#include "Runtime/Loading/GlobalCallbacks.h"
#include "Runtime/Objects/Player/ModuleMessages.h"
#include "Runtime/ScriptingBridge/MonoScriptCache.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Testing/LogCapture.h"

namespace GameTests
{
// Every probe writes here in order of arrival, whichever object it sits on. SetUp empties it and
// the enter records, so each test starts from nothing.
std::vector<std::string> g_ProbeLog;
// What each enter message handed over: relative velocity and first contact normal (y), other body.
struct EnterRecord
{
    std::string other;
    float velocityY, normalY;
    int32_t contacts;
    bool otherHasBody;
    // Instance identifiers of the first contact's two colliders, 0 when the collision carried no
    // contacts.
    int32_t thisCollider, otherCollider;
};
std::vector<EnterRecord> g_Enters;

// Records what each message hands over.
class ContactProbe : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(ContactProbe, OrvixEngine::MonoBehaviour)

    void OnCollisionEnter(Ref<OrvixEngine::Collision> collision)
    {
        Ref<System::Array<OrvixEngine::ContactPoint>> contacts = collision->get_contacts();
        // An empty contact array gives zeros for the normal and identifiers, so element 0 is read
        // only when it exists.
        const bool any = contacts->get_Length() > 0;
        g_Enters.push_back(EnterRecord{collision->get_gameObject()->get_name()->ToUtf8(), collision->get_relativeVelocity().y,
            any ? contacts->operator[](0).get_normal().y : 0.0f, contacts->get_Length(), static_cast<bool>(collision->get_rigidbody()),
            any ? contacts->operator[](0).m_ThisColliderInstanceID : 0, any ? contacts->operator[](0).m_OtherColliderInstanceID : 0});
        g_ProbeLog.push_back("enter " + g_Enters.back().other);
    }
    // A message method may take no argument at all.
    void OnCollisionStay() { g_ProbeLog.push_back("stay"); }
    void OnTriggerEnter(Ref<OrvixEngine::Collider> other) { g_ProbeLog.push_back("trigger " + other->get_gameObject()->get_name()->ToUtf8()); }
};

// Message and filter methods declared with what they may take: nothing, any object, the class sent or one
// of its bases.
class MessageTakers : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(MessageTakers, OrvixEngine::MonoBehaviour)
    void OnCollisionEnter(Ref<OrvixEngine::Collision>) {}
    // Every managed class derives from Object, so the collision sent fits this parameter.
    void OnCollisionExit(Ref<System::Object>) {}
    void OnCollisionStay() {}
    // A collider is a component, so a parameter of the base class can hold it.
    void OnTriggerEnter(Ref<OrvixEngine::Component>) {}
    void OnRenderImage(Ref<OrvixEngine::Texture>, Ref<OrvixEngine::Texture>) {}
};

// The same messages declared with what they cannot be handed.
class MessageMisfits : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(MessageMisfits, OrvixEngine::MonoBehaviour)
    void OnCollisionEnter(int32_t) {}
    // Narrower than what is sent: a sphere or mesh collider would not fit this parameter.
    void OnTriggerEnter(Ref<OrvixEngine::BoxCollider>) {}
    // The first parameter would fit; the second makes one too many for a message.
    void OnTriggerExit(Ref<OrvixEngine::Collider>, int32_t) {}
    // The parameter's type fits, but the filter call hands over two textures, source and
    // destination, and this takes one.
    void OnRenderImage(Ref<OrvixEngine::RenderTexture>) {}
};
} // namespace GameTests

MR_DESCRIBE(GameTests::MessageTakers, "TestScripts.dll", "")
{
    MR_CTOR();
    // Registered as private, like the others: the cache test still expects to find them, so a
    // message method need not be public.
    MR_METHOD(OnCollisionEnter, mr::kMethodPrivate);
    MR_METHOD(OnCollisionExit, mr::kMethodPrivate);
    MR_METHOD(OnCollisionStay, mr::kMethodPrivate);
    MR_METHOD(OnTriggerEnter, mr::kMethodPrivate);
    MR_METHOD(OnRenderImage, mr::kMethodPrivate);
}
MR_DESCRIBE(GameTests::MessageMisfits, "TestScripts.dll", "")
{
    MR_CTOR();
    MR_METHOD(OnCollisionEnter, mr::kMethodPrivate);
    MR_METHOD(OnTriggerEnter, mr::kMethodPrivate);
    MR_METHOD(OnTriggerExit, mr::kMethodPrivate);
    MR_METHOD(OnRenderImage, mr::kMethodPrivate);
}

MR_DESCRIBE(GameTests::ContactProbe, "TestScripts.dll", "")
{
    MR_CTOR();
    MR_METHOD(OnCollisionEnter, mr::kMethodPrivate);
    MR_METHOD(OnCollisionStay, mr::kMethodPrivate);
    MR_METHOD(OnTriggerEnter, mr::kMethodPrivate);
}

namespace GameTests
{
namespace
{
// Runs real physics without a player loop: SetUp starts the module and installs a manager, and
// each test steps it by hand through Simulate.
struct ContactMessages : GameFixture
{
    PhysicsManager* manager = nullptr;
    GlobalCallbacks module;

    void SetUp() override
    {
        GameFixture::SetUp();
        g_ProbeLog.clear();
        g_Enters.clear();
        // The module is registered and initialised before the manager is produced, and the manager
        // sits in its slot before Reset and AwakeFromLoad run on it.
        RegisterPhysicsModule(module);
        module.initialize.Invoke();
        manager = ObjectProduce<PhysicsManager>();
        SetGameManager(kPhysicsManagerSlot, manager);
        manager->Reset();
        manager->AwakeFromLoad(kDefaultAwakeFromLoad);
    }
    void TearDown() override
    {
        // Taken down in the reverse order of SetUp: the objects go while the manager still exists,
        // then the manager and its slot, and the module's cleanup comes after everything that used
        // it.
        scene.Clear();
        DestroyObjectAndFree(manager);
        SetGameManager(kPhysicsManagerSlot, nullptr);
        PhysicsManager::RecreatePhysicsSceneIfEmpty();
        module.cleanup.Invoke();
        GameFixture::TearDown();
    }

    ::GameObject& Native(Ref<GameObject> go) { return *static_cast<::GameObject*>(go->m_CachedNativePtr); }
    template<class C>
    C* Add(Ref<GameObject> go)
    {
        // Builds the native component directly and resets it to its defaults before attaching it,
        // so the caller gets the native pointer to configure.
        C* component = ObjectProduce<C>();
        component->Reset();
        Native(go).AddComponentInternal(component);
        return component;
    }
    // The position is the box's centre and the size its full edge lengths: centre y -0.5 with
    // height 1 puts the top face at y 0. The object is moved before its collider is added, so the
    // collider starts out in place.
    Ref<GameObject> BoxAt(const char* name, const Vector3f& position, const Vector3f& size)
    {
        Ref<GameObject> go = scene.Make(name);
        TransformSetWorldPosition(*Native(go).QueryComponent<::Transform>(), position);
        Add<BoxCollider>(go)->SetSize(size);
        return go;
    }
};

TEST_F(ContactMessages, BothEndsGetEnterWithTheirViewOfTheCollisionThenStayWithoutArgument)
{
    Ref<GameObject> platform = BoxAt("platform", Vector3f(0, -0.5f, 0), Vector3f(10, 1, 10));
    platform->AddComponentOf<ContactProbe>();
    Ref<GameObject> ball = BoxAt("ball", Vector3f(0, 3, 0), Vector3f(1, 1, 1));
    ball->AddComponentOf<ContactProbe>();
    // Only the ball gets a body, so it falls and the platform stays put. Without an actor nothing
    // would move, so the test stops here.
    ASSERT_TRUE(Add<Rigidbody>(ball)->GetActor());
    // 50 steps of 0.02 s make one second. The ball's lower face starts at y 2.5; under the usual
    // gravity of 9.81 it lands after about 0.71 s, which leaves more than ten steps of resting
    // contact.
    for (int i = 0; i < 50; ++i)
        manager->Simulate(0.02f);
    // One enter for each end. A ball that bounced clear and landed again would add more.
    ASSERT_EQ(g_Enters.size(), 2u) << ::testing::PrintToString(g_ProbeLog);
    // Which end hears first is not assumed; the name of the other body tells the records apart.
    const EnterRecord* seenByBall = g_Enters[0].other == "platform" ? &g_Enters[0] : &g_Enters[1];
    const EnterRecord* seenByPlatform = g_Enters[0].other == "ball" ? &g_Enters[0] : &g_Enters[1];
    // The two pointers meet when the first record names neither object, as both choices then fall
    // to the second.
    ASSERT_NE(seenByBall, seenByPlatform);
    EXPECT_FALSE(seenByBall->otherHasBody);
    EXPECT_TRUE(seenByPlatform->otherHasBody);
    // With no contacts the normals and identifiers below would be the zeros of an empty record.
    ASSERT_GT(seenByBall->contacts, 0);
    EXPECT_EQ(seenByBall->contacts, seenByPlatform->contacts);
    // One record, two views: velocity and normals negated, collider identifiers swapped.
    EXPECT_FLOAT_EQ(seenByBall->velocityY, -seenByPlatform->velocityY);
    // Two zero normals would also pass as each other's negation, so zero is ruled out first.
    EXPECT_NE(seenByBall->normalY, 0.0f);
    EXPECT_FLOAT_EQ(seenByBall->normalY, -seenByPlatform->normalY);
    // Each end sees the normal pointing from the other end towards itself.
    EXPECT_GT(seenByBall->normalY, 0.0f);
    EXPECT_EQ(seenByBall->thisCollider, seenByPlatform->otherCollider);
    EXPECT_EQ(seenByBall->otherCollider, seenByPlatform->thisCollider);
    // The swap alone would hold for any pair of numbers; this ties one of them to the ball's
    // actual box.
    EXPECT_EQ(seenByBall->thisCollider, Native(ball).QueryComponent<BoxCollider>()->GetInstanceID());
    // The ball is at rest on the platform by the last step, so the handler without a parameter is
    // still being called.
    EXPECT_EQ(g_ProbeLog.back(), "stay");
}

TEST_F(ContactMessages, TriggerHandsOverTheOtherCollider)
{
    // The zone spans y -1 to 1 and has no body. The ball's lower face reaches it after falling
    // 1.5, at about 0.55 s, well within the second simulated.
    Ref<GameObject> zone = BoxAt("zone", Vector3f(0, 0, 0), Vector3f(2, 2, 2));
    Native(zone).QueryComponent<BoxCollider>()->SetTrigger(true);
    zone->AddComponentOf<ContactProbe>();
    Ref<GameObject> ball = BoxAt("ball", Vector3f(0, 3, 0), Vector3f(1, 1, 1));
    ASSERT_TRUE(Add<Rigidbody>(ball)->GetActor());
    for (int i = 0; i < 50; ++i)
        manager->Simulate(0.02f);
    // The overlap lasts many steps yet gives a single enter. Only the zone carries a probe, so the
    // ball's own side logs nothing.
    EXPECT_EQ(std::count(g_ProbeLog.begin(), g_ProbeLog.end(), std::string("trigger ball")), 1) << ::testing::PrintToString(g_ProbeLog);
}
} // namespace
} // namespace GameTests

namespace GameTests
{
// The physics module reads its managed classes from the module's table; built on the engine's own managed
// side, the table finds every entry and reports nothing.
TEST_F(ContactMessages, ThePhysicsTableFindsWhatTheModuleReadsWithoutReports)
{
    // Dropped first, so that the table is filled again while the log is being captured; a table
    // filled earlier would have made its reports already.
    FreePhysicsModuleScriptingClasses();
    LogCapture log;
    const PhysicsModuleScriptingClasses& physics = GetPhysicsModuleScriptingClasses();
    for (ScriptingClassPtr klass : {physics.boxCollider, physics.capsuleCollider, physics.collider, physics.collision, physics.contactPoint,
             physics.controllerColliderHit, physics.meshCollider, physics.raycastHit, physics.sphereCollider})
        EXPECT_NE(klass, nullptr);
    // Beyond being found, the entries must be linked as the managed classes are: a box collider's
    // parent is the very collider class in the table.
    EXPECT_EQ(ScriptingClassGetParent(physics.boxCollider), physics.collider);
    EXPECT_NE(physics.physicsRaycast, nullptr);
    EXPECT_NE(physics.physicsRaycastAll, nullptr);
    EXPECT_EQ(log.Count(), 0u) << (log.Count() ? log.Messages()[0].message : std::string());
}

// A script's message methods are checked once, when its class's cache is built: a refused one is logged
// and left out, so it is never called with an argument it cannot hold.
TEST(ScriptMessageMethods, TakeNothingAnyObjectOrWhatTheMessageSends)
{
    // Captures from before the first cache is built, since refusals are logged during the build.
    LogCapture log;
    // Message methods are stored after the fixed script slots, so a message's index is the fixed
    // count plus its identifier. OnRenderImage has a fixed slot and is looked up by it directly.
    auto message = [](const MessageIdentifier& m) { return kScriptMethodSlotCount + m.messageID; };
    MonoScriptCache* takers = MonoScriptCacheCreate(MessageTakers::StaticClass());
    for (const MessageIdentifier* m : {&kEnterContact, &kExitContact, &kStayContact, &kEnterTrigger})
        EXPECT_NE(takers->Method(message(*m)), nullptr) << m->name;
    EXPECT_NE(takers->Method(kSlotOnRenderImage), nullptr) << "textures are bases of the render textures handed over";
    // Checked before the misfits' cache is built, because the same capture then collects their
    // refusals.
    EXPECT_EQ(log.Count(), 0u) << (log.Count() ? log.Messages()[0].message : std::string());

    MonoScriptCache* misfits = MonoScriptCacheCreate(MessageMisfits::StaticClass());
    // A refused method leaves its slot null, the same as a method the class never declared.
    EXPECT_EQ(misfits->Method(message(kEnterContact)), nullptr);
    EXPECT_EQ(misfits->Method(message(kEnterTrigger)), nullptr) << "any collider may be sent, not only a box";
    EXPECT_EQ(misfits->Method(message(kExitTrigger)), nullptr);
    EXPECT_EQ(misfits->Method(kSlotOnRenderImage), nullptr);
    // One refusal for each misfit: two for the parameter's type, two for the number of parameters.
    // The filter method's text differs, naming the class and asking for exactly two.
    for (const char* refusal : {"Script error: OnCollisionEnter\nThis message parameter has to be of type: Collision\nThe message will be ignored.",
             "Script error: OnTriggerEnter\nThis message parameter has to be of type: Collider\nThe message will be ignored.",
             "Script error: OnTriggerExit\nThe message must have 0 or 1 parameters.\nThe message will be ignored.",
             "Script error (MessageMisfits): OnRenderImage.\nThe function must have exactly 2 parameters.\nThe function will be ignored."})
        EXPECT_TRUE(log.Has(refusal)) << refusal;
    // Each cache came with a reference held by this test, which is given back here.
    MonoScriptCacheDropReference(takers);
    MonoScriptCacheDropReference(misfits);
}
} // namespace GameTests
