#pragma once
// The event-analytics SDK as the kit calls it: the component the kit configures before activating its
// object, typed values (a boxed string, 32-bit integer, 32-bit float or bool), property sets, events,
// timed events, super properties and the person profile.
#include "Game/Packages/Packages.h"
#include "Managed/Engine/Core/MonoBehaviour.h"

namespace SdkPackages
{
class EventAnalyticsProperties : public System::Object
{
    MR_CLASS(EventAnalyticsProperties, System::Object)
    void ctor();
    // Adds or replaces one property; a value of another type than the four is refused with ArgumentException.
    void Set(Ref<String> name, Ref<System::Object> value);
    int32_t get_Count() { return Names->get_Count(); }

    Ref<System::Collections::Generic::List<String>> Names;
    Ref<System::Collections::Generic::List<System::Object>> Values;
};

class EventAnalyticsComponent : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(EventAnalyticsComponent, OrvixEngine::MonoBehaviour)
    Ref<String> ProductionToken;
    Ref<String> DevelopmentToken;
    bool Enabled;
    int32_t OptionA;
    int32_t OptionB;
    void Awake();
};

class EventAnalyticsSdk
{
public:
    static void Track(Ref<String> name);
    static void Track(Ref<String> name, Ref<EventAnalyticsProperties> properties);
    static void StartTimedEvent(Ref<String> name);
    static void RegisterSuperProperty(Ref<String> name, Ref<System::Object> value);
    static void UnregisterSuperProperty(Ref<String> name);
    static void SetPersonProperty(Ref<String> name, Ref<System::Object> value);
};
} // namespace SdkPackages
