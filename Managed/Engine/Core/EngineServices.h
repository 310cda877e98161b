#pragma once
// The managed faces of the engine's services that are plain bound calls: the application, the frame clock,
// the screen, input, player preferences, system information, the JSON utility, random numbers and the
// colour-space helpers.
#include "Managed/Engine/Core/EngineObjects.h"
#include "Managed/Engine/Core/SceneManager.h"
#include "Managed/Engine/Core/ValueTypes.h"

namespace OrvixEngine
{
class Application : public System::Object
{
    MR_CLASS(Application, System::Object)
    static bool get_isPlaying() { MR_INTERNAL_CALL(get_isPlaying); }
    static bool get_isEditor() { MR_INTERNAL_CALL(get_isEditor); }
    static int32_t get_platform() { MR_INTERNAL_CALL(get_platform); }
    static Ref<String> get_persistentDataPath() { MR_INTERNAL_CALL(get_persistentDataPath); }
    static Ref<String> get_temporaryCachePath() { MR_INTERNAL_CALL(get_temporaryCachePath); }
    static Ref<String> get_version() { MR_INTERNAL_CALL(get_version); }
    static Ref<String> get_identifier() { MR_INTERNAL_CALL(get_identifier); }
    static void OpenURL(Ref<String> url) { MR_INTERNAL_CALL(OpenURL, url); }
    static void set_targetFrameRate(int32_t value) { MR_INTERNAL_CALL(set_targetFrameRate, value); }
    static int32_t get_systemLanguage() { MR_INTERNAL_CALL(get_systemLanguage); }
    static int32_t get_internetReachability() { MR_INTERNAL_CALL(get_internetReachability); }
};

class Time : public System::Object
{
    MR_CLASS(Time, System::Object)
    static float get_time() { MR_INTERNAL_CALL(get_time); }
    static float get_deltaTime() { MR_INTERNAL_CALL(get_deltaTime); }
    static float get_unscaledTime() { MR_INTERNAL_CALL(get_unscaledTime); }
    static float get_unscaledDeltaTime() { MR_INTERNAL_CALL(get_unscaledDeltaTime); }
    static float get_realtimeSinceStartup() { MR_INTERNAL_CALL(get_realtimeSinceStartup); }
};

class Screen : public System::Object
{
    MR_CLASS(Screen, System::Object)
    static int32_t get_width() { MR_INTERNAL_CALL(get_width); }
    static int32_t get_height() { MR_INTERNAL_CALL(get_height); }
    static float get_dpi() { MR_INTERNAL_CALL(get_dpi); }
};

class Input : public System::Object
{
    MR_CLASS(Input, System::Object)
    static bool GetMouseButton(int32_t button) { MR_INTERNAL_CALL(GetMouseButton, button); }
    static bool GetMouseButtonDown(int32_t button) { MR_INTERNAL_CALL(GetMouseButtonDown, button); }
    static bool GetMouseButtonUp(int32_t button) { MR_INTERNAL_CALL(GetMouseButtonUp, button); }
    static int32_t get_touchCount() { MR_INTERNAL_CALL(get_touchCount); }
    static Vector3 get_mousePosition()
    {
        Vector3 value{0, 0, 0};
        INTERNAL_get_mousePosition(value);
        return value;
    }
    static void INTERNAL_get_mousePosition(Vector3& value) { MR_INTERNAL_CALL(INTERNAL_get_mousePosition, value); }
};

class PlayerPrefs : public System::Object
{
    MR_CLASS(PlayerPrefs, System::Object)
    static bool TrySetInt(Ref<String> key, int32_t value) { MR_INTERNAL_CALL(TrySetInt, key, value); }
    static bool TrySetSetString(Ref<String> key, Ref<String> value) { MR_INTERNAL_CALL(TrySetSetString, key, value); }
    static int32_t GetInt(Ref<String> key, int32_t defaultValue) { MR_INTERNAL_CALL(GetInt, key, defaultValue); }
    static Ref<String> GetString(Ref<String> key, Ref<String> defaultValue) { MR_INTERNAL_CALL(GetString, key, defaultValue); }
    static bool HasKey(Ref<String> key) { MR_INTERNAL_CALL(HasKey, key); }
    static void DeleteKey(Ref<String> key) { MR_INTERNAL_CALL(DeleteKey, key); }
    static void DeleteAll() { MR_INTERNAL_CALL(DeleteAll); }
    static void Save() { MR_INTERNAL_CALL(Save); }
};

class JsonUtility : public System::Object
{
    MR_CLASS(JsonUtility, System::Object)
    static Ref<String> ToJson(Ref<System::Object> obj, bool prettyPrint = false) { MR_INTERNAL_CALL(ToJson, obj, prettyPrint); }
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
    static float Range(float min, float max) { MR_INTERNAL_CALL(Range, min, max); }
    static int32_t RandomRangeInt(int32_t min, int32_t max) { MR_INTERNAL_CALL(RandomRangeInt, min, max); }
};

class Resources : public System::Object
{
    MR_CLASS(Resources, System::Object)
    static Ref<Object> Load(Ref<String> path, Ref<System::Type> systemTypeInstance) { MR_INTERNAL_CALL(Load, path, systemTypeInstance); }
    template<class T>
    static Ref<T> LoadOf(Ref<String> path)
    {
        return mr::As<T>(Load(path, T::StaticClass()->GetTypeObject()));
    }
};
} // namespace OrvixEngine
