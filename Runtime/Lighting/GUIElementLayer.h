#pragma once
// Screen-space GUI elements and the camera's GUI layer: the registry of elements, drawn after a camera's
// scene in local-z order, and the hit test that finds the element under a screen point.
#include <cstdint>

#include "Runtime/Cameras/CameraLayers.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/GameObjects/Behaviour.h"

class Camera;
struct FixedSizeBlockAllocator;

class GUIElement : public Behaviour
{
    ORVIX_DECLARE_OBJECT(GUIElement, Behaviour)
    ~GUIElement() override;

    // Registration waits in the pending list until the next drawing or hit test.
    void AddToManager() override;
    void RemoveFromManager() override;

    // The element's rectangle in pixels for a camera rectangle; the element classes answer.
    virtual Rectf GetScreenRect(const Rectf& cameraRect) const;
    virtual void RenderGUIElement(const Rectf& cameraRect, Camera& camera);
};

void ApplyPendingGUIElementChanges();
// Draws the registered elements whose layer is in the mask, smallest local z first.
void RenderGUIElements(uint32_t cullingMask, Camera& camera, const Rectf& pixelRect);
// The element under the screen point for the layer's camera, or null.
GUIElement* HitTestGUIElements(GUILayer& layer, const Vector2f& screenPoint);
// x <= px < x + width and y <= py < y + height.
bool GUIElementContainsPoint(const GUIElement& element, const Vector2f& point, const Rectf& cameraRect);
// The registered elements' instance identifiers in ascending order (pending changes applied).
int32_t GetRegisteredGUIElementCount();
// From the GUI layer's class initialisation to its clean-up.
bool GUIElementRegistryExists();
// The pool the registry's set takes its nodes from (what memory reports list under PoolAlloc); null until
// the first element registers.
const FixedSizeBlockAllocator* GetGUIElementNodePool();
