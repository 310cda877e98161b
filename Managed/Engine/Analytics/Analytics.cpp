#include "Managed/Engine/Analytics/Analytics.h"

#include <string>

namespace
{
// What a dictionary's null value is sent as.
const char kNullValueText[] = "null";

using mr::Ref;
using System::String;

template<class V>
bool BoxedAs(System::Object* value)
{
    return value->GetClass() == mr::ClassOf<V>::Get();
}

template<class V>
V Unboxed(System::Object* value)
{
    return *static_cast<const V*>(mr::UnboxAddress(value));
}
} // namespace

namespace OrvixEngine
{
namespace Analytics
{
bool CustomEventData::Add(Ref<System::Collections::Generic::IDictionary<String, System::Object>> eventData)
{
    for (const auto& entry : *eventData)
    {
        Ref<String> key = entry.get_Key();
        Ref<System::Object> boxed = entry.get_Value();
        System::Object* value = boxed.Get();
        if (value == nullptr)
            AddString(key, mr::Str(kNullValueText));
        else if (BoxedAs<String>(value))
            AddString(key, mr::Cast<String>(boxed));
        else if (BoxedAs<char16_t>(value))
            AddChar(key, Unboxed<char16_t>(value));
        else if (BoxedAs<int8_t>(value))
            AddSByte(key, Unboxed<int8_t>(value));
        else if (BoxedAs<uint8_t>(value))
            AddByte(key, Unboxed<uint8_t>(value));
        else if (BoxedAs<int16_t>(value))
            AddInt16(key, Unboxed<int16_t>(value));
        else if (BoxedAs<uint16_t>(value))
            AddUInt16(key, Unboxed<uint16_t>(value));
        else if (BoxedAs<int32_t>(value))
            AddInt32(key, Unboxed<int32_t>(value));
        else if (BoxedAs<uint32_t>(value))
            AddUInt32(key, Unboxed<uint32_t>(value));
        else if (BoxedAs<int64_t>(value))
            AddInt64(key, Unboxed<int64_t>(value));
        else if (BoxedAs<uint64_t>(value))
            AddUInt64(key, Unboxed<uint64_t>(value));
        else if (BoxedAs<bool>(value))
            AddBool(key, Unboxed<bool>(value));
        else if (BoxedAs<float>(value))
            Add(key, Unboxed<float>(value));
        else if (BoxedAs<double>(value))
            AddDouble(key, Unboxed<double>(value));
        else if (BoxedAs<System::Decimal>(value))
            Add(key, Unboxed<System::Decimal>(value));
        else if (value->GetClass()->IsValueType())
            AddString(key, value->ToString());
        else
        {
            const std::string message = std::string("Invalid type: ") + value->GetClass()->name + " not supported";
            mr::ThrowArgument(message.c_str());
        }
    }
    return true;
}

Ref<OrvixAnalyticsHandler> AnalyticsApi::GetHandler()
{
    MR_STATICS();
    if (!s_Handler)
        s_Handler = mr::New<OrvixAnalyticsHandler>();
    return s_Handler;
}

int32_t AnalyticsApi::CustomEvent(Ref<String> customEventName, Ref<System::Collections::Generic::IDictionary<String, System::Object>> eventData)
{
    if (!customEventName || customEventName->get_Length() == 0)
        mr::ThrowArgument("Cannot set custom event name to an empty or null string");
    Ref<OrvixAnalyticsHandler> handler = GetHandler();
    if (!handler)
        return kAnalyticsResultNotInitialized;
    if (!eventData)
        return handler->SendCustomEventName(customEventName);
    Ref<CustomEventData> data = mr::New<CustomEventData>(customEventName);
    data->Add(eventData);
    return handler->SendCustomEvent(data);
}

void AnalyticsSessionInfo::add_sessionStateChanged(Ref<SessionStateChanged> handler)
{
    MR_STATICS();
    mr::EventAdd(sessionStateChanged, handler);
}

void AnalyticsSessionInfo::remove_sessionStateChanged(Ref<SessionStateChanged> handler)
{
    MR_STATICS();
    mr::EventRemove(sessionStateChanged, handler);
}

void AnalyticsSessionInfo::CallSessionStateChanged(AnalyticsSessionState state, int64_t sessionId, int64_t sessionElapsedTime, bool sessionChanged)
{
    MR_STATICS();
    if (Ref<SessionStateChanged> handler = sessionStateChanged)
        handler->Invoke(state, sessionId, sessionElapsedTime, sessionChanged);
}
} // namespace Analytics

void RemoteSettings::add_Updated(Ref<UpdatedEventHandler> handler)
{
    MR_STATICS();
    mr::EventAdd(Updated, handler);
}

void RemoteSettings::remove_Updated(Ref<UpdatedEventHandler> handler)
{
    MR_STATICS();
    mr::EventRemove(Updated, handler);
}

void RemoteSettings::CallOnUpdate()
{
    MR_STATICS();
    if (Ref<UpdatedEventHandler> handler = Updated)
        handler->Invoke();
}

namespace Analytics
{
template<class V>
using AddOf = bool (CustomEventData::*)(Ref<String>, V);
typedef bool (CustomEventData::*AddDictionary)(Ref<System::Collections::Generic::IDictionary<String, System::Object>>);

MR_DESCRIBE(CustomEventData, kConnectModule, "OrvixEngine.Analytics")
{
    MR_FIELD(m_Ptr, mr::kFieldPrivate);
    MR_CTOR_OVERLOAD(Ref<String>);
    MR_METHOD(Dispose);
    b.template Method<static_cast<AddOf<Ref<String>>>(&CustomEventData::Add)>("Add");
    b.template Method<static_cast<AddOf<bool>>(&CustomEventData::Add)>("Add");
    b.template Method<static_cast<AddOf<char16_t>>(&CustomEventData::Add)>("Add");
    b.template Method<static_cast<AddOf<uint8_t>>(&CustomEventData::Add)>("Add");
    b.template Method<static_cast<AddOf<int8_t>>(&CustomEventData::Add)>("Add");
    b.template Method<static_cast<AddOf<int16_t>>(&CustomEventData::Add)>("Add");
    b.template Method<static_cast<AddOf<uint16_t>>(&CustomEventData::Add)>("Add");
    b.template Method<static_cast<AddOf<int32_t>>(&CustomEventData::Add)>("Add");
    b.template Method<static_cast<AddOf<uint32_t>>(&CustomEventData::Add)>("Add");
    b.template Method<static_cast<AddOf<int64_t>>(&CustomEventData::Add)>("Add");
    b.template Method<static_cast<AddOf<uint64_t>>(&CustomEventData::Add)>("Add");
    b.template Method<static_cast<AddOf<float>>(&CustomEventData::Add)>("Add");
    b.template Method<static_cast<AddOf<double>>(&CustomEventData::Add)>("Add");
    b.template Method<static_cast<AddOf<System::Decimal>>(&CustomEventData::Add)>("Add");
    b.template Method<static_cast<AddDictionary>(&CustomEventData::Add)>("AddDictionary");
    MR_METHOD(InternalCreate, mr::kMethodPrivate);
    MR_METHOD(InternalDestroy, mr::kMethodPrivate);
    MR_METHOD(AddString, mr::kMethodPrivate);
    MR_METHOD(AddBool, mr::kMethodPrivate);
    MR_METHOD(AddChar, mr::kMethodPrivate);
    MR_METHOD(AddByte, mr::kMethodPrivate);
    MR_METHOD(AddSByte, mr::kMethodPrivate);
    MR_METHOD(AddInt16, mr::kMethodPrivate);
    MR_METHOD(AddUInt16, mr::kMethodPrivate);
    MR_METHOD(AddInt32, mr::kMethodPrivate);
    MR_METHOD(AddUInt32, mr::kMethodPrivate);
    MR_METHOD(AddInt64, mr::kMethodPrivate);
    MR_METHOD(AddUInt64, mr::kMethodPrivate);
    MR_METHOD(AddDouble, mr::kMethodPrivate);
}
MR_DESCRIBE(OrvixAnalyticsHandler, kConnectModule, "OrvixEngine.Analytics")
{
    MR_FIELD(m_Ptr, mr::kFieldPrivate);
    MR_CTOR();
    MR_METHOD(Dispose);
    MR_METHOD(InternalCreate, mr::kMethodPrivate);
    MR_METHOD(InternalDestroy, mr::kMethodPrivate);
    MR_METHOD(SendCustomEventName);
    MR_METHOD(SendCustomEvent);
    MR_METHOD(InternalTransaction, mr::kMethodPrivate);
}
MR_DESCRIBE(AnalyticsApi, kConnectModule, "OrvixEngine.Analytics")
{
    MR_STATIC_FIELD(s_Handler, mr::kFieldPrivate | mr::kFieldStatic);
    MR_METHOD(GetHandler, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(CustomEvent);
}
MR_DESCRIBE(AnalyticsSessionInfo, kConnectModule, "OrvixEngine.Analytics")
{
    MR_STATIC_FIELD(sessionStateChanged, mr::kFieldPrivate | mr::kFieldStatic);
    MR_METHOD(add_sessionStateChanged);
    MR_METHOD(remove_sessionStateChanged);
    MR_METHOD(CallSessionStateChanged, mr::kMethodPrivate | mr::kMethodStatic);
}
MR_DESCRIBE_NESTED(AnalyticsSessionInfo::SessionStateChanged, AnalyticsSessionInfo)
{
    DescribeInvoke(b);
}
} // namespace Analytics

MR_DESCRIBE(RemoteSettings, kConnectModule, "OrvixEngine")
{
    MR_STATIC_FIELD(Updated, mr::kFieldPrivate | mr::kFieldStatic);
    MR_METHOD(add_Updated);
    MR_METHOD(remove_Updated);
    MR_METHOD(CallOnUpdate, mr::kMethodPrivate | mr::kMethodStatic);
}
MR_DESCRIBE_NESTED(RemoteSettings::UpdatedEventHandler, RemoteSettings)
{
    DescribeInvoke(b);
}
} // namespace OrvixEngine

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::Analytics::AnalyticsSessionState, kConnectModule, "OrvixEngine.Analytics")
{
    b.EnumValues({{"Stopped", 0}, {"Started", 1}, {"Paused", 2}, {"Resumed", 3}});
}
