#pragma once
// What the SDK interfaces share: texts across the managed boundary and managed callbacks raised from the
// run loop (a managed exception is logged, never thrown into the host).
#include <string>

#include "Managed/Engine/Core/Debug.h"
#include "Managed/Engine/Core/MonoBehaviour.h"

namespace SdkPackages
{
using mr::Ref;
using System::String;

inline std::string Utf8(Ref<String> text) { return text ? text->ToUtf8() : std::string(); }

template<class F>
void RaiseManaged(F&& raise)
{
    try
    {
        raise();
    }
    catch (const mr::ManagedException& e)
    {
        OrvixEngine::Debug::LogException(e.Get());
    }
}

// The calls of the small SDKs, each forwarding to its stand-in.
struct CrashSdk
{
    static void Init();
};
struct AdNetworkSdk
{
    static void Init(Ref<String> key);
};
struct AdNetwork2Sdk
{
    static void Init();
};
struct AttributionSdk
{
    static void Connect(Ref<String> key);
    static void CustomEvent(Ref<String> key, Ref<String> name);
};
struct HapticsSdk
{
    static void Impact(int32_t style);
};
struct SocialSdk
{
    static bool Lists(Ref<String> appId);
    static void Init(Ref<System::Action<>> done);
    static bool IsInitialized();
    static void ActivateApp();
};
// The progression-analytics SDK's object: the SDK starts when the object wakes; one per process.
class ProgressionAnalyticsComponent : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(ProgressionAnalyticsComponent, OrvixEngine::MonoBehaviour)
    void Awake();
};
struct ProgressionSdk
{
    static int32_t IndexOf(int32_t platform);
    static void RegisterPlatform(int32_t platform, Ref<String> gameKey, Ref<String> secretKey, Ref<String> build);
    static void RemovePlatform(int32_t platform);
    static void SetOptions(bool a, bool b);
    static void Activate();
    static void ProgressionEvent(int32_t status, Ref<String> name, int32_t score, bool withScore);
    static void DesignEvent(Ref<String> name);
};
struct RaterSdk
{
    static void Init(Ref<String> storeUrl, Ref<System::Array<int32_t>> conditions, Ref<System::Array<String>> texts, bool useSystemReview);
    static void Show();
    static void ForceShow();
    static void SetCustomDialog(bool value);
};
} // namespace SdkPackages
