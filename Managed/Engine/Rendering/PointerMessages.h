#pragma once
// Pointer messages to game objects: once a frame the engine asks which object lies under the pointer for
// every camera (legacy GUI layer, 3D and 2D ray casts) and the objects hit are told by message name.
#include "Managed/Engine/Rendering/Camera.h"
#include "Managed/Engine/Core/EngineAttributes.h"

namespace OrvixEngine
{
class GUILayer : public GUIElement
{
    MR_CLASS(GUILayer, GUIElement)
    Ref<GUIElement> HitTest(Vector3 screenPosition) { return INTERNAL_CALL_HitTest(this, screenPosition); }
    static Ref<GUIElement> INTERNAL_CALL_HitTest(Ref<GUILayer> self, Vector3& screenPosition) { MR_INTERNAL_CALL(INTERNAL_CALL_HitTest, self, screenPosition); }
};

class SendMouseEvents : public System::Object
{
    MR_CLASS(SendMouseEvents, System::Object)
    // What one slot saw this frame: present when both halves are alive.
    struct HitInfo
    {
        Ref<GameObject> target;
        Ref<Camera> camera;

        void SendMessage(Ref<String> name);
        static bool op_Implicit(HitInfo exists);
        static bool Compare(HitInfo lhs, HitInfo rhs);
    };
    enum : int32_t
    {
        kGUILayerSlot = 0,
        kPhysicsSlot = 1,
        kPhysics2DSlot = 2,
        kSlotCount = 3,
    };

    static inline bool mouseUsed;
    static inline Ref<System::Array<HitInfo>> lastHit;
    static inline Ref<System::Array<HitInfo>> mouseDownHit;
    static inline Ref<System::Array<HitInfo>> currentHit;
    static inline Ref<System::Array<Camera>> cameras;

    static void cctor();
    static void SetMouseMoved();
    static void DoSendMouseEvents(int32_t skipRTCameras);
    static void SendEvents(int32_t i, HitInfo hit);
};
} // namespace OrvixEngine

MR_DECLARE_VALUE_TYPE(OrvixEngine::SendMouseEvents::HitInfo)
