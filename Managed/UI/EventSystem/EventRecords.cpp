#include "Managed/UI/EventSystem/EventRecords.h"

#include "Managed/Engine/Rendering/Camera.h"
#include "Managed/UI/EventSystem/InputModules.h"

namespace OrvixEngine::UI
{
void PointerEventRecord::ctor(Ref<EventSystem> owner)
{
    Super::ctor(owner);
    hoveredObjects = mr::New<ObjectList>();
    pointerIdentifier = -1;
    applyDragThreshold = true;
    pointerButton = PointerButton::Left;
}

void PointerEventRecord::set_pressTarget(Ref<GameObject> value)
{
    if (OrvixEngine::Object::op_Equality(m_PressTarget, value))
        return;
    previousPressTarget = m_PressTarget;
    m_PressTarget = value;
}

Ref<Camera> PointerEventRecord::get_hoverCamera()
{
    Ref<RaycasterBase> raycaster = pointerCurrentRaycast.raycaster;
    return Exists(raycaster) ? raycaster->get_castCamera() : nullptr;
}

Ref<Camera> PointerEventRecord::get_pressCamera()
{
    Ref<RaycasterBase> raycaster = pointerPressRaycast.raycaster;
    return Exists(raycaster) ? raycaster->get_castCamera() : nullptr;
}

Ref<String> PointerEventRecord::ToString()
{
    Ref<String> state = String::Format(mr::Lit<"screenPoint: {0}\nscreenDelta: {1}\nclickEligible: {2}\n">(), screenPoint, screenDelta, clickEligible);
    Ref<String> targets = String::Format(mr::Lit<"hoverTarget: {0}\npressTarget: {1}\npreviousPressTarget: {2}\n">(), hoverTarget,
        m_PressTarget, previousPressTarget);
    Ref<String> drag = String::Format(mr::Lit<"dragTarget: {0}\napplyDragThreshold: {1}\n">(), dragTarget, applyDragThreshold);
    Ref<String> current = String::Concat(mr::Lit<"Current hit:\n">(), pointerCurrentRaycast.ToString(), mr::Lit<"\n">());
    Ref<String> press = String::Concat(mr::Lit<"Hit at the press:\n">(), pointerPressRaycast.ToString());
    return String::Concat(String::Concat(state, targets, drag), current, press);
}
} // namespace OrvixEngine::UI

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::NavigationDirection, OrvixEngine::UI::kUIImage, OrvixEngine::UI::kUINamespace)
{
    b.EnumValues({{"Left", 0}, {"Up", 1}, {"Right", 2}, {"Down", 3}, {"None", 4}});
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::PointerButton, OrvixEngine::UI::kUIImage, OrvixEngine::UI::kUINamespace)
{
    b.EnumValues({{"Left", 0}, {"Right", 1}, {"Middle", 2}});
}

namespace OrvixEngine::UI
{
MR_DESCRIBE(EventRecordRoot, kUIImage, kUINamespace)
{
    MR_FIELD(m_IsUsed, mr::kFieldPrivate);
    MR_CTOR();
    MR_VIRTUAL(ClearUsed);
    MR_VIRTUAL(MarkUsed);
    MR_VIRTUAL(IsUsed);
}

MR_DESCRIBE(UIEventRecord, kUIImage, kUINamespace)
{
    MR_FIELD(m_OwnerSystem, mr::kFieldPrivate);
    MR_CTOR_OVERLOAD(Ref<EventSystem>);
    MR_METHOD(get_activeModule);
    MR_METHOD(get_selection);
    MR_METHOD(set_selection);
}

MR_DESCRIBE(MoveEventRecord, kUIImage, kUINamespace)
{
    MR_FIELD(moveAmount, mr::kFieldPrivate);
    MR_FIELD(moveDirection, mr::kFieldPrivate);
    MR_METHOD(get_moveAmount);
    MR_METHOD(set_moveAmount);
    MR_METHOD(get_moveDirection);
    MR_METHOD(set_moveDirection);
    MR_CTOR_OVERLOAD(Ref<EventSystem>);
}

MR_DESCRIBE(PointerEventRecord, kUIImage, kUINamespace)
{
    MR_FIELD(hoverTarget);
    MR_FIELD(m_PressTarget, mr::kFieldPrivate);
    MR_FIELD(previousPressTarget);
    MR_FIELD(rawPressTarget);
    MR_FIELD(dragTarget);
    MR_FIELD(pointerCurrentRaycast);
    MR_FIELD(pointerPressRaycast);
    MR_FIELD(hoveredObjects);
    MR_FIELD(clickEligible);
    MR_FIELD(pointerIdentifier);
    MR_FIELD(screenPoint);
    MR_FIELD(screenDelta);
    MR_FIELD(pressScreenPoint);
    MR_FIELD(worldPosition).Attr<System::ObsoleteAttribute>([](System::ObsoleteAttribute* a) {
        a->_message = mr::Lit<"Use either pointerCurrentRaycast.worldPosition or pointerPressRaycast.worldPosition">();
    });
    MR_FIELD(worldNormal).Attr<System::ObsoleteAttribute>([](System::ObsoleteAttribute* a) {
        a->_message = mr::Lit<"Use either pointerCurrentRaycast.worldNormal or pointerPressRaycast.worldNormal">();
    });
    MR_FIELD(lastClickTime);
    MR_FIELD(clickTally);
    MR_FIELD(scrollAmount);
    MR_FIELD(applyDragThreshold);
    MR_FIELD(isDragging);
    MR_FIELD(pointerButton);
    MR_CTOR_OVERLOAD(Ref<EventSystem>);
    MR_METHOD(get_pressTarget);
    MR_METHOD(set_pressTarget);
    MR_METHOD(IsMoving);
    MR_METHOD(HasScroll);
    MR_METHOD(get_hoverCamera);
    MR_METHOD(get_pressCamera);
    MR_VIRTUAL(ToString);
}
} // namespace OrvixEngine::UI
