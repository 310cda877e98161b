/*
 * Declares the static classes through which managed-style code reaches the engine's services, with
 * the enums and the touch record they exchange. Most methods are one line: MR_INTERNAL_CALL names
 * the engine function, passes the arguments on and supplies the return, so no state is kept on
 * this side. The thin wrappers around those calls add default arguments, enum casts, typed casts
 * or a local struct for the engine to fill. Application is the exception, since it holds shared
 * static delegates that its Call and Invoke methods serve. The value types are declared to the
 * runtime at the end, outside the namespace.
 */
#pragma once
// The managed faces of the engine's services that are plain bound calls: the application, the frame clock,
// the screen, input, player preferences, system information, the JSON utility, random numbers and the
// colour-space helpers.
#include "Managed/Engine/Core/Debug.h"
#include "Managed/Engine/Core/EngineObjects.h"
#include "Managed/Engine/Core/SceneManager.h"
#include "Managed/Engine/Core/ValueTypes.h"

namespace OrvixEngine
{
// Combines plain engine queries with three callback paths: log messages, low memory and the
// before-render step. The delegates are static, so a handler stays reachable until it is removed,
// and whatever it captures stays alive with it.
class Application : public System::Object
{
    MR_CLASS(Application, System::Object)
    class LogMessageHandler : public mr::DelegateOf<LogMessageHandler, void, Ref<String>, Ref<String>, LogType>
    {
        // The runtime is told the managed parent is MulticastDelegate, although the C++ base is
        // DelegateOf, which supplies the typed signature. That signature matches the first three
        // parameters of CallLogCallback; the main-thread flag is not part of it.
        MR_CLASS(LogMessageHandler, System::MulticastDelegate)
    };
    class LowMemoryHandler : public mr::DelegateOf<LowMemoryHandler, void>
    {
        MR_CLASS(LowMemoryHandler, System::MulticastDelegate)
    };

    // Static inline members give the whole program one copy of each delegate without a definition
    // in a source file. They are not thread-local, so the log delegates are the same objects
    // whichever thread a message arrives on.
    static inline Ref<LowMemoryHandler> lowMemoryHandler;
    static inline Ref<LogMessageHandler> logHandler;
    static inline Ref<LogMessageHandler> threadedLogHandler;
    static inline Ref<Events::OrvixAction<>> beforeRenderHandler;

    static bool get_isPlaying() { MR_INTERNAL_CALL(get_isPlaying); }
    static bool get_isEditor() { MR_INTERNAL_CALL(get_isEditor); }
    // The platform, language and reachability come back as bare int32_t values with no enum in
    // this class, so callers compare them with the engine's own numbers.
    static int32_t get_platform() { MR_INTERNAL_CALL(get_platform); }
    static bool get_runsOnMobilePlatform();
    static Ref<String> get_persistentDataPath() { MR_INTERNAL_CALL(get_persistentDataPath); }
    static Ref<String> get_temporaryCachePath() { MR_INTERNAL_CALL(get_temporaryCachePath); }
    static Ref<String> get_orvixVersion() { MR_INTERNAL_CALL(get_orvixVersion); }
    static Ref<String> get_version() { MR_INTERNAL_CALL(get_version); }
    static Ref<String> get_identifier() { MR_INTERNAL_CALL(get_identifier); }
    static Ref<String> get_productName() { MR_INTERNAL_CALL(get_productName); }
    static Ref<String> get_cloudProjectId() { MR_INTERNAL_CALL(get_cloudProjectId); }
    static void OpenURL(Ref<String> url) { MR_INTERNAL_CALL(OpenURL, url); }
    static void set_targetFrameRate(int32_t value) { MR_INTERNAL_CALL(set_targetFrameRate, value); }
    static int32_t get_systemLanguage() { MR_INTERNAL_CALL(get_systemLanguage); }
    static int32_t get_internetReachability() { MR_INTERNAL_CALL(get_internetReachability); }

    // Calls to an embedding host, as script text.
    static void CallExternalFunction(Ref<String> functionName, Ref<System::Array<System::Object>> args);
    static void EvaluateExternalScript(Ref<String> script);
    // Takes the same name and argument array as CallExternalFunction but returns text, with
    // FormatExternalArgument handling a single argument. Within this group, Internal_ExternalCall
    // is the step bound to the engine, and it accepts only finished script text.
    static Ref<String> BuildExternalInvocation(Ref<String> functionName, Ref<System::Array<System::Object>> args);
    static Ref<String> FormatExternalArgument(Ref<System::Object> o);
    static void Internal_ExternalCall(Ref<String> script) { MR_INTERNAL_CALL(Internal_ExternalCall, script); }

    // Every add defines the engine's forwarder (it ignores a second definition); removing leaves it.
    static void AddLogMessageHandler(Ref<LogMessageHandler> handler);
    static void RemoveLogMessageHandler(Ref<LogMessageHandler> handler);
    // Raw switch for the engine's log forwarder. Turning it off here would leave handlers in the
    // delegates with nothing arriving from the engine, which is why removing a handler does not
    // touch it.
    static void SetLogCallbackDefined(bool defined) { MR_INTERNAL_CALL(SetLogCallbackDefined, defined); }

    // Called by the engine: main-thread handlers first, then the threaded ones on any thread.
    static void CallLogCallback(Ref<String> logString, Ref<String> stackTrace, LogType type, bool invokedOnMainThread);
    static void CallLowMemory();
    static void InvokeOnBeforeRender();
};

// Every reading is a float with 24 significant bits. From 131072 upwards neighbouring values are
// 1/64 apart, so subtracting two late readings of a running time is coarse; the delta getters
// avoid that subtraction.
class Time : public System::Object
{
    MR_CLASS(Time, System::Object)
    static float get_time() { MR_INTERNAL_CALL(get_time); }
    static float get_deltaTime() { MR_INTERNAL_CALL(get_deltaTime); }
    static float get_unscaledTime() { MR_INTERNAL_CALL(get_unscaledTime); }
    static float get_unscaledDeltaTime() { MR_INTERNAL_CALL(get_unscaledDeltaTime); }
    static float get_realtimeSinceStartup() { MR_INTERNAL_CALL(get_realtimeSinceStartup); }
};

// The cursor's lock state as the screen keeps it: 0 free, 1 locked to the centre, 2 confined to the window.
class Cursor : public System::Object
{
    MR_CLASS(Cursor, System::Object)
    static int32_t get_lockState() { MR_INTERNAL_CALL(get_lockState); }
};

class Screen : public System::Object
{
    MR_CLASS(Screen, System::Object)
    static int32_t get_width() { MR_INTERNAL_CALL(get_width); }
    static int32_t get_height() { MR_INTERNAL_CALL(get_height); }
    static float get_dpi() { MR_INTERNAL_CALL(get_dpi); }
    static bool get_fullScreen() { MR_INTERNAL_CALL(get_fullScreen); }
    // The one property of Screen that can be written here; size and dpi are read-only.
    static void set_fullScreen(bool value) { MR_INTERNAL_CALL(set_fullScreen, value); }
};

// Render-texture formats; the system information asks the device about them, the textures use them.
enum class RenderTextureFormat : int32_t
{
    ARGB32 = 0,
    Depth = 1,
    ARGBHalf = 2,
    Default = 7,
};

// The system family this device belongs to; this platform is none of the desktop families.
enum class OperatingSystemFamily : int32_t
{
    Other = 0,
};
// The kind of device; this platform is always handheld.
enum class DeviceType : int32_t
{
    // No enumerator has the value 0, so a zero-initialised DeviceType matches no named kind.
    Handheld = 1,
};

class SystemInfo : public System::Object
{
    MR_CLASS(SystemInfo, System::Object)
    static bool SupportsRenderTextureFormat(RenderTextureFormat format) { MR_INTERNAL_CALL(SupportsRenderTextureFormat, format); }
    static Ref<String> get_operatingSystem() { MR_INTERNAL_CALL(get_operatingSystem); }
    static OperatingSystemFamily get_operatingSystemFamily() { MR_INTERNAL_CALL(get_operatingSystemFamily); }
    static Ref<String> get_deviceUniqueIdentifier() { MR_INTERNAL_CALL(get_deviceUniqueIdentifier); }
    static Ref<String> get_deviceName() { MR_INTERNAL_CALL(get_deviceName); }
    static Ref<String> get_deviceModel() { MR_INTERNAL_CALL(get_deviceModel); }
    static DeviceType get_deviceType() { MR_INTERNAL_CALL(get_deviceType); }
};

// Key codes 1..669; the mouse buttons 0..6 are 323..329.
enum class KeyCode : int32_t
{
    None = 0,
    Backspace = 8,
    Tab = 9,
    Return = 13,
    Escape = 27,
    Space = 32,
    Mouse0 = 323,
    Mouse1 = 324,
    Mouse2 = 325,
};

// Began is 0, so a zeroed Touch reads as a touch that has just started. The phase alone does not
// prove that a record was filled.
enum class TouchPhase : int32_t
{
    Began = 0,
    Moved = 1,
    Stationary = 2,
    Ended = 3,
    Canceled = 4,
};

enum class TouchType : int32_t
{
    Direct = 0,
    Indirect = 1,
    Stylus = 2,
};

enum class IMECompositionMode : int32_t
{
    Auto = 0,
    On = 1,
    Off = 2,
};

// One touch of the frame, copied whole from the platform's touch table.
struct Touch
{
    int32_t m_FingerId;
    Vector2 m_Position;
    Vector2 m_RawPosition;
    Vector2 m_PositionDelta;
    float m_TimeDelta;
    int32_t m_TapCount;
    TouchPhase m_Phase;
    TouchType m_Type;
    float m_Pressure;
    float m_maximumPossiblePressure;
    float m_Radius;
    float m_RadiusVariance;
    float m_AltitudeAngle;
    float m_AzimuthAngle;

    int32_t get_fingerId() const { return m_FingerId; }
    Vector2 get_position() const { return m_Position; }
    Vector2 get_rawPosition() const { return m_RawPosition; }
    // Two getters turn the field's words around: get_deltaPosition reads m_PositionDelta, and
    // get_deltaTime reads m_TimeDelta. Code that looks members up by name needs the right form for
    // each.
    Vector2 get_deltaPosition() const { return m_PositionDelta; }
    float get_deltaTime() const { return m_TimeDelta; }
    int32_t get_tapCount() const { return m_TapCount; }
    TouchPhase get_phase() const { return m_Phase; }
    TouchType get_type() const { return m_Type; }
    float get_pressure() const { return m_Pressure; }
    float get_maximumPossiblePressure() const { return m_maximumPossiblePressure; }
    float get_radius() const { return m_Radius; }
    float get_radiusVariance() const { return m_RadiusVariance; }
    float get_altitudeAngle() const { return m_AltitudeAngle; }
    float get_azimuthAngle() const { return m_AzimuthAngle; }
};
// One 4-byte id, three 8-byte vectors and ten more 4-byte fields give 4 + 24 + 40 = 68. The check
// stops a build when the size or padding changes, but two fields of equal size could still be
// swapped unnoticed, so order has to be kept by hand.
static_assert(sizeof(Touch) == 68, "Touch is the platform's touch record");

// Scalar results come back directly from the engine call. Struct results go through an INTERNAL_
// method that takes a reference: the public wrapper makes a local, lets the engine fill it and
// returns it by value.
class Input : public System::Object
{
    MR_CLASS(Input, System::Object)
    static bool GetKeyDown(KeyCode key) { return GetKeyDownInt(static_cast<int32_t>(key)); }
    static bool GetKeyDownInt(int32_t key) { MR_INTERNAL_CALL(GetKeyDownInt, key); }
    static float GetAxisRaw(Ref<String> axisName) { MR_INTERNAL_CALL(GetAxisRaw, axisName); }
    static bool GetButtonDown(Ref<String> buttonName) { MR_INTERNAL_CALL(GetButtonDown, buttonName); }
    // The button methods count from 0, unlike KeyCode: the button that is 324 as a key code is 1
    // here. Passing a KeyCode value cast to an integer would ask about a different button.
    static bool GetMouseButton(int32_t button) { MR_INTERNAL_CALL(GetMouseButton, button); }
    static bool GetMouseButtonDown(int32_t button) { MR_INTERNAL_CALL(GetMouseButtonDown, button); }
    static bool GetMouseButtonUp(int32_t button) { MR_INTERNAL_CALL(GetMouseButtonUp, button); }
    static bool get_mousePresent() { MR_INTERNAL_CALL(get_mousePresent); }
    static int32_t get_touchCount() { MR_INTERNAL_CALL(get_touchCount); }
    static bool get_touchSupported() { MR_INTERNAL_CALL(get_touchSupported); }
    static Vector3 get_mousePosition()
    {
        // Zeroed first, so the returned value is defined even in a component the engine does not
        // write. The scroll, touch and composition getters do the same.
        Vector3 value{0, 0, 0};
        INTERNAL_get_mousePosition(value);
        return value;
    }
    static Vector2 get_mouseScrollDelta()
    {
        Vector2 value{0, 0};
        INTERNAL_get_mouseScrollDelta(value);
        return value;
    }
    // Valid indices run from 0 to get_touchCount() - 1, so read the count in the same frame before
    // looping. The result is a copy and does not follow the touch into later frames; match touches
    // between frames by finger id, not by index.
    static Touch GetTouch(int32_t index)
    {
        Touch touch{};
        INTERNAL_CALL_GetTouch(index, touch);
        return touch;
    }
    static IMECompositionMode get_imeCompositionMode() { MR_INTERNAL_CALL(get_imeCompositionMode); }
    static void set_imeCompositionMode(IMECompositionMode value) { MR_INTERNAL_CALL(set_imeCompositionMode, value); }
    static Ref<String> get_compositionString() { MR_INTERNAL_CALL(get_compositionString); }
    static Vector2 get_compositionCursorPos()
    {
        Vector2 value{0, 0};
        INTERNAL_get_compositionCursorPos(value);
        return value;
    }
    // The parameter is taken by value because the engine call needs a non-const reference. That
    // gives it a named variable to bind to, lets callers pass a temporary, and keeps the caller's
    // own vector out of the engine's reach.
    static void set_compositionCursorPos(Vector2 value) { INTERNAL_set_compositionCursorPos(value); }

    static void INTERNAL_get_mousePosition(Vector3& value) { MR_INTERNAL_CALL(INTERNAL_get_mousePosition, value); }
    static void INTERNAL_get_mouseScrollDelta(Vector2& value) { MR_INTERNAL_CALL(INTERNAL_get_mouseScrollDelta, value); }
    static void INTERNAL_CALL_GetTouch(int32_t index, Touch& value) { MR_INTERNAL_CALL(INTERNAL_CALL_GetTouch, index, value); }
    static void INTERNAL_get_compositionCursorPos(Vector2& value) { MR_INTERNAL_CALL(INTERNAL_get_compositionCursorPos, value); }
    static void INTERNAL_set_compositionCursorPos(Vector2& value) { MR_INTERNAL_CALL(INTERNAL_set_compositionCursorPos, value); }
};

// A preference write the device refused.
class PreferenceWriteException : public System::Exception
{
    MR_CLASS(PreferenceWriteException, System::Exception)
    void ctor() { Super::ctor(); }
    void ctor(Ref<String> message) { Super::ctor(message); }
};

// Writes and reads take different routes. The setters wrap the TrySet calls and throw when one
// returns false, while the getters go straight to the engine with a default value and have no
// failure path here.
class PlayerPrefs : public System::Object
{
    MR_CLASS(PlayerPrefs, System::Object)
    typedef int32_t (*BoundGetInt)(Ref<String>, int32_t);
    typedef float (*BoundGetFloat)(Ref<String>, float);
    typedef Ref<String> (*BoundGetString)(Ref<String>, Ref<String>);

    static void SetInt(Ref<String> key, int32_t value);
    static void SetFloat(Ref<String> key, float value);
    static void SetString(Ref<String> key, Ref<String> value);
    // Passes 0 as the default, so a result of 0 does not tell a stored 0 from a missing key. Use
    // HasKey, or the two-argument form with a value that is never stored. GetFloat behaves alike
    // with 0.0f.
    static int32_t GetInt(Ref<String> key) { return GetInt(key, 0); }
    static int32_t GetInt(Ref<String> key, int32_t defaultValue) { MR_INTERNAL_CALL_OVERLOAD(BoundGetInt, GetInt, key, defaultValue); }
    static float GetFloat(Ref<String> key) { return GetFloat(key, 0.0f); }
    static float GetFloat(Ref<String> key, float defaultValue) { MR_INTERNAL_CALL_OVERLOAD(BoundGetFloat, GetFloat, key, defaultValue); }
    static Ref<String> GetString(Ref<String> key) { return GetString(key, String::GetEmpty()); }
    static Ref<String> GetString(Ref<String> key, Ref<String> defaultValue) { MR_INTERNAL_CALL_OVERLOAD(BoundGetString, GetString, key, defaultValue); }
    static bool HasKey(Ref<String> key) { MR_INTERNAL_CALL(HasKey, key); }
    static void DeleteKey(Ref<String> key) { MR_INTERNAL_CALL(DeleteKey, key); }
    static void DeleteAll() { MR_INTERNAL_CALL(DeleteAll); }
    static void Save() { MR_INTERNAL_CALL(Save); }

    // The TrySet calls report refusal through their result alone. Code that calls them directly
    // must test it, since the exception is raised in SetInt, SetFloat and SetString.
    static bool TrySetInt(Ref<String> key, int32_t value) { MR_INTERNAL_CALL(TrySetInt, key, value); }
    static bool TrySetFloat(Ref<String> key, float value) { MR_INTERNAL_CALL(TrySetFloat, key, value); }
    static bool TrySetSetString(Ref<String> key, Ref<String> value) { MR_INTERNAL_CALL(TrySetSetString, key, value); }
};

class JsonUtility : public System::Object
{
    MR_CLASS(JsonUtility, System::Object)
    static Ref<String> ToJson(Ref<System::Object> obj) { return ToJson(obj, false); }
    typedef Ref<String> (*BoundToJson)(Ref<System::Object>, bool);
    static Ref<String> ToJson(Ref<System::Object> obj, bool prettyPrint) { MR_INTERNAL_CALL_OVERLOAD(BoundToJson, ToJson, obj, prettyPrint); }
    static Ref<System::Object> FromJson(Ref<String> json, Ref<System::Type> type) { MR_INTERNAL_CALL(FromJson, json, type); }
    template<class T>
    static Ref<T> FromJsonOf(Ref<String> json)
    {
        return mr::Cast<T>(FromJson(json, T::StaticClass()->GetTypeObject()));
    }
};

class Random : public System::Object
{
    MR_CLASS(Random, System::Object)
    static float get_value() { MR_INTERNAL_CALL(get_value); }
    typedef float (*BoundRange)(float, float);
    // The argument types choose the overload. Range(0, 10) takes the integer form and can give 0
    // to 9, while Range(0.0f, 10.0f) draws a float. Mixing them, as in Range(0, 1.5f), is
    // ambiguous and does not compile.
    static float Range(float min, float max) { MR_INTERNAL_CALL_OVERLOAD(BoundRange, Range, min, max); }
    // max excluded when min < max; min itself, undrawn, when they are equal.
    static int32_t Range(int32_t min, int32_t max) { return RandomRangeInt(min, max); }
    // The integer draw itself. With an excluded maximum, arguments 0 and 1 can give only 0, and 3
    // and 3 give 3.
    static int32_t RandomRangeInt(int32_t min, int32_t max) { MR_INTERNAL_CALL(RandomRangeInt, min, max); }
};

// Assets shipped in the build's resources, by path. The typed forms raise InvalidCastException for an
// object of another type; none is found for a path naming nothing.
class Resources : public System::Object
{
    MR_CLASS(Resources, System::Object)
    typedef Ref<OrvixEngine::Object> (*BoundLoad)(Ref<String>, Ref<System::Type>);
    // Asks for the base Object type, so the path alone decides which asset is returned. When two
    // assets of different types might share a path, name the type through the other overload or
    // LoadOf.
    static Ref<OrvixEngine::Object> Load(Ref<String> path) { return Load(path, OrvixEngine::Object::StaticClass()->GetTypeObject()); }
    static Ref<OrvixEngine::Object> Load(Ref<String> path, Ref<System::Type> systemTypeInstance) { MR_INTERNAL_CALL_OVERLOAD(BoundLoad, Load, path, systemTypeInstance); }
    template<class T>
    static Ref<T> LoadOf(Ref<String> path)
    {
        // The same T is used twice: as the type the engine is asked for and as the target of the
        // cast, so the request and the result cannot drift apart.
        return mr::Cast<T>(Load(path, T::StaticClass()->GetTypeObject()));
    }
    // The type comes first and the path second, the reverse of Load. GetBuiltinResourceOf hides
    // the difference by supplying the type itself.
    static Ref<OrvixEngine::Object> GetBuiltinResource(Ref<System::Type> type, Ref<String> path) { MR_INTERNAL_CALL(GetBuiltinResource, type, path); }
    template<class T>
    static Ref<T> GetBuiltinResourceOf(Ref<String> path)
    {
        return mr::Cast<T>(GetBuiltinResource(T::StaticClass()->GetTypeObject(), path));
    }
};
} // namespace OrvixEngine

// These stand at global scope, after the namespace closes, and so use full names. Each of the
// eight pairs with a describe block in the source file; a new enum or struct that crosses to
// managed code needs both.
MR_DECLARE_VALUE_TYPE(OrvixEngine::RenderTextureFormat)
MR_DECLARE_VALUE_TYPE(OrvixEngine::OperatingSystemFamily)
MR_DECLARE_VALUE_TYPE(OrvixEngine::DeviceType)
MR_DECLARE_VALUE_TYPE(OrvixEngine::KeyCode)
MR_DECLARE_VALUE_TYPE(OrvixEngine::TouchPhase)
MR_DECLARE_VALUE_TYPE(OrvixEngine::TouchType)
MR_DECLARE_VALUE_TYPE(OrvixEngine::IMECompositionMode)
MR_DECLARE_VALUE_TYPE(OrvixEngine::Touch)
