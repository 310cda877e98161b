// Sprites of the built default sprite material drawn on llvmpipe through the forward loop: a run of them
// takes the shader's instancing variant and draws from the sprite's own buffers in one instanced draw.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/Cameras/Camera.h"
#include "Runtime/Cameras/RenderLoops/RenderLoopSeams.h"
#include "Runtime/Cameras/RenderManager.h"
#include "Runtime/GfxDevice/GfxDeviceInstancing.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/GfxDevice/opengles/Tests/GLTestSupport.h"
#include "Runtime/GfxDevice/utilities/ImageReference.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/RendererScene.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Sprites/Sprite.h"
#include "Runtime/Sprites/SpriteRenderer.h"
#include "Runtime/Sprites/SpriteTiling.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tools/ContentBuilder/Build/ContentBuilder.h"
#include "Tools/ContentBuilder/Build/Tests/BuiltDataTestSupport.h"
#include "Tools/ContentBuilder/Build/Tests/BuiltSceneDrawTest.h"


namespace
{
// Renders two sprites that share one quad and one built material, then judges the result by the
// pixels read back and by the device's frame counters. The fixture adds only the sprite builder,
// which fills the render data by hand instead of loading a built sprite. The test needs instancing
// support settled first, then the player data loaded, then the sprite and scene objects made, and
// last the transforms updated before the cameras render.
class SpriteInstancingDrawTest : public BuiltSceneDrawTest
{
protected:
    // A white unit quad around its pivot.
    Sprite* MakeWhiteSprite()
    {
        Texture2D* texture = MakeWhiteTexture();

        Sprite* sprite = ObjectProduce<Sprite>();
        m_Objects.push_back(sprite);
        sprite->SetRect(Rectf(0, 0, 4, 4));
        sprite->SetPivot(Vector2f(0.5f, 0.5f));
        // Four pixels at 4 pixels per unit make the sprite 1 unit wide, so with the centred pivot
        // the corners lie at -0.5 and 0.5, as in the quad below.
        sprite->SetPixelsToUnits(4.0f);
        SpriteRenderData& rd = sprite->GetRenderData();
        rd.texture = PPtr<Texture2D>(texture);
        rd.textureRect = Rectf(0, 0, 4, 4);
        // Read as scale and offset for each axis, this takes a corner at -0.5 to -0.5 * 4 + 2 = 0
        // and one at 0.5 to 4, the edges of textureRect.
        rd.uvTransform = Vector4f(4.0f, 2.0f, 4.0f, 2.0f);
        SharedMeshData& mesh = *rd.mesh;
        SharedMeshDataResizePositionUV(mesh, 4);
        const float quad[4][3] = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}};
        const StrideIterator positions = mesh.vertexData.GetChannelIterator(kShaderChannelVertex);
        // Positions share the vertex buffer with the UVs, so each vertex is copied on its own, a
        // stride apart. The iterator is taken after the resize, since it points into the buffer.
        for (int32_t v = 0; v < 4; ++v)
            memcpy(positions.pointer + v * positions.stride, quad[v], sizeof(quad[v]));
        // Both triangles run clockwise with x right and y up, and share the diagonal from corner 0
        // to corner 2.
        const uint16_t indices[6] = {0, 2, 1, 0, 3, 2};
        // The index buffer is sized in bytes: six 16-bit indices take 12. Its contents are
        // undefined until the copy.
        mesh.indexBuffer.resize_uninitialized(sizeof(indices));
        memcpy(mesh.indexBuffer.data(), indices, sizeof(indices));
        SubMesh sub;
        sub.indexCount = 6;
        sub.vertexCount = 4;
        mesh.subMeshes.clear();
        mesh.subMeshes.push_back(sub);
        // Comes after the positions, texture rectangle and transform are set, as only positions
        // have been written to the vertices so far.
        rd.UpdateUVs(true, sprite->GetPivot(), sprite->GetRect());
        sprite->AwakeFromLoad(kDefaultAwakeFromLoad);
        return sprite;
    }
};

TEST_F(SpriteInstancingDrawTest, TwoSpritesOfTheDefaultMaterialDrawAsOneInstancedDrawWithTheirOwnPlacesAndColours)
{
    // The player's device creation copies the instancing switch the render loop reads from what the back
    // end reported; the fixture makes its device directly, so it takes that step itself.
    UpdateInstancingSupport();
    ASSERT_TRUE(IsInstancingSupported());
    ASSERT_TRUE(BuildAndLoadPlayerData("orvix-sprite-instancing", m_Root));
    Material* material = FindBuiltObject<Material>("Sprites-Default");
    ASSERT_NE(material, nullptr);
    EXPECT_TRUE(material->m_EnableInstancingVariants);
    Sprite* sprite = MakeWhiteSprite();

    // Left half red, right half green: each instance's matrix and colour come from the instance arrays.
    const char* const classes[] = {"Transform", "SpriteRenderer", nullptr};
    const struct
    {
        float x;
        ColorRGBA color;
    } placed[] = {{-0.5f, ColorRGBA(1, 0, 0, 1)}, {0.5f, ColorRGBA(0, 1, 0, 1)}};
    for (const auto& p : placed)
    {
        GameObject* go = Make("Sprite", classes);
        TransformSetPositionAndRotation(*go->QueryComponent<Transform>(), Vector3f(p.x, 0, 5), Quaternionf(0, 0, 0, 1));
        SpriteRenderer& renderer = *go->QueryComponent<SpriteRenderer>();
        // Both renderers get the same material and sprite; only place, colour and flip differ
        // between them.
        renderer.SetMaterial(0, PPtr<Material>(material->GetInstanceID()));
        renderer.SetSprite(sprite->GetInstanceID());
        renderer.SetColor(p.color);
        // Only the right sprite is flipped, so the single draw expected below must also hold
        // across differing flips.
        renderer.SetFlip(p.x > 0, false);
    }

    const char* const cameraClasses[] = {"Transform", "Camera", nullptr};
    Camera& camera = *Make("Camera", cameraClasses)->QueryComponent<Camera>();
    camera.SetClearFlags(kCameraClearSolidColor);
    camera.SetBackgroundColor(ColorRGBA(0, 0, 0, 1));
    camera.SetRenderingPath(kRenderingPathForward);
    camera.SetOrthographic(true);
    // Half the view's height: on the square 4 x 4 target x runs from -0.5 to 0.5. The quads span
    // -1 to 0 and 0 to 1, so they meet between columns 1 and 2.
    camera.SetOrthographicSize(0.5f);

    Renderer::UpdateSceneTransforms();
    GetRenderManager().RenderCameras(0);
    const std::vector<uint8_t> pixels = Pixels();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
        {
            const uint8_t* p = &pixels[static_cast<size_t>((y * 4 + x) * 4)];
            // The clear is black, so a pixel neither sprite covers fails here or on green.
            EXPECT_EQ(p[0], x < 2 ? 255 : 0) << x << "," << y;
            EXPECT_EQ(p[1], x < 2 ? 0 : 255) << x << "," << y;
            EXPECT_EQ(p[2], 0) << x << "," << y;
        }
    // Merging both quads into a batch could also give one draw, so the batch count is checked as
    // well.
    EXPECT_EQ(m_Device->GetFrameStats().drawCalls, 1u);
    EXPECT_EQ(m_Device->GetFrameStats().dynamicBatches, 0u) << "instanced, not merged into a dynamic batch";
    EXPECT_TRUE(CheckGLError(m_Device->GetApi(), "test", __FILE__, __LINE__));
}
} // namespace
