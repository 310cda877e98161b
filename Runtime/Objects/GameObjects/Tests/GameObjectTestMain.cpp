// The game-object tests' environment: test classes, messages and the stand-in hierarchy.
#include "Runtime/Objects/GameObjects/Tests/GameObjectTestSupport.h"

#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Objects/Core/Tests/ObjectTestEnvironment.h"

Type g_TypeRecord_TestComponent = ORVIX_UNREGISTERED_TYPE_RECORD;
Type g_TypeRecord_TestDerivedComponent = ORVIX_UNREGISTERED_TYPE_RECORD;
Type g_TypeRecord_TestScriptComponent = ORVIX_UNREGISTERED_TYPE_RECORD;
Type g_TypeRecord_TestScriptDerived = ORVIX_UNREGISTERED_TYPE_RECORD;
bool g_ScriptCanHandle = false;
std::vector<intptr_t> g_CanHandlePayloads;
std::vector<std::string> g_ComponentCalls;
std::vector<std::string> g_StartUpReports;
std::map<GameObject*, GameObject*> TestHierarchy::parents;
std::map<GameObject*, std::vector<GameObject*>> TestHierarchy::children;

MessageIdentifier kTestTrackedB("OnTestTrackedB", kMessageTrackedInMask);
MessageIdentifier kTestTrackedA("OnTestTrackedA", kMessageTrackedInMask | kMessageScriptsReceive);
MessageIdentifier kTestPlain("AOnTestPlain", kMessageScriptsReceive);
MessageIdentifier kTestIntMessage("OnTestValue", 0, &g_NonObjectTypeRecord_int);
MessageIdentifier kTestIntMessageAgain("OnTestValue", 0, &g_NonObjectTypeRecord_float);
// Agrees with the first definition of its name: no report, although the second one differs.
MessageIdentifier kTestIntMessageThird("OnTestValue", 0, &g_NonObjectTypeRecord_int);
MessageIdentifier kTestPlainOtherOptions("AOnTestPlain", 0);

TestComponent::TestComponent(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}
void TestComponent::AwakeFromLoad(AwakeFromLoadMode mode) { g_ComponentCalls.push_back(label + ":awake" + std::to_string(mode)); }
void TestComponent::Deactivate(int32_t mode) { g_ComponentCalls.push_back(label + ":deactivate" + std::to_string(mode)); }
TestDerivedComponent::TestDerivedComponent(MemoryLabel label, ObjectCreationMode mode) : TestComponent(label, mode) {}
TestScriptComponent::TestScriptComponent(MemoryLabel label, ObjectCreationMode mode) : TestComponent(label, mode) {}
TestScriptDerived::TestScriptDerived(MemoryLabel label, ObjectCreationMode mode) : TestScriptComponent(label, mode) {}

GameObject* MakeGameObject(const char* name, bool active)
{
    GameObject* go = ObjectProduce<GameObject>();
    go->SetName(name);
    if (active)
        go->Activate();
    return go;
}

TestComponent* AddTestComponent(GameObject* gameObject, const char* label)
{
    TestComponent* c = ObjectProduce<TestComponent>();
    c->label = label;
    gameObject->AddComponentInternal(c);
    return c;
}

void RegisterBehaviourTestClasses();
void RegisterDestructionTestClasses();

namespace
{
void RecordOnTrackedA(Component* receiver, int32_t, MessageData&)
{
    g_ComponentCalls.push_back(static_cast<TestComponent*>(receiver)->label + ":trackedA");
}
void RecordRemoved(Component* receiver, int32_t, MessageData& data)
{
    g_ComponentCalls.push_back(static_cast<TestComponent*>(receiver)->label + ":removed:" +
        reinterpret_cast<Component*>(data.payload)->GetName());
}
void RecordAdded(Component* receiver, int32_t, MessageData& data)
{
    g_ComponentCalls.push_back(static_cast<TestComponent*>(receiver)->label + ":added:" +
        reinterpret_cast<Component*>(data.payload)->GetClassName());
}
void RecordValue(Component*, int32_t, MessageData&) {}
void RecordScriptMessage(Component* receiver, int32_t messageID, MessageData&)
{
    g_ComponentCalls.push_back(static_cast<TestComponent*>(receiver)->label + ":script:" + GetMessageIdentifierByID(messageID)->name);
}
bool ScriptCanHandle(Component*, int32_t, MessageData& data)
{
    g_CanHandlePayloads.push_back(data.payload);
    return g_ScriptCanHandle;
}

void RegisterTestClass(Type* record, const char* name, int32_t classID, const Type* base, ObjectFactoryFunction factory)
{
    TypeRegistrationDesc desc = {};
    desc.init = Type ORVIX_UNREGISTERED_TYPE_RECORD;
    desc.init.base = base;
    desc.init.factory = factory;
    desc.init.name = name;
    desc.init.classID = classID;
    desc.type = record;
    GetTypeRegistry()->RegisterClassType(desc);
}

GameObject* Parent(GameObject* go)
{
    auto it = TestHierarchy::parents.find(go);
    return it == TestHierarchy::parents.end() ? nullptr : it->second;
}
size_t ChildCount(GameObject* go)
{
    auto it = TestHierarchy::children.find(go);
    return it == TestHierarchy::children.end() ? 0 : it->second.size();
}
GameObject* Child(GameObject* go, size_t i) { return TestHierarchy::children[go][i]; }
bool IsTransform(const Component*) { return false; }
const GameObjectHierarchyOps kOps = {&Parent, &ChildCount, &Child, &IsTransform};

void BeforeRuntimeTypes()
{
    RegisterBehaviourTestClasses();
    RegisterDestructionTestClasses();
    RegisterTestClass(&g_TypeRecord_TestComponent, "TestComponent", 900101, TypeOf(Component), &ProduceObjectOfClass<TestComponent>);
    RegisterTestClass(&g_TypeRecord_TestDerivedComponent, "TestDerivedComponent", 900102, &g_TypeRecord_TestComponent,
        &ProduceObjectOfClass<TestDerivedComponent>);
    RegisterTestClass(&g_TypeRecord_TestScriptComponent, "TestScriptComponent", 900103, &g_TypeRecord_TestComponent,
        &ProduceObjectOfClass<TestScriptComponent>);
    RegisterTestClass(&g_TypeRecord_TestScriptDerived, "TestScriptDerived", 900104, &g_TypeRecord_TestScriptComponent,
        &ProduceObjectOfClass<TestScriptDerived>);
}

void AfterRuntimeTypes()
{
    LogCapture log;
    MessageHandlerInitialize(GetMessageHandler(), GetTypeRegistry(), TypeOf(Object));
    for (const CapturedLogMessage& m : log.Messages())
        g_StartUpReports.push_back(m.message);
}

void AfterClassInitializers()
{
    LogCapture log;
    MessageHandler& handler = GetMessageHandler();
    handler.RegisterCallback(&g_TypeRecord_TestComponent, kTestTrackedA, &RecordOnTrackedA, nullptr);
    handler.RegisterCallback(&g_TypeRecord_TestComponent, kDidRemoveComponent, &RecordRemoved, TypeOf(Component));
    handler.RegisterCallback(&g_TypeRecord_TestComponent, kDidAddComponent, &RecordAdded, TypeOf(Component));
    // Declares float for a message whose parameter is int: refused at resolve time.
    handler.RegisterCallback(&g_TypeRecord_TestComponent, kTestIntMessage, &RecordValue, &g_NonObjectTypeRecord_float);
    MessageHandlerRegisterCatchAll(handler, &g_TypeRecord_TestScriptComponent, &RecordScriptMessage, &ScriptCanHandle);
    MessageHandlerResolve(handler);
    for (const CapturedLogMessage& m : log.Messages())
        g_StartUpReports.push_back(m.message);
    SetGameObjectHierarchyOps(&kOps);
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
