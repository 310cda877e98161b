/*
 * Gives the layout tests native objects and a frame clock moved by hand. CoroutineFrames installs
 * the clock, play mode and, if none exists, a delayed-call manager; Step advances a frame, and the
 * destructor undoes the setup. The frame counter is static, so two overlapping instances would
 * disturb each other.
 */
#include "Managed/UI/Layout/Tests/LayoutScene.h"

#include "Modules/UI/Canvas.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/DelayedCallManager.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"

namespace LayoutTests
{
// The cast passes through Object because the pointer is taken as an Object address; nothing checks
// that it is a canvas.
void SetNativeRenderMode(void* nativeCanvas, int32_t mode) { static_cast<::Canvas*>(static_cast<::Object*>(nativeCanvas))->SetRenderMode(mode); }
void SetNativePixelPerfect(void* nativeCanvas, bool value) { static_cast<::Canvas*>(static_cast<::Object*>(nativeCanvas))->SetPixelPerfect(value); }

namespace
{
int32_t s_Frame = 0;
double NoTime() { return 0.0; }
int32_t CurrentFrame() { return s_Frame; }
const DelayedCallTimeSource kFrames = {&NoTime, &NoTime, &NoTime, &CurrentFrame};
} // namespace

CoroutineFrames::CoroutineFrames() : m_Made(nullptr)
{
    s_Frame = 0;
    SetDelayedCallTimeSource(&kFrames);
    SetWorldPlayingFlag(true);
    if (!GetDelayedCallManager())
    {
        DelayedCallManager* calls = ObjectProduce<DelayedCallManager>();
        SetGameManager(kDelayedCallManagerSlot, calls);
        // Stays null when a manager already existed, so the destructor leaves that one in place.
        m_Made = calls;
    }
}

CoroutineFrames::~CoroutineFrames()
{
    if (m_Made)
    {
        // Emptied before the manager is freed, so the slot never holds a dangling pointer.
        SetGameManager(kDelayedCallManagerSlot, nullptr);
        DestroyObjectAndFree(static_cast<DelayedCallManager*>(m_Made));
    }
    SetWorldPlayingFlag(false);
    SetDelayedCallTimeSource(nullptr);
}

void CoroutineFrames::Step()
{
    // Advanced first, so Update sees the new frame number.
    ++s_Frame;
    GetDelayedCallManager()->Update(kRunDynamicFrameRate | kWaitForNextFrame);
}

OrvixEngine::GameObject* MakeNativeObject(const char* name, const char* const* natives)
{
    // {"Canvas", null} becomes {"RectTransform", "Canvas", null}.
    std::vector<const char*> components{"RectTransform"};
    for (const char* const* n = natives; *n; ++n)
        components.push_back(*n);
    components.push_back(nullptr);
    ::GameObject* native = CreateGameObjectWithComponents(name, components.data());
    return static_cast<OrvixEngine::GameObject*>(ScriptingObjectForNative(native));
}
} // namespace LayoutTests
