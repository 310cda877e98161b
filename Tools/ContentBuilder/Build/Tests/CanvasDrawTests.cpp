// An overlay canvas of the built default UI material drawn on llvmpipe: a textured element tinted by its
// renderer colour covers its half of the screen, the other half keeps the clear colour.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Modules/UI/Canvas.h"
#include "Modules/UI/CanvasManager.h"
#include "Modules/UI/CanvasRenderer.h"
#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/IntermediateRenderers.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/Transform/RectTransform.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Tools/ContentBuilder/Build/ContentBuilder.h"
#include "Tools/ContentBuilder/Build/Tests/BuiltDataTestSupport.h"
#include "Tools/ContentBuilder/Build/Tests/BuiltSceneDrawTest.h"

namespace
{
// Adds a mesh maker to the drawing fixture. Both tests keep its default target of 4x4 pixels, and
// their quad coordinates and pixel loops depend on that size.
class CanvasDrawTest : public BuiltSceneDrawTest
{
protected:
    // A quad from (x0, y0) to (x1, y1) in the element's space, white vertices.
    Mesh* MakeQuad(float x0, float y0, float x1, float y1)
    {
        Mesh* mesh = ObjectProduce<Mesh>();
        // The fixture destroys this list after the game objects, so the mesh outlives the renderer
        // that uses it.
        m_Objects.push_back(mesh);
        mesh->ResizeVerticesDefault(4, (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0));
        const StrideIterator pos = mesh->GetVertexData().GetChannelIterator(kShaderChannelVertex);
        const StrideIterator col = mesh->GetVertexData().GetChannelIterator(kShaderChannelColor);
        const StrideIterator uv = mesh->GetVertexData().GetChannelIterator(kShaderChannelTexCoord0);
        // Bit 0 of v picks the x side and bit 1 the y side: 0 is (x0, y0), 1 is (x1, y0), 2 is
        // (x0, y1) and 3 is (x1, y1).
        for (uint32_t v = 0; v < 4; ++v)
        {
            const float p[3] = {(v & 1) ? x1 : x0, (v & 2) ? y1 : y0, 0.0f};
            const float t[2] = {(v & 1) ? 1.0f : 0.0f, (v & 2) ? 1.0f : 0.0f};
            const uint8_t c[4] = {255, 255, 255, 255};
            // Each channel advances by its own stride, since the vertices may be interleaved; the
            // sizes are three floats, two floats and four bytes.
            memcpy(pos.pointer + v * pos.stride, p, 12);
            memcpy(uv.pointer + v * uv.stride, t, 8);
            memcpy(col.pointer + v * col.stride, c, 4);
        }
        SharedMeshData& data = mesh->GetSharedData();
        // The two triangles share the edge between vertices 1 and 2 and wind the same way, so
        // culling treats them alike.
        const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
        data.indexBuffer.resize_uninitialized(sizeof(indices));
        memcpy(data.indexBuffer.data(), indices, sizeof(indices));
        SubMesh sub;
        sub.indexCount = 6;
        sub.vertexCount = 4;
        data.subMeshes.clear();
        data.subMeshes.push_back(sub);
        // The box takes a centre and half sizes: the quad from (-2, -2) to (0, 2) gives centre
        // (-1, 0) and half sizes (1, 2).
        mesh->SetLocalAABB(AABB(Vector3f((x0 + x1) / 2, (y0 + y1) / 2, 0), Vector3f((x1 - x0) / 2, (y1 - y0) / 2, 0)));
        return mesh;
    }
};

TEST_F(CanvasDrawTest, AnOverlayCanvasDrawsItsElementsOverTheScreen)
{
    ASSERT_TRUE(BuildAndLoadPlayerData("orvix-canvas-draw", m_Root));
    ASSERT_TRUE(LoadManagerAssetsAndEngineShaders());
    InitializeJobSystem();
    ASSERT_NE(FindShaderByName("UI/Default"), nullptr);
    ASSERT_NE(FindShaderByName("UI/DefaultETC1"), nullptr);
    Material* material = GetDefaultCanvasMaterial();
    ASSERT_NE(material, nullptr);
    EXPECT_STREQ(material->GetName(), "Default UI Material");

    const char* const canvasClasses[] = {"RectTransform", "Canvas", nullptr};
    GameObject* canvasObject = Make("Canvas", canvasClasses);
    Canvas& canvas = *canvasObject->QueryComponent<Canvas>();
    canvas.SetRenderMode(kCanvasRenderModeOverlay);
    const char* const elementClasses[] = {"RectTransform", "CanvasRenderer", nullptr};
    // Not made through Make, because it becomes a child of the canvas and goes with that
    // hierarchy; on the fixture's list it would be destroyed twice.
    GameObject* element = CreateGameObjectWithComponents("Element", elementClasses);
    TransformSetParent(*element->QueryComponent<Transform>(), canvasObject->QueryComponent<Transform>(), kLocalPositionStays);
    CanvasRenderer& renderer = *element->QueryComponent<CanvasRenderer>();
    // The canvas's origin is the screen's centre: the left half of the 4x4 screen.
    renderer.SetMesh(MakeQuad(-2, -2, 0, 2));
    renderer.SetMaterialCount(1);
    renderer.SetMaterial(material, 0);
    renderer.SetTexture(MakeWhiteTexture());
    // Texture and vertices are both white, so the red on the screen can come from this colour
    // alone.
    renderer.SetColor(Vector4f(1, 0, 0, 1));

    CanvasManager& manager = *GetCanvasManagerPtr();
    // The canvases are laid out and placed before their batches are built, as the batches depend
    // on where the elements are.
    manager.UpdateRootLayouts();
    manager.PlaceCameraCanvases();
    manager.WillRenderCanvases();
    // Batches may still be in the making on job threads, so the test waits before it reads them.
    canvas.WaitForJobs();
    ASSERT_EQ(canvas.GetBatchData().batches.size(), 1u);
    // Blue shares no channel with the red element, so each pixel shows clearly whether the element
    // covered it. The clear has to come before the overlays are drawn.
    m_Device->Clear(kGfxClearColor | kGfxClearDepth | kGfxClearStencil, ColorRGBA(0, 0, 1, 1), 1.0f, 0);
    manager.RenderOverlays(0);

    const std::vector<uint8_t> pixels = Pixels();
    // Columns 0 and 1 must be red and columns 2 and 3 blue, in every row. The pixel at x 2, y 1
    // starts at byte (1 * 4 + 2) * 4 = 24.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
        {
            const uint8_t* p = &pixels[static_cast<size_t>((y * 4 + x) * 4)];
            EXPECT_EQ(p[0], x < 2 ? 255 : 0) << x << "," << y;
            EXPECT_EQ(p[1], 0) << x << "," << y;
            EXPECT_EQ(p[2], x < 2 ? 0 : 255) << x << "," << y;
        }
    EXPECT_GE(m_Device->GetFrameStats().drawCalls, 1u);
    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
}

TEST_F(CanvasDrawTest, AWorldCanvasIsDrawnByTheCameraThatSeesIt)
{
    ASSERT_TRUE(BuildAndLoadPlayerData("orvix-canvas-camera-draw", m_Root));
    ASSERT_TRUE(LoadManagerAssetsAndEngineShaders());
    InitializeJobSystem();
    // The camera draws canvas batches through its render nodes, so their type is registered before
    // anything is rendered.
    RegisterCanvasBatchRenderNodes();
    Material* material = GetDefaultCanvasMaterial();
    ASSERT_NE(material, nullptr);

    // A world canvas five units in front of an orthographic camera four units tall; its element covers
    // the left half of the view.
    const char* const canvasClasses[] = {"RectTransform", "Canvas", nullptr};
    GameObject* canvasObject = Make("Canvas", canvasClasses);
    Canvas& canvas = *canvasObject->QueryComponent<Canvas>();
    // No render mode is set on this canvas; the test relies on world being the mode it has without
    // one.
    ASSERT_EQ(canvas.GetEffectiveRenderMode(), kCanvasRenderModeWorld);
    TransformSetWorldPosition(*canvasObject->QueryComponent<Transform>(), Vector3f(0, 0, 5));
    const char* const elementClasses[] = {"RectTransform", "CanvasRenderer", nullptr};
    GameObject* element = CreateGameObjectWithComponents("Element", elementClasses);
    TransformSetParent(*element->QueryComponent<Transform>(), canvasObject->QueryComponent<Transform>(), kLocalPositionStays);
    CanvasRenderer& renderer = *element->QueryComponent<CanvasRenderer>();
    renderer.SetMesh(MakeQuad(-2, -2, 0, 2));
    renderer.SetMaterialCount(1);
    renderer.SetMaterial(material, 0);
    renderer.SetTexture(MakeWhiteTexture());
    renderer.SetColor(Vector4f(1, 0, 0, 1));

    const char* const cameraClasses[] = {"Transform", "Camera", nullptr};
    Camera& camera = *Make("Camera", cameraClasses)->QueryComponent<Camera>();
    camera.SetClearFlags(kCameraClearSolidColor);
    // The camera clears to this blue itself, so no separate clear of the device is needed here.
    camera.SetBackgroundColor(ColorRGBA(0, 0, 1, 1));
    camera.SetRenderingPath(kRenderingPathForward);
    camera.SetOrthographic(true);
    // The size is half the view's height, so four units fall on four pixels and a unit is one
    // pixel. The quad from x -2 to 0 therefore covers columns 0 and 1.
    camera.SetOrthographicSize(2.0f);

    CanvasManager& manager = *GetCanvasManagerPtr();
    manager.PlaceCameraCanvases();
    manager.WillRenderCanvases();
    // Hands the built batches to the cameras' lists, so it comes after the canvases are prepared
    // and before the cameras render.
    manager.EmitForCameraLists(GetRenderManager().GetOnscreenCameras(), -1);
    Renderer::UpdateSceneTransforms();
    GetRenderManager().RenderCameras(0);
    // The list may be gone or just empty; either way no batch is left to be drawn again in the
    // next frame.
    const IntermediateRendererList* left = FindCameraIntermediateRenderers(camera.GetInstanceID());
    EXPECT_TRUE(left == nullptr || left->Size() == 0) << "the camera's list is emptied after it rendered";

    const std::vector<uint8_t> pixels = Pixels();
    // The same picture as for the overlay canvas, this time reached through the camera's own
    // rendering.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
        {
            const uint8_t* p = &pixels[static_cast<size_t>((y * 4 + x) * 4)];
            EXPECT_EQ(p[0], x < 2 ? 255 : 0) << x << "," << y;
            EXPECT_EQ(p[1], 0) << x << "," << y;
            EXPECT_EQ(p[2], x < 2 ? 0 : 255) << x << "," << y;
        }
    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
}
} // namespace
