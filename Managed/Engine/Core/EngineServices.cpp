/*
 * Registers the engine's service classes, and the enums and touch record they use, with the
 * managed runtime, and holds the three preference setters that have logic of their own. Each
 * describe block fills a builder `b` with a type's methods, fields or enum names, while the bodies
 * are mostly one-line calls in the header. The setters pass the write to a bool-returning engine
 * call and turn a false answer into PreferenceWriteException. Names and enum numbers here are
 * written out by hand, so a change in the header has to be repeated in the matching block.
 */
#include "Managed/Engine/Core/EngineServices.h"

#include <cstddef>

#include "Managed/Engine/Core/CoreModule.h"

namespace OrvixEngine
{
MR_DESCRIBE(Time, kCoreModule, "OrvixEngine")
{
    MR_METHOD(get_time);
    MR_METHOD(get_deltaTime);
    MR_METHOD(get_unscaledTime);
    MR_METHOD(get_unscaledDeltaTime);
    MR_METHOD(get_realtimeSinceStartup);
}
MR_DESCRIBE(Cursor, kCoreModule, "OrvixEngine") { MR_METHOD(get_lockState); }
MR_DESCRIBE(Screen, kCoreModule, "OrvixEngine")
{
    MR_METHOD(get_width);
    MR_METHOD(get_height);
    MR_METHOD(get_dpi);
    MR_METHOD(get_fullScreen);
    MR_METHOD(set_fullScreen);
}
MR_DESCRIBE(SystemInfo, kCoreModule, "OrvixEngine")
{
    MR_METHOD(get_operatingSystem);
    MR_METHOD(get_operatingSystemFamily);
    MR_METHOD(get_deviceUniqueIdentifier);
    MR_METHOD(get_deviceName);
    MR_METHOD(get_deviceModel);
    MR_METHOD(get_deviceType);
    MR_METHOD(SupportsRenderTextureFormat);
}
MR_DESCRIBE(Input, kCoreModule, "OrvixEngine")
{
    MR_METHOD(GetKeyDown);
    // Explicit flags mark this as a private static in the managed description, although C++
    // declares it public. Managed callers are meant to come in through GetKeyDown, which casts the
    // KeyCode to the integer this method takes.
    MR_METHOD(GetKeyDownInt, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(GetAxisRaw);
    MR_METHOD(GetButtonDown);
    MR_METHOD(GetMouseButton);
    MR_METHOD(GetMouseButtonDown);
    MR_METHOD(GetMouseButtonUp);
    MR_METHOD(get_mousePresent);
    MR_METHOD(get_touchCount);
    MR_METHOD(get_touchSupported);
    MR_METHOD(get_mousePosition);
    MR_METHOD(get_mouseScrollDelta);
    MR_METHOD(GetTouch);
    MR_METHOD(get_imeCompositionMode);
    MR_METHOD(set_imeCompositionMode);
    MR_METHOD(get_compositionString);
    MR_METHOD(get_compositionCursorPos);
    MR_METHOD(set_compositionCursorPos);
    // These carry the struct values that the plain getters, the cursor setter and GetTouch pass by
    // reference. They are described beside their wrappers under their own names.
    MR_METHOD(INTERNAL_get_mousePosition);
    MR_METHOD(INTERNAL_get_mouseScrollDelta);
    MR_METHOD(INTERNAL_CALL_GetTouch);
    MR_METHOD(INTERNAL_get_compositionCursorPos);
    MR_METHOD(INTERNAL_set_compositionCursorPos);
}

// Text of the refused preference write.
const char kPreferenceWriteRefused[] = "The preference could not be stored: the device's preference store refused the write.";

// Returns normally only when the engine call reports true, so a caller that needs to survive a
// refused write must catch the exception. SetFloat and SetString keep the same contract.
void PlayerPrefs::SetInt(Ref<String> key, int32_t value)
{
    if (!TrySetInt(key, value))
        mr::Throw<PreferenceWriteException>(kPreferenceWriteRefused);
}
void PlayerPrefs::SetFloat(Ref<String> key, float value)
{
    if (!TrySetFloat(key, value))
        mr::Throw<PreferenceWriteException>(kPreferenceWriteRefused);
}
void PlayerPrefs::SetString(Ref<String> key, Ref<String> value)
{
    // The spelling TrySetSetString is shared by this call, the header's internal call and the
    // describe entry below, so a rename must touch them together.
    if (!TrySetSetString(key, value))
        mr::Throw<PreferenceWriteException>(kPreferenceWriteRefused);
}
MR_DESCRIBE(PreferenceWriteException, kCoreModule, "OrvixEngine")
{
    MR_CTOR();
    MR_CTOR_OVERLOAD(Ref<String>);
}
MR_DESCRIBE(PlayerPrefs, kCoreModule, "OrvixEngine")
{
    MR_METHOD(SetInt);
    MR_METHOD(SetFloat);
    MR_METHOD(SetString);
    // GetInt has two overloads, so its bare name does not identify one function. The signature
    // picks the one-argument form here, and the cast to BoundGetInt picks the two-argument form on
    // the next line. Both are registered as "GetInt"; GetFloat and GetString follow the same
    // pattern.
    MR_STATIC_OVERLOAD(GetInt, int32_t(Ref<String>));
    b.template Method<static_cast<BoundGetInt>(&Self::GetInt)>("GetInt");
    MR_STATIC_OVERLOAD(GetFloat, float(Ref<String>));
    b.template Method<static_cast<BoundGetFloat>(&Self::GetFloat)>("GetFloat");
    MR_STATIC_OVERLOAD(GetString, Ref<String>(Ref<String>));
    b.template Method<static_cast<BoundGetString>(&Self::GetString)>("GetString");
    MR_METHOD(HasKey);
    MR_METHOD(DeleteKey);
    MR_METHOD(DeleteAll);
    MR_METHOD(Save);
    MR_METHOD(TrySetInt, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(TrySetFloat, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(TrySetSetString, mr::kMethodPrivate | mr::kMethodStatic);
}
MR_DESCRIBE(JsonUtility, kCoreModule, "OrvixEngine")
{
    // Abstract together with sealed is how .NET metadata marks a static class: it can be neither
    // instantiated nor derived from.
    b.Attributes(mr::kTypeAttrAbstract | mr::kTypeAttrSealed);
    MR_STATIC_OVERLOAD(ToJson, Ref<String>(Ref<System::Object>));
    MR_STATIC_OVERLOAD(ToJson, Ref<String>(Ref<System::Object>, bool));
    MR_METHOD(FromJson);
}
MR_DESCRIBE(Random, kCoreModule, "OrvixEngine")
{
    MR_METHOD(get_value);
    // BoundRange is float(float, float), so the cast selects the float overload; the int32_t one
    // is named by its signature on the next line.
    b.template Method<static_cast<BoundRange>(&Self::Range)>("Range");
    MR_STATIC_OVERLOAD(Range, int32_t(int32_t, int32_t));
    MR_METHOD(RandomRangeInt);
}
MR_DESCRIBE(Resources, kCoreModule, "OrvixEngine")
{
    MR_STATIC_OVERLOAD(Load, Ref<OrvixEngine::Object>(Ref<String>));
    // The cast selects the overload taking a path and a type. The path-only form above forwards to
    // it with the base Object type.
    b.template Method<static_cast<BoundLoad>(&Self::Load)>("Load");
    MR_METHOD(GetBuiltinResource);
}
} // namespace OrvixEngine

// The value types are described outside the namespace, hence their full names. The pairs repeat
// the enumerators in the header and must agree with them in name and number.
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::RenderTextureFormat, kCoreModule, "OrvixEngine")
{
    b.EnumValues({{"ARGB32", 0}, {"Depth", 1}, {"ARGBHalf", 2}, {"Default", 7}});
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::OperatingSystemFamily, kCoreModule, "OrvixEngine") { b.EnumValues({{"Other", 0}}); }
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::DeviceType, kCoreModule, "OrvixEngine") { b.EnumValues({{"Handheld", 1}}); }
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::KeyCode, kCoreModule, "OrvixEngine")
{
    // The mouse entries continue from 323 by button number: button 1 is 323 + 1 = 324.
    b.EnumValues({{"None", 0}, {"Backspace", 8}, {"Tab", 9}, {"Return", 13}, {"Escape", 27}, {"Space", 32}, {"Mouse0", 323}, {"Mouse1", 324},
        {"Mouse2", 325}});
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::TouchPhase, kCoreModule, "OrvixEngine")
{
    b.EnumValues({{"Began", 0}, {"Moved", 1}, {"Stationary", 2}, {"Ended", 3}, {"Canceled", 4}});
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::TouchType, kCoreModule, "OrvixEngine") { b.EnumValues({{"Direct", 0}, {"Indirect", 1}, {"Stylus", 2}}); }
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::IMECompositionMode, kCoreModule, "OrvixEngine") { b.EnumValues({{"Auto", 0}, {"On", 1}, {"Off", 2}}); }
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::Touch, kCoreModule, "OrvixEngine")
{
    // The fourteen fields are listed in the order the struct declares them, which is also their
    // order in memory.
    MR_FIELD(m_FingerId, mr::kFieldPrivate);
    MR_FIELD(m_Position, mr::kFieldPrivate);
    MR_FIELD(m_RawPosition, mr::kFieldPrivate);
    MR_FIELD(m_PositionDelta, mr::kFieldPrivate);
    MR_FIELD(m_TimeDelta, mr::kFieldPrivate);
    MR_FIELD(m_TapCount, mr::kFieldPrivate);
    MR_FIELD(m_Phase, mr::kFieldPrivate);
    MR_FIELD(m_Type, mr::kFieldPrivate);
    MR_FIELD(m_Pressure, mr::kFieldPrivate);
    MR_FIELD(m_maximumPossiblePressure, mr::kFieldPrivate);
    MR_FIELD(m_Radius, mr::kFieldPrivate);
    MR_FIELD(m_RadiusVariance, mr::kFieldPrivate);
    MR_FIELD(m_AltitudeAngle, mr::kFieldPrivate);
    MR_FIELD(m_AzimuthAngle, mr::kFieldPrivate);
    MR_METHOD(get_fingerId);
    MR_METHOD(get_position);
    MR_METHOD(get_deltaPosition);
    MR_METHOD(get_phase);
    MR_METHOD(get_tapCount);
}
