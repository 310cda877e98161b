// The graphics tests' canvas objects, test font and sprites, and frames for coroutines, for the control
// tests that draw text (built on its own: it includes native headers).
#include "Managed/UI/Graphics/Tests/GraphicsTestSupport.cpp"

#include "Runtime/Objects/GameObjects/DelayedCallManager.h"
#include "Runtime/Objects/Managers/GameManager.h"

namespace LayoutTests
{
namespace
{
int32_t s_ControlFrame = 0;
double NoClock() { return 0.0; }
int32_t ControlFrame() { return s_ControlFrame; }
const DelayedCallTimeSource kControlFrames = {&NoClock, &NoClock, &NoClock, &ControlFrame};
} // namespace

CoroutineFrames::CoroutineFrames() : m_Made(nullptr)
{
    s_ControlFrame = 0;
    SetDelayedCallTimeSource(&kControlFrames);
    SetWorldPlayingFlag(true);
    if (!GetDelayedCallManager())
    {
        DelayedCallManager* calls = ObjectProduce<DelayedCallManager>();
        SetGameManager(kDelayedCallManagerSlot, calls);
        m_Made = calls;
    }
}

CoroutineFrames::~CoroutineFrames()
{
    if (m_Made)
    {
        SetGameManager(kDelayedCallManagerSlot, nullptr);
        DestroyObjectAndFree(static_cast<DelayedCallManager*>(m_Made));
    }
    SetWorldPlayingFlag(false);
    SetDelayedCallTimeSource(nullptr);
}

void CoroutineFrames::Step()
{
    ++s_ControlFrame;
    GetDelayedCallManager()->Update(kRunDynamicFrameRate | kWaitForNextFrame);
}
} // namespace LayoutTests
