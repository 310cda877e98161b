/*
 * Edits mesh geometry on the CPU: vertex channels, 16-bit index buffers and sub-mesh tables, plus
 * whole-mesh replacement and transformed copies. Setters check their input, unshare the mesh,
 * write packed caller data into the strided channel, then set state bits or send a message so that
 * dependants notice. Getters wrap the caller's buffer as a one-channel VertexData and let
 * ConvertVertexChannels fill it, so the stored format need not match the requested one. Sub-meshes
 * lie back to back in one index buffer, and the index code depends on that order when it moves or
 * cuts bytes. Pointers into vertex data are fetched after a resize or format change, because those
 * replace the storage.
 */
#include "Runtime/Meshes/MeshEditing.h"

#include <cmath>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/Foundation/Math/Matrix3x3.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshSkin.h"

namespace
{
void ReportCountMismatch(int32_t channel)
{
    ErrorStringFormat("Mesh.%s is out of bounds. The supplied array needs to be the same size as the Mesh.vertices array.", GetShaderChannelName(channel));
}

// Recreates the channel in the format (converting what was there) and copies one element a vertex.
void WriteChannel(Mesh& mesh, int32_t channel, uint8_t format, uint8_t dimension, const void* values)
{
    // Adding the channel can lay the vertex data out anew, so the iterator below has to be taken
    // after this call.
    mesh.AddChannelWithFormat(channel, format, dimension);
    const VertexData& vd = mesh.GetVertexData();
    const StrideIterator it = vd.GetChannelIterator(channel);
    if (it.pointer == nullptr)
        return;
    // The source is tightly packed while the destination advances by the stream's stride. With
    // three 4-byte floats, vertex 2 is read from byte 24 of values and written at pointer + 2 *
    // stride.
    const size_t bytes = VertexFormatComponentSize(format) * dimension;
    for (uint32_t v = 0; v < vd.GetVertexCount(); ++v)
        std::memcpy(it.pointer + static_cast<size_t>(v) * it.stride, static_cast<const uint8_t*>(values) + v * bytes, bytes);
}

// Having the element size as a template argument gives memcpy a constant length inside the loop.
// The source is packed, so it must hold count * Bytes bytes, and the iterator must not be null.
template<size_t Bytes>
void CopyElements(const StrideIterator& it, const uint8_t* from, uint32_t count)
{
    for (uint32_t v = 0; v < count; ++v)
        std::memcpy(it.pointer + static_cast<size_t>(v) * it.stride, from + static_cast<size_t>(v) * Bytes, Bytes);
}

// The common path of the normal, tangent and colour setters: removal, count check, unsharing.
bool PrepareChannelSet(Mesh& mesh, int32_t channel, const void* values, uint32_t count, bool& removed)
{
    // A null array or a zero count is a request to drop the channel, not an error, so it skips the
    // count check.
    removed = values == nullptr || count == 0;
    if (!removed && count != mesh.GetVertexCount())
    {
        ReportCountMismatch(channel);
        return false;
    }
    // Unsharing waits until the count has been accepted, so a refused call leaves the mesh
    // untouched.
    mesh.MakeUnique();
    if (removed)
        mesh.RemoveChannel(channel);
    // True is also returned after a removal. Callers must look at removed before writing, or they
    // would add the channel straight back.
    return true;
}

void FinishVertexChange(Mesh& mesh)
{
    // The bit is set before the message goes out, so that receivers already see the changed state.
    mesh.SetStateBits(mesh.GetStateBits() | kMeshVerticesChanged);
    mesh.SendMeshMessage(kDidModifyMesh);
}

// The out buffer must hold vertex count * component size * dimension bytes, for example 120 bytes
// for 10 vertices with three floats.
void ConvertChannelTo(const Mesh& mesh, int32_t channel, uint8_t format, uint8_t dimension, void* out)
{
    const VertexData& vd = mesh.GetVertexData();
    const size_t bytes = static_cast<size_t>(vd.GetVertexCount()) * VertexFormatComponentSize(format) * dimension;
    // Clearing first means that a missing channel, or a mesh without vertex storage, reads as
    // zeros and not as leftover memory.
    std::memset(out, 0, bytes);
    if (!vd.HasChannel(channel) || vd.GetData() == nullptr)
        return;
    VertexData single(kMemTempAlloc);
    // This describes the caller's buffer as vertex data with a single channel, so the conversion
    // writes its result there without a further copy.
    single.InitSingleChannel(out, vd.GetVertexCount(), channel, {format, dimension});
    VertexStreamInfo sourceStreams[kMaxVertexStreams], destinationStreams[kMaxVertexStreams];
    for (int32_t s = 0; s < static_cast<int32_t>(kMaxVertexStreams); ++s)
    {
        sourceStreams[s] = vd.GetStream(s);
        destinationStreams[s] = single.GetStream(s);
    }
    ConvertVertexChannels(vd.GetVertexCount(), 1u << channel, sourceStreams, vd.GetChannels().channels, vd.GetData(), destinationStreams,
        single.GetChannels().channels, static_cast<uint8_t*>(out));
}

// Appends to the list without clearing it, which lets callers gather several sub-meshes into one
// triangle list.
void AppendSubMeshTriangles(const Mesh& mesh, uint32_t s, dynamic_array<uint32_t>& out, bool report)
{
    const SubMesh& sub = mesh.GetSubMesh(s);
    const uint16_t* indices = mesh.GetSubMeshIndexData(s);
    if (sub.topology == kMeshTopologyLines || sub.topology == kMeshTopologyLineStrip || sub.topology == kMeshTopologyPoints)
    {
        if (report)
            ErrorStringObject("Failed getting triangles. Submesh topology is lines or points.", mesh.GetInstanceID());
        return;
    }
    if (indices == nullptr)
        return;
    // The count is limited to what the buffer holds past firstByte. With 20 bytes of indices and
    // firstByte 12, at most 4 indices are read even if indexCount says 6.
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(sub.indexCount, (mesh.GetSharedData().indexBuffer.size() - sub.firstByte) / 2));
    // Strips are unrolled by the helper. A quad a b c d becomes the triangles a b c and a c d, and
    // a trailing group of fewer than four indices is dropped. Other topologies reaching this point
    // are copied as they are.
    if (sub.topology == kMeshTopologyTriangleStrip)
        StripAppendTriangles32(indices, n, out);
    else if (sub.topology == kMeshTopologyQuadList)
        for (uint32_t q = 0; q + 4 <= n; q += 4)
            for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
                out.push_back(indices[q + i]);
    else
        for (uint32_t i = 0; i < n; ++i)
            out.push_back(indices[i]);
}

// Stores dimension floats a vertex into the channel as it is laid out, in its own format.
void StoreChannelFloats(VertexData& vd, int32_t channel, uint8_t dimension, float* values)
{
    if (!vd.HasChannel(channel) || vd.GetData() == nullptr)
        return;
    // The mirror image of ConvertChannelTo: here the float buffer is wrapped as the source and the
    // mesh's own layout is the destination.
    VertexData single(kMemTempAlloc);
    single.InitSingleChannel(values, vd.GetVertexCount(), channel, {kVertexFormatFloat32, dimension});
    VertexStreamInfo sourceStreams[kMaxVertexStreams], destinationStreams[kMaxVertexStreams];
    for (int32_t s = 0; s < static_cast<int32_t>(kMaxVertexStreams); ++s)
    {
        sourceStreams[s] = single.GetStream(s);
        destinationStreams[s] = vd.GetStream(s);
    }
    ConvertVertexChannels(vd.GetVertexCount(), 1u << channel, sourceStreams, single.GetChannels().channels, single.GetData(), destinationStreams,
        vd.GetChannels().channels, vd.GetData());
}

// The matrix is stored by columns, so (1, 0, 0) gives m[0], m[1], m[2]. Elements 12 to 14, the
// translation, are left out because directions must not be moved.
Vector3f Transform3x3(const float* m, const Vector3f& v)
{
    return Vector3f(m[0] * v.x + m[4] * v.y + m[8] * v.z, m[1] * v.x + m[5] * v.y + m[9] * v.z, m[2] * v.x + m[6] * v.y + m[10] * v.z);
}

// A zero vector comes back unchanged, since dividing by its length would give NaN.
Vector3f NormalizeOrZero(const Vector3f& v)
{
    const float length = Magnitude(v);
    return length > 0.0f ? v / length : v;
}
} // namespace

bool MeshSetVertices(Mesh& mesh, const float* positions, uint32_t count)
{
    if (count > kMeshMaxVertexCount)
    {
        ErrorStringObject("Mesh.vertices is too large. A mesh may not have more than 65000 vertices.", mesh.GetInstanceID());
        return false;
    }
    const uint32_t old = mesh.GetVertexCount();
    // Shrinking must not leave indices that point past the end. Going from 10 vertices to 8 is
    // refused if index 8 or 9 is still in use.
    if (count < old)
    {
        const uint16_t* indices = mesh.GetSharedData().GetIndices();
        for (uint32_t i = 0; i < mesh.GetIndexCount(); ++i)
            if (indices[i] >= count)
            {
                ErrorStringObject("Mesh.vertices is too small. The supplied vertex array has less vertices than are referenced by the triangles array.",
                    mesh.GetInstanceID());
                return false;
            }
    }
    // From here on the mesh is modified; the checks above have to stay ahead of this call so that
    // a failure changes nothing.
    mesh.MakeUnique();
    if (count != old)
    {
        // The existing channels and stream layout are kept, and bit 0 is added to the mask so that
        // the resized mesh has that channel even if it lacked it before.
        mesh.ResizeVertices(count, mesh.GetChannelMask() | 1u, 0, GetDefaultChannelFormats(), mesh.GetVertexData().GetStreamsLayout());
        const VertexData& vd = mesh.GetVertexData();
        // The iterator starts at vertex old, which is why the loop below offsets by v - old.
        // Growing from 4 to 6 vertices, v = 5 lands one stride past the pointer.
        const StrideIterator colors = vd.GetChannelIterator(kShaderChannelColor, old);
        if (old != 0 && count > old && colors.pointer)
        {
            // New vertices are white; every other new value is zero already.
            const ChannelInfo& c = vd.GetChannel(kShaderChannelColor);
            const float one = 1.0f;
            for (uint32_t v = old; v < count; ++v)
                for (uint32_t k = 0; k < c.dimension; ++k)
                {
                    // Components are filled one at a time because their size depends on the stored
                    // format: a float gets 1.0, while other formats get all bits set, which is 255
                    // for a byte.
                    uint8_t* p = colors.pointer + static_cast<size_t>(v - old) * colors.stride + k * VertexFormatComponentSize(c.format);
                    if (c.format == kVertexFormatFloat32)
                        std::memcpy(p, &one, 4);
                    else
                        std::memset(p, 0xFF, VertexFormatComponentSize(c.format));
                }
        }
    }
    WriteChannel(mesh, kShaderChannelVertex, kVertexFormatFloat32, 3, positions);
    mesh.SetStateBits(mesh.GetStateBits() | kMeshVerticesChanged);
    mesh.MarkChanged(1u, false);
    // With an unchanged count the bounds stay as they were, so a caller that has moved vertices
    // must recompute them itself.
    if (count != old)
        mesh.RecalculateBounds();
    return true;
}

bool MeshSetNormals(Mesh& mesh, const float* normals, uint32_t count)
{
    bool removed;
    if (!PrepareChannelSet(mesh, kShaderChannelNormal, normals, count, removed))
        return false;
    if (!removed)
        WriteChannel(mesh, kShaderChannelNormal, kVertexFormatFloat32, 3, normals);
    FinishVertexChange(mesh);
    return true;
}

bool MeshSetTangents(Mesh& mesh, const float* tangents, uint32_t count)
{
    bool removed;
    if (!PrepareChannelSet(mesh, kShaderChannelTangent, tangents, count, removed))
        return false;
    // Tangents take four floats a vertex, so the array must hold 4 * count values although count
    // is the number of vertices.
    if (!removed)
        WriteChannel(mesh, kShaderChannelTangent, kVertexFormatFloat32, 4, tangents);
    FinishVertexChange(mesh);
    return true;
}

bool MeshSetUVs(Mesh& mesh, int32_t set, const float* values, int32_t dimension, uint32_t count)
{
    // Bad arguments are refused without a message, unlike a wrong count, which is logged.
    if (set < 0 || set > 3 || dimension < 1 || dimension > 4)
        return false;
    // The four sets occupy consecutive channels, so set 2 is kShaderChannelTexCoord0 + 2. The
    // range check above keeps the sum inside them.
    const int32_t channel = kShaderChannelTexCoord0 + set;
    bool removed;
    if (!PrepareChannelSet(mesh, channel, values, count, removed))
        return false;
    if (!removed)
        WriteChannel(mesh, channel, kVertexFormatFloat32, static_cast<uint8_t>(dimension), values);
    // UV changes are reported by channel bit through MarkChanged instead of FinishVertexChange,
    // and a removal is reported in the same way.
    mesh.MarkChanged(1u << channel, false);
    return true;
}

bool MeshSetColors32(Mesh& mesh, const uint32_t* colors, uint32_t count)
{
    bool removed;
    if (!PrepareChannelSet(mesh, kShaderChannelColor, colors, count, removed))
        return false;
    // The order flag starts out cleared, so removing the colours or running on a device without
    // its own order leaves no stale flag behind.
    uint8_t bits = mesh.GetStateBits() & static_cast<uint8_t>(~kMeshColorsInDeviceOrder);
    if (!removed)
    {
        WriteChannel(mesh, kShaderChannelColor, kVertexFormatColor32, 4, colors);
        if (GetGraphicsCaps().usesDeviceVertexColorOrder)
            bits |= kMeshColorsInDeviceOrder;
    }
    // This must come before FinishVertexChange, which reads the state bits back and adds its own;
    // storing bits afterwards would wipe out the changed bit.
    mesh.SetStateBits(bits);
    FinishVertexChange(mesh);
    return true;
}

bool MeshSetColors(Mesh& mesh, const float* colors, uint32_t count)
{
    bool removed;
    if (!PrepareChannelSet(mesh, kShaderChannelColor, colors, count, removed))
        return false;
    if (!removed)
        WriteChannel(mesh, kShaderChannelColor, kVertexFormatFloat32, 4, colors);
    // The device order concerns Color32 data, so storing float colours has to drop a flag left by
    // earlier ones.
    mesh.SetStateBits(mesh.GetStateBits() & static_cast<uint8_t>(~kMeshColorsInDeviceOrder));
    FinishVertexChange(mesh);
    return true;
}

// Needs room for one uint32_t a vertex. A mesh without colours yields zeros, not white.
void MeshGetColors32(const Mesh& mesh, uint32_t* out)
{
    ConvertChannelTo(mesh, kShaderChannelColor, kVertexFormatColor32, 4, out);
}

// Needs four floats a vertex; packed colours are converted on the way out.
void MeshGetColors(const Mesh& mesh, float* out)
{
    ConvertChannelTo(mesh, kShaderChannelColor, kVertexFormatFloat32, 4, out);
}

void MeshGetPositions(const Mesh& mesh, float* out)
{
    ConvertChannelTo(mesh, kShaderChannelVertex, kVertexFormatFloat32, 3, out);
}

// The out buffer must hold dimension floats for each vertex. The transformed copy below asks for 3
// for normals and 4 for tangents.
void MeshGetChannelFloats(const Mesh& mesh, int32_t channel, int32_t dimension, float* out)
{
    ConvertChannelTo(mesh, channel, kVertexFormatFloat32, static_cast<uint8_t>(dimension), out);
}

// Returns the indices as stored, without turning them into triangles: one quad gives 4 indices
// here and 6 from MeshGetTriangles.
bool MeshGetIndices(const Mesh& mesh, uint32_t subMesh, dynamic_array<uint32_t>& out)
{
    // Cleared before the range check, so a failed call leaves an empty list and not old contents.
    out.clear();
    if (subMesh >= mesh.GetSubMeshCount())
    {
        ErrorStringObject("Failed getting indices. Submesh index is out of bounds.", mesh.GetInstanceID());
        return false;
    }
    const SubMesh& s = mesh.GetSubMesh(subMesh);
    const uint16_t* indices = mesh.GetSubMeshIndexData(subMesh);
    // A sub-mesh without index data is a valid empty result, not a failure.
    if (indices == nullptr)
        return true;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(s.indexCount, (mesh.GetSharedData().indexBuffer.size() - s.firstByte) / 2));
    out.resize_uninitialized(n);
    for (uint32_t i = 0; i < n; ++i)
        out[i] = indices[i];
    return true;
}

void MeshGetTriangles(const Mesh& mesh, dynamic_array<uint32_t>& out)
{
    out.clear();
    // Sub-meshes of lines or points log an error and add nothing; the loop still goes on to the
    // rest.
    for (uint32_t s = 0; s < mesh.GetSubMeshCount(); ++s)
        AppendSubMeshTriangles(mesh, s, out, true);
}

// Replaces the indices of one sub-mesh inside the common buffer, shifting the bytes of the later
// sub-meshes and rebasing their offsets.
bool MeshSetTriangles(Mesh& mesh, const void* indices, uint32_t count, uint32_t subMesh, int32_t topology, uint32_t options)
{
    mesh.MakeUnique();
    const int32_t id = mesh.GetInstanceID();
    if (indices == nullptr && count != 0)
    {
        ErrorStringObject("failed setting triangles. triangles is NULL", id);
        return false;
    }
    if (subMesh >= mesh.GetSubMeshCount())
    {
        ErrorStringObject("Failed setting triangles. Submesh index is out of bounds.", id);
        return false;
    }
    // The length is checked for triangle lists alone; other topologies are accepted with any
    // count.
    if (topology == kMeshTopologyTriangles && count % 3 != 0)
    {
        ErrorStringObject("Failed setting triangles. The number of supplied triangle indices must be a multiple of 3.", id);
        return false;
    }
    const bool narrow = (options & kMeshIndices16) != 0;
    auto indexAt = [&](uint32_t i) {
        return narrow ? static_cast<const uint16_t*>(indices)[i] : static_cast<const uint32_t*>(indices)[i];
    };
    const uint32_t vertexCount = mesh.GetVertexCount();
    // The whole input is checked before the buffer is touched, so a bad index cannot leave a
    // half-written sub-mesh.
    for (uint32_t i = 0; i < count; ++i)
        if (indexAt(i) >= vertexCount)
        {
            ErrorStringObject(FormatString("Failed setting triangles. Some indices are referencing out of bounds vertices. IndexCount: %u, VertexCount: %u",
                                  count, vertexCount)
                                  .c_str(),
                id);
            return false;
        }
    SharedMeshData& data = mesh.GetSharedData();
    SubMesh& target = data.subMeshes[subMesh];
    // Example: the buffer has 36 bytes, the target starts at 12 with 6 indices, and 3 new ones
    // arrive. Then first is 12, oldBytes 12, newBytes 6, tail 12 and newSize 30, so the tail moves
    // from byte 24 to byte 18. The limits keep a range that runs past the buffer from making these
    // differences wrap.
    const size_t first = std::min<size_t>(target.firstByte, data.indexBuffer.size());
    const size_t oldBytes = std::min<size_t>(2ull * target.indexCount, data.indexBuffer.size() - first);
    const size_t newBytes = 2ull * count;
    const size_t tail = data.indexBuffer.size() - first - oldBytes;
    const size_t newSize = data.indexBuffer.size() - oldBytes + newBytes;
    dynamic_array<uint8_t>& buffer = data.indexBuffer;
    // Growing happens before the tail is moved and shrinking after it. In the other order the move
    // would write past the end or lose the tail's last bytes.
    if (newBytes > oldBytes)
    {
        // Growth at least doubles the storage, so that filling sub-meshes one by one stays linear.
        if (newSize > buffer.capacity())
            buffer.reserve(std::max(newSize, 2 * buffer.capacity()));
        buffer.resize(newSize, 0);
    }
    // The old and new places of the tail can overlap, hence memmove and not memcpy.
    if (tail != 0)
        std::memmove(buffer.data() + first + newBytes, buffer.data() + first + oldBytes, tail);
    if (newBytes < oldBytes)
        buffer.resize_uninitialized(newSize);
    for (uint32_t i = 0; i < count; ++i)
    {
        // Narrowing keeps the value only while the vertex count stays within the range of 16-bit
        // indices.
        const uint16_t index = static_cast<uint16_t>(indexAt(i));
        std::memcpy(buffer.data() + first + 2 * i, &index, 2);
    }
    target.firstByte = static_cast<uint32_t>(first);
    target.indexCount = count;
    target.topology = topology;
    // Later offsets are rebuilt from their predecessors, which holds only because sub-meshes are
    // stored in order without gaps. In the example above, the next one starts at 12 + 2 * 3 = 18.
    for (size_t s = subMesh + 1; s < data.subMeshes.size(); ++s)
        data.subMeshes[s].firstByte = data.subMeshes[s - 1].firstByte + 2 * data.subMeshes[s - 1].indexCount;
    mesh.RecomputeSubMeshVertexRange(subMesh);
    if ((options & kMeshDontRecalculateBounds) == 0)
        mesh.RecalculateSubMeshBounds(subMesh);
    mesh.MarkChanged(0, true);
    return true;
}

bool MeshSetTrianglesFromScript(Mesh& mesh, const int32_t* indices, uint32_t count, int32_t subMesh, int32_t topology, bool calculateBounds)
{
    // The value -1 means the whole mesh: the sub-mesh table is first brought to exactly one entry,
    // also when it was empty, so that index 0 exists for the call below.
    if (subMesh == -1)
    {
        MeshSetSubMeshCount(mesh, 1, true);
        subMesh = 0;
    }
    if (subMesh < 0)
    {
        ErrorStringObject("Failed setting triangles. Submesh index is out of bounds.", mesh.GetInstanceID());
        return false;
    }
    // The signed indices are read as uint32_t, so -1 becomes 4294967295 and fails the vertex range
    // check. The 16-bit option must not be passed here.
    return MeshSetTriangles(mesh, indices, count, static_cast<uint32_t>(subMesh), topology, calculateBounds ? 0u : kMeshDontRecalculateBounds);
}

// An equal count changes nothing beyond unsharing the mesh. Bounds are recomputed only when
// sub-meshes are added.
void MeshSetSubMeshCount(Mesh& mesh, uint32_t count, bool recalculateBounds)
{
    mesh.MakeUnique();
    SharedMeshData& data = mesh.GetSharedData();
    const uint32_t current = mesh.GetSubMeshCount();
    if (count == 0)
    {
        data.indexBuffer.clear();
        data.subMeshes.clear();
    }
    else if (count < current)
    {
        // The buffer is cut where the first dropped sub-mesh begins, so this offset must be read
        // before the table shrinks. With starts at 0, 12 and 24 and a new count of 1, 12 bytes
        // remain.
        data.indexBuffer.resize_uninitialized(std::min<size_t>(data.subMeshes[count].firstByte, data.indexBuffer.size()));
        data.subMeshes.resize(count);
    }
    else if (count > current)
    {
        SubMesh fresh;
        // New sub-meshes are empty and all start at the end of the buffer, which keeps the offsets
        // in order for later calls to MeshSetTriangles.
        fresh.firstByte = static_cast<uint32_t>(data.indexBuffer.size());
        data.subMeshes.resize(count, fresh);
        if (recalculateBounds)
            mesh.RecalculateBounds();
    }
}

void MeshClear(Mesh& mesh, bool keepVertexLayout)
{
    // The mask, formats and stream layout are saved first, because the discarding call below gives
    // up the geometry they describe.
    const uint32_t mask = mesh.GetChannelMask();
    const uint32_t vertexCount = mesh.GetVertexCount();
    VertexChannelFormat formats[kShaderChannelCount];
    mesh.GetVertexData().GetChannelFormats(formats);
    const VertexStreamsLayout streams = mesh.GetVertexData().GetStreamsLayout();
    mesh.MakeUniqueDiscardingGeometry();
    SharedMeshData& data = mesh.GetSharedData();
    data.subMeshes.clear();
    // A cleared mesh has one empty sub-mesh, not none. MeshSetGeometry writes to entry 0 without
    // checking and depends on this.
    data.subMeshes.push_back(SubMesh());
    MeshClearBlendShapes(mesh);
    data.indexBuffer.clear();
    // An empty mesh keeps its channels either way; a fresh record has to be given them back.
    if (keepVertexLayout || vertexCount == 0)
        mesh.ResizeVertices(0, mask, 0, formats, streams);
    else
    {
        VertexData empty(mesh.GetVertexData().GetLabel());
        // The swap leaves the mesh with no channels at all and hands the old contents to a local,
        // which goes out of scope here.
        mesh.GetVertexDataForWrite().Swap(empty);
        mesh.SetStateBits(mesh.GetStateBits() | kMeshVerticesChanged);
    }
    data.boneWeights.clear();
    mesh.SetStateBits(mesh.GetStateBits() & static_cast<uint8_t>(~kMeshColorsInDeviceOrder));
    mesh.InvalidateDerivedData();
    // The mask from before the clearing is used, so that channels which have just vanished are
    // reported as changed too.
    mesh.MarkChanged(mask, true);
}

// The channels array has kShaderChannelCount entries, null for those not supplied, each packed in
// its default format. If the indices are bad, the new vertices stay in place and false is
// returned.
bool MeshSetGeometry(Mesh& mesh, const void* const channels[], uint32_t count, const int32_t* indices, uint32_t indexCount)
{
    // The cleared mesh keeps its streams, with every channel that no other stream holds in stream 0.
    VertexStreamsLayout streams = mesh.GetVertexData().GetStreamsLayout();
    streams.channelMasks[0] = kShaderChannelsAll & ~(streams.channelMasks[1] | streams.channelMasks[2] | streams.channelMasks[3]);
    // Dropping the old layout lets the one below be made in a single step, in the default formats the setters use.
    MeshClear(mesh, false);
    // Positions are part of the layout in every case; with no vertices, the other entries of
    // channels are not looked at.
    uint32_t wanted = 1u << kShaderChannelVertex;
    if (count != 0)
        for (int32_t c = 0; c < kShaderChannelCount; ++c)
            if (channels[c] != nullptr)
                wanted |= 1u << c;
    const VertexChannelFormat* formats = GetDefaultChannelFormats();
    mesh.ResizeVertices(count, wanted, 0, formats, streams);
    const VertexData& vd = mesh.GetVertexData();
    for (int32_t c = 0; c < kShaderChannelCount && count != 0; ++c)
    {
        const StrideIterator it = vd.GetChannelIterator(c);
        if (channels[c] == nullptr || it.pointer == nullptr)
            continue;
        const uint8_t* from = static_cast<const uint8_t*>(channels[c]);
        // The element size picks the copy loop, so three floats take the 12-byte case. Whatever is
        // not 4, 8 or 12 is copied as 16 bytes, so a default format of another size needs its own
        // case.
        switch (VertexFormatComponentSize(formats[c].format) * formats[c].dimension)
        {
        case 4:
            CopyElements<4>(it, from, count);
            break;
        case 8:
            CopyElements<8>(it, from, count);
            break;
        case 12:
            CopyElements<12>(it, from, count);
            break;
        default:
            CopyElements<16>(it, from, count);
            break;
        }
    }
    mesh.SetStateBits((mesh.GetStateBits() | kMeshVerticesChanged) & static_cast<uint8_t>(~kMeshColorsInDeviceOrder));
    mesh.MarkChanged(wanted, false);

    // The cast turns negative indices into large values, which fail the comparison as well. An
    // empty index list counts as valid.
    bool valid = indexCount % 3 == 0;
    for (uint32_t i = 0; i < indexCount; ++i)
        valid &= static_cast<uint32_t>(indices[i]) < count;
    if (valid)
    {
        // The cleared mesh has one empty sub-mesh and no index bytes: write them in place.
        SharedMeshData& data = mesh.GetSharedData();
        data.indexBuffer.resize_uninitialized(2ull * indexCount);
        uint16_t* out = data.GetIndices();
        for (uint32_t i = 0; i < indexCount; ++i)
            out[i] = static_cast<uint16_t>(indices[i]);
        SubMesh& sub = data.subMeshes[0];
        sub.firstByte = 0;
        sub.indexCount = indexCount;
        sub.topology = kMeshTopologyTriangles;
        mesh.RecomputeSubMeshVertexRange(0);
        mesh.MarkChanged(0, true);
    }
    else
        MeshSetTrianglesFromScript(mesh, indices, indexCount, 0, kMeshTopologyTriangles, false); // reports what is wrong
    // Runs on both paths, which is why the fallback above is told not to compute bounds itself.
    mesh.RecalculateBounds();
    return valid;
}

void MeshRecalculateNormals(Mesh& mesh)
{
    mesh.MakeUnique();
    const uint32_t n = mesh.GetVertexCount();
    if (n != 0)
    {
        // Both channels are forced to three floats because MeshComputeNormals works on them
        // directly through iterators. Those are fetched further down, after these calls may have
        // moved the data.
        mesh.AddChannelWithFormat(kShaderChannelVertex, kVertexFormatFloat32, 3);
        mesh.AddChannelWithFormat(kShaderChannelNormal, kVertexFormatFloat32, 3);
        dynamic_array<uint32_t> triangles(kMemTempAlloc);
        // Triangles of the whole mesh are gathered before computing, so vertices shared between
        // sub-meshes are handled in one pass. Lines and points are skipped without an error.
        for (uint32_t s = 0; s < mesh.GetSubMeshCount(); ++s)
            AppendSubMeshTriangles(mesh, s, triangles, false);
        const VertexData& vd = mesh.GetVertexData();
        MeshComputeNormals(vd.GetChannelIterator(kShaderChannelVertex), triangles.data(), n, static_cast<uint32_t>(triangles.size() / 3),
            vd.GetChannelIterator(kShaderChannelNormal));
    }
    FinishVertexChange(mesh);
}

// The two meshes must be different objects: the destination's vertex block is swapped out before
// the source is read.
void MeshCopyTransformed(Mesh& destination, const Mesh& source, const Matrix4x4f& matrix)
{
    destination.MakeUnique();
    const VertexData& from = source.GetVertexData();
    const uint32_t n = from.GetVertexCount();
    VertexChannelFormat formats[kShaderChannelCount];
    from.GetChannelFormats(formats);
    VertexData& to = destination.GetVertexDataForWrite();
    VertexData fresh(to.GetLabel());
    // The new block takes over the source's channels, formats and streams, so the destination's
    // former layout does not matter.
    fresh.LayoutStreams(n, from.GetChannelMask(), 0, from.GetStreamsLayout(), formats);
    fresh.AllocateBlock(fresh.GetDataSize());
    to.Swap(fresh);

    dynamic_array<float> values(kMemTempAlloc);
    // One scratch buffer serves positions, normals and tangents in turn, sized for the widest,
    // four floats a vertex. Positions and normals use it with a step of 3.
    values.resize(static_cast<size_t>(n) * 4, 0.0f);
    if (from.HasChannel(kShaderChannelVertex))
    {
        MeshGetPositions(source, values.data());
        for (uint32_t v = 0; v < n; ++v)
        {
            const Vector3f p = matrix.MultiplyPoint3(Vector3f(values[3 * v], values[3 * v + 1], values[3 * v + 2]));
            values[3 * v] = p.x, values[3 * v + 1] = p.y, values[3 * v + 2] = p.z;
        }
        StoreChannelFloats(to, kShaderChannelVertex, 3, values.data());
    }
    if (from.HasChannel(kShaderChannelNormal))
    {
        // Normals go through the inverse transpose of the upper 3 x 3 part.
        Matrix3x3f normalMatrix;
        Matrix3x3FromMatrix4x4(matrix, normalMatrix);
        // With a scale of (2, 1, 1), the normal (1, 1, 0) becomes (0.5, 1, 0) before normalizing.
        // The surface direction (1, -1, 0) becomes (2, -1, 0), and the two are still
        // perpendicular; the plain matrix would break this.
        Matrix3x3InvertTranspose(normalMatrix);
        MeshGetChannelFloats(source, kShaderChannelNormal, 3, values.data());
        for (uint32_t v = 0; v < n; ++v)
        {
            const Vector3f normal = NormalizeOrZero(normalMatrix.MultiplyVector3(Vector3f(values[3 * v], values[3 * v + 1], values[3 * v + 2])));
            values[3 * v] = normal.x, values[3 * v + 1] = normal.y, values[3 * v + 2] = normal.z;
        }
        StoreChannelFloats(to, kShaderChannelNormal, 3, values.data());
    }
    if (from.HasChannel(kShaderChannelTangent))
    {
        MeshGetChannelFloats(source, kShaderChannelTangent, 4, values.data());
        for (uint32_t v = 0; v < n; ++v)
        {
            // Tangents lie in the surface and so take the matrix itself. The fourth component is
            // not written: for vertex 2, values 8 to 10 change and 11 keeps its handedness sign.
            const Vector3f t = NormalizeOrZero(Transform3x3(matrix.GetPtr(), Vector3f(values[4 * v], values[4 * v + 1], values[4 * v + 2])));
            values[4 * v] = t.x, values[4 * v + 1] = t.y, values[4 * v + 2] = t.z;
        }
        StoreChannelFloats(to, kShaderChannelTangent, 4, values.data());
    }
    // Channels that a transform does not affect are carried over in one conversion, limited to
    // those the source has.
    const uint32_t copied = from.GetChannelMask() & kShaderChannelsNotSkinnable;
    VertexStreamInfo sourceStreams[kMaxVertexStreams], destinationStreams[kMaxVertexStreams];
    for (int32_t s = 0; s < static_cast<int32_t>(kMaxVertexStreams); ++s)
    {
        sourceStreams[s] = from.GetStream(s);
        destinationStreams[s] = destination.GetVertexData().GetStream(s);
    }
    if (copied && from.GetData() && destination.GetVertexData().GetData())
        ConvertVertexChannels(n, copied, sourceStreams, from.GetChannels().channels, from.GetData(), destinationStreams,
            destination.GetVertexData().GetChannels().channels, destination.GetVertexData().GetData());
    SharedMeshData& data = destination.GetSharedData();
    data.indexBuffer = source.GetSharedData().indexBuffer;
    data.subMeshes = source.GetSharedData().subMeshes;
    data.boneWeights = source.GetSharedData().boneWeights;
    // The colour order flag follows the colour data, so it is taken from the source and the
    // destination's own is dropped.
    destination.SetStateBits((destination.GetStateBits() & static_cast<uint8_t>(~kMeshColorsInDeviceOrder)) |
        (source.GetStateBits() & kMeshColorsInDeviceOrder));
    destination.SetLocalAABB(source.GetLocalAABB());
    destination.MarkChanged(from.GetChannelMask(), true);
    destination.InvalidateDerivedData();
}

namespace
{
bool HasColor32Channel(const Mesh& mesh)
{
    // A dimension of zero marks an absent channel, whose format must not be relied on.
    const ChannelInfo& c = mesh.GetVertexData().GetChannel(kShaderChannelColor);
    return c.dimension != 0 && c.format == kVertexFormatColor32;
}
} // namespace

void MeshRestoreColorOrder(Mesh& mesh)
{
    // Without Color32 colours this returns early and leaves the flag as it is, whereas
    // MeshApplyDeviceColorOrder clears it in that case.
    if ((mesh.GetStateBits() & kMeshColorsInDeviceOrder) == 0 || !HasColor32Channel(mesh))
        return;
    // Both orders hold the same bytes on every device here: converting each colour back copies it in place.
    mesh.SetStateBits(mesh.GetStateBits() & static_cast<uint8_t>(~kMeshColorsInDeviceOrder));
}

void MeshApplyDeviceColorOrder(Mesh& mesh, bool convert)
{
    // The state without the order flag is the base for both outcomes below.
    const uint8_t bits = mesh.GetStateBits() & static_cast<uint8_t>(~kMeshColorsInDeviceOrder);
    if (!HasColor32Channel(mesh))
    {
        mesh.SetStateBits(bits);
        return;
    }
    const bool device = GetGraphicsCaps().usesDeviceVertexColorOrder != 0;
    // If the flag already agrees with the device, the state bits are not written again.
    if (((mesh.GetStateBits() & kMeshColorsInDeviceOrder) != 0) == device)
        return;
    // With convert, each colour is turned into the device's order: the same bytes on every device here.
    static_cast<void>(convert);
    mesh.SetStateBits(device ? bits | kMeshColorsInDeviceOrder : bits);
}
