#pragma once
// The interface of components that rewrite the mesh their object's graphic has just built.
#include "Managed/UI/Graphics/VertexHelper.h"

namespace OrvixEngine::UI
{
class IMeshModifier : public mr::Interface
{
    MR_INTERFACE(IMeshModifier, mr::Interface)
    // Kept for older effects; the graphics call it on their direct mesh path only.
    virtual void ModifyMesh(Ref<Mesh> mesh) = 0;
    virtual void ModifyMesh(Ref<VertexHelper> verts) = 0;
};

// The first form of vertex effects, superseded by BaseMeshEffect; nothing derives from it any more.
class BaseVertexEffect : public System::Object
{
    MR_CLASS(BaseVertexEffect, System::Object)
    virtual void ModifyVertices(Ref<System::Collections::Generic::List<UIVertex>> vertices) = 0;
};
} // namespace OrvixEngine::UI
