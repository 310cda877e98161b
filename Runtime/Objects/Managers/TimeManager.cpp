/*
 * Runs two clocks, a scaled frame clock and a fixed-step clock that follows it, and copies the
 * current one into m_ActiveTime, which ordinary readers see. Update advances the frame clock from
 * real time once per frame. StepFixedTime is then called until it answers false, and that answer
 * also hands the active clock back to the frame clock. ResetTime restarts both clocks, while
 * OnSceneLoaded only keeps the load's duration out of game time. The free functions at the end
 * reach the manager through its slot.
 */
#include "Runtime/Objects/Managers/TimeManager.h"

#include <cmath>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Objects/GameObjects/DelayedCallManager.h"
#include "Runtime/Platform/PlatformTime.h"

namespace
{
const float kDefaultFixedTimestep = 0.02f;
const float kDefaultMaximumTimestep = 1.0f / 3.0f;
const float kDefaultTimeScale = 1.0f;
const float kDefaultMaximumParticleTimestep = 0.03f;
const float kMinimumFixedTimestep = 0.0001f;
const float kMaximumFixedTimestep = 10.0f;
// The frame clock never stands still on a running scale: a shorter real step counts as this much.
const double kMinimumDeltaTime = 1e-5;
const float kResetDeltaTime = 0.02f;

// Written so that NaN falls to the lower bound.
float ClampFixedTimestep(float seconds)
{
    if (!(seconds >= kMinimumFixedTimestep))
        return kMinimumFixedTimestep;
    if (seconds > kMaximumFixedTimestep)
        return kMaximumFixedTimestep;
    return seconds;
}

// A paused frame has a delta of 0, so the fallback of 1 avoids dividing by zero; 0.02 gives 50.
float InverseOf(float delta) { return delta > kMinimumDeltaTime ? 1.0f / delta : 1.0f; }

// Delayed calls are scheduled against the clocks of whichever time manager holds slot 7.
double DelayedCallActiveTime() { return GetTimeManagerPtr() ? GetTimeManagerPtr()->GetCurTimeDouble() : 0.0; }
double DelayedCallFixedTime() { return GetTimeManagerPtr() ? GetTimeManagerPtr()->GetFixedTime().time : 0.0; }
double DelayedCallFrameTime() { return GetTimeManagerPtr() ? GetTimeManagerPtr()->GetFrameTime().time : 0.0; }
int32_t DelayedCallFrameCount() { return GetTimeManagerPtr() ? GetTimeManagerPtr()->GetFrameCount() : 0; }
const DelayedCallTimeSource kDelayedCallClocks = {&DelayedCallActiveTime, &DelayedCallFixedTime, &DelayedCallFrameTime, &DelayedCallFrameCount};
} // namespace

TimeManager::TimeManager(MemoryLabel label, ObjectCreationMode mode) : GlobalGameManager(label, mode)
{
    // Must be set before ResetTime, which divides by it; a TimeRecord starts with a deltaTime of
    // 0.
    m_FixedTime.deltaTime = kDefaultFixedTimestep;
    ResetTime(GetWorldPlayingFlag());
    // The table is static and its functions look the manager up on each call, so nothing in it
    // points to this object.
    SetDelayedCallTimeSource(&kDelayedCallClocks);
}

TimeManager::~TimeManager() {}

void TimeManager::Reset()
{
    Super::Reset();
    m_FixedTime.deltaTime = kDefaultFixedTimestep;
    m_MaximumTimestep = kDefaultMaximumTimestep;
    m_TimeScale = kDefaultTimeScale;
    m_MaximumParticleTimestep = kDefaultMaximumParticleTimestep;
}

void TimeManager::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Transfer carries only deltaTime of the fixed record, so the values derived from it are
    // rebuilt here: 0.02 gives an inverse of 50.
    m_FixedTime.inverseDeltaTime = 1.0f / m_FixedTime.deltaTime;
    m_FixedTime.smoothDeltaTime = m_FixedTime.deltaTime;
}

void TimeManager::CheckConsistency()
{
    Super::CheckConsistency();
    // Clamped first because both maxima are measured against it: a step of 0.5 lifts the defaults
    // of 1/3 and 0.03 to 0.5. A NaN maximum fails its comparison and is replaced too.
    m_FixedTime.deltaTime = ClampFixedTimestep(m_FixedTime.deltaTime);
    if (!(m_MaximumTimestep >= m_FixedTime.deltaTime))
        m_MaximumTimestep = m_FixedTime.deltaTime;
    if (!(m_MaximumParticleTimestep >= m_FixedTime.deltaTime))
        m_MaximumParticleTimestep = m_FixedTime.deltaTime;
    // A stored scale that is negative or not a number would run the clocks backwards or make them NaN.
    SetTimeScale(m_TimeScale);
}

void TimeManager::SetFixedDeltaTime(float seconds)
{
    // Clamping comes before the division, so a request of 0 becomes 0.0001 with an inverse of
    // 10000.
    m_FixedTime.deltaTime = ClampFixedTimestep(seconds);
    m_FixedTime.inverseDeltaTime = 1.0f / m_FixedTime.deltaTime;
    m_FixedTime.smoothDeltaTime = m_FixedTime.deltaTime;
    CheckConsistency();
}

void TimeManager::SetMaximumDeltaTime(float seconds)
{
    m_MaximumTimestep = seconds;
    CheckConsistency();
}

void TimeManager::SetMaximumParticleDeltaTime(float seconds)
{
    m_MaximumParticleTimestep = seconds;
    CheckConsistency();
}

// At 0 the frame clock stands still while unscaled time goes on, so fixed steps stop once the
// fixed clock has caught up.
void TimeManager::SetTimeScale(float scale) { m_TimeScale = std::isfinite(scale) && scale > 0.0f ? scale : 0.0f; }

void TimeManager::ResetTime(bool playing)
{
    const float fixedDelta = m_FixedTime.deltaTime;

    m_DynamicTime = TimeRecord();
    if (playing)
    {
        m_DynamicTime.deltaTime = kResetDeltaTime;
        m_DynamicTime.unscaledDeltaTime = kResetDeltaTime;
        m_DynamicTime.inverseDeltaTime = 1.0f / kResetDeltaTime;
    }

    // The fixed clock keeps its smoothing state: it has no filter of its own.
    m_FixedTime.time = 0.0;
    m_FixedTime.previousTime = 0.0;
    m_FixedTime.unscaledTime = 0.0;
    m_FixedTime.unscaledDeltaTime = fixedDelta;
    m_FixedTime.inverseDeltaTime = 1.0f / fixedDelta;

    m_ActiveTime = m_DynamicTime;
    m_FirstFrameAfterReset = true;
    // With m_FirstFrameAfterReset also set, the first Update leaves scaled time alone and the
    // second advances it by 0.02 times the scale, however much real time has passed.
    m_ResetDelta = true;
    m_FirstFixedFrameAfterReset = true;
    m_FrameCount = 0;
    m_RenderFrameCount = 0;
    m_InFixedStep = false;

    const double now = GetTimeSinceStartup();
    m_RealStartupTime = now;
    m_ZeroTime = now;
    m_SceneLoadOffset = 0.0;
}

void TimeManager::Update()
{
    ++m_FrameCount;
    ++m_RenderFrameCount;

    const double now = GetTimeSinceStartup();
    const double unscaled = now - m_RealStartupTime;
    m_DynamicTime.unscaledDeltaTime = static_cast<float>(unscaled - m_DynamicTime.unscaledTime);
    m_DynamicTime.unscaledTime = unscaled;

    if (m_FirstFrameAfterReset)
    {
        m_FirstFrameAfterReset = false;
        return;
    }

    const double previous = m_DynamicTime.time;
    double next;
    if (m_ResetDelta)
        next = previous + m_TimeScale * kResetDeltaTime;
    else
    {
        // The last step set m_ZeroTime to now minus time, so this is the real time since then:
        // zero 6, time 4 and now 10.016 give 0.016. The cap applies before the scale, so a
        // one-second stall at scale 2 with a maximum of 1/3 advances 2/3.
        const double elapsed = (now - m_ZeroTime) - previous;
        if (elapsed > m_MaximumTimestep)
            next = previous + m_MaximumTimestep * m_TimeScale;
        else if (elapsed < kMinimumDeltaTime)
            next = previous + m_TimeScale * kMinimumDeltaTime;
        else if (std::fabs(m_TimeScale - 1.0f) <= 1e-6f)
            next = now - m_ZeroTime;
        else
            next = previous + static_cast<float>(elapsed) * m_TimeScale;
    }

    m_DynamicTime.previousTime = previous;
    m_DynamicTime.time = next;
    const float delta = static_cast<float>(next - previous);
    m_DynamicTime.inverseDeltaTime = InverseOf(delta);
    // Weighted so that the first step after a reset gives the new delta exactly.
    m_DynamicTime.smoothingWeight = m_DynamicTime.smoothingWeight * 0.8f + 0.2f;
    // From weight 0 the new weight is 0.2 and k is 1; the next frame has 0.36 and about 0.56, and
    // k settles towards 0.2.
    const float k = 0.2f / m_DynamicTime.smoothingWeight;
    m_DynamicTime.smoothDeltaTime = delta * k + m_DynamicTime.smoothDeltaTime * (1.0f - k);
    m_DynamicTime.deltaTime = delta;

    m_ActiveTime = m_DynamicTime;
    m_InFixedStep = false;
    // Rebased after the step, so time lost to the cap or changed by the scale is not made up in
    // the next frame.
    m_ZeroTime = now - next;

    if (m_ResetDelta)
    {
        m_ResetDelta = false;
        // Lets the next measured delta replace the assumed 0.02 in the smoothed value instead of
        // blending with it.
        m_DynamicTime.smoothingWeight = 0.0f;
    }
}

bool TimeManager::StepFixedTime()
{
    // The first step after a reset runs at time 0 without advancing. With a step of 0.02 and the
    // frame clock at 0.05, steps run at 0, 0.02 and 0.04; 0.06 lies beyond the frame clock and
    // ends the loop.
    const double next = m_FixedTime.time + static_cast<double>(m_FixedTime.deltaTime);
    if (m_FirstFixedFrameAfterReset)
        m_FixedTime.previousTime = m_FixedTime.time;
    else if (next <= m_DynamicTime.time && next > m_FixedTime.time)
    {
        m_FixedTime.previousTime = m_FixedTime.time;
        m_FixedTime.time = next;
    }
    else
    {
        // Also when the step no longer moves the clock at its magnitude: a due step that cannot advance
        // would repeat forever.
        m_ActiveTime = m_DynamicTime;
        m_InFixedStep = false;
        return false;
    }

    if (m_TimeScale != 0.0f)
    {
        // Maps the fixed clock to real time by undoing the scale: frame time 1.0, unscaled 3.0,
        // scale 0.5 and fixed time 0.98 give 3.0 - 0.02 / 0.5 = 2.96. Scale 0 has no such mapping,
        // so the old values stay.
        const double unscaled = m_DynamicTime.unscaledTime + (m_FixedTime.time - m_DynamicTime.time) / m_TimeScale;
        m_FixedTime.unscaledDeltaTime = static_cast<float>(unscaled - m_FixedTime.unscaledTime);
        m_FixedTime.unscaledTime = unscaled;
    }

    m_ActiveTime = m_FixedTime;
    m_InFixedStep = true;
    m_FirstFixedFrameAfterReset = false;
    return true;
}

bool TimeManager::IsFixedStepDue() const
{
    return m_FixedTime.time + static_cast<double>(m_FixedTime.deltaTime) <= m_DynamicTime.time || m_FirstFixedFrameAfterReset;
}

void TimeManager::OnSceneLoaded()
{
    // Scene time is the active time plus this offset: a load at 12.5 stores -12.5, and 13.0 then
    // reads as 0.5. The clock itself is not restarted.
    m_SceneLoadOffset = -m_DynamicTime.time;
    m_FirstFrameAfterReset = true;
    m_ResetDelta = true;
}

double TimeManager::GetRealtimeSinceStart() const { return GetTimeSinceStartup() - m_RealStartupTime; }

// The cast is unchecked, so the slot must hold a TimeManager or nothing.
TimeManager* GetTimeManagerPtr() { return static_cast<TimeManager*>(GetGameManagerByIndex(kTimeManagerSlot)); }
TimeManager& GetTimeManager() { return *GetTimeManagerPtr(); }

void TimeManagerUpdate()
{
    if (TimeManager* manager = GetTimeManagerPtr())
        manager->Update();
}

bool TimeManagerStepFixedTime()
{
    TimeManager* manager = GetTimeManagerPtr();
    // Answering false without a manager ends a loop that steps until false.
    return manager && manager->StepFixedTime();
}

bool TimeManagerIsFixedStepDue()
{
    TimeManager* manager = GetTimeManagerPtr();
    return manager && manager->IsFixedStepDue();
}

void TimeManagerResetTime(bool playing)
{
    if (TimeManager* manager = GetTimeManagerPtr())
        manager->ResetTime(playing);
}

void TimeManagerResetDeltaNextFrame()
{
    if (TimeManager* manager = GetTimeManagerPtr())
        manager->ResetDeltaNextFrame();
}

void TimeManagerOnSceneLoaded()
{
    if (TimeManager* manager = GetTimeManagerPtr())
        manager->OnSceneLoaded();
}

double TimeManagerGetRealtimeSinceStart()
{
    TimeManager* manager = GetTimeManagerPtr();
    return manager ? manager->GetRealtimeSinceStart() : 0.0;
}

ORVIX_IMPLEMENT_CLASS(TimeManager, true)
