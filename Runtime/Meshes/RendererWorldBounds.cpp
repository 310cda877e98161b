#include "Runtime/Meshes/RendererWorldBounds.h"

#include "Runtime/GfxDevice/utilities/GeometryTests.h"
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/Objects/GameObjects/GameObject.h"

bool GetRendererWorldBounds(const GameObject& gameObject, AABB& out)
{
    Renderer* renderer = gameObject.QueryComponent<Renderer>();
    if (renderer)
        renderer->UpdateTransformInfo();
    const Vector3f* extent = renderer ? &renderer->m_LocalAABB.m_Extent : nullptr;
    if (!extent || (extent->x == 0.0f && extent->y == 0.0f && extent->z == 0.0f))
    {
        out = ZeroAABB;
        return false;
    }
    // The cached matrix already is the local-to-world of the renderer's transform (the batch root's for a
    // statically batched renderer), so it is not multiplied by that transform again.
    TransformAABB(renderer->m_LocalAABB, renderer->GetCachedWorldMatrix(), out);
    return true;
}
