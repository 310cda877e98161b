/*
 * Measures start-up, scene loading and frame rendering and submits the results to the connect
 * client as "perf" events. Engine callbacks registered at construction stamp the start-up stages,
 * and a player loop step feeds each frame into a histogram. Session changes drive the rest: they
 * start the reporter when the settings allow it, send the histogram on a pause and stop the
 * reporter at the end. The start-up event goes out once, when a scene finishes loading while the
 * reporter is started and enabled.
 */
#include "Modules/Networking/Analytics/PerformanceReporting.h"

#include "Modules/Networking/Connect/ConfigReading.h"
#include "Modules/Networking/Connect/ConnectClient.h"
#include "Modules/Networking/Connect/ConnectService.h"
#include "Modules/Networking/Connect/ConnectSettings.h"
#include "Runtime/Foundation/Config/Base64.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Loading/SceneLoading.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Player/CorePlayerLoopSteps.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/Serialization/Json/JsonTransferReader.h"
#include "Runtime/Serialization/Json/JsonTransferWriter.h"

namespace OrvixEngine
{
namespace Analytics
{
using CloudWebService::CloudServiceEvent;

namespace
{
// Microseconds, left out when never recorded.
void WriteMicroseconds(JsonTransferWriter& writer, uint64_t value, const char* name)
{
    if (value != 0)
        writer.TransferInt64(static_cast<int64_t>(value), name);
}
} // namespace

// Each stage is a time since startup in microseconds, not a duration. A stage that was not reached
// is missing from the output rather than 0.
class StartupTimeEvent : public CloudServiceEvent
{
public:
    StartupTimeEvent() : CloudServiceEvent("startupTime", 1) {}
    void WriteFields(JsonTransferWriter& writer) const override
    {
        CloudServiceEvent::WriteFields(writer);
        WriteMicroseconds(writer, gfxDone, "gfx_done");
        WriteMicroseconds(writer, assembliesDone, "assemblies_done");
        WriteMicroseconds(writer, domainDone, "domain_done");
        WriteMicroseconds(writer, firstScene, "first_scene");
        WriteMicroseconds(writer, sceneInit, "scene_init");
        WriteMicroseconds(writer, sceneDone, "scene_done");
    }
    uint64_t gfxDone = 0, assembliesDone = 0, domainDone = 0, firstScene = 0, sceneInit = 0, sceneDone = 0;
};

// Unlike the start-up event, the times here are durations in nanoseconds, and a zero is written
// out.
class SceneLoadTimeEvent : public CloudServiceEvent
{
public:
    SceneLoadTimeEvent() : CloudServiceEvent("sceneLoadingTime", 0) {}
    void WriteFields(JsonTransferWriter& writer) const override
    {
        CloudServiceEvent::WriteFields(writer);
        writer.TransferString(sceneName, "scene_name");
        writer.TransferInt32(sceneIndex, "scene_index");
        writer.TransferInt64(static_cast<int64_t>(backgroundTime), "background_time");
        writer.TransferInt64(static_cast<int64_t>(integrateTime), "integrate_time");
        writer.TransferInt64(static_cast<int64_t>(timeSlicedIntegrateTime), "ts_integrate_time");
        writer.TransferInt64(static_cast<int64_t>(totalTime), "total_time");
    }
    CoreString sceneName;
    int32_t sceneIndex = 0;
    uint64_t backgroundTime = 0, integrateTime = 0, timeSlicedIntegrateTime = 0, totalTime = 0;
};

// Sends the histogram bins as one Base64 string in place of a JSON array, followed by the
// counters.
class RenderingInfoEvent : public CloudServiceEvent
{
public:
    RenderingInfoEvent() : CloudServiceEvent("renderingInfo", 0) {}
    void WriteFields(JsonTransferWriter& writer) const override
    {
        CloudServiceEvent::WriteFields(writer);
        uint8_t bytes[FrameTimeHistogram::kBinCount * 4];
        for (uint32_t i = 0; i < FrameTimeHistogram::kBinCount; ++i)
            for (uint32_t b = 0; b < 4; ++b)
                bytes[i * 4 + b] = static_cast<uint8_t>(bins[i] >> (8 * b));
        CoreString text;
        Base64Encode(bytes, sizeof(bytes), text, 0, CoreString());
        writer.TransferString(text, "frame_bins");
        writer.TransferUInt32(frameDrops, "frame_drops");
        writer.TransferUInt32(drawCalls, "draw_calls");
        writer.TransferUInt32(batches, "batches");
    }
    uint32_t bins[FrameTimeHistogram::kBinCount] = {};
    uint32_t frameDrops = 0, drawCalls = 0, batches = 0;
};

namespace
{
// Common way out for the three event types. Without a client the event is dropped silently.
void SubmitPerf(CloudServiceEvent& event)
{
    if (Connect::OrvixConnectClient* client = Connect::GetConnectClient())
        client->SubmitEventWith(event, false, "perf", 1);
}

// 1.5 seconds gives 1500000. Zero, negative and NaN inputs all give 0, which the start-up event
// then treats as never recorded; the test also keeps a negative double from being cast to an
// unsigned type, which is undefined.
uint64_t Microseconds(double seconds)
{
    return seconds > 0 ? static_cast<uint64_t>(seconds * 1000000.0) : 0;
}

uint64_t Nanoseconds(float milliseconds)
{
    // Float arithmetic: beyond 2^24 ns, about 16.8 ms, not every nanosecond can be represented.
    // Near 1200 ms the result moves in steps of 128 ns.
    const float scaled = milliseconds * 1000000.0f;
    return scaled > 0 ? static_cast<uint64_t>(scaled) : 0;
}

// Read without waiting for the render thread: a count from a frame still being drawn may be taken. The
// thread sanitizer's suppressions name this function, so it reads the counters and nothing else.
void ReadRenderThreadDrawCounts(int32_t& drawCalls, int32_t& batches)
{
    GfxDevice* device = GetRenderThreadGfxDevicePtr();
    drawCalls = device ? static_cast<int32_t>(device->GetFrameStats().drawCalls) : 0;
    batches = device ? static_cast<int32_t>(device->GetFrameStats().batches) : 0;
}

// Runs as a player loop step, which gets no user pointer, so the manager is looked up by its slot.
// Either manager may be missing, and the frame is then not counted.
void PerformanceReportingStep()
{
    PerformanceReportingManager* manager = GetPerformanceReportingManager();
    const TimeManager* time = GetTimeManagerPtr();
    if (manager == nullptr || time == nullptr)
        return;
    int32_t drawCalls = 0, batches = 0;
    ReadRenderThreadDrawCounts(drawCalls, batches);
    manager->AddFrame(time->GetDeltaTime(), drawCalls, batches);
}
} // namespace
} // namespace Analytics
} // namespace OrvixEngine

using namespace OrvixEngine::Analytics;

PerformanceReportingManager::PerformanceReportingManager(MemoryLabel label, ObjectCreationMode mode) : GlobalGameManager(label, mode)
{
    // The rate the player runs at (a vertical-sync count paces it by the screen), not only what scripts ask.
    m_Histogram.Init(static_cast<int32_t>(GetEffectiveFrameRate()));
    RegisterEngineCallbacks();
    if (OrvixEngine::Connect::OrvixConnectClient* client = OrvixEngine::Connect::GetConnectClient())
    {
        m_UserRegistered = true;
        client->AddUser(true);
    }
}

PerformanceReportingManager::~PerformanceReportingManager()
{
    // Comes before Stop: with the session callback still registered, a state change could call
    // Start again on an object being destroyed.
    UnregisterEngineCallbacks();
    Stop();
}

// Done at construction and not in Start, because the graphics, domain and assembly stages may pass
// before a session change starts the reporter, and their times would be lost.
void PerformanceReportingManager::RegisterEngineCallbacks()
{
    m_CallbacksRegistered = true;
    GetSessionStateCallbacks().Register(&OnSessionStateChanged, this);
    EngineCallbacks& callbacks = GetEngineCallbacks();
    callbacks.afterEngineInitGraphics.Register(&OnGraphicsReady, this);
    callbacks.managedDomainReady.Register(&OnDomainReady, this);
    callbacks.managedAssembliesLoaded.Register(&OnAssembliesLoaded, this);
    callbacks.beforeFirstSceneLoad.Register(&OnFirstSceneAboutToLoad, this);
    GetSceneManagerCallbacks().beforeSceneAwake.Register(&OnSceneInitialized, this);
    // A load is finished once its objects have woken.
    GetSceneManagerCallbacks().afterSceneAwake.Register(&OnSceneLoadFinished, this);
    SetPlayerLoopStep(kPlayerLoopPerformanceReportingUpdate, &PerformanceReportingStep);
}

// Must mirror the registrations one for one, since each holds a raw pointer to this manager. The
// flag makes a second call harmless.
void PerformanceReportingManager::UnregisterEngineCallbacks()
{
    if (!m_CallbacksRegistered)
        return;
    m_CallbacksRegistered = false;
    GetSessionStateCallbacks().Unregister(&OnSessionStateChanged, this);
    EngineCallbacks& callbacks = GetEngineCallbacks();
    callbacks.afterEngineInitGraphics.Unregister(&OnGraphicsReady, this);
    callbacks.managedDomainReady.Unregister(&OnDomainReady, this);
    callbacks.managedAssembliesLoaded.Unregister(&OnAssembliesLoaded, this);
    callbacks.beforeFirstSceneLoad.Unregister(&OnFirstSceneAboutToLoad, this);
    GetSceneManagerCallbacks().beforeSceneAwake.Unregister(&OnSceneInitialized, this);
    GetSceneManagerCallbacks().afterSceneAwake.Unregister(&OnSceneLoadFinished, this);
    ClearPlayerLoopStep(kPlayerLoopPerformanceReportingUpdate);
}

// Begins listening for load timings and the "performance" configuration. It can be called on each
// session change, as it returns at once while already started.
void PerformanceReportingManager::Start()
{
    if (m_Started)
        return;
    m_Started = true;
    GetSceneLoadTimingCallbacks().Register(&OnSceneLoadTimings, this);
    OrvixEngine::Connect::OrvixConnectClient* client = OrvixEngine::Connect::GetConnectClient();
    if (m_ConfigRegistry == nullptr && client != nullptr)
    {
        m_ConfigRegistry = &client->GetConfigListeners();
        // Keeps the registry alive until Stop has removed the listener.
        m_ConfigRegistry->AddRef();
        if (!m_Subscribed)
        {
            m_ConfigRegistry->RegisterListener("performance", &ReadSection, this);
            m_Subscribed = true;
        }
    }
}

// Ends what Start began; the engine callbacks and the frame step stay registered until
// destruction. The listener goes before the registry reference, which may be the last one.
void PerformanceReportingManager::Stop()
{
    if (!m_Started)
        return;
    GetSceneLoadTimingCallbacks().Unregister(&OnSceneLoadTimings, this);
    if (m_ConfigRegistry != nullptr)
    {
        if (m_Subscribed)
        {
            m_ConfigRegistry->UnregisterListener("performance", &ReadSection, this);
            m_Subscribed = false;
        }
        m_ConfigRegistry->Release();
        m_ConfigRegistry = nullptr;
    }
    m_Started = false;
}

// The raw pointer is the manager given to RegisterListener, and the flag is written straight into
// it, so the next event sees the change.
void PerformanceReportingManager::ReadSection(void* raw, const char*, JsonTransferReader& reader)
{
    PerformanceReportingManager* self = static_cast<PerformanceReportingManager*>(raw);
    OrvixEngine::Connect::WithObjectMember(
        reader, "performance", "ConfigValue", [&] { OrvixEngine::Connect::ReadFlagMember(reader, "enabled", self->m_Enabled); });
}

void PerformanceReportingManager::OnSessionStateChanged(void* raw, int32_t state, uint64_t, uint64_t)
{
    PerformanceReportingManager* self = static_cast<PerformanceReportingManager*>(raw);
    const OrvixConnectSettings* settings = GetConnectSettings();
    // Either setting is enough to start. The flag from the configuration is not asked here,
    // because it is Start that subscribes to the configuration.
    if (settings != nullptr && (settings->GetAnalyticsSettings().m_Enabled || settings->GetPerformanceReportingSettings().m_Enabled))
        self->Start();
    // Tested after the start above, so a stop always leaves the reporter stopped, even when this
    // same call has just started it.
    if (state == kSessionStopped)
        self->Stop();
    else if (state == kSessionPaused && self->IsEnabled())
        self->SendRenderingInfo();
}

void PerformanceReportingManager::OnGraphicsReady(void* self)
{
    static_cast<PerformanceReportingManager*>(self)->m_GfxDoneTime = GetTimeSinceStartup();
}

void PerformanceReportingManager::OnDomainReady(void* self)
{
    static_cast<PerformanceReportingManager*>(self)->m_DomainDoneTime = GetTimeSinceStartup();
}

void PerformanceReportingManager::OnAssembliesLoaded(void* self)
{
    static_cast<PerformanceReportingManager*>(self)->m_AssembliesDoneTime = GetTimeSinceStartup();
}

// Runs for each scene and overwrites the time, so the start-up event carries the value of the
// latest scene begun before it is sent.
void PerformanceReportingManager::OnSceneInitialized(void* self, int32_t, AwakeQueue&, int32_t)
{
    static_cast<PerformanceReportingManager*>(self)->m_SceneInitTime = GetTimeSinceStartup();
}

void PerformanceReportingManager::OnFirstSceneAboutToLoad(void* self)
{
    static_cast<PerformanceReportingManager*>(self)->m_FirstSceneTime = GetTimeSinceStartup();
}

// Sends the start-up event at the first finished load that finds the reporter started and enabled.
// If it was off during the first scene, a later scene triggers the event and supplies its
// scene_init and scene_done times.
void PerformanceReportingManager::OnSceneLoadFinished(void* raw, int32_t, AwakeQueue&, int32_t)
{
    PerformanceReportingManager* self = static_cast<PerformanceReportingManager*>(raw);
    if (!self->m_Started || self->m_StartupEventSent || !self->m_Enabled)
        return;
    // Stop does not clear this, so a reporter that is stopped and started again does not send a
    // second start-up event.
    self->m_StartupEventSent = true;
    StartupTimeEvent event;
    event.gfxDone = Microseconds(self->m_GfxDoneTime);
    event.assembliesDone = Microseconds(self->m_AssembliesDoneTime);
    event.domainDone = Microseconds(self->m_DomainDoneTime);
    event.firstScene = Microseconds(self->m_FirstSceneTime);
    event.sceneInit = Microseconds(self->m_SceneInitTime);
    // The end of loading is this very moment, so it is taken here and needs no field of its own.
    event.sceneDone = Microseconds(GetTimeSinceStartup());
    SubmitPerf(event);
}

// Called between Start and Stop only. Scenes with a negative build index are not reported, and a
// null name is sent as an empty one.
void PerformanceReportingManager::OnSceneLoadTimings(void* raw, const SceneLoadTiming& timings, const char* sceneName)
{
    PerformanceReportingManager* self = static_cast<PerformanceReportingManager*>(raw);
    if (!self->IsEnabled() || timings.buildIndex < 0)
        return;
    SceneLoadTimeEvent event;
    event.sceneName = sceneName ? sceneName : "";
    event.sceneIndex = timings.buildIndex;
    event.backgroundTime = Nanoseconds(timings.performMs);
    event.integrateTime = Nanoseconds(timings.completionMs);
    event.timeSlicedIntegrateTime = Nanoseconds(timings.timeSlicedMs);
    event.totalTime = Nanoseconds(timings.totalMs);
    SubmitPerf(event);
}

// Frames that pass while reporting is off are left out of the histogram altogether.
void PerformanceReportingManager::AddFrame(float deltaTime, int32_t drawCalls, int32_t batches)
{
    if (IsEnabled())
        m_Histogram.AddFrame(deltaTime, 1.0f, drawCalls, batches);
}

// Takes a snapshot of the histogram at a session pause. It is not cleared here, so the next pause
// sends whatever it holds by then, earlier frames included.
void PerformanceReportingManager::SendRenderingInfo()
{
    RenderingInfoEvent event;
    for (uint32_t i = 0; i < FrameTimeHistogram::kBinCount; ++i)
        event.bins[i] = m_Histogram.GetWorstBinCounts()[i];
    event.frameDrops = m_Histogram.GetMaxDroppedFrames();
    event.drawCalls = static_cast<uint32_t>(m_Histogram.GetSmoothedDrawCalls());
    event.batches = static_cast<uint32_t>(m_Histogram.GetSmoothedBatches());
    SubmitPerf(event);
}

// Null when the slot is empty, which the frame step checks for. The cast is unchecked, so nothing
// else may occupy the slot.
PerformanceReportingManager* GetPerformanceReportingManager()
{
    return static_cast<PerformanceReportingManager*>(GetGameManagerByIndex(kPerformanceReportingManagerSlot));
}

ORVIX_IMPLEMENT_CLASS(PerformanceReportingManager, false)
