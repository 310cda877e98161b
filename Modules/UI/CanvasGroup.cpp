/*
 * Tells a UI subtree that its group alphas may have changed and multiplies them on request. Alpha
 * edits, loading and hierarchy messages lead to the same broadcast over the RectTransform subtree.
 * No product is stored here: a receiver that needs one walks its parents again through
 * GetGroupAlphaBetween, which reads the groups as they are then.
 */
#include "Modules/UI/CanvasGroup.h"

#include <algorithm>
#include <cmath>

#include "Modules/UI/Canvas.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/RectTransform.h"
#include "Runtime/Objects/Transform/Transform.h"

namespace
{
// std::clamp passes NaN through, and one NaN would spoil the product of the whole chain, so it
// becomes 0.
float GroupClamp01(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

void NotifyWhenEnabled(Component* receiver, int32_t, MessageData&)
{
    CanvasGroup& group = *static_cast<CanvasGroup*>(receiver);
    if (group.GetEnabled())
        group.NotifyGroupChanged();
}
} // namespace

CanvasGroup::CanvasGroup(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
CanvasGroup::~CanvasGroup() = default;

void CanvasGroup::InitializeClass()
{
    GetMessageHandler().RegisterCallback(TypeOf(CanvasGroup), kTransformParentChanged, &NotifyWhenEnabled, nullptr);
    GetMessageHandler().RegisterCallback(TypeOf(CanvasGroup), kTransformChildrenChanged, &NotifyWhenEnabled, nullptr);
}

void CanvasGroup::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    m_Alpha = GroupClamp01(m_Alpha);
    const int32_t both = kDidLoadFromDisk | kAwakeFromLoadQueue;
    // Only a load with both flags set stays silent; either flag alone still broadcasts.
    if ((int32_t(mode) & both) != both)
        NotifyGroupChanged();
}

void CanvasGroup::CheckConsistency()
{
    Super::CheckConsistency();
    m_Alpha = GroupClamp01(m_Alpha);
}

void CanvasGroup::SetAlpha(float alpha)
{
    // Compared before clamping: an out-of-range value still tells the subtree even when it clamps to
    // the alpha already stored.
    if (alpha == m_Alpha)
        return;
    m_Alpha = GroupClamp01(alpha);
    if (GetEnabled())
        NotifyGroupChanged();
}

void CanvasGroup::NotifyGroupChanged()
{
    GameObject* go = GetGameObjectPtr();
    if (!go || !go->IsActive())
        return;
    // Without a RectTransform on this object nothing is sent, even if children have one.
    if (RectTransform* rect = go->QueryComponent<RectTransform>())
    {
        MessageData data;
        TransformBroadcastMessage(*rect, kCanvasGroupChangedMessage, data);
    }
}

float CanvasGroup::GetGroupAlphaBetween(const Transform* start, const Transform* stop, float startValue)
{
    float product = 1.0f;
    for (const Transform* t = start; t && t != stop; t = t->GetParent())
    {
        GameObject* go = t->GetGameObjectPtr();
        CanvasGroup* group = go ? go->QueryComponent<CanvasGroup>() : nullptr;
        if (!group || !group->GetEnabled())
            continue;
        // Alphas 0.5 and 0.5 with a start value of 0.8 give 0.2; if the second group ignores its
        // parents, the result is 0.25.
        product *= group->m_Alpha;
        if (group->m_IgnoreParentGroups)
            return product;
    }
    return product * startValue;
}

ORVIX_IMPLEMENT_CLASS_WITH(CanvasGroup, &CanvasGroup::InitializeClass, nullptr, nullptr, false)
