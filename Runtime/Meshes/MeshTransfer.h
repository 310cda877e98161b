/*
 * Reads and writes a mesh field by field, with one set of templates serving both directions.
 * Mesh::Transfer drives the rest: it sends the small records through their SerializeTraits, then
 * either the plain geometry or a packed form of it, then bounds and collision data. Field order,
 * names and alignment calls make up the stored format, so moving one changes what existing data
 * means. Reading does extra work on the way: vertex layouts are rebuilt before their bytes arrive,
 * older channel arrays are merged into one vertex block, and the finished geometry is marked for
 * upload and validated.
 */
#pragma once
// The stored form of meshes (class version 8) and of the records inside them. Include only where the
// mesh transfer is instantiated.
#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Meshes/CompressedMesh.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshEditing.h"
#include "Runtime/Objects/Managers/StoredCurves.h"
#include "Runtime/Objects/Managers/StoredValueTypes.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Serialization/Transfer/SerializeTraits.h"

// Tested in Mesh::Transfer, where it overrides the mesh's own compression setting.
enum : uint32_t
{
    // A transfer option that asks for uncompressed geometry.
    kTransferUncompressedMeshData = 0x4000,
};

// Stands between the stored layout and the runtime AABB, so the runtime type needs no transfer
// code of its own.
struct StoredAABB
{
    StoredVector3f m_Center;
    StoredVector3f m_Extent;
    static const char* GetTypeString() { return "AABB"; }
    static StoredAABB From(const AABB& box) { return {{box.m_Center.x, box.m_Center.y, box.m_Center.z}, {box.m_Extent.x, box.m_Extent.y, box.m_Extent.z}}; }
    AABB ToAABB() const { return AABB(Vector3f(m_Center.x, m_Center.y, m_Center.z), Vector3f(m_Extent.x, m_Extent.y, m_Extent.z)); }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Center, "m_Center");
        transfer.Transfer(m_Extent, "m_Extent");
    }
};

// Passes the box through a temporary and copies back on reading alone, so writing leaves the
// caller's box untouched.
template<class TransferFunction>
void TransferAABB(TransferFunction& transfer, AABB& box, const char* name)
{
    StoredAABB stored = StoredAABB::From(box);
    transfer.Transfer(stored, name);
    if constexpr (TransferFunction::IsReading())
        box = stored.ToAABB();
}

// The same round trip through a temporary for one vector.
template<class TransferFunction>
void TransferVector3(TransferFunction& transfer, Vector3f& value, const char* name)
{
    StoredVector3f stored = {value.x, value.y, value.z};
    transfer.Transfer(stored, name);
    if constexpr (TransferFunction::IsReading())
        value = Vector3f(stored.x, stored.y, stored.z);
}

template<>
struct SerializeTraits<SubMesh>
{
    static const char* GetTypeString(const SubMesh*) { return "SubMesh"; }
    static constexpr bool kIsBasicType = false;
    // Five four-byte numbers and a box of six floats: 20 + 24 = 44.
    static constexpr uint32_t kMinStoredSize = 44;
    template<class TransferFunction>
    static void Transfer(SubMesh& s, TransferFunction& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(s.firstByte, "firstByte");
        transfer.Transfer(s.indexCount, "indexCount");
        transfer.Transfer(s.topology, "topology");
        // Version 1 data tells its topology by this flag, whose value replaces whatever the
        // topology transfer above left in the field. A non-zero flag gives a strip, zero gives
        // separate triangles.
        if (transfer.IsOldVersion(1))
        {
            uint32_t isTriStrip = 0;
            transfer.Transfer(isTriStrip, "isTriStrip");
            s.topology = isTriStrip ? kMeshTopologyTriangleStrip : kMeshTopologyTriangles;
        }
        transfer.Transfer(s.firstVertex, "firstVertex");
        transfer.Transfer(s.vertexCount, "vertexCount");
        TransferAABB(transfer, s.localAABB, "localAABB");
    }
};

template<>
struct SerializeTraits<BoneWeights4>
{
    static const char* GetTypeString(const BoneWeights4*) { return "BoneWeights4"; }
    static constexpr bool kIsBasicType = false;
    // Four weights and four bone indices of four bytes.
    static constexpr uint32_t kMinStoredSize = 32;
    template<class TransferFunction>
    static void Transfer(BoneWeights4& w, TransferFunction& transfer)
    {
        transfer.Transfer(w.weight[0], "weight[0]");
        transfer.Transfer(w.weight[1], "weight[1]");
        transfer.Transfer(w.weight[2], "weight[2]");
        transfer.Transfer(w.weight[3], "weight[3]");
        transfer.Transfer(w.boneIndex[0], "boneIndex[0]");
        transfer.Transfer(w.boneIndex[1], "boneIndex[1]");
        transfer.Transfer(w.boneIndex[2], "boneIndex[2]");
        transfer.Transfer(w.boneIndex[3], "boneIndex[3]");
    }
};

// Stored row by row (eRC), held column-major.
template<>
struct SerializeTraits<Matrix4x4f>
{
    static const char* GetTypeString(const Matrix4x4f*) { return "Matrix4x4f"; }
    static constexpr bool kIsBasicType = false;
    static constexpr uint32_t kMinStoredSize = 64;
    template<class TransferFunction>
    static void Transfer(Matrix4x4f& m, TransferFunction& transfer)
    {
        static const char* const kNames[16] = {"e00", "e01", "e02", "e03", "e10", "e11", "e12", "e13", "e20", "e21", "e22", "e23", "e30", "e31",
            "e32", "e33"};
        // The names run along rows while the index runs down columns: e01, row 0 and column 1, is
        // m[4], and e10 is m[1].
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                transfer.Transfer(m[column * 4 + row], kNames[row * 4 + column]);
    }
};

template<>
struct SerializeTraits<BlendShapeVertex>
{
    static const char* GetTypeString(const BlendShapeVertex*) { return "BlendShapeVertex"; }
    static constexpr bool kIsBasicType = false;
    // Three vectors of 12 bytes and a four-byte index.
    static constexpr uint32_t kMinStoredSize = 40;
    template<class TransferFunction>
    static void Transfer(BlendShapeVertex& v, TransferFunction& transfer)
    {
        TransferVector3(transfer, v.vertex, "vertex");
        TransferVector3(transfer, v.normal, "normal");
        TransferVector3(transfer, v.tangent, "tangent");
        transfer.Transfer(v.index, "index");
    }
};

template<>
struct SerializeTraits<BlendShape>
{
    static const char* GetTypeString(const BlendShape*) { return "MeshBlendShape"; }
    static constexpr bool kIsBasicType = false;
    // Two four-byte numbers and two flags, padded to a multiple of four by the Align at the end.
    static constexpr uint32_t kMinStoredSize = 12;
    template<class TransferFunction>
    static void Transfer(BlendShape& s, TransferFunction& transfer)
    {
        transfer.Transfer(s.firstVertex, "firstVertex");
        transfer.Transfer(s.vertexCount, "vertexCount");
        transfer.Transfer(s.hasNormals, "hasNormals");
        transfer.Transfer(s.hasTangents, "hasTangents");
        // The two flags leave the position off a four-byte boundary, which would shift the next
        // record.
        transfer.Align();
    }
};

template<>
struct SerializeTraits<BlendShapeChannel>
{
    static const char* GetTypeString(const BlendShapeChannel*) { return "MeshBlendShapeChannel"; }
    static constexpr bool kIsBasicType = false;
    static constexpr uint32_t kMinStoredSize = 16;
    template<class TransferFunction>
    static void Transfer(BlendShapeChannel& c, TransferFunction& transfer)
    {
        transfer.Transfer(c.name, "name");
        transfer.Transfer(c.nameHash, "nameHash");
        transfer.Transfer(c.frameIndex, "frameIndex");
        transfer.Transfer(c.frameCount, "frameCount");
    }
};

// The arrays are linked by index: a channel's frameIndex and frameCount pick shapes and full
// weights, and a shape's firstVertex and vertexCount pick vertices. They have to be stored and
// loaded as one set.
template<>
struct SerializeTraits<BlendShapeData>
{
    static const char* GetTypeString(const BlendShapeData*) { return "BlendShapeData"; }
    static constexpr bool kIsBasicType = false;
    static constexpr uint32_t kMinStoredSize = 16;
    template<class TransferFunction>
    static void Transfer(BlendShapeData& d, TransferFunction& transfer)
    {
        transfer.Transfer(d.vertices, "vertices");
        transfer.Align();
        transfer.Transfer(d.shapes, "shapes");
        transfer.Align();
        transfer.Transfer(d.channels, "channels");
        transfer.Align();
        transfer.Transfer(d.fullWeights, "fullWeights");
        transfer.Align();
    }
};

template<>
struct SerializeTraits<ChannelInfo>
{
    static const char* GetTypeString(const ChannelInfo*) { return "ChannelInfo"; }
    static constexpr bool kIsBasicType = false;
    // One byte for each of the four fields.
    static constexpr uint32_t kMinStoredSize = 4;
    template<class TransferFunction>
    static void Transfer(ChannelInfo& c, TransferFunction& transfer)
    {
        transfer.Transfer(c.stream, "stream");
        transfer.Transfer(c.offset, "offset");
        transfer.Transfer(c.format, "format");
        transfer.Transfer(c.dimension, "dimension");
    }
};

// Sends the layout first and the raw bytes after it. On reading, the streams must be laid out from
// the channel records before the block is allocated and filled, because the bytes mean nothing
// without offsets and strides.
template<class TransferFunction>
void VertexData::Transfer(TransferFunction& transfer)
{
    // Held in locals, so that reading does not disturb the current layout until the new channel
    // records have arrived.
    int32_t channelMask = static_cast<int32_t>(m_CurrentChannels);
    uint32_t vertexCount = m_VertexCount;
    dynamic_array<ChannelInfo> channels(kMemTempAlloc);
    // Writes a record for every shader channel, absent ones included, so a channel's place in the
    // array is its number.
    if constexpr (!TransferFunction::IsReading())
        channels.assign(m_Channels.channels, m_Channels.channels + kShaderChannelCount);
    transfer.Transfer(channelMask, "m_CurrentChannels");
    transfer.Transfer(vertexCount, "m_VertexCount");
    transfer.Transfer(channels, "m_Channels");
    transfer.Align();
    if constexpr (TransferFunction::IsReading())
    {
        m_CurrentChannels = static_cast<uint32_t>(channelMask);
        if (!SetStoredChannels(channels.data(), static_cast<uint32_t>(channels.size())))
            ErrorString("Unknown shader channel count");
        // The set of channels is worked out again from the records: a non-zero dimension means
        // present. Records 0 and 3 in use give 1 + 8 = 9.
        uint32_t present = 0;
        VertexStreamsLayout streams = {};
        for (int32_t c = 0; c < kShaderChannelCount; ++c)
        {
            const ChannelInfo& info = m_Channels.channels[c];
            if (info.dimension == 0)
                continue;
            present |= 1u << c;
            // Masking with 3 keeps a stored stream number inside the four entries of channelMasks.
            streams.channelMasks[info.stream & 3u] |= 1u << c;
        }
        VertexChannelFormat formats[kShaderChannelCount];
        if (present)
        {
            GetChannelFormats(formats);
            LayoutStreams(vertexCount, present, ~present, streams, formats);
        }
        else
        {
            // No record describes a channel, so the stored mask decides and the default streams
            // and formats apply. The mask is saved first because the field is cleared before the
            // layout is rebuilt.
            const uint32_t mask = m_CurrentChannels;
            m_CurrentChannels = 0;
            LayoutStreams(vertexCount, mask, ~mask, kVertexStreamsDefault, GetDefaultChannelFormats());
        }
    }
    // Without a block the size is written as 0, whatever m_DataSize says, to match the bytes that
    // follow.
    uint32_t byteSize = m_Data ? static_cast<uint32_t>(m_DataSize) : 0;
    transfer.TransferTypeless(&byteSize, "m_DataSize");
    if constexpr (TransferFunction::IsReading())
    {
        AllocateBlock(byteSize);
        // A block that could not be allocated reads (skips) nothing into it.
        transfer.TransferTypelessData(m_Data ? byteSize : 0, m_Data);
        // A failed allocation must not leave a size that promises bytes which are not there.
        if (!m_Data && byteSize)
            m_DataSize = 0;
    }
    else
        transfer.TransferTypelessData(byteSize, m_Data);
}

template<>
struct SerializeTraits<VertexData>
{
    static const char* GetTypeString(const VertexData*) { return "VertexData"; }
    static constexpr bool kIsBasicType = false;
    static constexpr uint32_t kMinStoredSize = 16;
    template<class TransferFunction>
    static void Transfer(VertexData& d, TransferFunction& transfer) { d.Transfer(transfer); }
};

// Read as four separate floats, so a file of the other byte order is swapped value by value.
struct StoredLegacyTangent
{
    float x, y, z, w;
    static const char* GetTypeString() { return "Vector4f"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(z, "z");
        transfer.Transfer(w, "w");
    }
};

// Spreads one tightly packed array over the channel's place in the vertex block, stepping by the
// stream's stride. Element must have exactly the channel's size, since whole elements are copied.
template<class Element>
void CopyLegacyChannel(const Mesh& mesh, int32_t channel, uint32_t format, uint32_t minDimension, const dynamic_array<Element>& values,
    uint32_t vertexCount)
{
    // A null pointer means the channel is absent or does not have the requested format, and then
    // nothing is copied.
    StrideIterator it = mesh.GetVertexData().GetChannelChecked(channel, format, minDimension);
    if (it.pointer == nullptr)
        return;
    // The shorter of the two counts wins: 100 vertices with 80 normals copy 80, and the remaining
    // 20 keep what the resize gave them.
    const uint32_t count = std::min<uint32_t>(vertexCount, static_cast<uint32_t>(values.size()));
    for (uint32_t v = 0; v < count; ++v)
        std::memcpy(it.pointer + static_cast<size_t>(v) * it.stride, &values[v], sizeof(Element));
}

// Meshes of stored version 5 and below kept one array per vertex channel in place of the vertex block.
template<class TransferFunction>
void TransferLegacyChannels(Mesh& mesh, TransferFunction& transfer)
{
    dynamic_array<StoredVector3f> vertices(kMemTempAlloc), normals(kMemTempAlloc);
    dynamic_array<StoredVector2f> uv(kMemTempAlloc), uv1(kMemTempAlloc);
    dynamic_array<StoredLegacyTangent> tangents(kMemTempAlloc);
    dynamic_array<StoredPackedColor> colors(kMemTempAlloc);
    // The arrays are read in their stored order, which differs from the order in which they are
    // copied below.
    transfer.Transfer(vertices, "m_Vertices");
    transfer.Transfer(uv, "m_UV");
    transfer.Transfer(uv1, "m_UV1");
    transfer.Transfer(tangents, "m_Tangents");
    transfer.Transfer(normals, "m_Normals");
    transfer.Transfer(colors, "m_Colors");
    // An empty array means the mesh did not have that channel, so it gets no room in the new
    // layout.
    uint32_t mask = 0;
    const struct
    {
        bool present;
        int32_t channel;
    } present[] = {{!vertices.empty(), kShaderChannelVertex}, {!normals.empty(), kShaderChannelNormal}, {!tangents.empty(), kShaderChannelTangent},
        {!uv.empty(), kShaderChannelTexCoord0}, {!uv1.empty(), kShaderChannelTexCoord1}, {!colors.empty(), kShaderChannelColor}};
    for (const auto& p : present)
        if (p.present)
            mask |= 1u << p.channel;
    const uint32_t n = static_cast<uint32_t>(vertices.size());
    // Must come before the copies: it creates the block and channels they write into. The position
    // array alone sets the vertex count, so longer arrays are cut to it.
    mesh.ResizeVerticesDefault(n, mask);
    CopyLegacyChannel(mesh, kShaderChannelVertex, kVertexFormatFloat32, 3, vertices, n);
    CopyLegacyChannel(mesh, kShaderChannelNormal, kVertexFormatFloat32, 3, normals, n);
    CopyLegacyChannel(mesh, kShaderChannelTexCoord0, kVertexFormatFloat32, 2, uv, n);
    CopyLegacyChannel(mesh, kShaderChannelTexCoord1, kVertexFormatFloat32, 2, uv1, n);
    CopyLegacyChannel(mesh, kShaderChannelTangent, kVertexFormatFloat32, 4, tangents, n);
    // A packed colour counts as one element of the 32-bit colour format, hence the dimension of 1.
    CopyLegacyChannel(mesh, kShaderChannelColor, kVertexFormatColor32, 1, colors, n);
}

// Serves reading and writing alike. The compression setting has to pass before the geometry
// because it decides which form follows, and derived state is settled last, once everything it
// depends on is in place.
template<class TransferFunction>
void Mesh::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(8);
    // Render data may hold references on the shared record, so the mesh takes its own before
    // anything is read into it. It has to happen before the reference to that record is taken
    // below.
    MakeUnique();
    // Colours are stored in canonical byte order; the device's order comes back once the geometry is through.
    const bool deviceColorOrder = (m_StateBits & kMeshColorsInDeviceOrder) != 0;
    MeshRestoreColorOrder(*this);
    SharedMeshData& data = *m_SharedData;
    transfer.Transfer(data.subMeshes, "m_SubMeshes");
    transfer.Align();
    transfer.Transfer(m_Shapes, "m_Shapes");
    transfer.Transfer(data.bindPoses, "m_BindPose");
    transfer.Align();
    transfer.Transfer(m_BoneNameHashes, "m_BoneNameHashes");
    transfer.Align();
    transfer.Transfer(m_RootBoneNameHash, "m_RootBoneNameHash");
    transfer.Transfer(m_MeshCompression, "m_MeshCompression");
    transfer.Transfer(m_IsReadable, "m_IsReadable");
    transfer.Transfer(m_KeepVertices, "m_KeepVertices");
    transfer.Transfer(m_KeepIndices, "m_KeepIndices");
    transfer.Align();

    // Relies on m_MeshCompression having just been transferred; on reading, the value from the
    // data decides, not the one the mesh had before.
    const bool compressed = m_MeshCompression != 0 && (transfer.GetFlags() & kTransferUncompressedMeshData) == 0;
    if (!compressed)
    {
        transfer.Transfer(data.indexBuffer, "m_IndexBuffer");
        transfer.Align();
        transfer.Transfer(data.boneWeights, "m_Skin");
        transfer.Align();
        // Older layouts can turn up in a converting read alone, so the other transfers are
        // compiled without this branch.
        bool legacyChannels = false;
        if constexpr (TransferFunction::IsConvertingRead())
            legacyChannels = transfer.IsVersionSmallerOrEqual(5);
        if (legacyChannels)
            TransferLegacyChannels(*this, transfer);
        else
            transfer.Transfer(data.vertexData, "m_VertexData");
        // Byte arrays come as stored: a file of the other byte order has its indices and vertex components
        // turned round here (the legacy arrays were read as values, swapped already).
        if constexpr (TransferFunction::IsConvertingRead())
            if (transfer.ConvertEndianess())
            {
                // Indices are 16 bits wide, so bytes swap in pairs: 01 02 becomes 02 01. The bound
                // leaves a lone last byte where it is.
                for (size_t i = 0; i + 2 <= data.indexBuffer.size(); i += 2)
                    std::swap(data.indexBuffer[i], data.indexBuffer[i + 1]);
                if (!legacyChannels)
                    data.vertexData.SwapComponentBytes();
            }
    }
    else
    {
        // The same three fields still pass through in compressed form, so the sequence of fields
        // does not depend on the setting. They are empty when writing, and what is read into them
        // is dropped; the real geometry travels in m_CompressedMesh.
        dynamic_array<uint8_t> indices(kMemTempAlloc);
        dynamic_array<BoneWeights4> skin(kMemTempAlloc);
        VertexData vertices(kMemTempAlloc);
        transfer.Transfer(indices, "m_IndexBuffer");
        transfer.Align();
        transfer.Transfer(skin, "m_Skin");
        transfer.Align();
        transfer.Transfer(vertices, "m_VertexData");
    }
    transfer.Align();

    // Transferred in both forms, and left empty when an uncompressed mesh is written.
    CompressedMesh packed;
    if constexpr (TransferFunction::IsWriting())
        if (compressed)
            packed.Compress(*this, m_MeshCompression);
    transfer.Transfer(packed, "m_CompressedMesh");
    // Unpacks only if the field was really found in the data; otherwise an empty record would be
    // unpacked over the mesh.
    if constexpr (TransferFunction::IsReading())
        if (compressed && transfer.DidReadLastProperty())
            packed.Decompress(*this);
    // Waits until here because unpacking may have just produced the colours. It runs after writing
    // as well, since the mesh was switched to canonical order for that too.
    if (deviceColorOrder)
    {
        MeshApplyDeviceColorOrder(*this, true);
        m_StateBits |= kMeshColorsInDeviceOrder;
    }

    TransferAABB(transfer, m_LocalAABB, "m_LocalAABB");
    transfer.Transfer(m_MeshUsageFlags, "m_MeshUsageFlags");
    // Baked collision bytes become kit meshes here, on the reading thread, and are not kept.
    dynamic_array<uint8_t> bakedConvex(kMemTempAlloc), bakedTriangles(kMemTempAlloc);
    // The arrays are local and start empty, so writing a mesh stores no baked collision data.
    transfer.Transfer(bakedConvex, "m_BakedConvexCollisionMesh");
    transfer.Align();
    transfer.Transfer(bakedTriangles, "m_BakedTriangleCollisionMesh");
    transfer.Align();
    if constexpr (TransferFunction::IsReading())
    {
        if (!bakedConvex.empty())
            KeepBakedCollisionMesh(true, bakedConvex);
        if (!bakedTriangles.empty())
            KeepBakedCollisionMesh(false, bakedTriangles);
        // Both parts count as changed, so the device buffers are filled from the new data at the
        // next upload.
        m_StateBits |= kMeshVerticesChanged | kMeshIndicesChanged;
        // Comes last, when sub-meshes, indices and vertices have all been read and can be checked
        // against one another.
        ValidateLoadedGeometry();
    }
}

