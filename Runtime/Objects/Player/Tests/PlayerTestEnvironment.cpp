// The player tests' environment: the object model up, the manager slots typed, the test classes in.
#include "Runtime/Objects/Player/Tests/PlayerTestClasses.h"

#include "Runtime/Objects/Core/Tests/ObjectTestEnvironment.h"
#include "Runtime/Objects/Transform/Transform.h"

// Both records start out unregistered and are filled by RegisterPlayerTestClasses, so objects of
// these classes can be produced only after that hook has run.
Type g_TypeRecord_RecordingDelayedCalls = ORVIX_UNREGISTERED_TYPE_RECORD;
Type g_TypeRecord_RecordingBehaviour = ORVIX_UNREGISTERED_TYPE_RECORD;
std::vector<std::string> g_PlayerTestCalls;

RecordingDelayedCalls::RecordingDelayedCalls(MemoryLabel label, ObjectCreationMode mode) : DelayedCallManager(label, mode) {}
// AddToManager hands over just the list node, so the node needs this pointer back to its
// behaviour.
RecordingBehaviour::RecordingBehaviour(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode) { node.owner = this; }

// The transform is attached before activation, and parenting comes last. The caller receives the
// raw pointer; nothing here destroys the object.
GameObject* MakeNode(const char* name, GameObject* parent)
{
    GameObject* go = ObjectProduce<GameObject>();
    go->SetName(name);
    Transform* t = ObjectProduce<Transform>();
    go->AddComponentAtFront(t);
    go->Activate();
    // Without a parent the object stays a root. A given parent needs a transform of its own, as
    // the query result is passed on unchecked; objects made by this function have one.
    if (parent)
        TransformSetParent(*t, parent->QueryComponent<Transform>(), 0);
    return go;
}

namespace
{
// T is used only to choose the factory, so it must be the class that the record and name describe.
template<class T>
void RegisterTestClass(Type* record, const Type* base, const char* name, int32_t classID)
{
    TypeRegistrationDesc desc = {};
    // Starts from the unregistered values, so fields not set below keep their defaults.
    desc.init = Type ORVIX_UNREGISTERED_TYPE_RECORD;
    desc.init.base = base;
    desc.init.factory = &ProduceObjectOfClass<T>;
    desc.init.name = name;
    desc.init.classID = classID;
    desc.type = record;
    GetTypeRegistry()->RegisterClassType(desc);
}

void RegisterPlayerTestClasses()
{
    // Each class needs a class ID that no other registered type uses.
    RegisterTestClass<RecordingDelayedCalls>(&g_TypeRecord_RecordingDelayedCalls, TypeOf(DelayedCallManager), "RecordingDelayedCalls", 900401);
    RegisterTestClass<RecordingBehaviour>(&g_TypeRecord_RecordingBehaviour, TypeOf(Behaviour), "RecordingBehaviour", 900402);
}

// The test classes are registered by the first hook and the manager types set up by the second, on
// either side of the runtime types.
ObjectTestEnvironmentHooks MakeHooks()
{
    ObjectTestEnvironmentHooks hooks;
    hooks.beforeRuntimeTypes = &RegisterPlayerTestClasses;
    hooks.afterRuntimeTypes = &InitializeGameManagerTypes;
    return hooks;
}
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new ObjectTestEnvironment(MakeHooks()));
} // namespace
