#pragma once
// Measures the player's start-up, its scene loads and its frame times and reports them on the "perf"
// channel: startupTime once per process, sceneLoadingTime after every timed scene load, renderingInfo
// (the worst frame-time histogram) whenever the application goes to the background.
#include <cstdint>

#include "Modules/Networking/Analytics/FrameTimeHistogram.h"
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Objects/Managers/GameManager.h"

class JsonTransferReader;
struct SceneLoadTiming;
class AwakeQueue;

namespace OrvixEngine
{
namespace Connect
{
class ConfigListenerRegistry;
}
}

class PerformanceReportingManager : public GlobalGameManager
{
    ORVIX_DECLARE_OBJECT(PerformanceReportingManager, GlobalGameManager)
public:
    ~PerformanceReportingManager() override;

    void Start();
    void Stop();
    // The per-frame step.
    void AddFrame(float deltaTime, int32_t drawCalls = 0, int32_t batches = 0);
    void SendRenderingInfo();
    bool IsEnabled() const { return m_Enabled && m_UserRegistered; }
    const FrameTimeHistogram& GetHistogram() const { return m_Histogram; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { Super::Transfer(transfer); }

private:
    void RegisterEngineCallbacks();
    void UnregisterEngineCallbacks();
    static void OnSessionStateChanged(void* self, int32_t state, uint64_t sessionId, uint64_t elapsed);
    static void OnGraphicsReady(void* self);
    static void OnFirstSceneAboutToLoad(void* self);
    static void OnDomainReady(void* self);
    static void OnAssembliesLoaded(void* self);
    static void OnSceneInitialized(void* self, int32_t sceneHandle, AwakeQueue& queue, int32_t loadMode);
    static void OnSceneLoadFinished(void* self, int32_t sceneHandle, AwakeQueue& queue, int32_t loadMode);
    static void OnSceneLoadTimings(void* self, const SceneLoadTiming& timings, const char* sceneName);
    static void ReadSection(void* self, const char* section, JsonTransferReader& reader);

    bool m_Started = false;
    bool m_CallbacksRegistered = false;
    bool m_UserRegistered = false;
    bool m_StartupEventSent = false;
    double m_GfxDoneTime = 0, m_AssembliesDoneTime = 0, m_DomainDoneTime = 0, m_FirstSceneTime = 0, m_SceneInitTime = 0;
    OrvixEngine::Connect::ConfigListenerRegistry* m_ConfigRegistry = nullptr;
    bool m_Subscribed = false;
    bool m_Enabled = true;
    FrameTimeHistogram m_Histogram;
};

// Slot 23, or null.
PerformanceReportingManager* GetPerformanceReportingManager();
