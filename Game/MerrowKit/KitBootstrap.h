#pragma once
// The kit's start-up component, on a root object of the first scene with the SDK prefabs: loads and
// checks the settings, configures the SDKs in a fixed order, starts the ads, the cross-promotion and the
// rating prompt and assigns the cohort; survives scene loads, refuses to run twice, and hosts the kit's
// delayed calls.
#include "Game/MerrowKit/KitAds.h"
#include "Managed/Engine/Core/MonoBehaviour.h"

namespace MerrowKit
{
class KitBootstrap : public OrvixEngine::MonoBehaviour
{
    MR_CLASS(KitBootstrap, OrvixEngine::MonoBehaviour)
    typedef Ref<OrvixEngine::GameObject> Prefab;
    Prefab EventAnalyticsPrefab;
    Prefab ProgressionPrefab;
    Prefab AdNetworkPrefab;
    Prefab CrashPrefab;
    Prefab AttributionPrefab;
    Prefab RaterPrefab;

    static inline Ref<KitBootstrap> Instance;
    static inline bool Started;
    static inline Ref<KitAction> SocialInitialised;

    void Awake();
    void Start();
    void OnApplicationPause(bool paused);
    void OnDestroy();
    // The action once, after the delay in seconds of scaled game time.
    static void RunDelayed(Ref<KitAction> action, float delay);
    // The action once, in the next frame.
    static void RunNextFrame(Ref<KitAction> action);
    // The draw the cohort assignment uses, uniform in [0, 1).
    static float RandomDraw();

private:
    Ref<KitSettings> m_Settings;
    void ConfigureEventAnalytics();
    void ConfigureProgression();
    void ConfigureSocial();
    void ConfigureAds();
    static void OnSocialInitialised();
    Ref<System::Collections::IEnumerator> Delayed(Ref<KitAction> action, float delay);
    Ref<System::Collections::IEnumerator> NextFrame(Ref<KitAction> action);
};
} // namespace MerrowKit
