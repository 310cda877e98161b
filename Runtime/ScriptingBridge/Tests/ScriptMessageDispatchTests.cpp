// Engine messages that carry a managed object reach a script's method only when the object fits the
// method's parameter: the class itself, a class derived from it, or one implementing an interface parameter.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Loading/ObjectFileWriter.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Loading/SceneLoading.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/DelayedCallManager.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Player/ModuleMessages.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/ScriptingBridge/Coroutine.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/MonoScript.h"
#include "Runtime/ScriptingBridge/MonoScriptCache.h"
#include "Runtime/Serialization/Files/FileSystem.h"

namespace DispatchScripts
{
using mr::Ref;

// The parameter type of Catcher::OnTargetArrived. An object fits it by implementing the interface,
// whatever its parent class is.
class ITarget : public mr::Interface
{
    MR_INTERFACE(ITarget, mr::Interface)
    virtual void Touch() = 0;
};
MR_DESCRIBE(ITarget, "TestScripts.dll", "DispatchScripts")
{
    MR_METHOD(Touch, mr::kMethodPublic | mr::kMethodVirtual | mr::kMethodAbstract);
}

class Marked : public System::Object, public ITarget
{
    MR_CLASS(Marked, System::Object)
    void Touch() override {}
};
MR_DESCRIBE(Marked, "TestScripts.dll", "DispatchScripts")
{
    // MR_CLASS names only the parent class, so the interface is added to the description here; it
    // is what makes a Marked fit an ITarget parameter.
    b.Implements<ITarget>();
    MR_CTOR();
    MR_METHOD(Touch);
}

// Implements no interface, so it is the object that OnTargetArrived must not receive.
class Plain : public System::Object
{
    MR_CLASS(Plain, System::Object)
};
MR_DESCRIBE(Plain, "TestScripts.dll", "DispatchScripts")
{
    MR_CTOR();
}

// Records each message it receives in a static list shared by all instances, so a test clears the
// list before sending and again when it ends.
class Catcher : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Catcher, OrvixEngine::MonoBehaviour)
    static inline std::vector<std::string> s_Caught;
    // A null argument is written down as well, which tells a call with null apart from no call at
    // all.
    void OnTargetArrived(Ref<ITarget> target) { s_Caught.push_back(target ? "target" : "null"); }
    void OnAwakeOnly() { s_Caught.push_back("awake only"); }
    void OnAlways() { s_Caught.push_back("always"); }
};
MR_DESCRIBE(Catcher, "TestScripts.dll", "DispatchScripts")
{
    MR_CTOR();
    MR_METHOD(OnTargetArrived);
    MR_METHOD(OnAwakeOnly);
    MR_METHOD(OnAlways);
}

// The third argument says that the message carries a managed object. The other two messages carry
// nothing and differ only in the flag that limits kOnAwakeOnly to enabled scripts.
MessageIdentifier kOnTargetArrived("OnTargetArrived", kMessageScriptsReceive, &g_NonObjectTypeRecord_MonoObject);
MessageIdentifier kOnAwakeOnly("OnAwakeOnly", kMessageScriptsReceive | kMessageScriptsOnlyWhenEnabled);
MessageIdentifier kOnAlways("OnAlways", kMessageScriptsReceive);

// Attaches the behaviour to the game object first and then gives it its script class by instance
// ID. The tests destroy only the game object and leave the returned script to go with it.
MonoBehaviour* AddCatcher(GameObject& go)
{
    MonoBehaviour* script = ObjectProduce<MonoBehaviour>();
    go.AddComponentInternal(script);
    MonoBehaviourSetScript(*script, MonoScriptCreateForClass(Catcher::StaticClass())->GetInstanceID());
    return script;
}

TEST(ScriptMessageDispatch, AManagedObjectArgumentMustFitAnInterfaceParameter)
{
    Catcher::s_Caught.clear();
    // The null entry ends the list of component names.
    const char* const classes[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Catcher", classes);
    MonoBehaviour* script = AddCatcher(*go);

    // Three outcomes: an implementing object arrives, a null reference fits any reference
    // parameter and arrives as null, and an object of an unrelated class is held back.
    const struct
    {
        ScriptingObjectPtr object;
        const char* caught; // null: not called, and the mismatch is logged
    } cases[] = {
        {mr::NewObject(Marked::StaticClass()), "target"},
        {nullptr, "null"},
        {mr::NewObject(Plain::StaticClass()), nullptr},
    };
    for (const auto& c : cases)
    {
        LogCapture log;
        Catcher::s_Caught.clear();
        MessageData data;
        data.parameterClass = &g_NonObjectTypeRecord_MonoObject;
        // The reference travels as an integer in extra, and parameterClass is the same record the
        // message identifier was made with.
        data.extra = reinterpret_cast<intptr_t>(c.object);
        GameObjectSendMessage(go, kOnTargetArrived, data);
        if (c.caught)
        {
            EXPECT_EQ(Catcher::s_Caught, std::vector<std::string>{c.caught});
            EXPECT_EQ(log.Count(), 0u);
            continue;
        }
        EXPECT_TRUE(Catcher::s_Caught.empty());
        // An ASSERT, because the next lines read the first message.
        ASSERT_EQ(log.Count(), 1u);
        // The text names the parameter's type first and the class of the refused object second.
        // The entry also carries the script's instance ID, which ties it to the component.
        EXPECT_EQ(log.Messages()[0].message, "OnTargetArrived couldn't be called because the expected parameter ITarget doesn't match Plain.");
        EXPECT_EQ(log.Messages()[0].instanceID, script->GetInstanceID());
    }
    Catcher::s_Caught.clear();
    DestroyObjectChecked(go, true);
}
} // namespace DispatchScripts

namespace DispatchScripts
{
// Sends both messages to one script, first enabled and then disabled. Enabled, it records "awake
// only" and "always" in the order sent; disabled, only "always".
TEST(ScriptMessageDispatch, ADisabledScriptMissesOnlyTheMessagesMeantForEnabledOnes)
{
    const char* const classes[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Catcher", classes);
    MonoBehaviour* script = AddCatcher(*go);
    const struct
    {
        bool enabled;
        std::vector<std::string> caught;
    } cases[] = {
        {true, {"awake only", "always"}},
        {false, {"always"}},
    };
    for (const auto& c : cases)
    {
        script->SetEnabled(c.enabled);
        Catcher::s_Caught.clear();
        MessageData data;
        GameObjectSendMessage(go, kOnAwakeOnly, data);
        GameObjectSendMessage(go, kOnAlways, data);
        EXPECT_EQ(Catcher::s_Caught, c.caught) << "enabled " << c.enabled;
    }
    Catcher::s_Caught.clear();
    DestroyObjectChecked(go, true);
}
} // namespace DispatchScripts

// An engine message's method and a method called with an argument both continue as coroutines when they
// return an enumerator; the supported-message mask holds only the messages it tracks.
namespace DispatchScripts
{
// Two methods return an enumerator and two return nothing. The letters and numbers added to
// s_Trace show which half of a coroutine has run.
class Hitter : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Hitter, OrvixEngine::MonoBehaviour)
    static inline std::string s_Trace;
    mr::Ref<System::Collections::IEnumerator> OnCollisionEnter()
    {
        // Runs within the call that starts the coroutine; the part after the yield waits for the
        // next frame.
        s_Trace += "h1 ";
        co_yield nullptr;
        s_Trace += "h2 ";
    }
    void OnJointBreak() { s_Trace += "broke "; }
    mr::Ref<System::Collections::IEnumerator> Count(int32_t tag)
    {
        s_Trace += std::to_string(tag) + "a ";
        co_yield nullptr;
        s_Trace += std::to_string(tag) + "b ";
    }
    void Tick() { s_Trace += "tick "; }
};
MR_DESCRIBE(Hitter, "TestScripts.dll", "DispatchScripts")
{
    MR_CTOR();
    MR_METHOD(OnCollisionEnter);
    MR_METHOD(OnJointBreak);
    MR_METHOD(Count);
    MR_METHOD(Tick);
}

// Serves as both the clock and the frame number, so each frame also moves time on by one. It is
// not reset, and the test relies only on its going up.
int32_t s_HitFrame = 0;
double HitFrameTime() { return s_HitFrame; }
int32_t HitFrameCount() { return s_HitFrame; }
const DelayedCallTimeSource kHitFrames = {&HitFrameTime, &HitFrameTime, &HitFrameTime, &HitFrameCount};

TEST(ScriptMessageDispatch, AMessageOrACallWithAnArgumentContinuesAsACoroutine)
{
    SetWorldPlayingFlag(true);
    SetDelayedCallTimeSource(&kHitFrames);
    // Stays null when a manager is already in the slot, so the clean-up removes only one made
    // here.
    DelayedCallManager* calls = nullptr;
    if (GetDelayedCallManager() == nullptr)
        SetGameManager(kDelayedCallManagerSlot, calls = ObjectProduce<DelayedCallManager>());
    // The frame number has to rise before the update, so that a coroutine waiting for the next
    // frame is due when the manager looks.
    auto frame = [] {
        ++s_HitFrame;
        GetDelayedCallManager()->Update(kRunDynamicFrameRate | kWaitForNextFrame);
    };
    const char* const classes[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Hitter", classes);
    MonoBehaviour* script = ObjectProduce<MonoBehaviour>();
    go->AddComponentInternal(script);
    MonoBehaviourSetScript(*script, MonoScriptCreateForClass(Hitter::StaticClass())->GetInstanceID());
    Hitter::s_Trace.clear();

    // A message's bit is its ID modulo 32. The whole mask is compared, so a bit set for any other
    // method of the class would fail as well.
    EXPECT_EQ(script->GetSupportedMessages(), 1u << (kEnterContact.messageID % 32)) << "OnJointBreak is not tracked";
    MessageData collision;
    // OnCollisionEnter is declared without a parameter and is still called for a message that
    // carries a collision.
    collision.parameterClass = &g_NonObjectTypeRecord_Collision;
    GameObjectSendMessage(go, kEnterContact, collision);
    // No frame has passed yet: the send itself ran the coroutine up to its yield.
    EXPECT_EQ(Hitter::s_Trace, "h1 ");
    frame();
    EXPECT_EQ(Hitter::s_Trace, "h1 h2 ");

    Hitter::s_Trace.clear();
    // Looked up by name and parameter count; the method takes one int.
    ScriptingMethodPtr count = Hitter::StaticClass()->FindMethod("Count", 1);
    ASSERT_NE(count, nullptr);
    // Boxes 2.75 as a float although the method takes an int. The fraction is cut off, so the tag
    // in the trace is 2 and not 3.
    ScriptingObjectPtr boxed = mr::NewObject(mr::ClassOf<float>::Get());
    *static_cast<float*>(mr::UnboxAddress(boxed)) = 2.75f;
    EXPECT_NE(CallScriptMethodOrCoroutine(*script, count, boxed), nullptr) << "the coroutine, still running";
    EXPECT_EQ(Hitter::s_Trace, "2a ") << "the float argument arrives as the int parameter";
    frame();
    EXPECT_EQ(Hitter::s_Trace, "2a 2b ");
    EXPECT_EQ(CallScriptMethodOrCoroutine(*script, Hitter::StaticClass()->FindMethod("Tick", 0)), nullptr) << "no enumerator, no coroutine";

    LogCapture log;
    // Emptied again, so that nothing from the earlier calls can hide whether Count ran.
    Hitter::s_Trace.clear();
    // The missing argument is found before the body starts: the trace stays empty, no coroutine
    // comes back, and one message gives both the method and the number of parameters it needs.
    EXPECT_EQ(CallScriptMethodOrCoroutine(*script, count), nullptr);
    EXPECT_EQ(Hitter::s_Trace, "");
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.Messages()[0].message, "Failed to call function Count of class Hitter\nCalling function Count with no parameters but the function requires 1.");
    EXPECT_EQ(log.Messages()[0].instanceID, script->GetInstanceID());

    // The game object goes while the delayed-call manager is still in its slot; the slot is then
    // emptied before the manager is destroyed, so it never points at a freed object.
    DestroyObjectChecked(go, true);
    if (calls)
    {
        SetGameManager(kDelayedCallManagerSlot, nullptr);
        DestroyObjectAndFree(calls);
    }
    SetDelayedCallTimeSource(nullptr);
    SetWorldPlayingFlag(false);
    Hitter::s_Trace.clear();
}
} // namespace DispatchScripts

// The level-loaded message hands scripts the build index of a scene that replaced the loaded ones.
namespace DispatchScripts
{
// Holds the list that LevelNotice writes to as well, so a single comparison checks both scripts
// and the order in which they were called.
class LevelListener : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(LevelListener, OrvixEngine::MonoBehaviour)
    static inline std::vector<std::string> s_Heard;
    void OnLevelWasLoaded(int32_t level) { s_Heard.push_back("level " + std::to_string(level)); }
};
MR_DESCRIBE(LevelListener, "TestScripts.dll", "DispatchScripts")
{
    MR_CTOR();
    MR_METHOD(OnLevelWasLoaded);
}

// Declares the message without a parameter; it must be called all the same, only without the
// index.
class LevelNotice : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(LevelNotice, OrvixEngine::MonoBehaviour)
    void OnLevelWasLoaded() { LevelListener::s_Heard.push_back("notice"); }
};
MR_DESCRIBE(LevelNotice, "TestScripts.dll", "DispatchScripts")
{
    MR_CTOR();
    MR_METHOD(OnLevelWasLoaded);
}

// Its float parameter does not fit the message's int. It is used only to build a cache and is not
// attached to a game object.
class LevelMisfit : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(LevelMisfit, OrvixEngine::MonoBehaviour)
    void OnLevelWasLoaded(float) {}
};
MR_DESCRIBE(LevelMisfit, "TestScripts.dll", "DispatchScripts")
{
    MR_CTOR();
    MR_METHOD(OnLevelWasLoaded);
}

// The message's slot in a class's cache: filled for the int and the parameterless form, each found with
// the deprecation warning; a float parameter is refused by the message's type.
TEST(LevelLoadedMessage, ScriptsTakeItWithAnIntOrNothing)
{
    const MessageIdentifier* message = nullptr;
    // The list can hold null entries, so the pointer is tested before the name is read.
    for (const MessageIdentifier* m : GetMessageIdentifiers())
        if (m && strcmp(m->name, "OnLevelWasLoaded") == 0)
            message = m;
    ASSERT_NE(message, nullptr);
    const std::string deprecated =
        "This message has been deprecated and will be removed in a later version of Orvix.\nAdd a delegate to SceneManager.sceneLoaded "
        "instead to get notifications after scene loading has completed";
    const struct
    {
        ScriptingClassPtr klass;
        bool kept;
    } cases[] = {{LevelListener::StaticClass(), true}, {LevelNotice::StaticClass(), true}, {LevelMisfit::StaticClass(), false}};
    for (const auto& c : cases)
    {
        // Building the cache is what writes the messages, so the capture has to start before it.
        LogCapture log;
        MonoScriptCache* cache = MonoScriptCacheCreate(c.klass);
        // Message slots follow the fixed script methods, so message n sits at
        // kScriptMethodSlotCount + n. A refused method leaves its slot null.
        EXPECT_EQ(cache->Method(kScriptMethodSlotCount + message->messageID) != nullptr, c.kept) << c.klass->name;
        ASSERT_GE(log.Count(), 1u) << c.klass->name;
        EXPECT_EQ(log.Messages()[0].message, "OnLevelWasLoaded was found on " + c.klass->name + "\n" + deprecated);
        EXPECT_EQ(log.Messages()[0].mode, uint32_t(kLogModeWarning));
        // The refused class logs two messages: the deprecation warning, which comes as soon as the
        // method is found, and then the error about its parameter.
        EXPECT_EQ(log.Count(), c.kept ? 1u : 2u) << c.klass->name;
        if (!c.kept)
        {
            EXPECT_EQ(log.Messages().back().message,
                "Script error: OnLevelWasLoaded\nThis message parameter has to be of type: int\nThe message will be ignored.");
        }
        // Gives back the reference that came with creating the cache.
        MonoScriptCacheDropReference(cache);
    }
}

// Scripts kept through the loads hear of single-mode loads with the new scene's build index; the first
// scene of the build and additive loads are not announced.
TEST(LevelLoadedMessage, ASingleLoadAnnouncesItsBuildIndex)
{
    SetMainThreadId();
    // Remembers whether the file system is the test's own, so that one already there is left
    // running at the end.
    const bool ownFileSystem = GetFileSystem() == nullptr;
    if (ownFileSystem)
        CreateFileSystem();
    // The test creates and destroys its own persistent manager and releases all scenes at the end,
    // so it must start with neither in place.
    ASSERT_EQ(GetPersistentManager(), nullptr);
    ASSERT_EQ(RuntimeSceneManagerSceneCount(), 0u);
    // The process ID keeps test runs going on at the same time from writing to one file.
    const std::string level = std::string(testing::TempDir()) + "orvix-level-message-" + std::to_string(getpid());
    {
        // This manager serves only to write the level. It is destroyed with the objects it wrote,
        // and a new one is created for the loads, which therefore have to get the level from the
        // file.
        PathNamePersistentManager* writing = CreatePathNamePersistentManager();
        ObjectFileWriter file(*writing, level.c_str());
        GameObject* root = file.CreateObject<GameObject>(1);
        root->SetName("Root");
        Transform* transform = file.CreateObject<Transform>(2);
        root->AddComponentNoAwake(transform);
        ASSERT_TRUE(file.Write(level.c_str()));
        DestroyObjectChecked(root, false);
        DestroyPathNamePersistentManager();
    }
    CreatePathNamePersistentManager();

    LogCapture log;
    const char* const classes[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Listeners", classes);
    // The order of attaching matters: the listener comes first, so "level 3" is expected before
    // "notice".
    for (ScriptingClassPtr klass : {LevelListener::StaticClass(), LevelNotice::StaticClass()})
    {
        MonoBehaviour* script = ObjectProduce<MonoBehaviour>();
        go->AddComponentInternal(script);
        MonoBehaviourSetScript(*script, MonoScriptCreateForClass(klass)->GetInstanceID());
    }
    // Single-mode loads replace the loaded scenes, so without this the listeners would go with the
    // scene they are in and hear nothing.
    ASSERT_TRUE(RuntimeSceneManagerDontDestroyOnLoad(go));

    // Every case loads the same file, so the number heard can only be the index passed in. It is
    // handed on as it is, even -1.
    const struct
    {
        SceneLoadMode mode;
        int32_t buildIndex;
        std::vector<std::string> heard;
    } cases[] = {
        {kSceneLoadFirstScene, 0, {}},
        {kSceneLoadSingle, 3, {"level 3", "notice"}},
        {kSceneLoadAdditive, 2, {}},
        {kSceneLoadSingle, -1, {"level -1", "notice"}},
    };
    for (const auto& c : cases)
    {
        LevelListener::s_Heard.clear();
        // The load completes within the call, so the list can be checked right after it with no
        // frame in between.
        ASSERT_NE(RuntimeSceneManagerLoadSceneImmediately(level.c_str(), level.c_str(), "", nullptr, c.buildIndex, c.mode), nullptr);
        EXPECT_EQ(LevelListener::s_Heard, c.heard) << "mode " << c.mode << ", build index " << c.buildIndex;
    }
    // Deprecation warnings are expected in this log; only a refused method would bring the "Script
    // error" text.
    for (const CapturedLogMessage& m : log.Messages())
        EXPECT_EQ(m.message.find("Script error"), std::string::npos) << m.message;

    // Back to no scenes: the loaded levels' roots go with their scenes.
    LevelListener::s_Heard.clear();
    DestroyObjectChecked(go, true);
    // Destroying a root takes it off its scene's list, so the loop keeps taking the first one
    // until none is left. The empty scenes are released afterwards.
    for (size_t i = 0; i < RuntimeSceneManagerSceneCount(); ++i)
        while (RuntimeSceneManagerSceneAt(i)->GetRootCount() > 0)
            DestroyObjectChecked(&RuntimeSceneManagerSceneAt(i)->GetRoot(0)->GetGameObject(), true);
    RuntimeSceneManagerReleaseLoadedScenes();
    EXPECT_EQ(RuntimeSceneManagerSceneCount(), 0u);
    // The persistent manager goes before the level file it loaded from is deleted, and the file
    // system goes last, if it was created here.
    DestroyPathNamePersistentManager();
    std::remove(level.c_str());
    if (ownFileSystem)
        DestroyFileSystem();
}
} // namespace DispatchScripts
