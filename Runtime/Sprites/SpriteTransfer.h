/*
 * Moves sprites and their render data between memory and the stored form, with one templated
 * routine per type for reading, writing and other kinds of transfer. Sprite::Transfer passes its
 * fields on in stored order and reaches SpriteRenderData::Transfer through the m_RD field. Values
 * whose stored type differs from the member go through local wrappers that start with the current
 * value and are copied back on reads. The order of the calls and of the Align steps is part of the
 * format, so moving one changes what is stored.
 */
#pragma once
// The stored forms of Sprite and SpriteRenderData (class version 2, with the older vertex-list form read
// too). Include only where the transfers are instantiated.
#include "Runtime/Meshes/MeshTransfer.h"
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/Sprites/Sprite.h"

// Used as a template argument below; as an inline variable it is one object in all translation
// units, so StoredReference is the same type everywhere.
inline constexpr char kSpriteAtlasReferenceType[] = "PPtr<SpriteAtlas>";

// One physics outline: a "vector" of points aligned after its elements, like the engine strings.
struct SpritePolygon
{
    dynamic_array<StoredVector2f> points{kMemTempAlloc};
};

template<>
struct SerializeTraits<SpritePolygon>
{
    static const char* GetTypeString(const SpritePolygon*) { return "vector"; }
    static constexpr bool kIsBasicType = false;
    static constexpr uint32_t kMinStoredSize = 4;
    template<class TransferFunction>
    static void Transfer(SpritePolygon& data, TransferFunction& transfer)
    {
        transfer.TransferSTLStyleArray(data.points, 0x200000);
        transfer.Align();
    }
};

// The older render data's vertex; only version 1 stored texture coordinates.
struct SpriteVertex
{
    ORVIX_DECLARE_SERIALIZE(SpriteVertex)
    StoredVector3f pos = {0, 0, 0};
    // Keeps this zero when the data has no coordinates, and the rebuild in
    // SpriteRenderData::Transfer then copies zeros into the mesh.
    StoredVector2f uv = {Vector2f(0, 0)};
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(pos, "pos");
        if (transfer.IsOldVersion(1))
            transfer.Transfer(uv, "uv");
    }
};

template<class TransferFunction>
void SpriteRenderData::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    transfer.Transfer(texture, "texture");
    transfer.Transfer(alphaTexture, "alphaTexture");
    // Done before the mesh is touched, so that a read does not write into geometry other holders
    // still use.
    if constexpr (TransferFunction::IsReading() || TransferFunction::IsWriting())
        UnshareMeshData();
    // The code below works through a reference to the mesh, so one must exist in every kind of
    // transfer, also for a sprite that had none.
    if (mesh == nullptr)
        mesh = OrvixNew<SharedMeshData>(kMemSprites, kMemSprites);
    SharedMeshData& data = *mesh;
    transfer.Transfer(data.subMeshes, "m_SubMeshes");
    transfer.Align();
    // Asked before the next named field is transferred, because the answer concerns the last
    // property, m_SubMeshes. Both conditions count: version 1 data that does hold submeshes takes
    // the newer path.
    const bool legacy = transfer.IsVersionSmallerOrEqual(1) && !transfer.DidReadLastProperty();
    if constexpr (TransferFunction::IsConvertingRead())
    {
        if (legacy)
        {
            dynamic_array<SpriteVertex> vertices(kMemTempAlloc);
            dynamic_array<uint16_t> indices(kMemTempAlloc);
            transfer.Transfer(vertices, "vertices");
            transfer.Transfer(indices, "indices");
            // If either list is empty, the mesh keeps the buffers and submeshes it had.
            if (!vertices.empty() && !indices.empty())
            {
                const uint32_t vertexCount = static_cast<uint32_t>(vertices.size());
                data.indexBuffer.resize_uninitialized(indices.size() * 2);
                std::memcpy(data.indexBuffer.data(), indices.data(), indices.size() * 2);
                data.vertexData.CreateChannels(vertexCount, (1u << kShaderChannelVertex) | (1u << kShaderChannelTexCoord0),
                    kShaderChannelsAll & ~((1u << kShaderChannelVertex) | (1u << kShaderChannelTexCoord0)), kVertexStreamsDefault,
                    GetDefaultChannelFormats());
                const StrideIterator p = data.vertexData.GetChannelIterator(kShaderChannelVertex);
                const StrideIterator t = data.vertexData.GetChannelIterator(kShaderChannelTexCoord0);
                // The vertices are copied one at a time because the source interleaves position
                // and coordinates in its own way, while the mesh channels have their own pointers
                // and strides. Without both channels nothing is copied.
                for (uint32_t i = 0; p.pointer && t.pointer && i < vertexCount; ++i)
                {
                    const float pos[3] = {vertices[i].pos.x, vertices[i].pos.y, vertices[i].pos.z};
                    const float uv[2] = {vertices[i].uv.value.x, vertices[i].uv.value.y};
                    std::memcpy(p.pointer + static_cast<size_t>(i) * p.stride, pos, sizeof(pos));
                    std::memcpy(t.pointer + static_cast<size_t>(i) * t.stride, uv, sizeof(uv));
                }
                // The older form has no submeshes, so one triangle list over all the indices
                // stands in for them.
                SubMesh sub;
                sub.indexCount = static_cast<uint32_t>(indices.size());
                sub.topology = kMeshTopologyTriangles;
                sub.vertexCount = vertexCount;
                data.subMeshes.clear();
                data.subMeshes.push_back(sub);
            }
        }
    }
    // In the legacy case the buffers come from the vertex and index lists above, so the newer
    // fields are not asked for.
    if (!legacy)
    {
        transfer.Transfer(data.indexBuffer, "m_IndexBuffer");
        // The indices can end off a four-byte boundary: a single triangle takes 6 bytes.
        transfer.Align();
        transfer.Transfer(data.vertexData, "m_VertexData");
        transfer.Align();
    }
    // Starting from the members serves writing, and on a read a field that is not found leaves its
    // member unchanged.
    StoredRectf rect = {textureRect};
    StoredVector2f rectOffset = {textureRectOffset}, atlasOffset = {atlasRectOffset};
    StoredVector4f transform = {uvTransform.x, uvTransform.y, uvTransform.z, uvTransform.w};
    transfer.Transfer(rect, "textureRect");
    transfer.Transfer(rectOffset, "textureRectOffset");
    transfer.Transfer(atlasOffset, "atlasRectOffset");
    transfer.Transfer(settingsRaw, "settingsRaw");
    transfer.Transfer(transform, "uvTransform");
    transfer.Transfer(downscaleMultiplier, "downscaleMultiplier");
    if constexpr (TransferFunction::IsReading())
    {
        textureRect = rect.value;
        textureRectOffset = rectOffset.value;
        atlasRectOffset = atlasOffset.value;
        uvTransform = Vector4f(transform.x, transform.y, transform.z, transform.w);
        // Comes last, when the buffers, the submeshes and the texture rectangle are all in place.
        ValidateLoadedGeometry();
    }
}

template<>
struct SerializeTraits<SpriteRenderData>
{
    static const char* GetTypeString(const SpriteRenderData*) { return "SpriteRenderData"; }
    static constexpr bool kIsBasicType = false;
    static constexpr uint32_t kMinStoredSize = 64;
    template<class TransferFunction>
    static void Transfer(SpriteRenderData& d, TransferFunction& transfer) { d.Transfer(transfer); }
};

template<class TransferFunction>
void Sprite::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    StoredRectf rect = {m_Rect};
    StoredVector2f offset = {m_Offset}, pivot = {m_Pivot};
    StoredVector4f border = {m_Border.x, m_Border.y, m_Border.z, m_Border.w};
    transfer.Transfer(rect, "m_Rect");
    transfer.Transfer(offset, "m_Offset");
    transfer.Transfer(border, "m_Border");
    transfer.Transfer(m_PixelsToUnits, "m_PixelsToUnits");
    transfer.Transfer(pivot, "m_Pivot");
    transfer.Transfer(m_Extrude, "m_Extrude");
    transfer.Transfer(m_IsPolygon, "m_IsPolygon");
    transfer.Align();
    std::pair<OrvixGUID, int64_t> key(m_RenderDataKey.guid, m_RenderDataKey.localID);
    transfer.Transfer(key, "m_RenderDataKey");
    transfer.Transfer(m_AtlasTags, "m_AtlasTags");
    transfer.Align();
    StoredReference<kSpriteAtlasReferenceType> atlas{m_SpriteAtlas};
    transfer.Transfer(atlas, "m_SpriteAtlas");
    // Copied back in every kind of transfer, unlike the wrappers handled in the reading block; the
    // wrapper began with the current reference.
    m_SpriteAtlas = atlas.instanceID;
    transfer.Align();
    transfer.Transfer(m_RD, "m_RD");
    transfer.Align();
    // Filled for reads too: a stored tree without the field leaves the outlines as they were.
    dynamic_array<SpritePolygon> shape(kMemTempAlloc);
    shape.resize(m_PhysicsShape.size());
    for (size_t i = 0; i < m_PhysicsShape.size(); ++i)
        for (const Vector2f& point : m_PhysicsShape[i])
            shape[i].points.push_back(StoredVector2f{point});
    transfer.Transfer(shape, "m_PhysicsShape");
    transfer.Align();
    if constexpr (TransferFunction::IsReading())
    {
        m_Rect = rect.value;
        m_Offset = offset.value;
        m_Pivot = pivot.value;
        m_Border = Vector4f(border.x, border.y, border.z, border.w);
        m_RenderDataKey.guid = key.first;
        m_RenderDataKey.localID = key.second;
        m_PhysicsShape.resize(shape.size());
        for (size_t i = 0; i < shape.size(); ++i)
        {
            // Outlines that survive the resize still hold their old points, and without the clear
            // the loaded ones would be added behind them.
            m_PhysicsShape[i].clear();
            for (const StoredVector2f& point : shape[i].points)
                m_PhysicsShape[i].push_back(point.value);
        }
        // Tests for equality, so a transfer with any further flag set does not mark the render
        // data.
        if (transfer.GetFlags() == 0x4000)
            m_RD.MarkDirty();
    }
}
