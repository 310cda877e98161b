/*
 * Draws a texture into a pixel rectangle with a material's passes. DrawGUITexture builds the
 * vertices and indices once on the stack, as a single quad or a four by four grid of points, and
 * then copies them into a dynamic vertex buffer chunk for each pass it applies.
 * SetGUITextureValues fills a property sheet made for that draw with the texture, rectangle and
 * corner values. The vertex format, the property names and the held default material are shared by
 * the draws.
 */
#include "Runtime/Cameras/GUITexture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/Cameras/HeldMaterials.h"
#include "Runtime/Cameras/ScreenQuads.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Meshes/MeshVertexFormat.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/RoziroVerShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPass.h"
#include "Runtime/Textures/Texture.h"

namespace
{
constexpr uint32_t kGUIChannels = 13; // position, colour, first texture coordinate
StaticVertexFormat s_GUIVertexFormat(kGUIChannels);
// 0 while no material is held.
int32_t s_Material = 0;

// Copied byte for byte into the vertex buffer, so order and size have to agree with kGUIChannels:
// 12 bytes of position, 4 of colour and 8 of texture coordinates make 24.
struct GUIVertex
{
    float x, y, z;
    ColorRGBA32 color;
    float u, v;
};
static_assert(sizeof(GUIVertex) == 24, "GUI vertices are 24 bytes");

// Two triangles sharing the edge between vertices 1 and 2, both wound the same way. The grid cells
// in DrawGUITexture use the same pattern.
const uint16_t kQuadIndices[6] = {0, 2, 1, 1, 2, 3};

struct GUINames
{
    ShaderPropertyName mainTex = kShaderPropertyNameUnset, mainTexST = kShaderPropertyNameUnset, rect = kShaderPropertyNameUnset,
                       borderWidths = kShaderPropertyNameUnset, cornerRadius = kShaderPropertyNameUnset;
};
// The names are initialised on the first call and reused after that.
const GUINames& GUIPropertyNames()
{
    static const GUINames names = [] {
        GUINames n;
        ShaderPropertyNameInit(n.mainTex, "_MainTex");
        ShaderPropertyNameInit(n.mainTexST, "_MainTex_ST");
        ShaderPropertyNameInit(n.rect, "_Rect");
        ShaderPropertyNameInit(n.borderWidths, "_BorderWidths");
        ShaderPropertyNameInit(n.cornerRadius, "_CornerRadius");
        return n;
    }();
    return names;
}
} // namespace

// Adding a half and flooring treats both signs alike: 2.5 gives 3 and -2.5 gives -2, where
// std::round would give -3.
Vector2f SnapGUIPoint(const Vector2f& p) { return Vector2f(std::floor(p.x + 0.5f), std::floor(p.y + 0.5f)); }

Rectf SnapGUIRect(const Rectf& r)
{
    // Rounding the far edge instead of the width keeps rectangles that share an edge touching.
    // With x 0.4 and width 10.2 the edges land on 0 and 11, so the width becomes 11, although 10.2
    // by itself would round to 10.
    const float x = std::floor(r.x + 0.5f), y = std::floor(r.y + 0.5f);
    return Rectf(x, y, std::floor(r.x + r.width + 0.5f) - x, std::floor(r.y + r.height + 0.5f) - y);
}

Vector4f GUITextureScaleOffset(const Texture& texture)
{
    const int32_t width = texture.GetDataWidth(), height = texture.GetDataHeight();
    const bool npot = !IsPowerOfTwo(width) || !IsPowerOfTwo(height);
    if (!npot || texture.GetDimension() != kTexDim2D || texture.IsNonPowerOfTwoAllowed() || texture.GetLightmapFormat() == 6)
        return Vector4f(1.0f, 1.0f, 0.0f, 0.0f);
    // The master texture limit drops top mip levels, so it matters only for a texture that has
    // mips. Both sizes are shifted before dividing: 100 in 128 gives 0.78125, but with a shift of
    // 3 it is 12 / 16, or 0.75. A padded size shifted down to 0 yields 1 instead of a division by
    // zero.
    const int32_t shift = texture.HasMipMap() ? GetMasterTextureLimit() : 0;
    auto ratio = [shift](int32_t image, int32_t padded) {
        const int32_t data = padded >> shift;
        return data < 1 ? 1.0f : static_cast<float>(image >> shift) / static_cast<float>(data);
    };
    return Vector4f(ratio(width, texture.GetGLWidth()), ratio(height, texture.GetGLHeight()), 0.0f, 0.0f);
}

void SetGUITextureValues(ShaderPropertySheet& sheet, const Rectf& screenRect, const Texture& texture, bool materialHasMainTex, float cornerRadius,
    const Vector4f& borderWidths)
{
    const GUINames& names = GUIPropertyNames();
    // GUI drawing samples the copy the texture binds with (a padded one where it has one) over the image's
    // share of it.
    const Vector4f st = materialHasMainTex ? GUITextureScaleOffset(texture) : Vector4f(1.0f, 1.0f, 0.0f, 0.0f);
    PropertySheetSetTextureAltWithScaleOffset(sheet, names.mainTex, &texture, Vector2f(st.x, st.y), Vector2f(st.z, st.w));
    const float width = screenRect.width, height = screenRect.height;
    sheet.SetVector(names.rect, Vector4f(screenRect.x, screenRect.y, std::max(width, 0.0f), std::max(height, 0.0f)), 0);
    // The radius is held to half the shorter side and never goes below 0: a 100 x 40 rectangle
    // asked for a radius of 30 gets 20.
    const float radius = std::max(std::min(std::min(width / 2.0f, height / 2.0f), cornerRadius), 0.0f);
    const bool noWidths = borderWidths.x == 0 && borderWidths.y == 0 && borderWidths.z == 0 && borderWidths.w == 0;
    // Four zero widths are replaced by the rectangle's full width and height. Otherwise x and z
    // are limited by the width and y and w by the height, less the radius: at width 100 and radius
    // 20, a border of 90 becomes 80. Negative widths become 0.
    const Vector4f widths = noWidths ? Vector4f(width, height, width, height)
        : Vector4f(std::max(0.0f, std::min(width - radius, borderWidths.x)), std::max(0.0f, std::min(height - radius, borderWidths.y)),
              std::max(0.0f, std::min(width - radius, borderWidths.z)), std::max(0.0f, std::min(height - radius, borderWidths.w)));
    sheet.SetVector(names.borderWidths, widths, 0);
    sheet.SetFloat(names.cornerRadius, 0, radius);
}

Material* GetGUITextureMaterial()
{
    return HeldMaterialOfShader(s_Material, "Hidden/Internal-GUITexture");
}

// Clears the held ID and destroys nothing.
void ForgetGUITextureMaterial() { s_Material = 0; }

void DrawGUITexture(const Rectf& screenRect, Texture* texture, const Rectf& source, int32_t left, int32_t right, int32_t top, int32_t bottom,
    ColorRGBA32 color, float borderScale, float cornerRadius, const Vector4f& borderWidths, Material* material, int32_t pass)
{
    Material* guiMaterial = GetGUITextureMaterial();
    if (texture == nullptr)
    {
        ErrorString("DrawGUITexture: texture is null");
        return;
    }
    GfxDevice* device = GetGfxDevicePtr();
    if (material == nullptr)
        material = guiMaterial;
    if (device == nullptr || material == nullptr)
        return;
    float texelX = 1.0f, texelY = 1.0f;
    texture->GetTexelSize(texelX, texelY);
    // Both factors are 1 when the texel size is one over the data size; otherwise they scale the
    // source rectangle to match what the texel size describes.
    const float sx = texelX * static_cast<float>(texture->GetDataWidth()), sy = texelY * static_cast<float>(texture->GetDataHeight());
    const float uL = sx * source.x, uR = sx * (source.x + source.width), vB = sy * source.y, vT = sy * (source.y + source.height);
    const Rectf snapped = SnapGUIRect(screenRect);
    // y1 is the far edge in y and is paired with vB, so with positive sizes v falls as y grows.
    const float x0 = snapped.x, y0 = snapped.y, x1 = snapped.x + snapped.width, y1 = snapped.y + snapped.height;

    // Sized for the grid, the larger case: 16 points, and 9 cells of 6 indices make 54.
    GUIVertex vertices[16];
    uint16_t indices[54];
    uint32_t vertexCount = 0, indexCount = 0;
    if (left != 0 || right != 0 || top != 0 || bottom != 0)
    {
        // The inner grid lines are snapped too, so the borders meet the centre on whole pixels.
        // From x 10 to 110 with left 8 and right 12 the columns are 10, 18, 98 and 110.
        const Vector2f a = SnapGUIPoint(Vector2f(x0 + static_cast<float>(left), y1 - static_cast<float>(bottom)));
        const Vector2f b = SnapGUIPoint(Vector2f(x1 - static_cast<float>(right), y0 + static_cast<float>(top)));
        const float columns[4] = {x0, a.x, b.x, x1};
        const float rows[4] = {y1, a.y, b.y, y0};
        const float k = borderScale;
        // borderScale changes how much of the texture a border samples, not its size on screen.
        // With left 8 and a texel of 1/64, a scale of 1 moves u by 0.125 and a scale of 2 by 0.25.
        const float uColumns[4] = {uL, uL + static_cast<float>(left) * texelX * k, uR - static_cast<float>(right) * texelX * k, uR};
        const float vRows[4] = {vB, vB + static_cast<float>(bottom) * texelY * k, vT - static_cast<float>(top) * texelY * k, vT};
        for (int32_t r = 0; r < 4; ++r)
            for (int32_t c = 0; c < 4; ++c)
                vertices[4 * r + c] = {columns[c], rows[r], 0.0f, color, uColumns[c], vRows[r]};
        for (int32_t r = 0; r < 3; ++r)
            for (int32_t c = 0; c < 3; ++c)
            {
                // Vertices are stored row by row, four to a row, so i + 4 is the same column in
                // the next row. The first cell is 0, 4, 1, 1, 4, 5.
                const uint16_t i = static_cast<uint16_t>(4 * r + c);
                const uint16_t cell[6] = {i, static_cast<uint16_t>(i + 4), static_cast<uint16_t>(i + 1), static_cast<uint16_t>(i + 1),
                    static_cast<uint16_t>(i + 4), static_cast<uint16_t>(i + 5)};
                std::memcpy(indices + indexCount, cell, sizeof(cell));
                indexCount += 6;
            }
        vertexCount = 16;
    }
    else
    {
        vertices[0] = {x0, y1, 0.0f, color, uL, vB};
        vertices[1] = {x1, y1, 0.0f, color, uR, vB};
        vertices[2] = {x0, y0, 0.0f, color, uL, vT};
        vertices[3] = {x1, y0, 0.0f, color, uR, vT};
        std::memcpy(indices, kQuadIndices, sizeof(kQuadIndices));
        vertexCount = 4;
        indexCount = 6;
    }

    // Once this is had, each way out must call Release, which is why the loop below leaves with
    // break and not with return.
    SharedMaterialData* data = MaterialGetSharedData(*material);
    if (data == nullptr)
        return;
    Shader* shader = MaterialGetShader(*material);
    RoziroVerShader* form = shader ? shader->GetRuntimeForm() : nullptr;
    // A missing shader, runtime form or sub-shader counts as no passes. Any pass of 0 or more then
    // reports the error, while -1 draws nothing silently. The loop may use form unchecked because
    // it runs only when this count is above 0.
    const int32_t passCount = form && form->GetSubShaderCount() ? form->GetActiveSubShader().GetPassCount() : 0;
    if (pass >= passCount)
    {
        ErrorStringFormat("Invalid pass number (%d) for Graphics.DrawTexture. Material=%s, npasses=%d", pass, material->GetName(), passCount);
        data->Release();
        return;
    }
    // The draw's values are written into this sheet and not into the material's shared properties.
    // A material without a texture property named _MainTex gets the identity scale and offset.
    ShaderPropertySheet sheet(kMemTempAlloc, data->properties);
    SetGUITextureValues(sheet, screenRect, *texture, data->properties.Find(GUIPropertyNames().mainTex, kShaderPropTexture) >= 0, cornerRadius, borderWidths);

    ShaderPassContext& context = GetDefaultPassContext();
    // The range is half open: pass 2 runs from 2 to 3, and a negative pass runs from 0 to
    // passCount.
    const int32_t first = pass < 0 ? 0 : pass, end = pass < 0 ? passCount : pass + 1;
    for (int32_t p = first; p < end; ++p)
    {
        RoziroVerPass* shaderPass = form->GetActiveSubShader().GetPass(p);
        // -1 stands for a pass that is absent or could not be applied; the passes after it are
        // still tried.
        const int32_t inputs = shaderPass ? ApplyPassWithValues(*shaderPass, p, *data, shader, sheet, context) : -1;
        if (inputs == -1)
            continue;
        // Only the channels the pass reads are bound.
        VertexDeclaration* declaration = s_GUIVertexFormat.Get()->GetVertexDeclaration(*device, static_cast<uint32_t>(inputs), nullptr);
        DynamicVBO* vbo = device->GetDynamicVBO();
        DynamicVBOChunkHandle chunk;
        if (vbo == nullptr || !vbo->GetChunk(sizeof(GUIVertex), vertexCount, indexCount, kPrimitiveTriangles, &chunk) || !chunk.vertices || !chunk.indices)
            break;
        std::memcpy(chunk.vertices, vertices, sizeof(GUIVertex) * vertexCount);
        std::memcpy(chunk.indices, indices, sizeof(uint16_t) * indexCount);
        // The chunk is filled, then released with the counts written, and drawn last. Every pass
        // takes a new chunk and copies the same geometry again.
        vbo->ReleaseChunk(chunk, vertexCount, indexCount);
        vbo->DrawChunk(chunk, static_cast<uint32_t>(inputs), kGUIChannels, declaration, nullptr, 0);
    }
    data->Release();
}

void DrawGUITextureFullRect(const Rectf& screenRect, Texture* texture, ColorRGBA32 color, Material* material, int32_t pass)
{
    // Zero borders select the single quad, so the border scale of 1 has no effect here.
    DrawGUITexture(screenRect, texture, Rectf(0, 0, 1, 1), 0, 0, 0, 0, color, 1.0f, 0.0f, Vector4f(0, 0, 0, 0), material, pass);
}

void DrawGUITextureWithBorders(const Rectf& screenRect, Texture* texture, int32_t left, int32_t right, int32_t top, int32_t bottom, ColorRGBA32 color,
    Material* material, float borderScale, int32_t pass)
{
    DrawGUITexture(screenRect, texture, Rectf(0, 0, 1, 1), left, right, top, bottom, color, borderScale, 0.0f, Vector4f(0, 0, 0, 0), material, pass);
}
