// The analytics tracker: which message sends, how parameter values are read from member paths, and what
// a rebuild keeps, clears and refuses.
#include <gtest/gtest.h>

#include <string>

#include "Managed/Engine/Analytics/AnalyticsTracker.h"
#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace AnalyticsTrackerTests
{
using mr::Ref;
using mr::Str;
using System::String;
using namespace OrvixEngine::Analytics;

// The executable's one environment (the managed runtime with the connect module) is set up beside the
// other analytics tests.

int s_Native = 0;

class Counter : public System::Object
{
    MR_CLASS(Counter, System::Object)
    int32_t count;
};

// An engine object with a property, a getter that raises over a field of the same name, and a chain.
class Tracked : public OrvixEngine::Object
{
    MR_CLASS(Tracked, OrvixEngine::Object)
    float speed;
    Ref<Counter> counter;

    void ctor()
    {
        Super::ctor();
        m_CachedNativePtr = &s_Native;
        speed = 1.5f;
        counter = mr::New<Counter>();
        counter->count = 42;
    }
    int32_t get_level() { return 3; }
    float get_speed() { mr::ThrowInvalidOperation("not now"); }
    Ref<Counter> get_nothing() { return nullptr; }
};

MR_DESCRIBE(Counter, "TestScripts.dll", "TrackerScripts")
{
    MR_FIELD(count);
    MR_CTOR();
}
MR_DESCRIBE(Tracked, "TestScripts.dll", "TrackerScripts")
{
    MR_FIELD(speed);
    MR_FIELD(counter);
    MR_CTOR();
    MR_METHOD(get_level);
    MR_METHOD(get_speed);
    MR_METHOD(get_nothing);
}

typedef System::Collections::Generic::List<TrackedParameter> Parameters;

Ref<TrackedParameter> Parameter(const char* name, Ref<OrvixEngine::Object> target, const char* path)
{
    Ref<TrackedParameter> p = mr::New<TrackedParameter>();
    p->m_ParamName = Str(name);
    p->m_Target = target;
    p->m_FieldPath = Str(path);
    return p;
}

Ref<TrackedParameter> Fixed(const char* name, const char* text)
{
    Ref<TrackedParameter> p = Parameter(name, nullptr, "");
    p->m_DoStatic = true;
    p->m_StaticString = Str(text);
    return p;
}

Ref<AnalyticsTracker> Tracker(std::initializer_list<Ref<TrackedParameter>> parameters)
{
    Ref<AnalyticsTracker> tracker = mr::New<AnalyticsTracker>();
    tracker->m_EventName = Str("tower");
    tracker->m_TrackableProperty->m_Fields = mr::New<Parameters>();
    for (const Ref<TrackedParameter>& p : parameters)
        tracker->m_TrackableProperty->m_Fields->Add(p);
    return tracker;
}

std::string Value(Ref<AnalyticsTracker> tracker, const char* name)
{
    Ref<System::Object> value;
    if (!tracker->m_Dict->TryGetValue(Str(name), value))
        return "<absent>";
    return value ? mr::Cast<String>(value)->ToUtf8() : "<null>";
}

TEST(AnalyticsTracker, OnlyTheMessageOfItsTriggerSendsAndFiringAlwaysDoes)
{
    typedef void (AnalyticsTracker::*Message)();
    const Message messages[] = {&AnalyticsTracker::Awake, &AnalyticsTracker::Start, &AnalyticsTracker::OnEnable,
                                &AnalyticsTracker::OnDisable, &AnalyticsTracker::OnApplicationQuit, &AnalyticsTracker::OnDestroy};
    for (int32_t trigger = kTriggerFiredFromCode; trigger <= kTriggerOnDestroy; ++trigger)
    {
        Ref<AnalyticsTracker> tracker = Tracker({Fixed("mode", "arcade")});
        tracker->m_Trigger = trigger;
        std::string sentBy;
        for (int32_t k = 0; k < 6; ++k)
        {
            tracker->m_Dict->Clear();
            (tracker.Get()->*messages[k])();
            if (Value(tracker, "mode") == "arcade")
                sentBy += std::to_string(k + 1);
        }
        EXPECT_EQ(sentBy, trigger == kTriggerFiredFromCode ? "" : std::to_string(trigger)) << "trigger " << trigger;
        // The send itself: a nameless event is refused by the analytics interface, after the rebuild.
        tracker->m_EventName = nullptr;
        std::string refusedBy;
        for (int32_t k = 0; k < 6; ++k)
            if (RaisedBy([&] { (tracker.Get()->*messages[k])(); }).type == "System.ArgumentException")
                refusedBy += std::to_string(k + 1);
        EXPECT_EQ(refusedBy, sentBy) << "trigger " << trigger;
        EXPECT_EQ(RaisedBy([&] { tracker->FireTrackedEvent(); }).type, "System.ArgumentException");
        tracker->m_EventName = Str("tower");
        for (int fire = 0; fire < 2; ++fire)
        {
            tracker->m_Dict->Clear();
            tracker->FireTrackedEvent();
            EXPECT_EQ(Value(tracker, "mode"), "arcade");
        }
    }
}

TEST(AnalyticsTracker, ValuesAreReadAlongMemberPathsAsText)
{
    Ref<Tracked> target = mr::New<Tracked>();
    Ref<TrackedParameter> level = Parameter("level", target, "level");
    Ref<TrackedParameter> speed = Parameter("speed", target, "speed");
    Ref<TrackedParameter> count = Parameter("count", target, "counter.count");
    Ref<AnalyticsTracker> tracker = Tracker({level, speed, count, Fixed("mode", "arcade")});
    tracker->RebuildEventParameters();
    EXPECT_EQ(Value(tracker, "level"), "3");
    // The getter raised: the field of that name is read instead.
    EXPECT_EQ(Value(tracker, "speed"), "1.5");
    EXPECT_EQ(Value(tracker, "count"), "42");
    EXPECT_EQ(Value(tracker, "mode"), "arcade");

    // A destroyed target leaves its parameter out but its earlier value in place, until the set changes.
    target->m_CachedNativePtr = nullptr;
    target->counter->count = 7;
    tracker->RebuildEventParameters();
    EXPECT_EQ(Value(tracker, "count"), "42");
    Ref<Parameters> reordered = mr::New<Parameters>();
    for (const Ref<TrackedParameter>& p : {count, level, speed})
        reordered->Add(p);
    tracker->m_TrackableProperty->m_Fields = reordered;
    tracker->RebuildEventParameters();
    EXPECT_EQ(Value(tracker, "count"), "<absent>");
    EXPECT_EQ(Value(tracker, "mode"), "<absent>");
}

TEST(AnalyticsTracker, UnreadableParametersRaiseAndKeepWhatWasStored)
{
    Ref<Tracked> target = mr::New<Tracked>();
    const char* const unreadable[] = {"missing", "nothing", "nothing.count", "counter.missing"};
    for (const char* path : unreadable)
    {
        Ref<AnalyticsTracker> tracker = Tracker({Parameter("level", target, "level"), Parameter("bad", target, path)});
        EXPECT_EQ(RaisedBy([&] { tracker->FireTrackedEvent(); }).type, "System.NullReferenceException") << path;
        EXPECT_EQ(Value(tracker, "level"), "3") << path;
        EXPECT_EQ(Value(tracker, "bad"), "<absent>") << path;
    }
    Ref<AnalyticsTracker> withNullEntry = Tracker({Fixed("mode", "arcade"), nullptr});
    EXPECT_EQ(RaisedBy([&] { withNullEntry->RebuildEventParameters(); }).type, "System.NullReferenceException");
    // A null entry raises while the set is hashed, before the dictionary is touched: what an earlier rebuild
    // stored stays although the set changed.
    Ref<AnalyticsTracker> nulledLater = Tracker({Fixed("mode", "arcade")});
    nulledLater->RebuildEventParameters();
    const int32_t hash = nulledLater->m_PrevDictHash;
    nulledLater->m_TrackableProperty->m_Fields = mr::New<Parameters>();
    nulledLater->m_TrackableProperty->m_Fields->Add(nullptr);
    EXPECT_EQ(RaisedBy([&] { nulledLater->FireTrackedEvent(); }).type, "System.NullReferenceException");
    EXPECT_EQ(Value(nulledLater, "mode"), "arcade");
    EXPECT_EQ(nulledLater->m_PrevDictHash, hash);
    Ref<AnalyticsTracker> withoutList = mr::New<AnalyticsTracker>();
    EXPECT_EQ(RaisedBy([&] { withoutList->FireTrackedEvent(); }).type, "System.NullReferenceException");
}
// On a game object the engine calls the tracker's own message handlers, private as they are, by name.
TEST(AnalyticsTracker, TheEngineReachesItsMessageHandlers)
{
    const char* const transformOnly[] = {"Transform", nullptr};
    GameObject* go = CreateGameObjectWithComponents("Tracked", transformOnly);
    Ref<OrvixEngine::GameObject> managed = mr::Cast<OrvixEngine::GameObject>(Ref<System::Object>(ScriptingObjectForNative(go)));
    // Trigger 0 and no parameter list: the awake and enable of the add would raise if they sent.
    Ref<AnalyticsTracker> tracker = managed->AddComponentOf<AnalyticsTracker>();
    ASSERT_TRUE(tracker);
    tracker->m_EventName = Str("tower");
    tracker->m_TrackableProperty->m_Fields = mr::New<Parameters>();
    tracker->m_TrackableProperty->m_Fields->Add(Fixed("mode", "arcade"));

    struct Case
    {
        int32_t trigger;
        void (*act)(Ref<AnalyticsTracker>);
    };
    const Case cases[] = {
        {kTriggerOnDisable, [](Ref<AnalyticsTracker> t) { t->set_enabled(false); }},
        {kTriggerOnEnable, [](Ref<AnalyticsTracker> t) { t->set_enabled(true); }},
        {kTriggerOnDestroy, [](Ref<AnalyticsTracker> t) { OrvixEngine::Object::DestroyImmediate(t); }},
    };
    for (const Case& c : cases)
    {
        tracker->m_Dict->Clear();
        tracker->m_Trigger = c.trigger;
        c.act(tracker);
        EXPECT_EQ(Value(tracker, "mode"), "arcade") << "trigger " << c.trigger;
    }
    DestroyObjectChecked(go, true);
}
} // namespace AnalyticsTrackerTests
