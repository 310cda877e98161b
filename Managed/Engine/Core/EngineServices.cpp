#include "Managed/Engine/Core/EngineServices.h"

namespace OrvixEngine
{
namespace
{
const char kCoreModule[] = "OrvixEngine.CoreModule.dll";
} // namespace

MR_DESCRIBE(Application, kCoreModule, "OrvixEngine")
{
    MR_METHOD(get_isPlaying);
    MR_METHOD(get_isEditor);
    MR_METHOD(get_platform);
    MR_METHOD(get_persistentDataPath);
    MR_METHOD(get_temporaryCachePath);
    MR_METHOD(get_version);
    MR_METHOD(get_identifier);
    MR_METHOD(OpenURL);
    MR_METHOD(set_targetFrameRate);
    MR_METHOD(get_systemLanguage);
    MR_METHOD(get_internetReachability);
}
MR_DESCRIBE(Time, kCoreModule, "OrvixEngine")
{
    MR_METHOD(get_time);
    MR_METHOD(get_deltaTime);
    MR_METHOD(get_unscaledTime);
    MR_METHOD(get_unscaledDeltaTime);
    MR_METHOD(get_realtimeSinceStartup);
}
MR_DESCRIBE(Screen, kCoreModule, "OrvixEngine")
{
    MR_METHOD(get_width);
    MR_METHOD(get_height);
    MR_METHOD(get_dpi);
}
MR_DESCRIBE(Input, kCoreModule, "OrvixEngine")
{
    MR_METHOD(GetMouseButton);
    MR_METHOD(GetMouseButtonDown);
    MR_METHOD(GetMouseButtonUp);
    MR_METHOD(get_touchCount);
    MR_METHOD(get_mousePosition);
    MR_METHOD(INTERNAL_get_mousePosition);
}
MR_DESCRIBE(PlayerPrefs, kCoreModule, "OrvixEngine")
{
    MR_METHOD(TrySetInt);
    MR_METHOD(TrySetSetString);
    MR_METHOD(GetInt);
    MR_METHOD(GetString);
    MR_METHOD(HasKey);
    MR_METHOD(DeleteKey);
    MR_METHOD(DeleteAll);
    MR_METHOD(Save);
}
MR_DESCRIBE(JsonUtility, kCoreModule, "OrvixEngine")
{
    MR_METHOD(ToJson);
    MR_METHOD(FromJson);
}
MR_DESCRIBE(Random, kCoreModule, "OrvixEngine")
{
    MR_METHOD(get_value);
    MR_METHOD(Range);
    MR_METHOD(RandomRangeInt);
}
MR_DESCRIBE(Resources, kCoreModule, "OrvixEngine")
{
    MR_METHOD(Load);
}
} // namespace OrvixEngine
