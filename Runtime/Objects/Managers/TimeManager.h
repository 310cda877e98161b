#pragma once
// The engine's clocks: scaled game time advanced once per frame, fixed-step time advanced in constant
// increments by the fixed part of the player loop, and unscaled real time. Readers see the active clock:
// the frame clock outside the fixed steps, the fixed clock inside them.
#include "Runtime/Objects/Managers/GameManager.h"

struct TimeRecord
{
    double time = 0.0;
    double previousTime = 0.0;
    double unscaledTime = 0.0;
    float deltaTime = 0.0f;
    float unscaledDeltaTime = 0.0f;
    float smoothDeltaTime = 0.0f;
    float smoothingWeight = 0.0f;
    float inverseDeltaTime = 0.0f;
};

class TimeManager : public GlobalGameManager
{
    ORVIX_DECLARE_OBJECT(TimeManager, GlobalGameManager)
    ~TimeManager() override;

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    // Fixed timestep into [0.0001, 10]; the two maxima no smaller than it.
    void CheckConsistency() override;
    void Reset() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    // Advances the frame clock; once per frame, before the fixed steps.
    virtual void Update();
    // True when a fixed step is to run now; the fixed clock is then the active one.
    bool StepFixedTime();
    bool IsFixedStepDue() const;
    void ResetTime(bool playing);
    void ResetDeltaNextFrame() { m_ResetDelta = true; }
    void OnSceneLoaded();
    double GetRealtimeSinceStart() const;

    // What every reader sees.
    const TimeRecord& GetActiveTime() const { return m_ActiveTime; }
    float GetCurTime() const { return static_cast<float>(m_ActiveTime.time); }
    double GetCurTimeDouble() const { return m_ActiveTime.time; }
    float GetDeltaTime() const { return m_ActiveTime.deltaTime; }
    float GetSmoothDeltaTime() const { return m_ActiveTime.smoothDeltaTime; }
    float GetInverseDeltaTime() const { return m_ActiveTime.inverseDeltaTime; }
    float GetUnscaledTime() const { return static_cast<float>(m_ActiveTime.unscaledTime); }
    float GetUnscaledDeltaTime() const { return m_ActiveTime.unscaledDeltaTime; }
    float GetRealtimeSinceStartup() const { return static_cast<float>(GetRealtimeSinceStart()); }
    double GetTimeSinceSceneLoad() const { return m_ActiveTime.time + m_SceneLoadOffset; }
    int32_t GetFrameCount() const { return m_FrameCount; }
    int32_t GetRenderFrameCount() const { return m_RenderFrameCount; }
    bool IsInFixedStep() const { return m_InFixedStep; }
    const TimeRecord& GetFrameTime() const { return m_DynamicTime; }
    const TimeRecord& GetFixedTime() const { return m_FixedTime; }

    // Settings. Setters apply the same limits as the consistency check, so no value stalls the loop.
    float GetFixedDeltaTime() const { return m_FixedTime.deltaTime; }
    void SetFixedDeltaTime(float seconds);
    float GetMaximumDeltaTime() const { return m_MaximumTimestep; }
    void SetMaximumDeltaTime(float seconds);
    float GetTimeScale() const { return m_TimeScale; }
    // Negative and non-finite scales become 0.
    void SetTimeScale(float scale);
    float GetMaximumParticleDeltaTime() const { return m_MaximumParticleTimestep; }
    void SetMaximumParticleDeltaTime(float seconds);

private:
    TimeRecord m_FixedTime;
    TimeRecord m_DynamicTime;
    TimeRecord m_ActiveTime;
    bool m_FirstFrameAfterReset = false;
    bool m_ResetDelta = false;
    bool m_FirstFixedFrameAfterReset = false;
    int32_t m_FrameCount = 0;
    int32_t m_RenderFrameCount = 0;
    double m_ZeroTime = 0.0;
    double m_RealStartupTime = 0.0;
    double m_SceneLoadOffset = 0.0;
    bool m_InFixedStep = false;
    float m_TimeScale = 1.0f;
    float m_MaximumTimestep = 1.0f / 3.0f;
    float m_MaximumParticleTimestep = 0.03f;
};

template<class TransferFunction>
void TimeManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_FixedTime.deltaTime, "Fixed Timestep");
    transfer.Transfer(m_MaximumTimestep, "Maximum Allowed Timestep");
    transfer.Transfer(m_TimeScale, "m_TimeScale");
    transfer.Transfer(m_MaximumParticleTimestep, "Maximum Particle Timestep");
}

// The manager in slot 7 of the manager table, or null.
TimeManager* GetTimeManagerPtr();
TimeManager& GetTimeManager();

// Forwarders that do nothing (and answer false) while no time manager exists.
void TimeManagerUpdate();
bool TimeManagerStepFixedTime();
bool TimeManagerIsFixedStepDue();
void TimeManagerResetTime(bool playing);
void TimeManagerResetDeltaNextFrame();
void TimeManagerOnSceneLoaded();
double TimeManagerGetRealtimeSinceStart();
