// A script may destroy its own component or its game object from any call the engine makes to it. The
// engine then reads nothing of the destroyed behaviour: the rest of the sequence (Start after Main, the
// frame's method after Start, a coroutine from the returned enumerator) does not run, and the engine goes
// on sound. The sanitizer build sees any read of the freed behaviour.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/DelayedCallManager.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/ScriptingBridge/Coroutine.h"
#include "Runtime/ScriptingBridge/MonoBehaviour.h"
#include "Runtime/ScriptingBridge/ScriptMessages.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace SelfDestroyingScripts
{
using mr::Ref;
using System::Collections::IEnumerator;

// The call that destroys (once), whether it takes the game object along, and the calls made.
inline std::string s_In;
inline bool s_TakesGameObject = false;
// Holds each recorded name followed by one space, in call order, so an expected trace ends in a
// space too. The tests share it and clear it before the stretch they compare.
inline std::string s_Trace;

// Every scripted method below that can destroy its behaviour goes through here. The name is
// recorded first and compared with s_In second, so the trace shows the destroying call even though
// it never returns to a living behaviour. With s_In empty it only records, since no caller passes
// an empty name.
void Note(System::Object* self, const char* where)
{
    s_Trace += where;
    s_Trace += ' ';
    if (s_In != where)
        return;
    // Disarmed before the destruction, because destroying a behaviour calls its OnDisable, which
    // enters Note again. With s_In still "OnDisable" that nested call would start a second
    // destruction of the same object.
    s_In.clear();
    ::MonoBehaviour* native = static_cast<::MonoBehaviour*>(ScriptingObjectCachedPtr(self));
    ::Object* target = native;
    // A scriptable object sits on no game object, so it stays its own target whatever value an
    // earlier case left in the flag.
    if (s_TakesGameObject && native->GetGameObjectPtr())
        target = native->GetGameObjectPtr();
    // The destruction happens inside this call, not later: OnDisable is recorded before it
    // returns. From here on native must not be touched.
    DestroyObjectChecked(target, false);
}

// The body runs only when the engine advances the enumerator, not when Later is called. "later "
// in a trace therefore proves that a coroutine was started, and its absence proves that a returned
// enumerator was dropped.
Ref<IEnumerator> Later()
{
    s_Trace += "later ";
    co_yield nullptr;
}

// Records each call the engine makes and destroys itself in the one named by s_In. The recorded
// word is the method's name except for OnDidApplyAnimationProperties ("applied") and
// OnVanishMessage ("message"); the cases must arm and expect those words.
class Vanisher : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Vanisher, OrvixEngine::MonoBehaviour)
    void __internalAwake() { Note(this, "__internalAwake"); }
    void Awake() { Note(this, "Awake"); }
    void Main() { Note(this, "Main"); }
    Ref<IEnumerator> Start()
    {
        Note(this, "Start");
        // Reached even when Note has just destroyed the behaviour, so the engine is handed an
        // enumerator whose owner is gone. Later is a free function and reads nothing of this
        // object.
        return Later();
    }
    void Update() { Note(this, "Update"); }
    void OnDisable() { Note(this, "OnDisable"); }
    void OnRenderObject() { Note(this, "OnRenderObject"); }
    void OnRenderImage(Ref<System::Object>, Ref<System::Object>) { Note(this, "OnRenderImage"); }
    void OnDidApplyAnimationProperties() { Note(this, "applied"); }
    void Reset() { Note(this, "Reset"); }
    Ref<IEnumerator> OnVanishMessage()
    {
        Note(this, "message");
        return Later();
    }
    // Takes an argument so that the paths which pass a boxed value are covered as well; the value
    // itself is ignored. Like Start, it returns an enumerator after the destruction.
    Ref<IEnumerator> Vanish(int32_t)
    {
        Note(this, "Vanish");
        return Later();
    }
};
MR_DESCRIBE(Vanisher, "TestScripts.dll", "SelfDestroyingScripts")
{
    MR_CTOR();
    MR_METHOD(__internalAwake);
    MR_METHOD(Awake);
    MR_METHOD(Main);
    MR_METHOD(Start);
    MR_METHOD(Update);
    MR_METHOD(OnDisable);
    MR_METHOD(OnRenderObject);
    MR_METHOD(OnRenderImage);
    MR_METHOD(OnDidApplyAnimationProperties);
    MR_METHOD(Reset);
    MR_METHOD(OnVanishMessage);
    MR_METHOD(Vanish);
}

// A script that takes the component's place.
class Successor : public OrvixEngine::MonoBehaviour
{
    // Declares no messages, so after a replacement nothing of the new script shows up in the
    // trace.
    MR_CLASS(Successor, OrvixEngine::MonoBehaviour)
};
MR_DESCRIBE(Successor, "TestScripts.dll", "SelfDestroyingScripts") { MR_CTOR(); }

// The same recording on a behaviour without a game object. Its Awake and OnDisable are the two
// places where the tests below destroy it.
class VanishingNotes : public OrvixEngine::ScriptableObject
{
    MR_CLASS(VanishingNotes, OrvixEngine::ScriptableObject)
    void Awake() { Note(this, "Awake"); }
    void OnDisable() { Note(this, "OnDisable"); }
};
MR_DESCRIBE(VanishingNotes, "TestScripts.dll", "SelfDestroyingScripts")
{
    MR_CTOR();
    MR_METHOD(Awake);
    MR_METHOD(OnDisable);
}

// The text must match the method's name in Vanisher. No parameter type is given, in contrast to
// kOnCounted further down, so the message carries no argument.
MessageIdentifier kOnVanishMessage("OnVanishMessage", kMessageScriptsReceive);

// Makes a managed int and writes the value into its storage, since script calls take their
// argument as an object.
ScriptingObjectPtr BoxedInt(int32_t value)
{
    ScriptingObjectPtr boxed = mr::NewObject(mr::ClassOf<int32_t>::Get());
    *static_cast<int32_t*>(mr::UnboxAddress(boxed)) = value;
    return boxed;
}

// Each case builds a fresh object, lets the script wake, arms s_In and makes one engine call. A
// freed behaviour that is still read may go unnoticed in a plain build; what every build checks is
// the trace and which objects remain registered.
TEST(ScriptDestroyingItself, NothingOfTheBehaviourIsReadAfterTheCallThatDestroyedIt)
{
    // Restored at the end, because the cases switch the flag both on and off.
    const bool playing = GetWorldPlayingFlag();
    // Main and Start have not run when act begins, so whichever entry point comes first has to run
    // them: Update, LateUpdate, OnRenderObject or the image filter. For "Start, from the first
    // Update" the trace is Main, Start, then the OnDisable of the destruction; neither "later" nor
    // "Update" may follow. SendMessageToScripts still returns true, as the message did find its
    // receiver.
    const struct
    {
        const char* what;
        const char* in;
        bool takesGameObject;
        std::function<void(MonoBehaviour&, GameObject&)> act;
        const char* trace; // the calls made, from the act on; the destruction itself brings OnDisable; null: not compared
        bool beforeScript = false; // armed before the script is assigned, which wakes it
    } cases[] = {
        {"__internalAwake", "__internalAwake", false, [](MonoBehaviour&, GameObject&) {}, "__internalAwake OnDisable ", true},
        {"Main, from the first Update", "Main", false, [](MonoBehaviour& b, GameObject&) { b.Update(); }, "Main OnDisable "},
        {"Start, from the first Update", "Start", false, [](MonoBehaviour& b, GameObject&) { b.Update(); }, "Main Start OnDisable "},
        {"Start taking the game object, from the first LateUpdate", "Start", true, [](MonoBehaviour& b, GameObject&) { b.LateUpdate(); },
            "Main Start OnDisable "},
        {"Start, from OnRenderObject", "Start", false, [](MonoBehaviour& b, GameObject&) { MonoBehaviourRenderObject(b); }, "Main Start OnDisable "},
        {"Start, from the image filter", "Start", false, [](MonoBehaviour& b, GameObject&) { MonoBehaviourRenderImage(b, nullptr, nullptr); },
            "Main Start OnDisable "},
        {"OnDisable", "OnDisable", false, [](MonoBehaviour& b, GameObject&) { b.SetEnabled(false); }, "OnDisable "},
        {"OnDisable taking the game object", "OnDisable", true, [](MonoBehaviour& b, GameObject&) { b.SetEnabled(false); }, "OnDisable "},
        {"OnDisable, when the script is replaced", "OnDisable", false,
            [](MonoBehaviour& b, GameObject&) { MonoBehaviourSetScriptClass(b, Successor::StaticClass()); }, nullptr},
        {"OnDidApplyAnimationProperties", "applied", false,
            [](MonoBehaviour& b, GameObject&) { b.AwakeFromLoad(static_cast<AwakeFromLoadMode>(16)); }, "applied OnDisable "},
        {"Reset, before the wake of one made from code", "Reset", false,
            [](MonoBehaviour& b, GameObject&) {
                // Not switched back here: the loop sets the flag again at the start of every case.
                SetWorldPlayingFlag(false);
                MonoBehaviourResetAndAwake(b, true);
            },
            "Reset OnDisable "},
        {"an engine message", "message", false,
            [](MonoBehaviour&, GameObject& go) {
                MessageData data;
                GameObjectSendMessage(&go, kOnVanishMessage, data);
            },
            "message OnDisable "},
        {"an engine message taking the game object", "message", true,
            [](MonoBehaviour&, GameObject& go) {
                MessageData data;
                GameObjectSendMessage(&go, kOnVanishMessage, data);
            },
            "message OnDisable "},
        {"SendMessage", "Vanish", false, [](MonoBehaviour&, GameObject& go) { EXPECT_TRUE(SendMessageToScripts(go, "Vanish", BoxedInt(1))); },
            "Vanish OnDisable "},
        {"SendMessage taking the game object", "Vanish", true,
            [](MonoBehaviour&, GameObject& go) { EXPECT_TRUE(SendMessageToScripts(go, "Vanish", BoxedInt(1))); }, "Vanish OnDisable "},
        {"a call with an argument", "Vanish", false,
            [](MonoBehaviour& b, GameObject&) {
                // Vanish does return an enumerator, but with the behaviour gone there is no
                // coroutine to hand back, so the result is null.
                EXPECT_EQ(CallScriptMethodOrCoroutine(b, Vanisher::StaticClass()->FindMethod("Vanish", 1), BoxedInt(2)), nullptr);
            },
            "Vanish OnDisable "},
    };
    for (const auto& c : cases)
    {
        // Has to come before the script is assigned: the assignment is expected to wake the
        // behaviour, and the Reset case leaves the flag off.
        SetWorldPlayingFlag(true);
        const char* const classes[] = {"Transform", nullptr};
        GameObject* go = CreateGameObjectWithComponents("Vanishing", classes);
        // Both IDs are taken while the objects live. After the act the pointers may dangle, so the
        // checks below look the objects up by ID instead.
        const int32_t goID = go->GetInstanceID();
        MonoBehaviour* script = ObjectProduce<MonoBehaviour>();
        const int32_t scriptID = script->GetInstanceID();
        // Added while it has no script class yet, so that the wake falls into the assignment
        // below, where the test can arm it.
        go->AddComponentInternal(script);
        s_Trace.clear();
        s_TakesGameObject = c.takesGameObject;
        // The only case of this kind destroys in __internalAwake, so script may already dangle
        // once the assignment returns. Its act is skipped for that reason, and its trace keeps
        // everything from the assignment on.
        if (c.beforeScript)
            s_In = c.in;
        MonoBehaviourSetScriptClass(*script, Vanisher::StaticClass());
        if (!c.beforeScript)
        {
            // Shows that the wake went through and the behaviour joined; otherwise the act would
            // test a behaviour the engine does not run.
            ASSERT_TRUE(script->IsAddedToManager()) << c.what;
            // Drops the "__internalAwake Awake " that the assignment recorded, so the trace starts
            // with the act.
            s_Trace.clear();
            s_In = c.in;
            c.act(*script, *go);
        }
        // If the expected call never came, s_In would still be armed and could fire during the
        // cleanup below.
        s_In.clear();
        if (c.trace)
        {
            EXPECT_EQ(s_Trace, c.trace) << c.what;
        }
        // The component must be gone in every case, whether or not its game object went along.
        EXPECT_EQ(FindRegisteredObject(scriptID), nullptr) << c.what;
        // Checks both directions: the game object is gone when the case takes it, and still
        // registered when only the component was destroyed.
        EXPECT_EQ(FindRegisteredObject(goID) == nullptr, c.takesGameObject) << c.what;
        // Looked up again rather than using go, which dangles in the cases that took the game
        // object.
        if (GameObject* left = dynamic_object_cast<GameObject>(FindRegisteredObject(goID)))
            DestroyObjectChecked(left, false);
    }
    SetWorldPlayingFlag(playing);
    s_Trace.clear();
}

TEST(ScriptDestroyingItself, AScriptableObjectItsAwakeDestroysIsCreatedAsNone)
{
    s_Trace.clear();
    // Armed before the creation, because Awake runs inside CreateInstance and there is no moment
    // in between.
    s_In = "Awake";
    // The caller gets a reference that tests false, not one to an object already destroyed.
    EXPECT_FALSE(OrvixEngine::ScriptableObject::CreateInstance(VanishingNotes::StaticClass()->GetTypeObject()));
    s_In.clear();
    EXPECT_EQ(s_Trace, "Awake OnDisable ");
    s_Trace.clear();
}

// The result tells the caller whether the object outlived its notice: false here, and true for
// KeptNotes in the last test, which does not destroy itself.
TEST(ScriptDestroyingItself, AScriptableObjectItsUnloadNoticeDestroysIsReportedGone)
{
    MonoBehaviour* notes = ObjectProduce<MonoBehaviour>();
    const int32_t id = notes->GetInstanceID();
    MonoBehaviourSetScriptClass(*notes, VanishingNotes::StaticClass());
    MonoBehaviourResetAndAwake(*notes, true);
    // Forgets the Awake of the line before; only the unload is compared.
    s_Trace.clear();
    s_In = "OnDisable";
    EXPECT_FALSE(MonoBehaviourUnloadScriptableObject(*notes));
    s_In.clear();
    // The second notice is its destruction's own.
    EXPECT_EQ(s_Trace, "OnDisable OnDisable ");
    EXPECT_EQ(FindRegisteredObject(id), nullptr);
    s_Trace.clear();
}
} // namespace SelfDestroyingScripts

// An engine message sent without its argument reaches only methods that take none: a method that needs the
// argument is reported and not called.
namespace SelfDestroyingScripts
{
// Records the number it receives rather than its name, so the trace shows that the payload arrived
// and not just that the call was made.
class Counter : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Counter, OrvixEngine::MonoBehaviour)
    void OnCounted(int32_t n) { s_Trace += std::to_string(n) + " "; }
};
MR_DESCRIBE(Counter, "TestScripts.dll", "SelfDestroyingScripts")
{
    MR_CTOR();
    MR_METHOD(OnCounted);
}

// The third argument declares that this message carries an int. The cases below then send it with
// and without that type in the data.
MessageIdentifier kOnCounted("OnCounted", kMessageScriptsReceive, &g_NonObjectTypeRecord_int);

// One object serves all cases, since nothing here destroys it. Both a null type and the void type
// count as no argument, and both must give the same report.
TEST(ScriptMessageArgument, AMethodThatNeedsTheArgumentIsNotCalledWithoutIt)
{
    const char* const classes[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Counter", classes);
    MonoBehaviour* script = ObjectProduce<MonoBehaviour>();
    go->AddComponentInternal(script);
    MonoBehaviourSetScriptClass(*script, Counter::StaticClass());
    const struct
    {
        const Type* type;
        const char* trace; // null: not called, and reported
    } cases[] = {
        {&g_NonObjectTypeRecord_int, "7 "},
        {nullptr, nullptr},
        {&g_NonObjectTypeRecord_void, nullptr},
    };
    for (const auto& c : cases)
    {
        // Made anew for each case, so the counts below cover one message only.
        LogCapture log;
        s_Trace.clear();
        MessageData data;
        data.parameterClass = c.type;
        // Set in all cases, also in those whose type says there is no argument. That way the test
        // shows that the type decides: the 7 must not reach OnCounted when the type is null or
        // void.
        data.payload = 7;
        GameObjectSendMessage(go, kOnCounted, data);
        if (c.trace)
        {
            EXPECT_EQ(s_Trace, c.trace);
            EXPECT_EQ(log.Count(), 0u);
            continue;
        }
        EXPECT_EQ(s_Trace, "");
        // Stops the test on a wrong count, because the next checks read the first message.
        ASSERT_EQ(log.Count(), 1u);
        EXPECT_EQ(log.Messages()[0].message,
            "Failed to call function OnCounted of class Counter\nCalling function OnCounted with no parameters but the function requires 1.");
        // The report names the component as its source, not the game object the message was sent
        // to.
        EXPECT_EQ(log.Messages()[0].instanceID, script->GetInstanceID());
    }
    s_Trace.clear();
    DestroyObjectChecked(go, true);
}
} // namespace SelfDestroyingScripts

// The counterpart: a behaviour that the call leaves in place gets every later call of the sequence, in order.
namespace SelfDestroyingScripts
{
// Has the same recording as Vanisher plus OnEnable, OnDisableINTERNAL and OnDestroy, so its traces
// are longer. s_In stays empty while it is used, so Note destroys nothing.
class Keeper : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(Keeper, OrvixEngine::MonoBehaviour)
    inline static bool s_AwakeThrows = false;
    void __internalAwake() { Note(this, "__internalAwake"); }
    void Awake()
    {
        // Recorded before the throw, so the trace shows that Awake was reached even when it fails.
        Note(this, "Awake");
        if (s_AwakeThrows)
            mr::ThrowInvalidOperation("the keeper could not wake");
    }
    void OnEnable() { Note(this, "OnEnable"); }
    void Main() { Note(this, "Main"); }
    Ref<IEnumerator> Start()
    {
        Note(this, "Start");
        return Later();
    }
    void Update() { Note(this, "Update"); }
    void OnDisable() { Note(this, "OnDisable"); }
    void OnDisableINTERNAL() { Note(this, "OnDisableINTERNAL"); }
    void OnDestroy() { Note(this, "OnDestroy"); }
    void OnRenderObject() { Note(this, "OnRenderObject"); }
    void OnRenderImage(Ref<System::Object>, Ref<System::Object>) { Note(this, "OnRenderImage"); }
    void OnDidApplyAnimationProperties() { Note(this, "applied"); }
    void Reset() { Note(this, "Reset"); }
};
MR_DESCRIBE(Keeper, "TestScripts.dll", "SelfDestroyingScripts")
{
    MR_CTOR();
    MR_METHOD(__internalAwake);
    MR_METHOD(Awake);
    MR_METHOD(OnEnable);
    MR_METHOD(Main);
    MR_METHOD(Start);
    MR_METHOD(Update);
    MR_METHOD(OnDisable);
    MR_METHOD(OnDisableINTERNAL);
    MR_METHOD(OnDestroy);
    MR_METHOD(OnRenderObject);
    MR_METHOD(OnRenderImage);
    MR_METHOD(OnDidApplyAnimationProperties);
    MR_METHOD(Reset);
}

class KeptNotes : public OrvixEngine::ScriptableObject
{
    MR_CLASS(KeptNotes, OrvixEngine::ScriptableObject)
    void Awake() { Note(this, "Awake"); }
    void OnEnable() { Note(this, "OnEnable"); }
    void OnDisable() { Note(this, "OnDisable"); }
    void OnDisableINTERNAL() { Note(this, "OnDisableINTERNAL"); }
};
MR_DESCRIBE(KeptNotes, "TestScripts.dll", "SelfDestroyingScripts")
{
    MR_CTOR();
    MR_METHOD(Awake);
    MR_METHOD(OnEnable);
    MR_METHOD(OnDisable);
    MR_METHOD(OnDisableINTERNAL);
}

// Uses the same loop as the first test but with a script that stays, so a call missing from a
// trace here means the engine stopped a sequence too early. "later " directly after "Start " shows
// that the coroutine runs up to its first yield as part of the start step.
TEST(ScriptSurvivingItsCalls, EveryLaterCallOfTheSequenceIsMade)
{
    const bool playing = GetWorldPlayingFlag();
    // Non-null only if this test installed the manager itself; the end of the test removes no
    // other one.
    DelayedCallManager* calls = nullptr;
    if (GetDelayedCallManager() == nullptr)
        SetGameManager(kDelayedCallManagerSlot, calls = ObjectProduce<DelayedCallManager>());
    // Runs the pass that makes the delayed start calls. A behaviour waiting for its start gives
    // "Main Start later "; one that is disabled or already started adds nothing.
    auto startPass = [] { GetDelayedCallManager()->Update(kRunStartupFrame); };
    const struct
    {
        const char* what;
        std::function<void(MonoBehaviour&)> act;
        const char* trace; // the calls made by the act
        bool enabledAfter = true;
        bool fromAssignment = false; // the trace starts with the assignment of the script, which wakes it
        bool disabledFirst = false; // disabled before its script is assigned, so not woken by it
    } cases[] = {
        {"the wake when it joins", [](MonoBehaviour&) {}, "__internalAwake Awake OnEnable ", true, true},
        {"the delayed start step", [startPass](MonoBehaviour&) { startPass(); }, "Main Start later "},
        {"the first Update", [](MonoBehaviour& b) { b.Update(); }, "Main Start later Update "},
        {"OnRenderObject", [](MonoBehaviour& b) { MonoBehaviourRenderObject(b); }, "Main Start later OnRenderObject "},
        {"the image filter", [](MonoBehaviour& b) { MonoBehaviourRenderImage(b, nullptr, nullptr); }, "Main Start later OnRenderImage "},
        {"disabling", [](MonoBehaviour& b) { b.SetEnabled(false); }, "OnDisable OnDisableINTERNAL ", false},
        {"disabling before the start step cancels it until the next enabling",
            [startPass](MonoBehaviour& b) {
                b.SetEnabled(false);
                // Must add nothing: disabling took back the pending start. If it had not, "Main
                // Start later " would stand before the bar.
                startPass();
                // A mark in the trace that separates the calls made while disabled from those made
                // after the enabling.
                s_Trace += "| ";
                b.SetEnabled(true);
                // The enabling asks for the start step anew, so this pass makes the calls that the
                // earlier one left out.
                startPass();
            },
            "OnDisable OnDisableINTERNAL | OnEnable Main Start later "},
        {"a script replacement", [](MonoBehaviour& b) { MonoBehaviourSetScriptClass(b, Successor::StaticClass()); }, "OnDisable OnDisableINTERNAL "},
        {"the animation-properties wake of a disabled one: Awake, and OnEnable and Start only once enabled",
            [startPass](MonoBehaviour& b) {
                // The behaviour was disabled before its script was assigned and has not woken yet.
                // The notice comes first and the two wake calls follow, but OnEnable waits for the
                // enabling.
                b.AwakeFromLoad(static_cast<AwakeFromLoadMode>(16));
                startPass();
                s_Trace += "| ";
                b.SetEnabled(true);
                startPass();
            },
            "applied __internalAwake Awake | OnEnable Main Start later ", true, false, true},
        {"Reset before the wake of one made from code",
            [](MonoBehaviour& b) {
                SetWorldPlayingFlag(false);
                MonoBehaviourResetAndAwake(b, true);
            },
            "Reset "},
        {"destruction", [](MonoBehaviour& b) { DestroyObjectChecked(&b, false); }, "OnDisable OnDisableINTERNAL OnDestroy "},
    };
    for (const auto& c : cases)
    {
        SetWorldPlayingFlag(true);
        const char* const classes[] = {"Transform", nullptr};
        GameObject* go = CreateGameObjectWithComponents("Keeping", classes);
        MonoBehaviour* script = ObjectProduce<MonoBehaviour>();
        const int32_t scriptID = script->GetInstanceID();
        go->AddComponentInternal(script);
        // Done before the assignment, so that the assignment neither wakes the behaviour nor adds
        // it to the manager, as the check below confirms.
        if (c.disabledFirst)
            script->SetEnabled(false);
        s_Trace.clear();
        MonoBehaviourSetScriptClass(*script, Keeper::StaticClass());
        ASSERT_EQ(script->IsAddedToManager(), !c.disabledFirst) << c.what;
        // For the case that starts with the assignment, the wake calls are the very thing
        // compared, and its act is empty.
        if (!c.fromAssignment)
            s_Trace.clear();
        c.act(*script);
        EXPECT_EQ(s_Trace, c.trace) << c.what;
        // The destruction case leaves nothing to look up and skips this check; script itself would
        // dangle there.
        if (MonoBehaviour* left = dynamic_object_cast<MonoBehaviour>(FindRegisteredObject(scriptID)))
        {
            EXPECT_EQ(left->GetEnabled(), c.enabledAfter) << c.what;
        }
        // None of the acts destroys the game object, so go still holds. The calls this brings are
        // not compared: the next case clears the trace before its own assignment.
        DestroyObjectChecked(go, false);
    }

    // An Awake that throws while the behaviour joins disables it at once: OnDisable, and never OnEnable or Start.
    {
        LogCapture log;
        SetWorldPlayingFlag(true);
        const char* const classes[] = {"Transform", nullptr};
        GameObject* go = CreateGameObjectWithComponents("Keeping", classes);
        MonoBehaviour* script = ObjectProduce<MonoBehaviour>();
        go->AddComponentInternal(script);
        s_Trace.clear();
        // Static, so it applies to every Keeper. It is set only around the assignment, where Awake
        // runs.
        Keeper::s_AwakeThrows = true;
        MonoBehaviourSetScriptClass(*script, Keeper::StaticClass());
        Keeper::s_AwakeThrows = false;
        // Run to show that no delayed start was left behind by the failed wake.
        startPass();
        EXPECT_EQ(s_Trace, "__internalAwake Awake OnDisable OnDisableINTERNAL ");
        EXPECT_FALSE(script->GetEnabled());
        EXPECT_FALSE(script->IsAddedToManager());
        EXPECT_EQ(log.Count(), 1u) << "the exception, once";
        DestroyObjectChecked(go, false);
    }

    // A scriptable object wakes and enables when it is made and hears both disabling calls at its unload.
    {
        s_Trace.clear();
        MonoBehaviour* notes = ObjectProduce<MonoBehaviour>();
        MonoBehaviourSetScriptClass(*notes, KeptNotes::StaticClass());
        MonoBehaviourResetAndAwake(*notes, true);
        // Only a notice: the object outlives it, so the test still has to destroy it after
        // comparing the trace.
        EXPECT_TRUE(MonoBehaviourUnloadScriptableObject(*notes));
        EXPECT_EQ(s_Trace, "Awake OnEnable OnDisable OnDisableINTERNAL ");
        DestroyObjectChecked(notes, false);
    }

    if (calls)
    {
        // The slot is emptied before the manager is freed, so that GetDelayedCallManager cannot
        // return a freed one.
        SetGameManager(kDelayedCallManagerSlot, nullptr);
        DestroyObjectAndFree(calls);
    }
    SetWorldPlayingFlag(playing);
    s_Trace.clear();
}
} // namespace SelfDestroyingScripts
