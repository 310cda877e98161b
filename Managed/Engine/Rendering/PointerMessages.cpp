// Finding what lies under the pointer for each camera, and telling those objects as the button goes down,
// is held, comes up, and as the pointer enters, stays over and leaves them.
#include "Managed/Engine/Rendering/PointerMessages.h"

#include "Managed/Engine/Core/CoreModule.h"
#include "Managed/Engine/Core/EngineServices.h"

namespace
{
// The messages a component implements to hear of the pointer; none is required.
const char kMouseDown[] = "OnMouseDown";
const char kMouseClick[] = "OnMouseClick";
const char kMouseUp[] = "OnMouseUp";
const char kMouseDrag[] = "OnMouseDrag";
const char kMouseOver[] = "OnMouseOver";
const char kMouseExit[] = "OnMouseExit";
const char kMouseEnter[] = "OnMouseEnter";
} // namespace

namespace OrvixEngine
{
// Does not check target, so callers test the hit with op_Implicit first.
void SendMouseEvents::HitInfo::SendMessage(Ref<String> name) { target->SendMessage(name, nullptr, SendMessageOptions::DontRequireReceiver); }

// A hit counts only while both its object and its camera pass the test; an empty HitInfo is false.
bool SendMouseEvents::HitInfo::op_Implicit(HitInfo exists) { return OrvixEngine::Object::op_Implicit(exists.target) && OrvixEngine::Object::op_Implicit(exists.camera); }

// Two empty hits compare equal, and the same object seen through another camera compares
// different.
bool SendMouseEvents::HitInfo::Compare(HitInfo lhs, HitInfo rhs)
{
    return OrvixEngine::Object::op_Equality(lhs.target, rhs.target) && OrvixEngine::Object::op_Equality(lhs.camera, rhs.camera);
}

// The camera array is not made here; DoSendMouseEvents creates it on its first pass.
void SendMouseEvents::cctor()
{
    mouseUsed = false;
    lastHit = mr::NewArray<HitInfo>(kSlotCount);
    mouseDownHit = mr::NewArray<HitInfo>(kSlotCount);
    currentHit = mr::NewArray<HitInfo>(kSlotCount);
}

// Makes the next DoSendMouseEvents skip its search, so every slot counts as empty for that one
// pass; the flag is cleared at its end.
void SendMouseEvents::SetMouseMoved()
{
    MR_STATICS();
    mouseUsed = true;
}

void SendMouseEvents::DoSendMouseEvents(int32_t skipRTCameras)
{
    MR_STATICS();
    const Vector3 mousePosition = Input::get_mousePosition();
    const int32_t camerasCount = Camera::get_allCamerasCount();
    // The array is reused until the number of cameras changes.
    if (!cameras || cameras->get_Length() != camerasCount)
        cameras = mr::NewArray<Camera>(camerasCount);
    Camera::GetAllCameras(cameras);
    for (int32_t i = 0; i < kSlotCount; ++i)
        (*currentHit)[i] = HitInfo{};

    if (!mouseUsed)
    {
        // All cameras share the same slots, so a later camera in the list can replace what an
        // earlier one found.
        for (Ref<Camera> camera : *cameras)
        {
            if (!OrvixEngine::Object::op_Implicit(camera) || (skipRTCameras != 0 && OrvixEngine::Object::op_Implicit(camera->get_targetTexture())))
                continue;
            const Rect pixelRect = camera->get_pixelRect();
            if (!pixelRect.Contains(mousePosition))
                continue;

            Ref<GUILayer> layer = camera->GetComponentOf<GUILayer>();
            if (OrvixEngine::Object::op_Implicit(layer))
            {
                Ref<GUIElement> element = layer->HitTest(mousePosition);
                (*currentHit)[kGUILayerSlot] = OrvixEngine::Object::op_Implicit(element) ? HitInfo{element->get_gameObject(), camera} : HitInfo{};
            }

            // Comes after the GUI test on purpose of order: a camera with an event mask of 0 still
            // fills the GUI slot but casts no rays.
            if (camera->get_eventMask() == 0)
                continue;
            const Ray ray = camera->ScreenPointToRay(mousePosition);
            const float z = ray.get_direction().z;
            // Stretches the clip range along a slanted ray: planes at 1 and 101 with z = 0.5 give
            // 100 / 0.5 = 200. The absolute value covers rays facing negative z, and a z near zero
            // would blow up the division, so it becomes unlimited.
            const float distance = Mathf::Approximately(0.0f, z) ? INFINITY : std::fabs((camera->get_farClipPlane() - camera->get_nearClipPlane()) / z);
            const int32_t mask = camera->get_cullingMask() & camera->get_eventMask();
            // A camera that fills its background hides what earlier ones drew, so its miss clears
            // the slot. After a hit by the first camera, a miss by a Depth camera keeps that hit,
            // while a miss by a Skybox camera drops it.
            const bool clearsBehind = camera->get_clearFlags() == CameraClearFlags::Skybox || camera->get_clearFlags() == CameraClearFlags::SolidColor;

            Ref<GameObject> hit3D = camera->RaycastTry(ray, distance, mask);
            if (hit3D)
                (*currentHit)[kPhysicsSlot] = HitInfo{hit3D, camera};
            else if (clearsBehind)
                (*currentHit)[kPhysicsSlot] = HitInfo{};

            Ref<GameObject> hit2D = camera->RaycastTry2D(ray, distance, mask);
            if (hit2D)
                (*currentHit)[kPhysics2DSlot] = HitInfo{hit2D, camera};
            else if (clearsBehind)
                (*currentHit)[kPhysics2DSlot] = HitInfo{};
        }
    }

    for (int32_t i = 0; i < kSlotCount; ++i)
        SendEvents(i, (*currentHit)[i]);
    mouseUsed = false;
}

// Works on one slot by comparing the new hit with two remembered ones: the object pressed and the
// object last under the pointer. The button messages go out before the hover messages.
void SendMouseEvents::SendEvents(int32_t i, HitInfo hit)
{
    const bool down = Input::GetMouseButtonDown(0);
    const bool held = Input::GetMouseButton(0);
    HitInfo& pressed = (*mouseDownHit)[i];
    if (down)
    {
        if (HitInfo::op_Implicit(hit))
        {
            pressed = hit;
            pressed.SendMessage(mr::Str(kMouseDown));
        }
    }
    else if (!held)
    {
        // Click is sent only if the pointer is still on the pressed object, and before the up
        // message, which goes out either way. Emptying the slot keeps later passes with the button
        // up from repeating them.
        if (HitInfo::op_Implicit(pressed))
        {
            if (HitInfo::Compare(hit, pressed))
                pressed.SendMessage(mr::Str(kMouseClick));
            pressed.SendMessage(mr::Str(kMouseUp));
            pressed = HitInfo{};
        }
    }
    else if (HitInfo::op_Implicit(pressed))
    {
        // Goes to the object first pressed, even when the pointer has moved off it.
        pressed.SendMessage(mr::Str(kMouseDrag));
    }

    HitInfo& last = (*lastHit)[i];
    if (HitInfo::Compare(hit, last))
    {
        if (HitInfo::op_Implicit(hit))
            hit.SendMessage(mr::Str(kMouseOver));
    }
    else
    {
        // Moving from A to B sends exit to A, then enter and over to B in the same pass.
        if (HitInfo::op_Implicit(last))
            last.SendMessage(mr::Str(kMouseExit));
        if (HitInfo::op_Implicit(hit))
        {
            hit.SendMessage(mr::Str(kMouseEnter));
            hit.SendMessage(mr::Str(kMouseOver));
        }
    }
    // Stored even when empty, so leaving an object for nothing sends exit once.
    last = hit;
}

MR_DESCRIBE(GUILayer, kCoreModule, "OrvixEngine")
{
    MR_CTOR();
    MR_METHOD(HitTest);
    MR_METHOD(INTERNAL_CALL_HitTest, mr::kMethodPrivate | mr::kMethodStatic);
}
MR_DESCRIBE(SendMouseEvents, kCoreModule, "OrvixEngine")
{
    MR_STATIC_FIELD(mouseUsed, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(lastHit, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(mouseDownHit, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(currentHit, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(cameras, mr::kFieldPrivate | mr::kFieldStatic);
    MR_CCTOR();
    MR_METHOD(SetMouseMoved, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(DoSendMouseEvents, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(SendEvents, mr::kMethodPrivate | mr::kMethodStatic);
}
} // namespace OrvixEngine

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::SendMouseEvents::HitInfo, kCoreModule, "OrvixEngine")
{
    // The record is described at file scope, so its place inside SendMouseEvents is given
    // explicitly.
    b.NestedIn(mr::ClassOf<OrvixEngine::SendMouseEvents>::Get(), "HitInfo");
    MR_FIELD(target, mr::kFieldPublic);
    MR_FIELD(camera, mr::kFieldPublic);
    MR_METHOD(SendMessage);
    MR_METHOD(op_Implicit);
    MR_METHOD(Compare);
}
