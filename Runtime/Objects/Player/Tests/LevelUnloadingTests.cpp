/*
 * Exercises the platform answers, the unloading of level objects and the two-way links of
 * dependency lists. The unloading test records service calls, callbacks and console output in
 * shared vectors, so their order can be compared afterwards. The dependency tests rest on a
 * checker that follows each link to its peer and back, and on a recording behaviour whose message
 * callback can drop its own handle during a send. These vectors outlive a test, so each test
 * clears what it uses before acting.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Objects/Player/DependencyList.h"
#include "Runtime/Objects/Player/LevelUnloading.h"
#include "Runtime/Objects/Player/PlatformConstants.h"
#include "Runtime/Objects/Player/Tests/PlayerTestClasses.h"
#include "Runtime/Objects/Transform/Transform.h"

namespace
{
// The unloading services and the reset callback both append here, which makes their order relative
// to each other visible.
std::vector<std::string> s_Steps;
std::vector<std::string> s_Console;

bool CaptureConsole(int32_t, const char* format, va_list args)
{
    char line[256];
    vsnprintf(line, sizeof(line), format, args);
    s_Console.push_back(line);
    return false;
}

// Looks up by ID because a pointer to a destroyed object could no longer be used.
bool Alive(int32_t id) { return FindRegisteredObject(id) != nullptr; }
} // namespace

TEST(PlatformConstants, AnswersAndLanguageTable)
{
    EXPECT_EQ(GetRuntimePlatform(), 8);
    EXPECT_STREQ(GetRuntimePlatformName(), "iPhonePlayer");
    EXPECT_EQ(GetOperatingSystemFamily(), 0);
    EXPECT_TRUE(PlatformSupportsMultiTouch());
    EXPECT_TRUE(PlatformIsHandheldDevice());
    const struct
    {
        int32_t number;
        const char* code;
    } cases[] = {{0, "af"}, {6, "zh"}, {10, "en"}, {26, "no"}, {31, "hr"}, {39, "vi"}, {40, ""}, {-1, ""}, {1 << 30, ""}};
    // Numbers outside the table, such as 40, -1 and 1 << 30, must give an empty string and not
    // null, which EXPECT_STREQ tells apart.
    for (const auto& c : cases)
        EXPECT_STREQ(SystemLanguageCode(c.number), c.code) << c.number;
}

TEST(LevelUnloading, GridDimensionsMessageIsRegisteredWithoutOptionsOrArgument)
{
    const dynamic_array<MessageIdentifier*>& registered = GetMessageIdentifiers();
    // The registry holds addresses, so this finds the very identifier object and not merely one of
    // the same name.
    EXPECT_NE(std::find(registered.begin(), registered.end(), &kGridDimensionsChanged), registered.end());
    EXPECT_STREQ(kGridDimensionsChanged.name, "OnGridDimensionsChanged");
    EXPECT_EQ(kGridDimensionsChanged.options, 0);
    EXPECT_EQ(kGridDimensionsChanged.parameterClass, nullptr);
    EXPECT_EQ(kGridDimensionsChanged.parameterTypeName, nullptr);
}

TEST(LevelUnloading, DestroysLevelObjectsKeepsFlaggedAndPersistentOnes)
{
    GameObject* root = MakeNode("root", nullptr);
    GameObject* child = MakeNode("child", root);
    GameObject* flaggedUnderRoot = MakeNode("flaggedUnderRoot", root);
    GameObject* kept = MakeNode("kept", nullptr);
    GameObject* keptChild = MakeNode("keptChild", kept);
    GameObject* loose = ObjectProduce<GameObject>(); // no transform: counts as a root
    GameObject* persistent = MakeNode("persistent", nullptr);
    kept->SetHideFlags(kHideFlagDontUnloadLevelObject);
    // The flag protects a root only: this object goes down with its unflagged parent.
    flaggedUnderRoot->SetHideFlags(kHideFlagDontUnloadLevelObject);
    ObjectSetPersistent(persistent, true);
    // Taken while all seven objects are alive, since the pointers of the destroyed ones are
    // useless after the unloading.
    const int32_t ids[] = {root->GetInstanceID(), child->GetInstanceID(), flaggedUnderRoot->GetInstanceID(), kept->GetInstanceID(),
        keptChild->GetInstanceID(), loose->GetInstanceID(), persistent->GetInstanceID()};

    static const LevelUnloadingServices services = {
        [] { s_Steps.push_back("wait for graphics jobs"); },
        [] { s_Steps.push_back("unload marked scenes"); },
    };
    SetLevelUnloadingServices(&services);
    s_Steps.clear();
    s_Console.clear();
    GetEngineCallbacks().resetLevelState.Register([] { s_Steps.push_back("reset level state"); });
    // The earlier hook is put back right after the call, so only output of the unloading itself is
    // captured.
    ConsoleHook previous = GetConsoleHook();
    SetConsoleHook(&CaptureConsole);
    DestroyLevelObjectsAndReport();
    SetConsoleHook(previous);
    GetEngineCallbacks().resetLevelState.Clear();
    SetLevelUnloadingServices(nullptr);

    // Columns: root, child, flagged under root, kept, kept's child, loose, persistent.
    std::vector<bool> alive;
    for (int32_t id : ids)
        alive.push_back(Alive(id));
    // The kept root survives without its unflagged child, so protection does not spread down the
    // hierarchy either.
    EXPECT_EQ(alive, (std::vector<bool>{false, false, false, true, false, false, true}));
    EXPECT_EQ(s_Steps, (std::vector<std::string>{"wait for graphics jobs", "unload marked scenes", "reset level state"}));
    ASSERT_EQ(s_Console.size(), 1u);
    // Starts below zero so that a failed parse also fails the range check that follows.
    double milliseconds = -1;
    EXPECT_EQ(sscanf(s_Console[0].c_str(), "UnloadTime: %lf ms\n", &milliseconds), 1) << s_Console[0];
    EXPECT_GE(milliseconds, 0.0);
    // Needed besides the sscanf check, because white space in a sscanf format also matches nothing
    // at all.
    EXPECT_EQ(s_Console[0].back(), '\n');
    // The destroyed child must also have left its surviving parent's child list.
    EXPECT_EQ(kept->QueryComponent<Transform>()->GetChildCount(), 0u);

    DestroyObjectChecked(kept, false);
    ObjectSetPersistent(persistent, false);
    DestroyObjectChecked(persistent, false);
}

// Dependency lists: owners are recording behaviours, which receive a test message.
namespace
{
MessageIdentifier kDependencyTestMessage("OnDependencyTestMessage");
std::vector<std::string> s_Received;
// Receivers named "self-unlink" drop their own handle when notified.
std::vector<DependencyHandle*> s_HandlesToDrop;

void ReceiveDependencyMessage(Component* receiver, int32_t, MessageData& data)
{
    // Recorded before any handle is dropped, so a receiver that unlinks itself still shows up.
    s_Received.push_back(receiver->GetGameObjectPtr() ? receiver->GetGameObjectPtr()->GetName() : "?");
    for (DependencyHandle* handle : s_HandlesToDrop)
        if (handle->owner == receiver)
            DependencyHandleClear(*handle);
    (void)data;
}

// Both message tests call this, and the set-up runs once. The callback has to be registered
// between initialising and resolving the handler.
void EnsureMessageHandler()
{
    MessageHandler& handler = GetMessageHandler();
    if (handler.IsResolved())
        return;
    MessageHandlerInitialize(handler, GetTypeRegistry(), TypeOf(Object));
    handler.RegisterCallback(&g_TypeRecord_RecordingBehaviour, kDependencyTestMessage, &ReceiveDependencyMessage, nullptr);
    MessageHandlerResolve(handler);
}

::testing::AssertionResult Consistent(const DependencyList& list)
{
    // The rule checked here: a handle names this list and its own position in it, and a link to
    // another list names the position of a peer link that names this list and position in return.
    for (size_t i = 0; i < list.links.size(); ++i)
    {
        const DependencyLink& link = list.links[i];
        if (link.IsHandle())
        {
            if (link.OtherHandle()->target != &list || link.OtherHandle()->index != static_cast<int32_t>(i))
                return ::testing::AssertionFailure() << "handle of link " << i << " does not point back";
        }
        else
        {
            const DependencyList& peer = *link.OtherList();
            // The range tests come first, since the index is used on the peer's array straight
            // after them.
            if (link.backIndex < 0 || static_cast<size_t>(link.backIndex) >= peer.links.size() ||
                peer.links[static_cast<size_t>(link.backIndex)].other != &list ||
                peer.links[static_cast<size_t>(link.backIndex)].backIndex != static_cast<int32_t>(i))
                return ::testing::AssertionFailure() << "link " << i << " has no matching peer link";
        }
    }
    return ::testing::AssertionSuccess();
}
} // namespace

TEST(DependencyList, LinksUnlinkFromEitherSide)
{
    DependencyList a(nullptr, kMemTempAlloc), b(nullptr, kMemTempAlloc), c(nullptr, kMemTempAlloc), d(nullptr, kMemTempAlloc);
    DependencyListLink(a, b);
    DependencyListLink(a, b);
    DependencyListLink(a, c);
    DependencyListLink(d, a);
    ASSERT_EQ(a.links.size(), 4u);
    EXPECT_EQ(b.links.size(), 2u);
    // Here a holds links to b, b, c and d at positions 0 to 3. The two links to b are separate
    // pairs, as repeated linking does not merge them.
    for (DependencyList* list : {&a, &b, &c, &d})
        EXPECT_TRUE(Consistent(*list));

    // Removing the first of a's links moves its last (to d) into position 0 and fixes d's back index.
    DependencyListRemoveLink(b, a.links[0].backIndex);
    // Each call removes one end only, so a pair takes two calls. The end in b had to go first,
    // because its position was read from a.links[0], which this call overwrites. Afterwards a
    // holds d, b, c.
    DependencyListRemoveLink(a, 0);
    EXPECT_EQ(a.links[0].other, &d);
    EXPECT_EQ(d.links[0].backIndex, 0);
    for (DependencyList* list : {&a, &b, &c, &d})
        EXPECT_TRUE(Consistent(*list));

    // A handle: retargeting leaves the first target.
    DependencyHandle handle(nullptr);
    DependencyHandleSetTarget(handle, c);
    // Position 0 of c is still taken by its link to a.
    EXPECT_EQ(handle.index, 1);
    DependencyHandleSetTarget(handle, b);
    EXPECT_EQ(c.links.size(), 1u);
    EXPECT_EQ(handle.target, &b);
    EXPECT_TRUE(Consistent(b));
    EXPECT_TRUE(Consistent(c));

    // Clearing a takes every link to it out of its peers; b keeps its handle.
    DependencyListClear(a);
    EXPECT_TRUE(a.links.empty());
    // Before the clearing, b held its link to a at position 0 and the handle at 1. The handle
    // moves down to 0, and the consistency check below proves that its stored index followed.
    EXPECT_EQ(b.links.size(), 1u);
    EXPECT_TRUE(b.links[0].IsHandle());
    EXPECT_TRUE(c.links.empty());
    EXPECT_TRUE(d.links.empty());
    EXPECT_TRUE(Consistent(b));

    // A list linked to itself holds both links of the pair, each naming the other.
    DependencyListLink(d, c);
    DependencyListLink(d, d);
    // The link to c sits at position 0, so the two ends of the self-link land at 1 and 2.
    ASSERT_EQ(d.links.size(), 3u);
    EXPECT_EQ(d.links[1].backIndex, 2);
    EXPECT_EQ(d.links[2].backIndex, 1);
    EXPECT_TRUE(Consistent(d));
    // Clearing meets a peer that is the list being cleared, so removing one end changes the very
    // array being emptied.
    DependencyListClear(d);
    EXPECT_TRUE(d.links.empty());
    EXPECT_TRUE(c.links.empty());

    // A list going away resets the handles that target it.
    {
        DependencyList shortLived(nullptr, kMemTempAlloc);
        // Retargeting takes the handle out of b, which is why b ends up empty below. The scope's
        // end then destroys the new target while the handle still points to it.
        DependencyHandleSetTarget(handle, shortLived);
    }
    EXPECT_EQ(handle.target, nullptr);
    EXPECT_EQ(handle.index, -1);
    EXPECT_TRUE(b.links.empty());
}

TEST(DependencyList, SendMessageSurvivesReceiversThatUnlink)
{
    EnsureMessageHandler();
    std::vector<GameObject*> objects;
    std::vector<RecordingBehaviour*> owners;
    for (const char* name : {"first", "self-unlink", "third", "fourth"})
    {
        GameObject* go = ObjectProduce<GameObject>();
        go->SetName(name);
        RecordingBehaviour* behaviour = ObjectProduce<RecordingBehaviour>();
        go->AddComponentInternal(behaviour);
        objects.push_back(go);
        owners.push_back(behaviour);
    }
    DependencyList asset(nullptr, kMemTempAlloc);
    // The owners are tied to the asset in the order first, self-unlink, third, fourth, at
    // positions 0 to 3. The third goes through a dependent list instead of a handle, so both kinds
    // of link are covered.
    DependencyHandle handle0(owners[0]), handle1(owners[1]), handle3(owners[3]);
    DependencyList dependent(owners[2], kMemTempAlloc);
    DependencyHandleSetTarget(handle0, asset);
    DependencyHandleSetTarget(handle1, asset);
    DependencyListLink(asset, dependent);
    DependencyHandleSetTarget(handle3, asset);
    s_HandlesToDrop = {&handle1};

    s_Received.clear();
    MessageData data;
    DependencyListSendMessage(asset, kDependencyTestMessage, data);
    // Sending runs from the last link to the first. When position 1 unlinks itself, the link of
    // "fourth" moves from 3 into the gap; it has already been notified, so nobody is missed or
    // told twice.
    EXPECT_EQ(s_Received, (std::vector<std::string>{"fourth", "third", "self-unlink", "first"}));
    EXPECT_EQ(asset.links.size(), 3u);
    EXPECT_TRUE(Consistent(asset));

    // Every receiver unlinking itself: each is still notified exactly once.
    s_HandlesToDrop = {&handle0, &handle3};
    s_Received.clear();
    DependencyListSendMessage(asset, kDependencyTestMessage, data);
    // The first send left the order first, fourth, third, hence this sequence backwards. Only the
    // link to the dependent list remains, as "third" has no handle to drop.
    EXPECT_EQ(s_Received, (std::vector<std::string>{"third", "fourth", "first"}));
    EXPECT_EQ(asset.links.size(), 1u);
    // The vector points at handles local to this test, and the callback walks it in later tests
    // too.
    s_HandlesToDrop.clear();

    // The links go before the behaviours they lead to are destroyed.
    DependencyListClear(asset);
    for (GameObject* go : objects)
        DestroyObjectChecked(go, false);
}

TEST(DependencyList, SendMessageReachesOnlyTheOwner)
{
    EnsureMessageHandler();
    GameObject* go = ObjectProduce<GameObject>();
    go->SetName("component owner");
    RecordingBehaviour* behaviour = ObjectProduce<RecordingBehaviour>();
    go->AddComponentInternal(behaviour);
    GameObject* other = ObjectProduce<GameObject>();
    other->SetName("game object owner");
    // This behaviour could receive the message, so a send that wrongly passed through the game
    // object to its components would show up in the record.
    other->AddComponentInternal(ObjectProduce<RecordingBehaviour>());

    // A dependent that is a game object is not a component: its components are not its owner.
    DependencyList asset(nullptr, kMemTempAlloc);
    DependencyHandle byComponent(behaviour), byGameObject(other), unowned(nullptr);
    DependencyHandleSetTarget(byComponent, asset);
    DependencyHandleSetTarget(byGameObject, asset);
    // A handle without an owner is still a valid link; sending has to pass over it.
    DependencyHandleSetTarget(unowned, asset);
    s_Received.clear();
    MessageData data;
    DependencyListSendMessage(asset, kDependencyTestMessage, data);
    EXPECT_EQ(s_Received, (std::vector<std::string>{"component owner"}));

    DependencyListClear(asset);
    DestroyObjectChecked(go, false);
    DestroyObjectChecked(other, false);
}
