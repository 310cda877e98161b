// A graphic whose class constructor has not run yet (an object made without running its constructor, as
// a fresh process's first graphic can be) still builds its mesh through the shared helper. Runs in a
// process of its own: any graphic made earlier would have run the class constructor already.
#include <gtest/gtest.h>

#include "Managed/Engine/Meshes/Meshes.h"
#include "Managed/UI/Graphics/Graphic.h"
#include "Managed/UI/Graphics/VertexHelper.h"

namespace GraphicsTests
{
using mr::Ref;
using namespace OrvixEngine::UI;

// One triangle, without reading its rect transform (the object has no native side).
class Stamp : public Graphic
{
    MR_CLASS(Stamp, Graphic)
    void OnPopulateMesh(Ref<VertexHelper> vh) override
    {
        vh->Clear();
        const OrvixEngine::Color32 white{255, 255, 255, 255};
        vh->AddVert(OrvixEngine::Vector3{0, 0, 0}, white, OrvixEngine::Vector2{0, 0});
        vh->AddVert(OrvixEngine::Vector3{0, 1, 0}, white, OrvixEngine::Vector2{0, 1});
        vh->AddVert(OrvixEngine::Vector3{1, 1, 0}, white, OrvixEngine::Vector2{1, 1});
        vh->AddTriangle(0, 1, 2);
    }
};
MR_DESCRIBE(Stamp, "TestScripts.dll", "GraphicsTests")
{
    MR_CTOR();
    b.template Method<static_cast<void (Stamp::*)(Ref<VertexHelper>)>(&Stamp::OnPopulateMesh)>("OnPopulateMesh", mr::kMethodPublic | mr::kMethodVirtual);
}

TEST(GraphicStatics, AGraphicMadeBeforeTheClassConstructorFillsAMeshThroughTheSharedHelper)
{
    Ref<Stamp> stamp(static_cast<Stamp*>(mr::NewObject(mr::ClassOf<Stamp>::Get())));
    Ref<OrvixEngine::Mesh> mesh = mr::New<OrvixEngine::Mesh>();
    stamp->Graphic::OnPopulateMesh(mesh);
    ASSERT_EQ(mesh->get_vertices()->get_Length(), 3);
    EXPECT_EQ((*mesh->get_vertices())[2].x, 1.0f);
}
} // namespace GraphicsTests
