/*
 * Builds the runtime copy of the stored levels when the component wakes on an active game object,
 * and withdraws it on deactivation or destruction. Register fills m_Data, gets a record from the
 * manager and then points the renderers at m_Data; Unregister releases the renderers first and the
 * record after them. A recordIndex of 0 means unregistered and makes Unregister return at once.
 */
#include "Runtime/Meshes/LODGroup.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Loading/ObjectTransferRegistration.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/GameObjects/GameObject.h"

LODGroup::LODGroup(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

LODGroup::~LODGroup() { Unregister(); }

void LODGroup::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Waking can happen while registered; adding m_Data a second time would leave its former
    // record in use with nothing to release it.
    Unregister();
    const GameObject* go = GetGameObjectPtr();
    if (go && go->IsActive())
        Register();
}

void LODGroup::Deactivate(int32_t mode)
{
    Unregister();
    Super::Deactivate(mode);
}

void LODGroup::ReleaseBeforeDestroy()
{
    Unregister();
    Super::ReleaseBeforeDestroy();
}

void LODGroup::Register()
{
    m_Data.localReferencePoint = m_LocalReferencePoint;
    m_Data.size = m_Size;
    m_Data.fadeMode = m_FadeMode;
    m_Data.animateCrossFading = m_AnimateCrossFading != 0;
    m_Data.transform = GetGameObjectPtr() ? GetGameObjectPtr()->QueryComponent<Transform>() : nullptr;
    m_Data.levels.clear();
    for (const StoredLOD& stored : m_LODs)
    {
        LODLevel level;
        level.screenRelativeHeight = stored.screenRelativeHeight;
        level.fadeTransitionWidth = stored.fadeTransitionWidth;
        for (const auto& reference : stored.renderers)
            if (Renderer* renderer = dynamic_object_cast<Renderer>(PPtrGetObject(reference.instanceID)))
                level.renderers.push_back(renderer);
        // Pushed even when no reference resolved, because a level's position is also its bit in
        // the masks.
        m_Data.levels.push_back(level);
    }
    LODGroupManager* lod = GetLODGroupManagerPtr();
    if (lod == nullptr)
        return;
    LODGroupManager& manager = *lod;
    const uint32_t index = manager.AddGroup(m_Data);
    // The record follows the transform from the next culling on; it starts where the group is now.
    if (m_Data.transform)
    {
        // The size grows by the largest absolute axis: scale (1, -3, 2) with size 2 gives 6.
        // Without a transform the stored point and size count as world values.
        const Vector3f scale = TransformGetLossyScale(*m_Data.transform);
        const float largest = std::max(std::fabs(scale.x), std::max(std::fabs(scale.y), std::fabs(scale.z)));
        manager.UpdateGroup(index, m_Data, TransformTransformPoint(*m_Data.transform, m_LocalReferencePoint), m_Size * largest);
    }
    else
        manager.UpdateGroup(index, m_Data, m_LocalReferencePoint, m_Size);
    // Comes last because LODRendererMask reads the recordIndex that AddGroup has just set.
    for (LODLevel& level : m_Data.levels)
        for (Renderer* renderer : level.renderers)
        {
            renderer->SetLODGroup(&m_Data);
            renderer->RefreshLODMembership();
        }
}

void LODGroup::Unregister()
{
    if (m_Data.recordIndex == 0)
        return;
    // A renderer that points to another group's data by now is left with that group.
    for (LODLevel& level : m_Data.levels)
        for (Renderer* renderer : level.renderers)
            if (renderer->GetLODGroup() == &m_Data)
            {
                renderer->SetLODGroup(nullptr);
                renderer->RefreshLODMembership();
            }
    if (LODGroupManager* manager = GetLODGroupManagerPtr())
        manager->RemoveGroup(m_Data);
    m_Data.levels.clear();
}

ORVIX_IMPLEMENT_CLASS(LODGroup, false)
ORVIX_REGISTER_OBJECT_TRANSFER(LODGroup)
