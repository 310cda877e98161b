/*
 * Turns the tracker's parameter list into a dictionary of texts and sends it as a custom event. A
 * message handler or FireTrackedEvent starts a rebuild, which hashes the list, clears the
 * dictionary if the list changed, and reads each value by reflection along its member path; the
 * send follows. An exception during the rebuild therefore prevents the send. The descriptions at
 * the end make the fields and methods known to the runtime by name.
 */
#include "Managed/Engine/Analytics/AnalyticsTracker.h"

#include <cstring>
#include <string>

#include "Host/ManagedRuntime/Exception.h"
#include "Host/ManagedRuntime/Type.h"
#include "Managed/Engine/Core/Attributes.h"
#include "Managed/Engine/Core/EngineAttributes.h"

namespace
{
using mr::Ref;
using System::String;

// A readable property of the value's runtime class: its parameterless getter, run by reflection.
bool ReadProperty(Ref<System::Object> value, const std::string& name, Ref<System::Object>& result)
{
    const mr::Method* getter = value->GetClass()->FindMethod(("get_" + name).c_str(), 0);
    // A static getter does not count as a property of the value.
    if (!getter || !getter->IsInstance())
        return false;
    try
    {
        result = System::Reflection::MethodInfo::For(getter)->Invoke(value, nullptr);
        // A getter that returns null still counts as read, so no field of the same name is tried.
        return true;
    }
    catch (const mr::ManagedException&)
    {
        // A getter that raises is treated as unreadable, which lets the caller fall back to the
        // field: a raising get_speed over a field speed of 1.5 yields 1.5.
        return false;
    }
}

// A field of the value's runtime class (or its bases), boxed when it holds a value.
bool ReadField(Ref<System::Object> value, const std::string& name, Ref<System::Object>& result)
{
    const mr::Field* field = value->GetClass()->FindField(name.c_str());
    if (!field || field->IsStatic())
        return false;
    char* address = reinterpret_cast<char*>(value.Get()) + field->offset;
    // A reference field holds a pointer to an object, which is returned as it is; only value
    // fields need a box.
    if (field->IsReference())
    {
        result = *reinterpret_cast<System::Object**>(address);
        return true;
    }
    // The field's class may not be recorded yet, in which case the getter supplies it.
    mr::Class* type = field->typeClass ? field->typeClass : field->typeGetter();
    System::Object* boxed = mr::NewBoxed(type);
    // The box receives a copy of valueSize bytes, so later changes to the field do not show in the
    // result.
    memcpy(mr::UnboxAddress(boxed), address, static_cast<size_t>(type->valueSize));
    result = boxed;
    return true;
}
} // namespace

namespace OrvixEngine
{
namespace Analytics
{
Ref<System::Object> TrackedParameter::GetValue()
{
    // Fixed text wins even if a target and a path are set.
    if (m_DoStatic)
        return m_StaticString;
    Ref<System::Object> current = m_Target;
    const std::string path = m_FieldPath ? m_FieldPath->ToUtf8() : std::string();
    size_t start = 0;
    for (;;)
    {
        const size_t dot = path.find('.', start);
        // For "counter.count" the first dot is at 7, giving "counter"; start becomes 8, no further
        // dot is found, and the rest, "count", is the last segment.
        const std::string segment = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // Catches a null target and a null in the middle of the path. A null at the end of the
        // path is returned to the caller.
        if (!current)
            mr::ThrowNullReference();
        Ref<System::Object> next;
        if (!ReadProperty(current, segment, next) && !ReadField(current, segment, next))
            mr::ThrowNullReference();
        current = next;
        if (dot == std::string::npos)
            return current;
        start = dot + 1;
    }
}

int32_t TrackedParameterSet::GetHash()
{
    // Unsigned, so that overflow wraps instead of being undefined. Order matters: identities 5
    // then 7 give 9115, 7 then 5 give 9159, and an empty list gives 17.
    uint32_t hash = 17;
    for (int32_t i = 0; i < m_Fields->get_Count(); ++i)
    {
        // The identity hash: the same entry hashes alike whatever its contents. A null entry has none and
        // raises here, before the rebuild touches the dictionary.
        const int32_t identity = m_Fields->get_Item(i)->System::Object::GetHashCode();
        hash = hash * 23u + static_cast<uint32_t>(identity);
    }
    return static_cast<int32_t>(hash);
}

void AnalyticsTracker::RebuildEventParameters()
{
    const int32_t hash = m_TrackableProperty->GetHash();
    // With an unchanged list the old entries stay and are overwritten one by one, so a parameter
    // skipped below keeps its last value.
    if (hash != m_PrevDictHash)
        m_Dict->Clear();
    // Stored before any value is read: if a read raises, the next rebuild of the same list does
    // not clear the dictionary.
    m_PrevDictHash = hash;
    Ref<System::Collections::Generic::List<TrackedParameter>> parameters = m_TrackableProperty->m_Fields;
    for (int32_t i = 0; i < parameters->get_Count(); ++i)
    {
        Ref<TrackedParameter> parameter = parameters->get_Item(i);
        // The conversion is false for a destroyed engine object as well as for null. Fixed texts
        // need no target.
        if (!OrvixEngine::Object::op_Implicit(parameter->m_Target) && !parameter->m_DoStatic)
            continue;
        Ref<System::Object> value = parameter->GetValue();
        // A null value raises here, after the earlier parameters have been stored. With duplicate
        // names the later one wins.
        m_Dict->set_Item(parameter->m_ParamName, value->ToString());
    }
}

// Every value was stored as text by the rebuild, so a speed of 1.5 is sent as the string "1.5".
int32_t AnalyticsTracker::SendEvent() { return AnalyticsApi::CustomEvent(m_EventName, m_Dict); }

// Sends whatever m_Trigger says.
void AnalyticsTracker::FireTrackedEvent()
{
    RebuildEventParameters();
    SendEvent();
}

void AnalyticsTracker::TriggerOn(int32_t trigger)
{
    // Each message passes its own number, so one message at most matches. Trigger 0 matches none
    // and leaves sending to code.
    if (m_Trigger != trigger)
        return;
    RebuildEventParameters();
    SendEvent();
}

MR_DESCRIBE(TrackedParameter, kConnectModule, "OrvixEngine.Analytics")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(m_ParamName, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_Target, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_FieldPath, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_TypeString, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_DoStatic, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_StaticString, mr::kFieldPrivate).Attr<SerializeField>();
    MR_CTOR();
    MR_METHOD(get_paramName);
    MR_METHOD(set_paramName);
    MR_METHOD(get_target);
    MR_METHOD(set_target);
    MR_METHOD(get_fieldPath);
    MR_METHOD(set_fieldPath);
    MR_METHOD(get_typeString);
    MR_METHOD(set_typeString);
    MR_METHOD(get_doStatic);
    MR_METHOD(set_doStatic);
    MR_METHOD(get_staticString);
    MR_METHOD(set_staticString);
}

MR_DESCRIBE(TrackedParameterSet, kConnectModule, "OrvixEngine.Analytics")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(m_Fields, mr::kFieldPrivate).Attr<SerializeField>();
    MR_CTOR();
    MR_METHOD(get_fields);
    MR_METHOD(set_fields);
}

MR_DESCRIBE(AnalyticsTracker, kConnectModule, "OrvixEngine.Analytics")
{
    b.Attr<ComponentMenuPath>([](ComponentMenuPath* a) { a->ctor(mr::Str("Analytics/AnalyticsTracker")); });
    MR_FIELD(m_EventName, mr::kFieldPrivate).Attr<SerializeField>();
    // Not marked for serialisation, like the hash below: both are working state that a rebuild
    // produces again.
    MR_FIELD(m_Dict, mr::kFieldPrivate);
    MR_FIELD(m_PrevDictHash, mr::kFieldPrivate);
    MR_FIELD(m_TrackableProperty, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_Trigger, mr::kFieldPrivate).Attr<SerializeField>();
    MR_CTOR();
    MR_METHOD(get_eventName);
    MR_METHOD(set_eventName);
    MR_METHOD(get_TP);
    MR_METHOD(set_TP);
    // The engine finds the message handlers by these names, although they are described as
    // private.
    MR_METHOD(Awake, mr::kMethodPrivate);
    MR_METHOD(Start, mr::kMethodPrivate);
    MR_METHOD(OnEnable, mr::kMethodPrivate);
    MR_METHOD(OnDisable, mr::kMethodPrivate);
    MR_METHOD(OnApplicationQuit, mr::kMethodPrivate);
    MR_METHOD(OnDestroy, mr::kMethodPrivate);
    MR_METHOD(FireTrackedEvent);
    MR_METHOD(RebuildEventParameters);
}
} // namespace Analytics
} // namespace OrvixEngine
