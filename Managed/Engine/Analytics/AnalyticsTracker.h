#pragma once
// A script component that sends one custom event, its parameters read from scene objects (by member
// path) or fixed texts, at a chosen moment of its life or when code fires it.
#include "Managed/Engine/Analytics/Analytics.h"
#include "Managed/Engine/Core/EngineObjects.h"

namespace OrvixEngine
{
namespace Analytics
{
class TrackedParameter : public System::Object
{
    MR_CLASS(TrackedParameter, System::Object)
    Ref<String> m_ParamName;
    Ref<OrvixEngine::Object> m_Target;
    Ref<String> m_FieldPath;
    Ref<String> m_TypeString;
    bool m_DoStatic;
    Ref<String> m_StaticString;

    Ref<String> get_paramName() { return m_ParamName; }
    void set_paramName(Ref<String> value) { m_ParamName = value; }
    Ref<OrvixEngine::Object> get_target() { return m_Target; }
    void set_target(Ref<OrvixEngine::Object> value) { m_Target = value; }
    Ref<String> get_fieldPath() { return m_FieldPath; }
    void set_fieldPath(Ref<String> value) { m_FieldPath = value; }
    Ref<String> get_typeString() { return m_TypeString; }
    void set_typeString(Ref<String> value) { m_TypeString = value; }
    bool get_doStatic() { return m_DoStatic; }
    void set_doStatic(bool value) { m_DoStatic = value; }
    Ref<String> get_staticString() { return m_StaticString; }
    void set_staticString(Ref<String> value) { m_StaticString = value; }

    // The static text, or the value at the end of the member path from the target.
    Ref<System::Object> GetValue();
};

class TrackedParameterSet : public System::Object
{
    MR_CLASS(TrackedParameterSet, System::Object)
    Ref<System::Collections::Generic::List<TrackedParameter>> m_Fields;

    Ref<System::Collections::Generic::List<TrackedParameter>> get_fields() { return m_Fields; }
    void set_fields(Ref<System::Collections::Generic::List<TrackedParameter>> value) { m_Fields = value; }
    // Changes when parameters are added, removed, replaced or reordered, not when their contents change.
    int32_t GetHash();
};

enum AnalyticsTrackerTrigger : int32_t
{
    kTriggerFiredFromCode = 0,
    kTriggerAwake = 1,
    kTriggerStart = 2,
    kTriggerOnEnable = 3,
    kTriggerOnDisable = 4,
    kTriggerOnApplicationQuit = 5,
    kTriggerOnDestroy = 6,
};

class AnalyticsTracker : public MonoBehaviour
{
    MR_CLASS(AnalyticsTracker, MonoBehaviour)
    Ref<String> m_EventName;
    Ref<System::Collections::Generic::Dictionary<String, System::Object>> m_Dict;
    int32_t m_PrevDictHash;
    Ref<TrackedParameterSet> m_TrackableProperty;
    int32_t m_Trigger;

    void ctor()
    {
        Super::ctor();
        m_Dict = mr::New<System::Collections::Generic::Dictionary<String, System::Object>>();
        m_TrackableProperty = mr::New<TrackedParameterSet>();
    }

    Ref<String> get_eventName() { return m_EventName; }
    void set_eventName(Ref<String> value) { m_EventName = value; }
    Ref<TrackedParameterSet> get_TP() { return m_TrackableProperty; }
    void set_TP(Ref<TrackedParameterSet> value) { m_TrackableProperty = value; }

    void Awake() { TriggerOn(kTriggerAwake); }
    void Start() { TriggerOn(kTriggerStart); }
    void OnEnable() { TriggerOn(kTriggerOnEnable); }
    void OnDisable() { TriggerOn(kTriggerOnDisable); }
    void OnApplicationQuit() { TriggerOn(kTriggerOnApplicationQuit); }
    void OnDestroy() { TriggerOn(kTriggerOnDestroy); }

    void FireTrackedEvent();
    void RebuildEventParameters();

private:
    void TriggerOn(int32_t trigger);
    int32_t SendEvent();
};
} // namespace Analytics
} // namespace OrvixEngine
