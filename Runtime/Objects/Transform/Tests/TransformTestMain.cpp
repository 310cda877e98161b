// The transform tests' environment: the listener class, its messages and the stand-in scenes.
#include <algorithm>
#include <map>

#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Objects/Core/Tests/ObjectTestEnvironment.h"
#include "Runtime/Objects/Transform/Tests/TransformTestSupport.h"

Type g_TypeRecord_ChangeListener = ORVIX_UNREGISTERED_TYPE_RECORD;
std::vector<ReceivedMessage> g_Received;
TestScene g_SceneA = {7, {}};
TestScene g_SceneB = {9, {}};
TestScene* g_ActiveScene = nullptr;

ChangeListener::ChangeListener(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}

namespace
{
std::vector<GameObject*> s_Made;

// The payload is read as flags only for kTransformChanged, whose delivery stores a flag word
// there. The parent and children messages are recorded with flags 0, so a test can compare whole
// ReceivedMessage values.
void Record(Component* receiver, int32_t messageID, MessageData& data)
{
    const MessageIdentifier* message = GetMessageIdentifierByID(messageID);
    const uint32_t flags = messageID == kTransformChanged.messageID ? static_cast<uint32_t>(data.payload) : 0u;
    g_Received.push_back(ReceivedMessage{receiver->GetGameObject().GetName(), message ? message->name : "?", flags});
}

// The transform code passes scenes around as plain pointers, so a TestScene can travel as a
// RuntimeScene. FromScene must undo the cast before a field is read.
RuntimeScene* AsScene(TestScene* scene) { return reinterpret_cast<RuntimeScene*>(scene); }
TestScene* FromScene(const RuntimeScene* scene) { return reinterpret_cast<TestScene*>(const_cast<RuntimeScene*>(scene)); }

RuntimeScene* LoadingOrActive() { return AsScene(g_ActiveScene); }
// Membership lives in the roots vector. The scene link is pointed at itself to mark the transform
// as linked, and RemoveRoot nulls both pointers again.
void AddRoot(RuntimeScene* scene, Transform* t)
{
    TransformSceneLink& link = t->GetSceneLink();
    link.next = link.previous = &link;
    t->SetSceneInternal(scene);
    FromScene(scene)->roots.push_back(t);
}
void RemoveRoot(Transform* t)
{
    // The scene has to be fetched before SetSceneInternal(nullptr) below forgets it. With no scene
    // there is no list to erase from, but the link is still cleared.
    TestScene* scene = FromScene(t->GetSceneInternal());
    if (scene)
        scene->roots.erase(std::remove(scene->roots.begin(), scene->roots.end(), t), scene->roots.end());
    t->GetSceneLink().next = t->GetSceneLink().previous = nullptr;
    t->SetSceneInternal(nullptr);
}
int32_t Handle(const RuntimeScene* scene) { return FromScene(scene)->handle; }
const TransformSceneOps kSceneOps = {&LoadingOrActive, &LoadingOrActive, &AddRoot, &RemoveRoot, &Handle};

// Registers ChangeListener by hand: the base type is what makes it a Component, and the factory is
// what lets ObjectProduce create one.
void BeforeRuntimeTypes()
{
    TypeRegistrationDesc desc = {};
    desc.init = Type ORVIX_UNREGISTERED_TYPE_RECORD;
    desc.init.base = TypeOf(Component);
    desc.init.factory = &ProduceObjectOfClass<ChangeListener>;
    desc.init.name = "ChangeListener";
    desc.init.classID = 900201;
    desc.type = &g_TypeRecord_ChangeListener;
    GetTypeRegistry()->RegisterClassType(desc);
}

void AfterRuntimeTypes() { MessageHandlerInitialize(GetMessageHandler(), GetTypeRegistry(), TypeOf(Object)); }

void AfterClassInitializers()
{
    MessageHandler& handler = GetMessageHandler();
    // The four messages are bound to the listener type before MessageHandlerResolve runs, because
    // GameObjectHandlesTransformChanged answers false on an unresolved handler and no handler bit
    // would be set.
    for (MessageIdentifier* m : {&kTransformChanged, &kBeforeTransformParentChanged, &kTransformParentChanged, &kTransformChildrenChanged})
        handler.RegisterCallback(&g_TypeRecord_ChangeListener, *m, &Record, nullptr);
    MessageHandlerResolve(handler);
    SetTransformSceneOps(&kSceneOps);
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

TestScene* SceneOf(const Transform& transform) { return FromScene(transform.GetSceneInternal()); }

GameObject* MakeTransformObject(const char* name, Transform* parent, bool listener)
{
    GameObject* go = ObjectProduce<GameObject>();
    go->SetName(name);
    Transform* t = ObjectProduce<Transform>();
    go->AddComponentAtFront(t);
    if (listener)
        go->AddComponentInternal(ObjectProduce<ChangeListener>());
    go->Activate();
    // The parent is set without kWorldPositionStays, so the local values stay as they are. A
    // listener is added before this step and therefore already records the parent change.
    if (parent)
        TransformSetParent(*t, parent, 0);
    s_Made.push_back(go);
    return go;
}

void DestroyTestObjects()
{
    // Walking backwards destroys later objects first. A parent handed to MakeTransformObject was
    // made earlier than its child, so the child goes before it.
    for (size_t i = s_Made.size(); i-- > 0;)
    {
        GameObject* go = s_Made[i];
        // The component pointers are copied first, because the loop that frees them should not
        // depend on the list the game object owns.
        dynamic_array<Object*> components(kMemTempAlloc);
        for (size_t c = 0; c < go->GetComponentCount(); ++c)
            components.push_back(go->GetComponentAtIndex(c));
        go->WillDestroyGameObject();
        if (Transform* t = go->QueryComponent<Transform>())
            TransformDetachForDestroy(*t);
        for (Object* c : components)
            DestroyObjectAndFree(c);
        DestroyObjectAndFree(go);
    }
    s_Made.clear();
}

::testing::AssertionResult HierarchyIsConsistent(Transform& transform)
{
    // Compares the block with the parent and child links in both directions: order, back links,
    // owners, parent indices and subtree sizes, then the slot count. The first mismatch is
    // returned with its reason.
    TransformHierarchy* h = transform.GetHierarchy();
    if (h == nullptr)
        return ::testing::AssertionFailure() << "no block";
    Transform& root = TransformGetRoot(transform);
    if (root.GetHierarchy() != h || root.GetNodeIndex() != 0)
        return ::testing::AssertionFailure() << "root is not node 0";
    // Depth-first pre-order over the children links must match the used list.
    std::vector<Transform*> order;
    std::vector<Transform*> stack{&root};
    while (!stack.empty())
    {
        Transform* t = stack.back();
        stack.pop_back();
        order.push_back(t);
        // Children are pushed last to first, so the first child is popped next and the order comes
        // out parent, first child, its descendants, second child.
        for (size_t i = t->GetChildCount(); i-- > 0;)
            stack.push_back(t->GetChild(i));
    }
    int32_t n = 0;
    int32_t previous = -1;
    // The step expression keeps the node just checked in previous before n moves on. For the root
    // n is 0 and previous is -1.
    for (size_t i = 0; i < order.size(); ++i, previous = n, n = h->nextIndices[n])
    {
        Transform* t = order[i];
        if (n == -1)
            return ::testing::AssertionFailure() << "list ends after " << i << " of " << order.size();
        if (h->previousIndices[n] != previous)
            return ::testing::AssertionFailure() << "broken previous link at " << n;
        if (h->transforms[n] != t || t->GetHierarchy() != h || t->GetNodeIndex() != n)
            return ::testing::AssertionFailure() << "node " << n << " is not " << t->GetGameObject().GetName();
        const int32_t parentNode = t->GetParent() ? t->GetParent()->GetNodeIndex() : -1;
        if (h->parentIndices[n] != parentNode)
            return ::testing::AssertionFailure() << "parent index of " << t->GetGameObject().GetName();
        if (h->subtreeSizes[n] != static_cast<uint32_t>(TransformCountSubtree(*t)))
            return ::testing::AssertionFailure() << "subtree size of " << t->GetGameObject().GetName();
    }
    // After as many steps as the tree has transforms, the list must have ended too.
    if (n != -1)
        return ::testing::AssertionFailure() << "list longer than the tree";
    uint32_t freeCount = 0;
    // Free slots are chained through nextIndices as well, starting at firstFree. With capacity 8
    // and 5 transforms, this chain must hold 3.
    for (int32_t f = h->firstFree; f != -1; f = h->nextIndices[f])
        ++freeCount;
    if (freeCount + order.size() != h->capacity)
        return ::testing::AssertionFailure() << "free slots " << freeCount << " + used " << order.size() << " != capacity " << h->capacity;
    return ::testing::AssertionSuccess();
}

void TransformTest::SetUp()
{
    g_Received.clear();
    g_ActiveScene = &g_SceneA;
}

void TransformTest::TearDown()
{
    // Objects are destroyed while the scene lists still exist, since removing a root edits them.
    // Messages sent during destruction are dropped by the last clear.
    DestroyTestObjects();
    g_SceneA.roots.clear();
    g_SceneB.roots.clear();
    g_Received.clear();
}
