/*
 * Turns managed analytics calls into calls on the object that EventAnalytics::Get() returns, with
 * names as UTF-8 text and values as AnalyticsValue. A property set keeps its boxed values until
 * Track converts them, while super and person properties are converted in the call itself. These
 * paths all go through Checked, so an unsupported value raises ArgumentException before the native
 * object is reached.
 */
#include "Game/Packages/EventAnalytics/EventAnalyticsSdk.h"

#include "Host/SDKs/EventAnalytics/EventAnalytics.h"

namespace SdkPackages
{
using host::sdk::AnalyticsValue;
using host::sdk::EventAnalytics;

namespace
{
// The value's own type decides, exactly: no widening or narrowing.
bool ToValue(Ref<System::Object> value, AnalyticsValue& out)
{
    // Null has no class to compare, so it is refused like an unsupported type.
    if (!value)
        return false;
    mr::Class* k = value->klass;
    if (k == mr::ClassOf<String>::Get())
        out = Utf8(mr::Cast<String>(value));
    else if (k == mr::ClassOf<int32_t>::Get())
        out = mr::Unbox<int32_t>(value);
    else if (k == mr::ClassOf<float>::Get())
        out = mr::Unbox<float>(value);
    else if (k == mr::ClassOf<bool>::Get())
        out = mr::Unbox<bool>(value);
    else
        return false;
    return true;
}

AnalyticsValue Checked(Ref<System::Object> value)
{
    AnalyticsValue v;
    if (!ToValue(value, v))
        mr::Throw<System::ArgumentException>("An analytics value is a string, a 32-bit integer, a 32-bit float or a bool.");
    return v;
}
} // namespace

void EventAnalyticsProperties::ctor()
{
    Super::ctor();
    Names = mr::New<System::Collections::Generic::List<String>>();
    Values = mr::New<System::Collections::Generic::List<System::Object>>();
}

void EventAnalyticsProperties::Set(Ref<String> name, Ref<System::Object> value)
{
    // Run only for its exception: a refused value leaves both lists as they were. The converted
    // result is dropped and the boxed value is stored.
    Checked(value);
    // Names and Values are parallel lists sharing one index. Setting a=1, b=2 and then a=3 gives
    // Names [a, b] and Values [3, 2], so a replaced property keeps its place.
    const int32_t i = Names->IndexOf(name);
    if (i >= 0)
        Values->set_Item(i, value);
    else
    {
        Names->Add(name);
        Values->Add(value);
    }
}

void EventAnalyticsComponent::Awake()
{
    EventAnalytics::Get().Configure(Utf8(ProductionToken), Utf8(DevelopmentToken), Enabled, OptionA, OptionB);
}

void EventAnalyticsSdk::Track(Ref<String> name) { EventAnalytics::Get().Track(Utf8(name), {}); }

void EventAnalyticsSdk::Track(Ref<String> name, Ref<EventAnalyticsProperties> properties)
{
    host::sdk::AnalyticsProperties set;
    // A null set ends the loop at once and the event goes out with no properties. The lists are
    // public fields, so values are checked again here.
    for (int32_t i = 0; properties && i < properties->get_Count(); ++i)
        set.emplace_back(Utf8(properties->Names->get_Item(i)), Checked(properties->Values->get_Item(i)));
    EventAnalytics::Get().Track(Utf8(name), set);
}

void EventAnalyticsSdk::StartTimedEvent(Ref<String> name) { EventAnalytics::Get().StartTimedEvent(Utf8(name)); }
void EventAnalyticsSdk::RegisterSuperProperty(Ref<String> name, Ref<System::Object> value) { EventAnalytics::Get().RegisterSuperProperty(Utf8(name), Checked(value)); }
void EventAnalyticsSdk::UnregisterSuperProperty(Ref<String> name) { EventAnalytics::Get().UnregisterSuperProperty(Utf8(name)); }
void EventAnalyticsSdk::SetPersonProperty(Ref<String> name, Ref<System::Object> value) { EventAnalytics::Get().SetPersonProperty(Utf8(name), Checked(value)); }
} // namespace SdkPackages

using namespace SdkPackages;
MR_DESCRIBE(EventAnalyticsProperties, "Game.dll", "SdkPackages")
{
    MR_FIELD(Names);
    MR_FIELD(Values);
    MR_CTOR();
    MR_METHOD(Set);
    MR_METHOD(get_Count);
}

MR_DESCRIBE(EventAnalyticsComponent, "Game.dll", "SdkPackages")
{
    MR_FIELD(ProductionToken);
    MR_FIELD(DevelopmentToken);
    MR_FIELD(Enabled);
    MR_FIELD(OptionA);
    MR_FIELD(OptionB);
    MR_CTOR();
    MR_METHOD(Awake, mr::kMethodPrivate);
}
