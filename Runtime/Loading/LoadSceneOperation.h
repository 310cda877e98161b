#pragma once
// The load operation of one scene: the shared assets and the level file are read on the loading thread;
// the main thread integrates the assets within its budget, then activates the scene in one step.
#include "Runtime/Objects/GameObjects/AwakeQueue.h"
#include "Runtime/Loading/PreloadManager.h"
#include "Runtime/Loading/SceneLoading.h"

class LoadSceneOperation : public LoadOperation
{
public:
    explicit LoadSceneOperation(MemoryLabel label);
    ~LoadSceneOperation() override;

    void Setup(RuntimeScene* scene, const char* levelPath, int32_t loadMode, bool mustComplete);

    bool GetAllowSceneActivation() override { return m_AllowActivation.load(std::memory_order_relaxed); }
    void SetAllowSceneActivation(bool allow) override { m_AllowActivation.store(allow, std::memory_order_relaxed); }
    void ReportLoadTiming(float performMs, float completionMs, float timeSlicedMs, float totalMs) override;
    void Perform() override;
    bool IntegrateTimeSliced(int32_t budgetMilliseconds) override;
    void IntegrateMainThread() override;
    bool MustCompleteNextFrame() override { return m_MustComplete; }

    RuntimeScene* GetScene() const { return m_Scene; }
    // False once Perform found the level file unreadable.
    bool LevelOpened() const { return m_LevelOpened; }

private:
    void ActivateScene();
    void ActivateSingle();
    void ActivateAdditive();

    RuntimeScene* m_Scene;
    CoreString m_LevelPath;
    AwakeQueue m_AwakeQueue;
    int32_t m_LoadMode;
    std::atomic<bool> m_AllowActivation;
    bool m_ActivationDeferred;
    bool m_MustComplete;
    bool m_LevelOpened;
};

// The player's housekeeping after every scene load (render-texture pool, device state, managed collection,
// renderers, physics, delayed calls, quality), which sits above loading; the player installs it at start-up.
typedef void (*SceneLoadCleanupFunction)();
void SetSceneLoadCleanupFunction(SceneLoadCleanupFunction function);
// Makes an active on-screen keyboard drop its text-input focus, at the start of a single-mode activation;
// the player installs it (the keyboard is the shell's).
void SetSceneLoadKeyboardFocusFunction(SceneLoadCleanupFunction function);
// The lightmap settings take in a loaded scene's own once its activation is over and before the load finishes;
// lighting, which sits above loading, installs it. Returns the function it replaces.
typedef void (*SceneLightmapsLoadedFunction)(int32_t sceneHandle, const AwakeQueue& loaded, int32_t loadMode);
SceneLightmapsLoadedFunction SetSceneLightmapsLoadedFunction(SceneLightmapsLoadedFunction function);
