/*
 * Drives game objects and their components through attaching, activation, messaging, storing and
 * load repair, and judges most steps by the calls the test components append to the shared
 * g_ComponentCalls trace. The fixture creates the objects through Make, empties the trace before a
 * test and frees the objects with whatever they still list afterwards. The trace, the hierarchy
 * maps, the active lists, the queue callbacks and the message list are global. Tests therefore
 * clear the trace just before the step they measure, compare list lengths with a baseline, and put
 * back the global state they replace.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "Runtime/Objects/Core/Tests/FakePersistentManager.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Objects/Core/Tests/RecordingTransfer.h"
#include "Runtime/Objects/GameObjects/AwakeQueue.h"
#include "Runtime/Objects/GameObjects/Tests/GameObjectTestSupport.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"
#include "Runtime/Objects/Transform/Transform.h"

namespace
{
// Ownership follows the component lists: whatever a made object still lists at the end of a test
// is freed with it. A test must destroy a component it detached, and must empty the list of an
// object that shares a component with another, or that component would be freed twice.
class GameObjectTest : public ::testing::Test
{
protected:
    void SetUp() override { g_ComponentCalls.clear(); }
    void TearDown() override
    {
        // The maps are static and hold raw pointers to the game objects, so they are emptied
        // before those objects are freed.
        TestHierarchy::Clear();
        for (GameObject* go : m_Made)
        {
            // Runs from the last entry to the first, so erasing entry i never shifts one still to
            // be visited: three components go as 2, 1, 0. With an empty list the test fails before
            // i is used.
            for (size_t i = go->GetComponentCount(); i-- > 0;)
            {
                Component* c = go->GetComponentAtIndex(i);
                // Erased straight from the container, because RemoveComponentAtIndex would
                // announce the removal to the components that remain. It goes before the free so
                // that the list never holds a freed component.
                go->GetComponentContainerInternal().erase(go->GetComponentContainerInternal().begin() + i);
                DestroyObjectAndFree(c);
            }
            DestroyObjectAndFree(go);
        }
    }
    GameObject* Make(const char* name, bool active)
    {
        m_Made.push_back(MakeGameObject(name, active));
        return m_Made.back();
    }
    std::vector<GameObject*> m_Made;
};

// The list is circular and its head is a sentinel, not an entry: the walk ends on coming back to
// the head's address. That is why the head is taken by reference; a copy would have another
// address and the loop would not stop.
size_t ListLength(GameObjectListNode& list)
{
    size_t n = 0;
    for (GameObjectListNode* node = list.next; node != &list; node = node->next)
        ++n;
    return n;
}
} // namespace

TEST_F(GameObjectTest, ComponentListAndQueries)
{
    GameObject* go = Make("Player", false);
    TestComponent* a = AddTestComponent(go, "a");
    TestDerivedComponent* b = ObjectProduce<TestDerivedComponent>();
    b->label = "b";
    go->AddComponentInternal(b);
    Component* plain = ObjectProduce<Component>();
    // Placed in front after the other two were attached, so list order (plain, a, b) differs from
    // attachment order (a, b, plain) and the index checks can tell them apart.
    go->AddComponentAtFront(plain);

    EXPECT_EQ(go->GetComponentCount(), 3u);
    EXPECT_EQ(go->GetComponentAtIndex(0), plain);
    // A query by type accepts derived classes and returns the first match in list order. All three
    // components are a Component, so the front one is returned; a and b are both a TestComponent,
    // and a comes first.
    EXPECT_EQ(go->QueryComponentByType(TypeOf(Component)), plain);
    EXPECT_EQ(go->QueryComponentByType(&g_TypeRecord_TestComponent), a);
    // The exact query does not accept a base or derived class in place of the one asked for.
    EXPECT_EQ(go->QueryComponentExactType(&g_TypeRecord_TestDerivedComponent), b);
    EXPECT_EQ(go->QueryComponentExactType(&g_TypeRecord_TestComponent), a);
    EXPECT_EQ(go->QueryComponentByType(TypeOf(Transform)), nullptr);
    EXPECT_EQ(go->GetComponentIndex(b), 2);
    EXPECT_EQ(b->GetGameObjectPtr(), go);
    EXPECT_STREQ(b->GetName(), "Player");
    // Attached to an inactive object: woken with mode 0.
    EXPECT_EQ(g_ComponentCalls, (std::vector<std::string>{"a:awake0", "b:awake0"}));

    g_ComponentCalls.clear();
    // Removal clears the component's link to its owner and tells the remaining components, but
    // does not free it. From here the test owns it and destroys it at the end.
    go->RemoveComponentAtIndex(0);
    EXPECT_EQ(plain->GetGameObjectPtr(), nullptr);
    EXPECT_STREQ(plain->GetName(), "Component"); // detached: the class name
    EXPECT_EQ(g_ComponentCalls, (std::vector<std::string>{"a:removed:Component", "b:removed:Component"}));

    LogCapture log;
    plain->SetEnabled(false);
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.Messages()[0].message, "Component of class 'Component' does not support SetEnabled calls. Do not call SetEnabled on this class.");
    EXPECT_EQ(log.Messages()[0].mode, 0x200u);
    // The refused call logs one message and changes nothing: the component still counts as
    // enabled.
    EXPECT_TRUE(plain->GetEnabled());
    DestroyObjectAndFree(plain);
}

namespace
{
struct RecordingCollector : CloneCollector
{
    void Collect(Object* object) override { seen.push_back(object); }
    std::vector<Object*> seen;
};
} // namespace

// What a clone takes along: every component in list order, and a component's own game object.
TEST_F(GameObjectTest, CloneVisitorsHandTheComponentsInOrderAndTheOwner)
{
    GameObject* go = Make("Owner", false);
    TestComponent* a = AddTestComponent(go, "a");
    Component* front = ObjectProduce<Component>();
    go->AddComponentAtFront(front);
    // Added after the front insertion, so the expected order front, a, b is that of the list and
    // not that of creation (a, front, b).
    TestComponent* b = AddTestComponent(go, "b");

    RecordingCollector components;
    GameObjectVisitComponents(*go, components);
    EXPECT_EQ(components.seen, (std::vector<Object*>{front, a, b}));

    RecordingCollector owner;
    ComponentVisitGameObject(*b, owner);
    EXPECT_EQ(owner.seen, (std::vector<Object*>{go}));

    go->RemoveComponentAtIndex(0);
    RecordingCollector detached;
    ComponentVisitGameObject(*front, detached);
    // A detached component still hands over one entry, a null pointer, rather than none. A
    // collector must therefore accept null.
    EXPECT_EQ(detached.seen, (std::vector<Object*>{nullptr}));
    DestroyObjectAndFree(front);
}

TEST_F(GameObjectTest, ActivationWakesComponentsAndMaintainsTheActiveLists)
{
    // Both lists are shared by the whole process and may already hold objects of other tests, so
    // the checks below use differences from these starting lengths.
    size_t untagged = ListLength(GameObject::GetActiveUntaggedList());
    size_t tagged = ListLength(GameObject::GetActiveTaggedList());
    GameObject* go = Make("Thing", false);
    AddTestComponent(go, "a");
    AddTestComponent(go, "b");
    g_ComponentCalls.clear();

    EXPECT_FALSE(go->IsActive());
    go->Activate();
    EXPECT_TRUE(go->IsActive());
    EXPECT_EQ(g_ComponentCalls, (std::vector<std::string>{"a:awake8", "b:awake8"}));
    EXPECT_EQ(ListLength(GameObject::GetActiveUntaggedList()), untagged + 1);
    // Tagging an active object moves it between the lists at once: the untagged list falls back to
    // its starting length while the tagged one grows by one.
    go->SetTag(5);
    EXPECT_EQ(ListLength(GameObject::GetActiveUntaggedList()), untagged);
    EXPECT_EQ(ListLength(GameObject::GetActiveTaggedList()), tagged + 1);

    g_ComponentCalls.clear();
    go->Activate(); // already active: nothing
    go->Deactivate(3);
    EXPECT_EQ(g_ComponentCalls, (std::vector<std::string>{"a:deactivate3", "b:deactivate3"}));
    EXPECT_EQ(ListLength(GameObject::GetActiveTaggedList()), tagged);
    // Deactivate clears the object's own flag too, not just the resulting active state.
    EXPECT_FALSE(go->IsSelfActive());

    LogCapture log;
    // Once destruction is announced, Activate refuses with a log message and the object stays
    // inactive.
    go->WillDestroyGameObject();
    go->Activate();
    EXPECT_TRUE(log.Has("GameObjects can not be made active when they are being destroyed."));
    EXPECT_FALSE(go->IsActive());
}

TEST_F(GameObjectTest, DeactivationReachesTheDeepestDescendantsFirst)
{
    GameObject* root = Make("root", true);
    GameObject* child = Make("child", true);
    GameObject* grandchild = Make("grandchild", true);
    TestHierarchy::Link(root, child);
    TestHierarchy::Link(child, grandchild);
    AddTestComponent(root, "root");
    AddTestComponent(child, "child");
    AddTestComponent(grandchild, "grandchild");
    g_ComponentCalls.clear();

    // Only the root's own flag is cleared. The grandchild becomes inactive through its ancestors
    // and keeps its own flag, which is what lets the next Activate on the root wake the whole
    // branch again.
    root->Deactivate(0);
    EXPECT_EQ(g_ComponentCalls, (std::vector<std::string>{"grandchild:deactivate0", "child:deactivate0", "root:deactivate0"}));
    EXPECT_FALSE(grandchild->IsActive());
    EXPECT_TRUE(grandchild->IsSelfActive());

    g_ComponentCalls.clear();
    root->Activate();
    EXPECT_EQ(g_ComponentCalls, (std::vector<std::string>{"grandchild:awake8", "child:awake8", "root:awake8"}));

    // A child whose own flag is off stays inactive when its parent activates.
    g_ComponentCalls.clear();
    // Switching off the child reaches the grandchild first, then the child. The following
    // Deactivate on the root then adds only the root's own call, as the two below are already
    // inactive, and Activate wakes the root alone.
    child->SetActive(false);
    root->Deactivate(0);
    root->Activate();
    EXPECT_EQ(g_ComponentCalls, (std::vector<std::string>{"grandchild:deactivate0", "child:deactivate0", "root:deactivate0", "root:awake8"}));
}

TEST_F(GameObjectTest, ActivationWakesTheComponentsThroughTheAwakeQueue)
{
    GameObject* root = Make("root", false);
    GameObject* child = Make("child", false);
    TestHierarchy::Link(root, child);
    // Sets the child's own flag in advance, so that activating the root activates the child as
    // well and its component joins the same wake-up.
    child->SetActive(true); // still inactive under its parent
    AddTestComponent(child, "late");
    AddTestComponent(root, "early");
    TestDerivedComponent* first = ObjectProduce<TestDerivedComponent>();
    first->label = "first";
    root->AddComponentInternal(first);

    // The derived class stands for a class of an earlier queue, the plain one for scripts ordered by their
    // execution order; without the queue the child's component would wake first.
    struct Grouping
    {
        Grouping()
        {
            // Maps the component classes to queue groups: "first" gets group 0, "early" and "late"
            // get 17, and other types get -1. The lower group wakes earlier, so "first" leads
            // although it was attached last.
            SetAwakeQueueSortGroupFunction([](const Type* t) {
                return t == &g_TypeRecord_TestDerivedComponent ? 0 : t == &g_TypeRecord_TestComponent ? 17 : -1;
            });
            // Orders the components within group 17: "early" has -10 and "late" has 0, so the
            // root's component precedes the child's. The cast holds because the components in this
            // test are all TestComponents.
            SetAwakeQueueExecutionOrderFunction([](Object* o) { return static_cast<TestComponent*>(o)->label == "early" ? -10 : 0; });
        }
        // The two callbacks are global. Resetting them in a destructor restores the default order
        // for later tests however this one is left.
        ~Grouping()
        {
            SetAwakeQueueSortGroupFunction(nullptr);
            SetAwakeQueueExecutionOrderFunction(nullptr);
        }
    } grouping;
    g_ComponentCalls.clear();
    root->Activate();
    EXPECT_EQ(g_ComponentCalls, (std::vector<std::string>{"first:awake8", "early:awake8", "late:awake8"}));
}

TEST_F(GameObjectTest, ADeactivationDuringDestructionKeepsTheObjectMarked)
{
    // A script that switches off an object already being destroyed must not make it activatable again:
    // it would wake components that are about to be freed.
    GameObject* go = Make("doomed", true);
    AddTestComponent(go, "a");
    // Marked while still active, so the Deactivate below has a component to switch off. The
    // Activate after it then shows that the destruction mark outlived that change.
    go->WillDestroyGameObject();
    g_ComponentCalls.clear();
    go->Deactivate(0);
    EXPECT_EQ(g_ComponentCalls, (std::vector<std::string>{"a:deactivate0"}));
    EXPECT_TRUE(go->IsDestroying());
    LogCapture log;
    go->Activate();
    EXPECT_TRUE(log.Has("GameObjects can not be made active when they are being destroyed."));
    EXPECT_FALSE(go->IsActive());
}

TEST_F(GameObjectTest, PersistentGameObjectsAreNeverActive)
{
    GameObject* go = Make("asset", false);
    ObjectSetPersistent(go, true);
    // The own flag is set even on a persistent object, but IsActive keeps answering false: the two
    // states are separate.
    go->Activate();
    EXPECT_TRUE(go->IsSelfActive());
    EXPECT_FALSE(go->IsActive());
    ObjectSetPersistent(go, false);
}

TEST_F(GameObjectTest, LayerRangeIsEnforced)
{
    GameObject* go = Make("layered", true);
    // A valid layer is stored first, so that the rejected 32 can be seen to leave the old value 7
    // in place rather than clamp or clear it.
    go->SetLayer(7);
    LogCapture log;
    go->SetLayer(32);
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.Messages()[0].message, "A game object can only be in one layer. The layer needs to be in the range [0...31]");
    EXPECT_EQ(log.Messages()[0].instanceID, go->GetInstanceID());
    EXPECT_EQ(go->GetLayer(), 7u);
}

TEST_F(GameObjectTest, SupportedMessagesAreTheUnionOfTheComponents)
{
    GameObject* go = Make("masks", false);
    TestComponent* a = AddTestComponent(go, "a");
    // The bit number is the message ID. Tracked messages hold the lowest IDs, which keeps the
    // shift within the 32 bits of the mask; IDs 0 and 1, for example, would give 1 | 2 = 3.
    a->supported = 1u << kTestTrackedA.messageID;
    TestComponent* b = AddTestComponent(go, "b");
    b->supported = 1u << kTestTrackedB.messageID;
    // The masks were changed after the components were attached, so the union has to be gathered
    // again.
    go->UpdateSupportedMessages();
    EXPECT_EQ(go->GetSupportedMessages(), a->supported | b->supported);
    go->WillDestroyGameObject();
    // For an object marked for destruction the update yields an empty mask, even though both
    // components still report their bits.
    go->UpdateSupportedMessages();
    EXPECT_EQ(go->GetSupportedMessages(), 0u);
}

TEST(ComponentMessages, NumberingPutsTrackedMessagesFirstByName)
{
    const dynamic_array<MessageIdentifier*>& list = GetMessageIdentifiers();
    int32_t tracked = GetSupportedMessageCount();
    EXPECT_GE(tracked, 2);
    for (size_t i = 0; i < list.size(); ++i)
    {
        EXPECT_EQ(list[i]->messageID, static_cast<int32_t>(i));
        // The tracked count is the border between two runs: IDs below it carry the tracked option
        // and the rest do not. With 2 tracked messages these are IDs 0 and 1.
        EXPECT_EQ((list[i]->options & kMessageTrackedInMask) != 0, static_cast<int32_t>(i) < tracked);
        // Names are sorted within each run and start over at the border, so the first untracked
        // entry is not compared with the last tracked one.
        if (i > 0 && static_cast<int32_t>(i) != tracked)
        {
            // Equal neighbours are allowed, because several identifiers may share one name and
            // still have IDs of their own.
            EXPECT_LE(strcmp(list[i - 1]->name, list[i]->name), 0);
        }
    }
    EXPECT_LT(kTestTrackedA.messageID, kTestTrackedB.messageID);
    EXPECT_NE(kTestIntMessage.messageID, kTestIntMessageAgain.messageID);
    // Each later definition is compared with the first of its name: the third "OnTestValue" (int, like the
    // first) is not reported, the float one is.
    EXPECT_EQ(std::count(g_StartUpReports.begin(), g_StartUpReports.end(),
                  "There are conflicting definitions of the message: OnTestValue. The parameter of one message has to be the same across all definitions of that message."),
        1);
    EXPECT_EQ(std::count(g_StartUpReports.begin(), g_StartUpReports.end(), "There are conflicting options of the message: AOnTestPlain"), 1);
}

TEST(ComponentMessages, TheMessageListIsFreedAtRuntimeCleanUpAndLookUpsStaySafe)
{
    const dynamic_array<MessageIdentifier*>& list = GetMessageIdentifiers();
    // The pointers are copied before the clean-up, which empties the list they are read from.
    std::vector<MessageIdentifier*> saved(list.begin(), list.end());
    ASSERT_FALSE(saved.empty());
    MessageIdentifiersCleanup();
    EXPECT_TRUE(GetMessageIdentifiers().empty());
    EXPECT_EQ(GetMessageIdentifierByID(0), nullptr);
    // The identifiers keep their numbers; put the list back for the tests that follow.
    for (MessageIdentifier* identifier : saved)
        MessageIdentifierConstruct(*identifier, identifier->name, identifier->options, identifier->parameterClass, identifier->parameterTypeName);
    // The saved order is that of the numbering, so each position is the ID the identifier had
    // before. Other tests rely on list[i]->messageID == i.
    for (size_t i = 0; i < saved.size(); ++i)
        saved[i]->messageID = static_cast<int32_t>(i);
    EXPECT_EQ(GetMessageIdentifierByID(kTestTrackedA.messageID), &kTestTrackedA);
}

// Script components get every script message (options bit 0) through their catch-all unless their class
// has a callback for it; derived classes inherit the catch-all with its can-handle answer.
TEST_F(GameObjectTest, CatchAllReceivesScriptMessagesWithoutACallback)
{
    GameObject* go = Make("scripted", false);
    AddTestComponent(go, "a");
    // The derived script class is used so that each expected "s" call also shows that its
    // catch-all or callback was inherited.
    TestScriptDerived* s = ObjectProduce<TestScriptDerived>();
    s->label = "s";
    go->AddComponentInternal(s);

    struct Case
    {
        const MessageIdentifier* message;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {&kTestPlain, {"s:script:AOnTestPlain"}},
        {&kTestTrackedA, {"a:trackedA", "s:trackedA"}}, // the inherited callback wins over the catch-all
        {&kTestTrackedB, {}},                           // not a script message
    };
    for (const Case& c : cases)
    {
        // The trace is cleared per case, so the empty expectation for kTestTrackedB means that
        // neither component was called.
        g_ComponentCalls.clear();
        MessageData data;
        data.payload = 5;
        GameObjectSendMessage(go, *c.message, data);
        EXPECT_EQ(g_ComponentCalls, c.calls) << c.message->name;
    }

    for (bool answer : {false, true})
    {
        g_ScriptCanHandle = answer;
        g_CanHandlePayloads.clear();
        EXPECT_EQ(GameObjectWillHandleMessage(go, kTestPlain), answer);
        EXPECT_EQ(g_CanHandlePayloads, std::vector<intptr_t>{0}); // asked with empty message data
    }
    // The can-handle answer is still true from the last round of the loop. The result is false all
    // the same, so the catch-all is not counted for a message outside its kind.
    EXPECT_FALSE(GameObjectWillHandleMessage(go, kTestTrackedB));
}

TEST_F(GameObjectTest, HandlersAreInheritedAndParameterMismatchesRefused)
{
    const MessageHandler& handler = GetMessageHandler();
    uint32_t base = g_TypeRecord_TestComponent.runtimeTypeIndex;
    uint32_t derived = g_TypeRecord_TestDerivedComponent.runtimeTypeIndex;
    EXPECT_TRUE(handler.Handles(base, kTestTrackedA.messageID));
    EXPECT_TRUE(handler.Handles(derived, kTestTrackedA.messageID)); // inherited
    // Inheritance runs downwards only: a callback on TestComponent serves TestDerivedComponent,
    // but not the base class Component.
    EXPECT_FALSE(handler.Handles(TypeOf(Component)->runtimeTypeIndex, kTestTrackedA.messageID));
    // The callback takes a float while the message carries an int, so it was refused at
    // registration and the class counts as not handling the message.
    EXPECT_FALSE(handler.Handles(base, kTestIntMessage.messageID));
    char expected[256];
    // The type index is only known at run time, so the expected report is put together here and
    // then looked up among those gathered at start-up.
    snprintf(expected, sizeof(expected),
        "The message: OnTestValue in the class with type index: %u uses a parameter type that is different from the message's parameter type: float != int.",
        base);
    EXPECT_NE(std::find(g_StartUpReports.begin(), g_StartUpReports.end(), expected), g_StartUpReports.end());

    GameObject* go = Make("receiver", false);
    AddTestComponent(go, "a");
    // A component without a callback stands between two that have one: the send must skip it and
    // still reach "d". It is also entry 1 for the direct send at the end.
    go->AddComponentInternal(ObjectProduce<Component>());
    TestDerivedComponent* d = ObjectProduce<TestDerivedComponent>();
    d->label = "d";
    go->AddComponentInternal(d);
    g_ComponentCalls.clear();
    MessageData data;
    GameObjectSendMessage(go, kTestTrackedA, data);
    EXPECT_EQ(g_ComponentCalls, (std::vector<std::string>{"a:trackedA", "d:trackedA"}));
    EXPECT_TRUE(GameObjectWillHandleMessage(go, kTestTrackedA));
    EXPECT_FALSE(GameObjectWillHandleMessage(go, kTestTrackedB));
    g_ComponentCalls.clear();
    SendMessageToComponent(go->GetComponentAtIndex(1), kTestTrackedA, data); // plain Component: not handled
    EXPECT_TRUE(g_ComponentCalls.empty());
}

TEST_F(GameObjectTest, StoredFieldsAndRoundTrip)
{
    GameObject* go = Make("Hero", true);
    go->SetLayer(9);
    go->SetTag(3);
    TestComponent* c = AddTestComponent(go, "c");

    RecordingDescriber describer;
    describer.Transfer(*go, "Base");
    EXPECT_EQ(describer.Describe(),
        "Base GameObject v5\n"
        "  m_Component vector meta=65\n"
        "    Array Array meta=65\n"
        "      size int meta=65\n"
        "      data ComponentPair meta=65\n"
        "        component PPtr<Component>\n"
        "          m_FileID int meta=1\n"
        "          m_PathID SInt64 meta=1\n"
        "  m_Layer unsigned int\n"
        "  m_Name string\n"
        "    Array Array meta=1 align\n"
        "      size int meta=1\n"
        "      data char meta=1\n"
        "  m_Tag UInt16\n"
        "  m_IsActive bool\n");

    RecordingWriter writer;
    writer.Transfer(*go, "Base");
    // count, one reference (4 + 8), layer, name length + "Hero", tag, active flag.
    EXPECT_EQ(writer.bytes.size(), 4u + 12u + 4u + 4u + 4u + 2u + 1u);

    GameObject* copy = Make("", false);
    RecordingReader reader;
    reader.bytes = writer.bytes;
    reader.Transfer(*copy, "Base");
    EXPECT_STREQ(copy->GetName(), "Hero");
    EXPECT_EQ(copy->GetLayer(), 9u);
    EXPECT_EQ(copy->GetTag(), 3u);
    EXPECT_TRUE(copy->IsSelfActive());
    ASSERT_EQ(copy->GetComponentCount(), 1u);
    EXPECT_EQ(copy->GetComponentAtIndex(0), c);
    // The type index is not among the stored fields listed above; reading has to derive it from
    // the component that the reference leads to.
    EXPECT_EQ(copy->GetComponentPairAtIndex(0).typeIndex, static_cast<int32_t>(g_TypeRecord_TestComponent.runtimeTypeIndex));
    copy->GetComponentContainerInternal().clear(); // c belongs to go

    RecordingWriter flat(kTransferLeaveOutHierarchy);
    flat.Transfer(*go, "Base");
    // Leaving out the hierarchy drops the whole component array, its count included: 31 - 4 - 12 =
    // 15 bytes.
    EXPECT_EQ(flat.bytes.size(), 4u + 4u + 4u + 2u + 1u);
    RecordingDescriber componentFields(kTransferLeaveOutHierarchy);
    componentFields.Transfer(*c, "Base");
    EXPECT_EQ(componentFields.Describe(), "Base TestComponent\n");
    RecordingDescriber linked;
    linked.Transfer(*c, "Base");
    // Compares just the first two lines, 19 + 40 = 59 characters with their line ends, so the
    // inner fields of the reference play no part.
    EXPECT_EQ(linked.Describe().substr(0, 59), "Base TestComponent\n  m_GameObject PPtr<GameObject> meta=65\n");
}

TEST_F(GameObjectTest, LoadRepairs)
{
    FakePersistentManager pm;
    GameObject* go = Make("Loaded", false);
    GameObject* other = Make("Other", false);
    TestComponent* kept = AddTestComponent(go, "kept");
    TestComponent* stray = AddTestComponent(other, "stray");
    TestComponent* orphan = ObjectProduce<TestComponent>();
    orphan->label = "orphan";

    // The pairs are pushed straight into the container, which skips the attaching steps and leaves
    // the links inconsistent. The list then reads kept, kept, null, stray, orphan, and the repair
    // must turn it into Transform, kept, orphan.
    dynamic_array<ComponentPair>& pairs = go->GetComponentContainerInternal();
    ComponentPair p;
    p.component = kept; // duplicate
    pairs.push_back(p);
    p.component = nullptr; // missing
    pairs.push_back(p);
    p.component = stray; // belongs to another game object
    pairs.push_back(p);
    p.component = orphan; // no game object
    pairs.push_back(p);

    LogCapture log;
    g_ComponentCalls.clear();
    go->CheckConsistency();
    // The added transform is announced to the components that stay.
    EXPECT_EQ(g_ComponentCalls, (std::vector<std::string>{"kept:added:Transform", "orphan:added:Transform"}));
    std::vector<std::string> messages;
    for (const CapturedLogMessage& m : log.Messages())
    {
        messages.push_back(m.message);
        EXPECT_EQ(m.instanceID, go->GetInstanceID());
    }
    // The messages follow list order, one for each broken entry, and the missing transform is
    // dealt with last, after the entries have been sorted out.
    EXPECT_EQ(messages, (std::vector<std::string>{"Object GameObject (named 'Loaded') has multiple entries of the same TestComponent component. Removing it!",
                            "Component could not be loaded when loading game object. Cleaning up!",
                            "Failed to load component (TestComponent)! Removing it!",
                            "Component (TestComponent) has a broken GameObject reference. Fixing!",
                            "Transform component could not be found on game object. Adding one!"}));
    // The missing transform is added in front.
    ASSERT_EQ(go->GetComponentCount(), 3u);
    EXPECT_TRUE(go->GetComponentAtIndex(0)->Is<Transform>());
    EXPECT_EQ(go->GetComponentAtIndex(1), kept);
    EXPECT_EQ(go->GetComponentAtIndex(2), orphan);
    EXPECT_EQ(orphan->GetGameObjectPtr(), go);
    // The stray component is dropped from this list and gets these hide flags, but it is not
    // destroyed: the other game object still lists it and frees it in TearDown.
    EXPECT_EQ(stray->GetHideFlags(), 61u);

    // A component whose game object does not list it is appended back.
    log.Clear();
    // Breaks the link the other way round: removal takes the component off the list and clears its
    // owner, and then only the owner is set again.
    go->RemoveComponentAtIndex(2);
    orphan->SetGameObjectInternal(go);
    orphan->CheckConsistency();
    EXPECT_TRUE(log.Has("CheckConsistency: GameObject does not reference component TestComponent. Fixing."));
    EXPECT_EQ(go->GetComponentIndex(orphan), 2);
}

namespace
{
// Reads what the stream writer made of `stored` into `into`, through the converting reader against the
// stored record's own type tree.
template<class Stored>
bool ConvertFromStored(GameObject& into, Stored& stored)
{
    // The tree is taken from the stored type rather than from GameObject, so the reader sees the
    // older layout and has to convert it. It is declared before the reader and so outlives it.
    TypeTree tree;
    BuildTypeTree(stored, "GameObject", tree, 0);
    dynamic_array<uint8_t> bytes(kMemDefault);
    if (!WriteValueToMemory(stored, bytes, 0))
        return false;
    MemoryCacheReader cache(bytes.data(), bytes.size());
    ConvertingReader reader(0);
    reader.SetCachedReader(cache, 0, bytes.size());
    reader.SetOldBaseType(tree.Root());
    reader.TransferWithTypeString(into, "Base", "GameObject");
    // Read before EndReading and used as the result: a read past the end of the data counts as a
    // failure even if all fields were filled.
    const bool outOfBounds = reader.GetCachedReader().IsOutOfBounds();
    reader.EndReading();
    return !outOfBounds;
}

// A game object stored by an older layout: version 4 kept (class ID, component) pairs.
struct GameObjectRecordV4
{
    // A member rather than a constant, so that one record can be written both as version 4 and as
    // version 3.
    int16_t version = 4;
    dynamic_array<std::pair<int32_t, PPtr<Component>>> components = dynamic_array<std::pair<int32_t, PPtr<Component>>>(kMemDefault);
    uint32_t layer = 6;
    CoreString name = CoreString("Old");
    uint16_t tag = 2;
    bool active = false;

    // Gives the same type name as the real class, and the field names below match its fields too;
    // what differs is the element type of m_Component.
    static const char* GetTypeString() { return "GameObject"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(version);
        transfer.Transfer(components, "m_Component", kTransferMetaHierarchyLink);
        transfer.Transfer(layer, "m_Layer");
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(tag, "m_Tag");
        transfer.Transfer(active, "m_IsActive");
    }
};
} // namespace

TEST_F(GameObjectTest, OlderLayoutsReadTheirPairsAndActiveFlag)
{
    TestComponent* a = ObjectProduce<TestComponent>();
    TestDerivedComponent* b = ObjectProduce<TestDerivedComponent>();
    GameObjectRecordV4 old;
    // The stored class IDs are ignored; a reference to nothing is dropped.
    old.components.push_back(std::make_pair(999, PPtr<Component>(a)));
    old.components.push_back(std::make_pair(4, PPtr<Component>()));
    old.components.push_back(std::make_pair(2, PPtr<Component>(b)));

    const struct
    {
        int16_t version;
        bool persistent;
        // The expected own flag; the stored flag is false in each case. Only a persistent object
        // read from version 3 comes out active. A version 3 scene object and a version 4 asset
        // keep the stored false.
        bool active;
    } cases[] = {{4, true, false}, {3, false, false}, {3, true, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "version " << c.version << (c.persistent ? " asset" : " scene object"));
        old.version = c.version;
        GameObject* go = Make("", false);
        if (c.persistent)
            ObjectSetPersistent(go, true);
        ASSERT_TRUE(ConvertFromStored(*go, old));
        EXPECT_STREQ(go->GetName(), "Old");
        EXPECT_EQ(go->GetLayer(), 6u);
        EXPECT_EQ(go->GetTag(), 2u);
        EXPECT_EQ(go->IsSelfActive(), c.active);
        // Three pairs were stored, and the one with the null reference is gone, so b moves up to
        // index 1.
        ASSERT_EQ(go->GetComponentCount(), 2u);
        EXPECT_EQ(go->GetComponentAtIndex(0), a);
        EXPECT_EQ(go->GetComponentPairAtIndex(0).typeIndex, static_cast<int32_t>(g_TypeRecord_TestComponent.runtimeTypeIndex));
        EXPECT_EQ(go->GetComponentAtIndex(1), b);
        EXPECT_EQ(go->GetComponentPairAtIndex(1).typeIndex, static_cast<int32_t>(g_TypeRecord_TestDerivedComponent.runtimeTypeIndex));
        // a and b are shared by all rounds and freed by hand at the end. An entry left here would
        // make TearDown free them again.
        go->GetComponentContainerInternal().clear();
        ObjectSetPersistent(go, false);
    }

    // The current layout keeps a stored inactive asset inactive.
    GameObject* source = Make("Now", false);
    source->AddComponentNoAwake(a);
    GameObject* asset = Make("", false);
    ObjectSetPersistent(asset, true);
    ASSERT_TRUE(ConvertFromStored(*asset, *source));
    EXPECT_FALSE(asset->IsSelfActive());
    ASSERT_EQ(asset->GetComponentCount(), 1u);
    EXPECT_EQ(asset->GetComponentAtIndex(0), a);
    asset->GetComponentContainerInternal().clear();
    source->GetComponentContainerInternal().clear();
    ObjectSetPersistent(asset, false);
    // Emptying the container directly does not detach the component, so its link to the source
    // object is cleared by hand before it is destroyed.
    a->SetGameObjectInternal(nullptr);
    DestroyObjectAndFree(a);
    DestroyObjectAndFree(b);
}
