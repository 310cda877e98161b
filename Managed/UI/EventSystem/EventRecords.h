#pragma once
// The records that travel with UI events. Input modules keep one of each kind and reset it on every reuse
// instead of allocating a new one per event.
#include "Host/ManagedRuntime/Collections.h"
#include "Managed/UI/EventSystem/Raycaster.h"

namespace OrvixEngine
{
class Camera;
}

namespace OrvixEngine::UI
{
class EventSystem;
class InputModuleBase;

class EventRecordRoot : public System::Object
{
    MR_CLASS(EventRecordRoot, System::Object)
    bool m_IsUsed;

    virtual void ClearUsed() { m_IsUsed = false; }
    virtual void MarkUsed() { m_IsUsed = true; }
    virtual bool IsUsed() { return m_IsUsed; }
};

// The record of selection, update-selected, submit and cancel events.
class UIEventRecord : public EventRecordRoot
{
    MR_CLASS(UIEventRecord, EventRecordRoot)
    Ref<EventSystem> m_OwnerSystem;

    void ctor(Ref<EventSystem> owner)
    {
        Super::ctor();
        m_OwnerSystem = owner;
    }
    static Ref<UIEventRecord> New(Ref<EventSystem> owner) { return mr::New<UIEventRecord>(owner); }
    Ref<InputModuleBase> get_activeModule();
    Ref<GameObject> get_selection();
    // Selects through the owner, this record going with the deselect and select events.
    void set_selection(Ref<GameObject> value);
};

enum class NavigationDirection : int32_t
{
    Left = 0,
    Up = 1,
    Right = 2,
    Down = 3,
    None = 4,
};

class MoveEventRecord : public UIEventRecord
{
    MR_CLASS(MoveEventRecord, UIEventRecord)
    Vector2 moveAmount;
    NavigationDirection moveDirection;

    void ctor(Ref<EventSystem> owner)
    {
        Super::ctor(owner);
        moveAmount = Vector2{0.0f, 0.0f};
        moveDirection = NavigationDirection::None;
    }
    static Ref<MoveEventRecord> New(Ref<EventSystem> owner) { return mr::New<MoveEventRecord>(owner); }
    Vector2 get_moveAmount() { return moveAmount; }
    void set_moveAmount(Vector2 value) { moveAmount = value; }
    NavigationDirection get_moveDirection() { return moveDirection; }
    void set_moveDirection(NavigationDirection value) { moveDirection = value; }
};

enum class PointerButton : int32_t
{
    Left = 0,
    Right = 1,
    Middle = 2,
};

// One per pointer: each touch finger and each mouse button.
class PointerEventRecord : public UIEventRecord
{
    MR_CLASS(PointerEventRecord, UIEventRecord)
    typedef System::Collections::Generic::List<GameObject> ObjectList;

    Ref<GameObject> hoverTarget;
    Ref<GameObject> m_PressTarget;
    Ref<GameObject> previousPressTarget;
    Ref<GameObject> rawPressTarget;
    Ref<GameObject> dragTarget;
    RaycastResult pointerCurrentRaycast;
    RaycastResult pointerPressRaycast;
    Ref<ObjectList> hoveredObjects;
    bool clickEligible;
    int32_t pointerIdentifier;
    Vector2 screenPoint;
    Vector2 screenDelta;
    Vector2 pressScreenPoint;
    Vector3 worldPosition; // kept for stored data; the raycast records carry the positions
    Vector3 worldNormal;
    float lastClickTime;
    int32_t clickTally;
    Vector2 scrollAmount;
    bool applyDragThreshold;
    bool isDragging;
    PointerButton pointerButton;

    void ctor(Ref<EventSystem> owner);
    static Ref<PointerEventRecord> New(Ref<EventSystem> owner) { return mr::New<PointerEventRecord>(owner); }

    Ref<GameObject> get_pressTarget() { return m_PressTarget; }
    // A change remembers the object it replaces, so that clearing the press keeps the released object for
    // counting multi-clicks.
    void set_pressTarget(Ref<GameObject> value);

    bool IsMoving() { return screenDelta.get_sqrMagnitude() > 0.0f; }
    bool HasScroll() { return scrollAmount.get_sqrMagnitude() > 0.0f; }
    Ref<Camera> get_hoverCamera();
    Ref<Camera> get_pressCamera();
    Ref<String> ToString() override;
};
} // namespace OrvixEngine::UI

MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::NavigationDirection)
MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::PointerButton)
