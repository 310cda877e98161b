/*
 * Draws a cube picture into a texture and wraps it in a sprite whose mesh is a single quad. The
 * quad builder works for any texture and rectangle: it derives the corner positions from the
 * rectangle's size, then the texture coordinates from those positions. The splash function creates
 * and fills the texture first, because the sprite refers to it.
 */
#include "Tools/ContentBuilder/Build/SpriteContent.h"

#include <cstdlib>
#include <cstring>

#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Loading/ObjectFileWriter.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Sprites/Sprite.h"
#include "Runtime/Sprites/SpriteTiling.h"
#include "Runtime/Textures/Image.h"

namespace
{
enum : int64_t
{
    kSplashTextureID = 10403,
    kSplashSpriteID = 10404,
};
constexpr int32_t kSplashSize = 64;
constexpr float kPixelsPerUnit = 100.0f;

// An isometric cube: three faces in three shades of the tower's gold, transparent around it.
void DrawCube(ImageReference& image)
{
    // The centre lies between texels 31 and 32, at 31.5, so dx and dy run from exactly -1 at texel
    // 0 to 1 at texel 63.
    const float c = (kSplashSize - 1) * 0.5f;
    for (int32_t y = 0; y < kSplashSize; ++y)
        for (int32_t x = 0; x < kSplashSize; ++x)
        {
            uint8_t* p = image.Row(y) + x * 4;
            const float dx = (x - c) / c, dy = (y - c) / c;
            // A hexagon split into the top face and the two side faces.
            const bool inside = std::abs(dx) <= 0.87f && std::abs(dy) + std::abs(dx) * 0.577f <= 1.0f;
            if (!inside)
            {
                std::memset(p, 0, 4);
                continue;
            }
            // The top face is the V above the centre, and the sign of dx parts the two sides. The
            // left side's shade of 205 gives the colour 205, 168, 61.
            const bool top = dy > std::abs(dx) * 0.577f;
            const uint8_t shade = top ? 250 : (dx < 0.0f ? 205 : 160);
            p[0] = shade;
            p[1] = static_cast<uint8_t>(shade * 0.82f);
            p[2] = static_cast<uint8_t>(shade * 0.3f);
            p[3] = 255;
        }
}
} // namespace

Sprite* MakeQuadSprite(ObjectFileWriter& file, int64_t id, const char* name, Texture2D& texture, const Rectf& rect)
{
    Sprite* sprite = file.CreateObject<Sprite>(id);
    if (!sprite)
        return nullptr;
    sprite->SetName(name);
    sprite->SetRect(rect);
    // The corners below are laid out evenly around the origin, which holds only for a pivot in the
    // middle; another pivot needs shifted corners and another offset in uvTransform.
    sprite->SetPivot(Vector2f(0.5f, 0.5f));
    sprite->SetPixelsToUnits(kPixelsPerUnit);
    SpriteRenderData& rd = sprite->GetRenderData();
    rd.texture = PPtr<Texture2D>(&texture);
    rd.textureRect = rect;
    // Mesh positions are in units around the pivot; texels follow from them.
    rd.uvTransform = Vector4f(kPixelsPerUnit, rect.x + rect.width * 0.5f, kPixelsPerUnit, rect.y + rect.height * 0.5f);
    SharedMeshData& mesh = *rd.mesh;
    SharedMeshDataResizePositionUV(mesh, 4);
    // A 64 texel wide rectangle at x = 0 gives w = 0.32; uvTransform takes -0.32 and 0.32 back to
    // texels 0 and 64.
    const float w = rect.width * 0.5f / kPixelsPerUnit, h = rect.height * 0.5f / kPixelsPerUnit;
    const float quad[4][3] = {{-w, -h, 0}, {w, -h, 0}, {w, h, 0}, {-w, h, 0}};
    // Vertices also carry texture coordinates, so positions are stepped by the channel's stride
    // and not by their own 12 bytes.
    const StrideIterator positions = mesh.vertexData.GetChannelIterator(kShaderChannelVertex);
    for (int32_t v = 0; v < 4; ++v)
        std::memcpy(positions.pointer + v * positions.stride, quad[v], sizeof(quad[v]));
    // Two triangles sharing the diagonal from corner 0 to corner 2, both clockwise with x to the
    // right and y up; swapping two indices would turn one of them around.
    const uint16_t indices[6] = {0, 2, 1, 0, 3, 2};
    mesh.indexBuffer.resize_uninitialized(sizeof(indices));
    std::memcpy(mesh.indexBuffer.data(), indices, sizeof(indices));
    SubMesh sub;
    sub.indexCount = 6;
    sub.vertexCount = 4;
    // Cleared first so that the quad is the mesh's one submesh.
    mesh.subMeshes.clear();
    mesh.subMeshes.push_back(sub);
    // Texture coordinates are stored too, so readers without the texture see the whole picture.
    rd.UpdateUVs(true, sprite->GetPivot(), rect);
    return sprite;
}

int32_t AddBuiltinSplashSprite(ObjectFileWriter& resources)
{
    Texture2D* texture = resources.CreateObject<Texture2D>(kSplashTextureID);
    if (!texture || !texture->InitTexture(kSplashSize, kSplashSize, kTexFormatRGBA32, 0, 1, -1))
        return 0;
    texture->SetName("OrvixSplash-cube.png");
    ImageReference image;
    if (!texture->GetWritableImage(0, 0, image))
        return 0;
    DrawCube(image);

    return MakeQuadSprite(resources, kSplashSpriteID, "OrvixSplash-cube.png", *texture, Rectf(0, 0, kSplashSize, kSplashSize)) ? 2 : 0;
}

