/*
 * Runs the physics tests inside the object test environment and logs the messages that game
 * objects receive. Three start-up hooks register the recorder's type, initialise the message
 * handler and attach one callback per recorded message kind. During a test, Step raises the step
 * counter and simulates, and the callbacks append what arrives to shared global lists stamped with
 * that counter. The fixture clears those globals before a test, and takes down the objects it
 * made, then the manager, after it.
 */
#include <cstdio>
#include <cstring>
#include <ostream>

#include "Modules/Physics/ControllerCallbacks.h"
#include "Modules/Physics/Tests/PhysicsTestSupport.h"
#include "Runtime/Objects/Core/Tests/ObjectTestEnvironment.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/Player/ModuleMessages.h"

Type g_TypeRecord_PhysicsRecorder = ORVIX_UNREGISTERED_TYPE_RECORD;
std::vector<RecordedMessage> g_Recorded;
std::vector<RootMotionData> g_RootMotions;
int g_Step = 0;
// A plain function pointer that RecordCollision calls for contact-enter messages alone, after the
// log entry is in place. SetUp sets it back to null, so a hook lasts for one test.
void (*g_OnCollisionEnter)(Component*, Collision*) = nullptr;

PhysicsRecorder::PhysicsRecorder(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}

// Prints contacts but not flipped. Equality ignores both, so two records that compare equal can
// still print differently.
std::ostream& operator<<(std::ostream& os, const RecordedMessage& m)
{
    return os << m.step << ":" << m.receiver << ":" << m.message << ":" << m.other << ":" << m.contacts;
}

// Only tracked messages have a bit; the others reach the recorder through its handlers alone.
uint32_t MessageBit(const MessageIdentifier& message)
{
    // An ID of 5 gives 1u << 5 = 32. A negative ID, or one of 32 and above, gives 0 and so adds
    // nothing to a mask; the range check also keeps the shift defined.
    return message.messageID >= 0 && message.messageID < 32 ? 1u << message.messageID : 0u;
}

namespace
{
const MessageIdentifier* const kColliderMessages[] = {&kEnterTrigger, &kExitTrigger, &kStayTrigger};
const MessageIdentifier* const kCollisionMessages[] = {&kEnterContact, &kExitContact, &kStayContact};

void RecordCollider(Component* receiver, int32_t id, MessageData& data)
{
    // The payload integer carries a pointer to the other collider. A null one is logged under the
    // name "-".
    Collider* other = reinterpret_cast<Collider*>(data.payload);
    g_Recorded.push_back(RecordedMessage{g_Step, receiver->GetGameObject().GetName(), GetMessageIdentifierByID(id)->name,
        other ? other->GetGameObject().GetName() : "-", 0, 0});
}

void RecordCollision(Component* receiver, int32_t id, MessageData& data)
{
    Collision* collision = reinterpret_cast<Collision*>(data.payload);
    // The receiver can be either side of the pair. With flipped set, the other side is collider0,
    // otherwise it is collider1.
    Collider* other = collision->flipped ? collision->collider0 : collision->collider1;
    g_Recorded.push_back(RecordedMessage{g_Step, receiver->GetGameObject().GetName(), GetMessageIdentifierByID(id)->name,
        other ? other->GetGameObject().GetName() : "-", collision->contacts.size(), collision->flipped});
    if (id == kEnterContact.messageID && g_OnCollisionEnter)
        g_OnCollisionEnter(receiver, collision);
}

void RecordJointBreak(Component* receiver, int32_t id, MessageData& data)
{
    // The payload is an integer holding the bits of a float. They are narrowed to 32 bits and
    // copied with memcpy, because a numeric cast would convert the value instead of reinterpreting
    // it. A force of 2.5 is logged as "2.500000".
    const uint32_t bits = static_cast<uint32_t>(data.payload);
    float force;
    memcpy(&force, &bits, sizeof(force));
    g_Recorded.push_back(RecordedMessage{g_Step, receiver->GetGameObject().GetName(), GetMessageIdentifierByID(id)->name, std::to_string(force), 0, 0});
}

void RecordParticleCollision(Component* receiver, int32_t id, MessageData& data)
{
    // Here the payload points to a game object, not to a collider as in the trigger messages, so
    // the name is read from it directly.
    const GameObject* other = reinterpret_cast<const GameObject*>(data.payload);
    g_Recorded.push_back(RecordedMessage{g_Step, receiver->GetGameObject().GetName(), GetMessageIdentifierByID(id)->name,
        other ? other->GetName() : "-", 0, 0});
}

void RecordVelocity(Component* receiver, int32_t id, MessageData& data)
{
    const Vector3f& v = *reinterpret_cast<const Vector3f*>(data.payload);
    char text[64];
    // With %g, the vector (1, 0, -2.5) becomes "1,0,-2.5" in the field that otherwise names the
    // other object.
    snprintf(text, sizeof(text), "%g,%g,%g", v.x, v.y, v.z);
    g_Recorded.push_back(RecordedMessage{g_Step, receiver->GetGameObject().GetName(), GetMessageIdentifierByID(id)->name, text, 0, 0});
}

// The payload as it arrives, before any later receiver marks it handled.
void RecordRootMotion(Component*, int32_t, MessageData& data)
{
    // Copies the struct, since the payload is only a pointer to the sender's data.
    g_RootMotions.push_back(*reinterpret_cast<const RootMotionData*>(data.payload));
}

void BeforeRuntimeTypes()
{
    TypeRegistrationDesc desc = {};
    // Starts from the same unregistered record as the global, then fills in the base, factory,
    // name and ID. The registry is given the global's address, which the callbacks are registered
    // under later.
    desc.init = Type ORVIX_UNREGISTERED_TYPE_RECORD;
    desc.init.base = TypeOf(Component);
    desc.init.factory = &ProduceObjectOfClass<PhysicsRecorder>;
    desc.init.name = "PhysicsRecorder";
    desc.init.classID = 900301;
    desc.type = &g_TypeRecord_PhysicsRecorder;
    GetTypeRegistry()->RegisterClassType(desc);
}

void AfterRuntimeTypes() { MessageHandlerInitialize(GetMessageHandler(), GetTypeRegistry(), TypeOf(Object)); }

// Gives the recorder a handler for controller hits without logging them.
void AcceptControllerHit(Component*, int32_t, MessageData&) {}

void AfterClassInitializers()
{
    MessageHandler& handler = GetMessageHandler();
    for (const MessageIdentifier* m : kColliderMessages)
        handler.RegisterCallback(&g_TypeRecord_PhysicsRecorder, *m, &RecordCollider, nullptr);
    for (const MessageIdentifier* m : kCollisionMessages)
        handler.RegisterCallback(&g_TypeRecord_PhysicsRecorder, *m, &RecordCollision, nullptr);
    handler.RegisterCallback(&g_TypeRecord_PhysicsRecorder, kJointBreak, &RecordJointBreak, nullptr);
    handler.RegisterCallback(&g_TypeRecord_PhysicsRecorder, kParticleCollisionEvent, &RecordParticleCollision, nullptr);
    handler.RegisterCallback(&g_TypeRecord_PhysicsRecorder, kControllerColliderHit, &AcceptControllerHit, nullptr);
    handler.RegisterCallback(&g_TypeRecord_PhysicsRecorder, kDidVelocityChange, &RecordVelocity, nullptr);
    handler.RegisterCallback(&g_TypeRecord_PhysicsRecorder, kAnimatorMoveBuiltin, &RecordRootMotion, nullptr);
    // Resolving comes after the registrations, so that it covers the callbacks added above.
    MessageHandlerResolve(handler);
}

ObjectTestEnvironmentHooks MakeHooks()
{
    ObjectTestEnvironmentHooks hooks;
    hooks.beforeRuntimeTypes = &BeforeRuntimeTypes;
    hooks.afterRuntimeTypes = &AfterRuntimeTypes;
    hooks.afterClassInitializers = &AfterClassInitializers;
    return hooks;
}

::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new ObjectTestEnvironment(MakeHooks()));
} // namespace

void PhysicsTest::SetUp()
{
    g_Recorded.clear();
    g_RootMotions.clear();
    g_Step = 0;
    g_OnCollisionEnter = nullptr;
    SetWorldPlayingFlag(true);
    manager = ObjectProduce<PhysicsManager>();
    // The manager enters its slot before Reset and AwakeFromLoad, so a lookup through the slot
    // during either call finds it.
    SetGameManager(kPhysicsManagerSlot, manager);
    manager->Reset();
    manager->AwakeFromLoad(kDefaultAwakeFromLoad);
}

void PhysicsTest::TearDown()
{
    // Deactivates the whole set before destroying anything, newest first. A parent has to exist
    // before it is passed to Make, so children made under it go before it.
    for (size_t i = made.size(); i-- > 0;)
        made[i]->Deactivate();
    for (size_t i = made.size(); i-- > 0;)
    {
        GameObject* go = made[i];
        // The component list is copied while the game object is still intact; the loop below
        // destroys from this copy.
        dynamic_array<Object*> components(kMemTempAlloc);
        for (size_t c = 0; c < go->GetComponentCount(); ++c)
            components.push_back(go->GetComponentAtIndex(c));
        go->WillDestroyGameObject();
        if (Transform* t = go->QueryComponent<Transform>())
            TransformDetachForDestroy(*t);
        for (size_t c = components.size(); c-- > 0;)
            DestroyObjectAndFree(components[c]);
        DestroyObjectAndFree(go);
    }
    made.clear();
    DestroyObjectAndFree(manager);
    SetGameManager(kPhysicsManagerSlot, nullptr);
    PhysicsManager::RecreatePhysicsSceneIfEmpty();
    g_Recorded.clear();
}

GameObject* PhysicsTest::Make(const char* name, Transform* parent)
{
    GameObject* go = ObjectProduce<GameObject>();
    go->SetName(name);
    // The Transform goes in before activation and parenting, because T dereferences the component
    // without a check.
    go->AddComponentAtFront(ObjectProduce<Transform>());
    go->Activate();
    if (parent)
        TransformSetParent(T(go), parent, 0);
    made.push_back(go);
    return go;
}

PhysicsRecorder* PhysicsTest::Record(GameObject* go, std::initializer_list<const MessageIdentifier*> messages)
{
    PhysicsRecorder* recorder = ObjectProduce<PhysicsRecorder>();
    // The mask is complete before the component joins the game object, since GetSupportedMessages
    // answers from it.
    for (const MessageIdentifier* m : messages)
        recorder->mask |= MessageBit(*m);
    go->AddComponentInternal(recorder);
    return recorder;
}

BoxCollider* PhysicsTest::Box(GameObject* go, const Vector3f& size)
{
    BoxCollider* box = Add<BoxCollider>(go);
    box->SetSize(size);
    return box;
}

void PhysicsTest::Step(int count, float dt)
{
    for (int i = 0; i < count; ++i)
    {
        // Counted before simulating, so messages of the first step carry 1, and 0 marks those that
        // came before any step.
        ++g_Step;
        manager->Simulate(dt);
    }
}
