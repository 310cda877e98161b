// The small module faces, the annotation classes with behaviour, the GUI state cache, tracked references,
// the delegate-creation helpers, the object stack and animation curves over their native record.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Managed/Engine/Core/AnimationCurve.h"
#include "Managed/Engine/Core/EngineAttributes.h"
#include "Managed/Engine/Core/EngineServices.h"
#include "Managed/Engine/Core/Tests/DelegateForms.h"
#include "Managed/Engine/Core/SmallModules.h"
#include "Managed/Engine/Core/Tests/RaisedException.h"
#include "Runtime/Foundation/Math/AnimationCurve.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"

namespace ModuleFacesTests
{
using mr::Ref;
using namespace OrvixEngine;

class StateA : public System::Object
{
    MR_CLASS(StateA, System::Object)
};
class StateB : public StateA
{
    MR_CLASS(StateB, StateA)
};
MR_DESCRIBE(StateA, "ModuleFacesTests.dll", "ModuleFacesTests") { MR_CTOR(); }
MR_DESCRIBE(StateB, "ModuleFacesTests.dll", "ModuleFacesTests") { MR_CTOR(); }

TEST(ModuleFaces, TheGUIStateCacheKeepsOneObjectOfTheExactTypePerControl)
{
    Ref<System::Type> a = StateA::StaticClass()->GetTypeObject();
    Ref<System::Type> b = StateB::StaticClass()->GetTypeObject();
    Ref<System::Object> first = GUIStateCache::GetStateObject(a, 7);
    EXPECT_EQ(GUIStateCache::GetStateObject(a, 7).Get(), first.Get());
    EXPECT_NE(GUIStateCache::GetStateObject(a, 8).Get(), first.Get());
    Ref<System::Object> replaced = GUIStateCache::GetStateObject(b, 7);
    EXPECT_EQ(replaced->GetType().Get(), b.Get());
    // A stored subclass instance does not answer for its base type.
    Ref<System::Object> again = GUIStateCache::GetStateObject(a, 7);
    EXPECT_EQ(again->GetType().Get(), a.Get());
    EXPECT_NE(again.Get(), replaced.Get());
}

TEST(ModuleFaces, DefaultValuesCompareByTheirValues)
{
    auto make = [](Ref<System::Object> value) { return mr::New<DefaultValueAttribute>(value); };
    const struct
    {
        Ref<DefaultValueAttribute> a;
        Ref<System::Object> b;
        bool equal;
    } cases[] = {
        {make(nullptr), make(nullptr), true},
        {make(nullptr), make(mr::Box(1)), false},
        {make(mr::Box(1)), make(nullptr), false},
        {make(mr::Box(1)), make(mr::Box(1)), true},
        {make(mr::Box(1)), make(mr::Box(2)), false},
        {make(mr::Box(1)), mr::Box(1), false},
        {make(nullptr), nullptr, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].a->Equals(cases[i].b), cases[i].equal) << i;
    EXPECT_EQ(make(mr::Box(5))->GetHashCode(), mr::Box(5)->GetHashCode());
}

TEST(ModuleFaces, AttributesStoreWhatTheirConstructorsAreGiven)
{
    EXPECT_EQ(mr::New<SpaceAttribute>()->height, 8.0f);
    EXPECT_EQ(mr::New<SpaceAttribute>(2.5f)->height, 2.5f);
    EXPECT_EQ(mr::New<MultilineAttribute>()->lines, 3);
    EXPECT_EQ(mr::New<StructAlignmentAttribute>()->Align, 1);
    Ref<ComponentMenuPath> pathOnly = mr::New<ComponentMenuPath>(mr::Str("Event/Event System"));
    EXPECT_EQ(pathOnly->order, 0);
    EXPECT_EQ(mr::New<ComponentMenuPath>(mr::Str("UI/Mask"), 13)->order, 13);
    EXPECT_EQ(mr::New<TypeInferenceRuleAttribute>(TypeInferenceRules::TypeOfFirstArgument)->ToString()->ToUtf8(), "TypeOfFirstArgument");
}

TEST(ModuleFaces, TheEngineFindsTheAnnotationClassesItLooksUpByName)
{
    const struct
    {
        const char* name;
        mr::Class* klass;
    } cases[] = {
        {"HelpURLAttribute", HelpURLAttribute::StaticClass()},
        {"HideInInspector", HideInInspector::StaticClass()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindCoreModuleClass(c.name), c.klass) << c.name;
    EXPECT_EQ(mr::New<HelpURLAttribute>(mr::Str("https://example.org/doc"))->m_Url->ToUtf8(), "https://example.org/doc");
}

TEST(ModuleFaces, TrackedReferencesCompareByTheirNativeAddress)
{
    int a = 0, b = 0;
    auto make = [](void* ptr) {
        Ref<TrackedReference> r = mr::New<TrackedReference>();
        r->m_Ptr = ptr;
        return r;
    };
    const struct
    {
        Ref<TrackedReference> x, y;
        bool equal;
    } cases[] = {
        {nullptr, nullptr, true},
        {make(nullptr), nullptr, true},
        {nullptr, make(nullptr), true},
        {make(nullptr), make(nullptr), true},
        {make(&a), nullptr, false},
        {make(&a), make(&a), true},
        {make(&a), make(&b), false},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        EXPECT_EQ(TrackedReference::op_Equality(cases[i].x, cases[i].y), cases[i].equal) << i;
        if (cases[i].x)
        {
            EXPECT_EQ(cases[i].x->Equals(cases[i].y), cases[i].equal) << i;
        }
    }
    // An object of another type is taken as null.
    EXPECT_TRUE(make(nullptr)->Equals(mr::Box(0)));
    EXPECT_FALSE(make(&a)->Equals(mr::Box(0)));
}

class Counter : public System::Object
{
    MR_CLASS(Counter, System::Object)
    int32_t count;
    void Add(int32_t n) { count += n; }
    static int32_t Twice(int32_t v) { return 2 * v; }
};
MR_DESCRIBE(Counter, "ModuleFacesTests.dll", "ModuleFacesTests")
{
    MR_CTOR();
    MR_FIELD(count);
    MR_METHOD(Add);
    MR_METHOD(Twice);
}

TEST(ModuleFaces, DelegatesAreMadeForATypeGivenAtRunTime)
{
    Ref<System::Type> counterType = mr::TypeObjectOf<Counter>();
    Ref<System::Reflection::MethodInfo> add = counterType->GetMethod(mr::Str("Add"));
    Ref<System::Reflection::MethodInfo> twice = counterType->GetMethod(mr::Str("Twice"));
    Ref<System::Type> actionOfInt = mr::TypeObjectOf<System::Action<int32_t>>();
    Ref<System::Type> funcOfInt = mr::TypeObjectOf<System::Func<int32_t, int32_t>>();

    Ref<Counter> counter = mr::New<Counter>();
    Ref<System::Delegate> onAdd = NetFxCoreExtensions::CreateDelegate(add, actionOfInt, counter);
    mr::Cast<System::Action<int32_t>>(onAdd)->Invoke(3);
    EXPECT_EQ(counter->count, 3);
    EXPECT_TRUE(NetFxCoreExtensions::GetMethodInfo(onAdd)->Equals(add));
    typedef System::Func<int32_t, int32_t> Unary;
    EXPECT_EQ(mr::Cast<Unary>(ScriptingUtils::CreateDelegate(funcOfInt, twice))->Invoke(4), 8);

    const std::pair<const char*, std::function<void()>> refusals[] = {
        {"System.ArgumentException", [&] { NetFxCoreExtensions::CreateDelegate(twice, actionOfInt, nullptr); }},
        {"System.ArgumentException", [&] { NetFxCoreExtensions::CreateDelegate(add, counterType, counter); }},
        {"System.ArgumentException", [&] { ScriptingUtils::CreateDelegate(actionOfInt, add); }},
        {"System.ArgumentNullException", [&] { ScriptingUtils::CreateDelegate(nullptr, twice); }},
        {"System.NullReferenceException", [&] { NetFxCoreExtensions::GetMethodInfo(nullptr); }},
    };
    for (size_t i = 0; i < std::size(refusals); ++i)
        EXPECT_EQ(RaisedBy(refusals[i].second).type, refusals[i].first) << i;
}

TEST(ModuleFaces, TheObjectStackAndTheSpacingDefault)
{
    Ref<ObjectStack> stack = mr::New<ObjectStack>();
    EXPECT_EQ(stack->_items->get_Capacity(), 16);
    Ref<System::Object> a = mr::New<Counter>(), b = mr::Str("b");
    stack->Push(a);
    stack->Push(b);
    stack->Push(nullptr);
    EXPECT_EQ(stack->Pop().Get(), nullptr);
    EXPECT_EQ(stack->Pop().Get(), b.Get());
    EXPECT_EQ(stack->Peek().Get(), a.Get());
    EXPECT_EQ(mr::New<SpaceAttribute>()->height, 8.0f);
    EXPECT_EQ(mr::New<SpaceAttribute>(2.5f)->height, 2.5f);
}

TEST(ModuleFaces, CurvesSortTheirKeysByTimeAndKeepTies)
{
    auto key = [](float t, float v) {
        OrvixEngine::Keyframe k;
        k.ctor(t, v);
        return k;
    };
    Ref<OrvixEngine::AnimationCurve> curve = mr::New<OrvixEngine::AnimationCurve>(mr::NewArray<OrvixEngine::Keyframe>({key(1, 10), key(0, 20), key(0.5f, 30), key(0.5f, 40)}));
    const ::AnimationCurve& native = *static_cast<::AnimationCurve*>(curve->m_Ptr);
    ASSERT_EQ(native.m_Curve.size(), 4u);
    const float times[] = {0, 0.5f, 0.5f, 1};
    const float values[] = {20, 30, 40, 10};
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(native.m_Curve[i].time, times[i]) << i;
        EXPECT_EQ(native.m_Curve[i].value, values[i]) << i;
    }

    Ref<OrvixEngine::AnimationCurve> empty = mr::New<OrvixEngine::AnimationCurve>();
    const ::AnimationCurve& none = *static_cast<::AnimationCurve*>(empty->m_Ptr);
    EXPECT_TRUE(none.m_Curve.empty());
    EXPECT_EQ(none.m_PreInfinity, 2);
    EXPECT_EQ(none.m_PostInfinity, 2);
    // A handle without a native curve cleans up nothing.
    empty->Cleanup();
    empty->m_Ptr = nullptr;
    empty->Cleanup();
}

TEST(ModuleFaces, TrackingEventsReachTheListOfTheirType)
{
    using XR::InputTracking;
    using XR::XRNodeTrackingState;
    static std::vector<std::string> s_Heard;
    s_Heard.clear();
    auto listen = [](const char* list) {
        return InputTracking::Subscribers::Create([list](XRNodeTrackingState s) {
            s_Heard.push_back(std::string(list) + " " + std::to_string(s.m_Type) + " " + std::to_string(s.m_UniqueID) + " " +
                std::to_string(s.m_Tracked) + (s.m_Position == Vector3{0, 0, 0} ? "" : " posed"));
        });
    };
    InputTracking::InvokeTrackingEvent(2, 0, 0, true); // runs the class initialiser; no subscribers: nothing
    InputTracking::nodeAdded = listen("added");
    InputTracking::nodeRemoved = listen("removed");
    InputTracking::trackingAcquired = listen("acquired");
    InputTracking::trackingLost = nullptr;
    InputTracking::InvokeTrackingEvent(0, 3, -1, true);
    InputTracking::InvokeTrackingEvent(1, 4, 9, false);
    InputTracking::InvokeTrackingEvent(2, 5, 10, true);
    InputTracking::InvokeTrackingEvent(3, 6, 11, true); // no subscribers: nothing
    EXPECT_EQ(s_Heard, (std::vector<std::string>{"added 3 18446744073709551615 1", "removed 4 9 0", "acquired 5 10 1"}));
    EXPECT_EQ(RaisedBy([] { InputTracking::InvokeTrackingEvent(4, 0, 0, false); }).Text(),
        "System.ArgumentException: Unknown tracking event type: 4");
    InputTracking::nodeAdded = InputTracking::nodeRemoved = InputTracking::trackingAcquired = nullptr;
}

int s_BeforeUpdates;
void CountBeforeUpdate(InputUpdateType type) { s_BeforeUpdates += static_cast<int32_t>(type); }

// A loaded headset whose stereo is switched on or off.
struct StereoSwitchVR : IVRDevice
{
    bool SubmitAndPresent() override { return false; }
    bool DrivesFrameRate() override { return false; }
    bool AllowPauseChange(int, int) override { return true; }
    void OnPauseChanged(bool) override {}
    bool LoadsFirstScene() override { return false; }
    void LoadFirstScene() override {}
    bool GetStereoEnabled() const override { return stereo; }
    bool stereo = false;
};

TEST(ModuleFaces, SmallModulesAnswerWithoutTheirEngineParts)
{
    EXPECT_FALSE(XR::XRSettings::get_enabled());
    // Loaded is not enabled: the switch follows the device's stereo.
    StereoSwitchVR headset;
    SetVRDevice(&headset);
    EXPECT_FALSE(XR::XRSettings::get_enabled());
    headset.stereo = true;
    EXPECT_TRUE(XR::XRSettings::get_enabled());
    SetVRDevice(nullptr);

    RaycastHit2D hit{};
    hit.m_Point = Vector2{1, 2};
    hit.m_Distance = 3;
    EXPECT_TRUE(hit.get_point() == (Vector2{1, 2}));
    EXPECT_EQ(hit.get_distance(), 3);
    EXPECT_EQ(hit.get_collider().Get(), nullptr);

    s_BeforeUpdates = 0;
    NativeInputHooks::NotifyBeforeUpdate(InputUpdateType{1}); // nobody listens
    EXPECT_FALSE(NativeInputHooks::HasDeviceDiscoveredCallback());
    NativeInputHooks::onBeforeUpdate = NativeInputHooks::InputBeforeUpdateCallback::Create(&CountBeforeUpdate);
    NativeInputHooks::NotifyBeforeUpdate(InputUpdateType{4});
    EXPECT_EQ(s_BeforeUpdates, 4);
    NativeInputHooks::onBeforeUpdate = nullptr;
    // The update hook hands its subscriber the value and the native buffer as given.
    static std::pair<int32_t, void*> s_Update;
    s_Update = {0, nullptr};
    int buffer = 0;
    NativeInputHooks::NotifyUpdate(2, &buffer); // nobody listens
    NativeInputHooks::onUpdate = NativeInputHooks::InputUpdateCallback::Create([](int32_t value, void* data) { s_Update = {value, data}; });
    NativeInputHooks::NotifyUpdate(-3, &buffer);
    NativeInputHooks::onUpdate = nullptr;
    EXPECT_EQ(s_Update, (std::pair<int32_t, void*>{-3, &buffer}));
    NativeInputHooks::onDeviceDiscovered = NativeInputHooks::InputDeviceDiscoveredCallback::Create([](InputDeviceInfo) {});
    EXPECT_TRUE(NativeInputHooks::HasDeviceDiscoveredCallback());
    NativeInputHooks::onDeviceDiscovered = nullptr;
    EXPECT_FALSE(NativeInputHooks::HasDeviceDiscoveredCallback());

    Ref<Tilemaps::Tile> tile = ScriptableObject::CreateInstanceOf<Tilemaps::Tile>();
    EXPECT_TRUE(tile->m_Color.Equals(mr::Box(Color::get_white())));
    EXPECT_TRUE(tile->m_Transform.Equals(mr::Box(Matrix4x4::get_identity())));
    EXPECT_EQ(tile->m_Flags, 1);
    EXPECT_EQ(tile->m_ColliderType, 1);
    EXPECT_NE(tile->m_CachedNativePtr, nullptr) << "made as a scriptable object";
    EXPECT_EQ(Tilemaps::Tile::StaticClass()->image->name, "OrvixEngine.TilemapModule.dll");
    OrvixEngine::Object::DestroyImmediate(tile);

    Ref<System::Object> empty = mr::New<System::Object>();
    EXPECT_EQ(JsonUtility::ToJson(nullptr)->ToUtf8(), "");
    EXPECT_EQ(JsonUtility::ToJson(empty)->ToUtf8(), JsonUtility::ToJson(empty, false)->ToUtf8());
}

// The module faces are static classes: reflection says so, and no instance of one can be made, so JSON
// cannot be read into one.
TEST(ModuleFaces, TheSmallModuleFacesAreStaticClasses)
{
    mr::Class* const kStatic[] = {mr::ClassOf<JsonUtility>::Get(), mr::ClassOf<XR::XRSettings>::Get(), mr::ClassOf<Physics2D>::Get(),
        mr::ClassOf<NativeInputHooks>::Get()};
    for (mr::Class* klass : kStatic)
    {
        Ref<System::Type> type = klass->GetTypeObject();
        EXPECT_TRUE(type->get_IsAbstract() && type->get_IsSealed()) << klass->name;
        const RaisedException refused = RaisedBy([&] { JsonUtility::FromJson(mr::Str("{}"), type); });
        EXPECT_EQ(refused.Text(), "System.ArgumentException: Cannot deserialize JSON to new instances of type '" + klass->name + ".'");
    }
}

// Scripts may call the input hooks asynchronously; a device record goes over with its descriptor.
TEST(ModuleFaces, InputHookTypesCarryTheirAsynchronousCalls)
{
    const char* const kTail = "System.AsyncCallback,System.Object";
    const struct
    {
        mr::Class* klass;
        std::string begin;
    } kTypes[] = {
        {mr::ClassOf<NativeInputHooks::InputBeforeUpdateCallback>::Get(), std::string("OrvixEngine.InputUpdateType,") + kTail},
        {mr::ClassOf<NativeInputHooks::InputUpdateCallback>::Get(), std::string("System.Int32,System.IntPtr,") + kTail},
        {mr::ClassOf<NativeInputHooks::InputDeviceDiscoveredCallback>::Get(), std::string("OrvixEngine.InputDeviceInfo,") + kTail},
    };
    for (const auto& t : kTypes)
        ExpectAsyncForms(t.klass, t.begin);
    // The update kind is a 32-bit enumeration, as a subscriber declares it, in the hook and in its notify call.
    mr::Class* kind = mr::ClassOf<InputUpdateType>::Get();
    EXPECT_TRUE(kind->IsEnum());
    EXPECT_EQ(kind->elementGetter(), mr::ClassOf<int32_t>::Get());
    EXPECT_EQ(NativeInputHooks::StaticClass()->FindMethod("NotifyBeforeUpdate")->GetFullSignatureName(),
        "OrvixEngine.NativeInputHooks::NotifyBeforeUpdate(OrvixEngine.InputUpdateType)");

    static std::string s_Discovered;
    s_Discovered.clear();
    Ref<NativeInputHooks::InputDeviceDiscoveredCallback> onDevice = NativeInputHooks::InputDeviceDiscoveredCallback::Create(
        [](InputDeviceInfo info) { s_Discovered = std::to_string(info.m_DeviceId) + " " + info.m_Descriptor->ToUtf8(); });
    InputDeviceInfo info{};
    info.m_DeviceId = 12;
    info.m_Descriptor = mr::Str("{\"interface\":\"HID\"}");
    onDevice->EndInvoke(onDevice->BeginInvoke(info, nullptr, nullptr));
    EXPECT_EQ(s_Discovered, "12 {\"interface\":\"HID\"}");
}

} // namespace ModuleFacesTests
