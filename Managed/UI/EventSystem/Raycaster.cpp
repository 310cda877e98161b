/*
 * Tests, clears and prints a raycast hit, and keeps the shared list of enabled raycasters. A
 * raycaster adds itself to that list when enabled and takes itself out when disabled, so disabling
 * and enabling it again moves it to the end. The descriptions at the bottom register the same
 * types and members with the runtime.
 */
#include "Managed/UI/EventSystem/Raycaster.h"

#include "Managed/Engine/Rendering/Camera.h"
#include "Managed/UI/EventSystem/EventRecords.h"

namespace OrvixEngine::UI
{
// A hit needs both its object and the raycaster that found it; with either one missing, as after
// ClearHit, it does not count.
bool RaycastResult::IsValidHit() const { return Exists(raycaster) && Exists(m_GameObject); }

void RaycastResult::ClearHit()
{
    m_GameObject = nullptr;
    raycaster = nullptr;
    hitDistance = 0.0f;
    appendIndex = 0.0f;
    graphicDepth = 0;
    sortLayerId = 0;
    orderInLayer = 0;
    // The cleared normal points up, so a cleared record is not equal to an all-zero one; ask
    // IsValidHit instead of comparing fields.
    worldNormal = Vector3{0.0f, 1.0f, 0.0f};
    worldPosition = Vector3{0.0f, 0.0f, 0.0f};
    pointerScreenPosition = Vector2{0.0f, 0.0f};
}

Ref<String> RaycastResult::ToString() const
{
    // The check must come first: the last part of the text calls the raycaster for its priorities.
    if (!IsValidHit())
        return String::GetEmpty();
    Ref<String> text = String::Format(mr::Lit<"Object: {0}\nRaycaster: {1}\nhitDistance: {2}\nappendIndex: {3}\ngraphicDepth: {4}\n">(),
        m_GameObject, raycaster, hitDistance, appendIndex, graphicDepth);
    Ref<String> where = String::Format(mr::Lit<"worldNormal: {0}\nworldPosition: {1}\npointerScreenPosition: {2}\n">(), worldNormal,
        worldPosition, pointerScreenPosition);
    Ref<String> order = String::Format(mr::Lit<"sortOrderPriority: {0}\nrenderOrderPriority: {1}\nsortLayerId: {2}\norderInLayer: {3}">(),
        raycaster->get_sortOrderPriority(), raycaster->get_renderOrderPriority(), sortLayerId, orderInLayer);
    return String::Concat(text, where, order);
}

void RaycasterBase::OnEnable()
{
    Super::OnEnable();
    RaycasterRegistry::Register(this);
}

void RaycasterBase::OnDisable()
{
    // Reverse order of OnEnable: the raycaster leaves the list before the base class handles the
    // disabling.
    RaycasterRegistry::Unregister(this);
    Super::OnDisable();
}

Ref<String> RaycasterBase::ToString()
{
    return String::Format(mr::Lit<"Object: {0}\ncastCamera: {1}\nsortOrderPriority: {2}\nrenderOrderPriority: {3}">(), get_gameObject(),
        get_castCamera(), get_sortOrderPriority(), get_renderOrderPriority());
}

void RaycasterRegistry::cctor() { s_Raycasters = mr::New<RaycasterList>(); }

void RaycasterRegistry::Register(Ref<RaycasterBase> raycaster)
{
    MR_STATICS();
    // A second registration adds nothing, so there is one entry per raycaster and the single
    // Remove in Unregister is enough.
    if (!s_Raycasters->Contains(raycaster))
        s_Raycasters->Add(raycaster);
}

void RaycasterRegistry::Unregister(Ref<RaycasterBase> raycaster)
{
    MR_STATICS();
    s_Raycasters->Remove(raycaster);
}

// Enabling or disabling a raycaster while a caller walks this list changes it under that walk; a
// removal moves the later entries down by one.
Ref<RaycasterRegistry::RaycasterList> RaycasterRegistry::All()
{
    MR_STATICS();
    return s_Raycasters;
}
} // namespace OrvixEngine::UI

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::RaycastResult, OrvixEngine::UI::kUIImage, OrvixEngine::UI::kUINamespace)
{
    MR_FIELD(m_GameObject, mr::kFieldPrivate);
    MR_FIELD(raycaster);
    MR_FIELD(hitDistance);
    MR_FIELD(appendIndex);
    MR_FIELD(graphicDepth);
    MR_FIELD(sortLayerId);
    MR_FIELD(orderInLayer);
    MR_FIELD(worldPosition);
    MR_FIELD(worldNormal);
    MR_FIELD(pointerScreenPosition);
    MR_METHOD(get_gameObject);
    MR_METHOD(set_gameObject);
    MR_METHOD(IsValidHit);
    MR_METHOD(ClearHit);
    MR_METHOD(ToString);
}

namespace OrvixEngine::UI
{
MR_DESCRIBE(RaycasterBase, kUIImage, kUINamespace)
{
    MR_METHOD(AppendHits, mr::kMethodPublic | mr::kMethodVirtual | mr::kMethodAbstract);
    MR_METHOD(get_castCamera, mr::kMethodPublic | mr::kMethodVirtual | mr::kMethodAbstract);
    MR_VIRTUAL(get_legacyPriority).Attr<System::ObsoleteAttribute>([](System::ObsoleteAttribute* a) {
        a->_message = mr::Lit<"Please use sortOrderPriority and renderOrderPriority">();
    });
    MR_VIRTUAL(get_sortOrderPriority);
    MR_VIRTUAL(get_renderOrderPriority);
    MR_VIRTUAL(OnEnable);
    MR_VIRTUAL(OnDisable);
    MR_VIRTUAL(ToString);
}

MR_DESCRIBE(RaycasterRegistry, kUIImage, kUINamespace)
{
    MR_STATIC_FIELD(s_Raycasters, mr::kFieldPrivate | mr::kFieldStatic);
    MR_CCTOR();
    MR_METHOD(Register, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(Unregister, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(All, mr::kMethodPublic | mr::kMethodStatic);
}
} // namespace OrvixEngine::UI
