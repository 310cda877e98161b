// Load preparation, device upload and the draw binding of meshes.
#include <cmath>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshEditing.h"
#include "Runtime/Meshes/MeshRenderData.h"
#include "Runtime/Meshes/MeshSkin.h"
#include "Runtime/Meshes/MeshVertexFormat.h"

namespace
{
// Both callers of AppendMeshStreams test this first, because that function reads the buffers, the
// shared data and the vertex format without checking them. UploadToDevice sets the format when it
// uploads vertices. A mesh with zero vertices counts as not drawable even if it still has buffers.
bool HasDrawableBuffers(const MeshRenderData& data)
{
    return data.buffers != nullptr && data.sharedData != nullptr && data.buffers->vertexFormat != nullptr &&
           data.sharedData->vertexData.GetVertexCount() != 0;
}

// Appends to what the binding holds the main mesh's streams, then the second mesh's, then the device's
// default streams (a default that finds the binding full is left out, as everywhere) and sets the
// declaration; without the defaults neither is touched.
void AppendMeshStreams(const MeshRenderData& data, uint32_t channels, MeshDrawBinding& binding, bool withDefaults)
{
    const MeshBuffers* buffers = data.buffers;
    // The binding may already hold streams when MeshGetDrawBinding appends to it, so this mesh's
    // first stream is slot `first`, not slot 0.
    const uint32_t first = binding.streamCount;
    for (const MeshVertexStreamSlot& slot : buffers->streams)
    {
        // The first slot without a buffer ends the list; slots after it are not looked at.
        if (slot.buffer == nullptr)
            break;
        if (binding.streamCount == kMaxVertexStreams)
        {
            ErrorStringObject("A mesh cannot be drawn with these additional vertex streams: a draw binds at most four streams.", data.rendererInstanceID);
            break;
        }
        binding.streams[binding.streamCount++] = slot;
    }
    // The replacement takes over just the buffer of this mesh's first stream, and the stride
    // copied from the mesh stays. When `first` is already four there is no slot to replace, hence
    // the range test.
    if (data.stream0Replacement && data.stream0Replacement->buffer && first < kMaxVertexStreams)
    {
        // If the mesh gave no stream, an empty slot is appended so that the write to
        // streams[first] lands inside the counted range.
        if (binding.streamCount == first)
            binding.streams[binding.streamCount++] = MeshVertexStreamSlot();
        binding.streams[first].buffer = data.stream0Replacement->buffer;
    }
    uint32_t available = data.sharedData->vertexData.GetChannelMask();
    MeshVertexFormat* extra = nullptr;
    const MeshBuffers* second = data.additionalBuffers;
    if (second && second->vertexFormat)
    {
        // Kept for rolling back. With three streams bound and a second mesh of two, the first
        // fills slot 3, the next finds the binding full, and the count returns to three.
        const uint32_t before = binding.streamCount;
        for (const MeshVertexStreamSlot& slot : second->streams)
        {
            if (slot.buffer == nullptr)
                break;
            // The binding holds four streams: a second mesh that would need a fifth is left out whole.
            if (binding.streamCount == kMaxVertexStreams)
            {
                ErrorStringObject("A mesh cannot be drawn with these additional vertex streams: a draw binds at most four streams.", data.rendererInstanceID);
                binding.streamCount = before;
                break;
            }
            binding.streams[binding.streamCount++] = slot;
        }
        // The second format joins the declaration, and its channels count as present, only if its
        // streams were really bound. Otherwise the declaration would name streams that the draw
        // does not have.
        if (binding.streamCount != before)
        {
            extra = second->vertexFormat;
            if (data.additionalSharedData)
                available |= data.additionalSharedData->vertexData.GetChannelMask();
        }
    }
    if (withDefaults && IsGfxDeviceCreated())
    {
        GfxDevice& device = GetGfxDevice();
        // The declaration numbers the default streams after both formats' streams; buffers that do not
        // line up with that numbering get none rather than the wrong ones.
        const uint32_t formatStreams = buffers->vertexFormat->GetStreamCount() + (extra ? extra->GetStreamCount() : 0u);
        // For example, a format of two streams plus a second of one needs three bound here before
        // defaults may follow. If the counts differ, the declaration below is still set, just
        // without default streams behind it.
        if (binding.streamCount - first == formatStreams)
            AddDefaultStreams(device, binding, static_cast<int32_t>(data.sharedData->vertexData.GetVertexCount()), channels, available);
        binding.declaration = buffers->vertexFormat->GetVertexDeclaration(device, channels, extra);
    }
}

bool SameDesc(const GfxBufferDesc& a, const GfxBufferDesc& b)
{
    return a.size == b.size && a.target == b.target && a.usage == b.usage && a.stride == b.stride && a.usageHint == b.usageHint &&
        a.skinningID == b.skinningID;
}

// Skinning identifiers are counted on the render-thread device, whichever device records the upload.
GfxDevice& SkinningIDDevice(GfxDevice& device)
{
    // Identifiers have to be created and freed on the same device, so both go through this choice.
    // Without a render-thread device the caller's own is used.
    GfxDevice* renderThread = GetRenderThreadGfxDevicePtr();
    return renderThread ? *renderThread : device;
}

// Updates a dynamic buffer of the same description in place, otherwise recreates it. The skinning
// identifier is part of the description, so a skinnable buffer, which takes a fresh one every upload, is
// recreated; an identifier handed in with an equal description goes back, as the buffer keeps its own.
void CreateOrUpdate(GfxDevice& device, GfxBuffer*& buffer, const GfxBufferDesc& desc, const void* data, uint32_t flags, const char* name)
{
    // A usage of zero, which UploadToDevice gives to meshes not marked dynamic, forces recreation
    // even when the descriptions are equal.
    if (buffer && SameDesc(buffer->GetDesc(), desc) && desc.usage != 0)
    {
        if (desc.skinningID != 0)
            SkinningIDDevice(device).FreeComputeBufferID(static_cast<ComputeBufferID>(desc.skinningID));
        device.UpdateBuffer(buffer, data, flags);
        return;
    }
    if (buffer)
        device.DeleteBuffer(buffer);
    // The old buffer is gone by now, so if creation fails the caller's pointer is left null and no
    // name is set.
    buffer = device.CreateBuffer(desc, data, flags);
    if (buffer)
        device.SetBufferName(buffer, name);
}
} // namespace

// Appends a triangle list for each strip or quad sub-mesh to the end of the same index list and
// records where it lies. The original indices stay in place, so firstByte and indexCount remain
// valid. Other topologies, and strips or quads too short for one primitive, keep their
// triangulated fields as they were.
void ConvertSubMeshesToTriangles(dynamic_array<SubMesh>& subMeshes, dynamic_array<uint16_t>& indices)
{
    for (SubMesh& s : subMeshes)
    {
        const size_t start = indices.size();
        const uint32_t count = s.indexCount;
        // Indices are 16 bits wide, so the byte offset is halved to get an element offset.
        const size_t first = s.firstByte / 2;
        if (first + count > start)
            continue; // outside the list: nothing to convert
        if (s.topology == kMeshTopologyTriangleStrip && count >= 3)
        {
            // The triangles are counted before the list grows and written after it. Growing may
            // move the storage, so data() is read again for the conversion instead of being kept
            // in a pointer.
            indices.resize_uninitialized(start + 3 * static_cast<size_t>(CountTrianglesInStrip(indices.data() + first, count)));
            StripToTriangles(indices.data() + first, count, indices.data() + start);
        }
        else if (s.topology == kMeshTopologyQuadList && count >= 4)
        {
            // Each whole quad becomes two triangles. Eight quad indices in a list of 20 give 8 / 4
            // * 6 = 12 new ones: the list grows to 32, triangulatedFirstByte becomes 40 and
            // triangulatedIndexCount 12. The integer division leaves no room for an incomplete
            // last quad.
            indices.resize_uninitialized(start + count / 4 * 6);
            ExpandQuadIndices(indices.data() + start, indices.data() + first, count);
        }
        else
            continue;
        s.triangulatedFirstByte = static_cast<uint32_t>(2 * start);
        s.triangulatedIndexCount = static_cast<uint32_t>(indices.size() - start);
    }
}

// The order matters: formats are converted before the upload, since the upload reads the converted
// bytes, and the CPU copies are dropped after it. A mesh that is readable or has bone weights
// keeps its copies.
void Mesh::PrepareForDevice()
{
    InvalidateDerivedData();
    EnsureDeviceFormats();
    if (m_StateBits & (kMeshVerticesChanged | kMeshIndicesChanged))
        UploadToDevice();
    if (!m_IsReadable && !HasBoneWeights())
    {
        // The record may have other holders, among them the device, which can still be reading the
        // bytes of the upload just made. Freeing therefore has to happen on a record of the mesh's
        // own.
        MakeUnique();
        if (!m_KeepVertices)
            m_SharedData->vertexData.FreeBlock();
        // Swapping with a temporary hands it the old storage, which is freed when the temporary
        // dies at the end of the statement.
        if (!m_KeepIndices)
            dynamic_array<uint8_t>(kMemVertexData).swap(m_SharedData->indexBuffer);
    }
}

// Rewrites vertex channels whose format and dimension the device cannot read as 32-bit floats,
// then applies the device's colour order. It must run before UploadToDevice, which takes the
// layout as it finds it.
void Mesh::EnsureDeviceFormats()
{
    VertexData& vd = m_SharedData->vertexData;
    VertexChannelFormat formats[kShaderChannelCount];
    vd.GetChannelFormats(formats);
    const GraphicsCaps& caps = GetGraphicsCaps();
    uint32_t marked = 0;
    for (int32_t c = 0; c < kShaderChannelCount; ++c)
    {
        const VertexChannelFormat f = formats[c];
        // Absent channels and plain floats need no conversion. The upper bound keeps a bad stored
        // format from indexing past the capability masks.
        if (f.dimension == 0 || f.format == kVertexFormatFloat32 || f.format >= kVertexFormatCount)
            continue;
        // The masks name dimensions 1 to 4; a stored channel claiming more is one no device takes.
        const uint32_t dimensionBit = f.dimension <= 4 ? 1u << (f.dimension - 1) : 0u;
        // Bit dimension - 1 stands for a dimension, so three components test bit 2. A dimension
        // above four gives a zero bit and is converted for that reason.
        if ((static_cast<uint32_t>(caps.vertexFormatMasks[f.format]) & dimensionBit) == 0)
        {
            formats[c].format = kVertexFormatFloat32;
            marked |= 1u << c;
        }
    }
    if (marked != 0)
    {
        // A float normal is declared with three components, so a fourth one, as a packed format
        // may carry, is dropped. This happens only when some channel is being rebuilt anyway.
        if (formats[kShaderChannelNormal].format == kVertexFormatFloat32 && formats[kShaderChannelNormal].dimension != 0)
            formats[kShaderChannelNormal].dimension = 3;
        vd.CreateChannels(vd.GetVertexCount(), marked, 0, GetSkinLayout(), formats);
    }
    MeshApplyDeviceColorOrder(*this, true);
}

// Sends changed vertices and indices to the device, each only if its change bit is set, and clears
// both bits at the end. An early return leaves the bits set, so the work is still pending for a
// later call.
void Mesh::UploadToDevice()
{
    const Vector3f& c = m_LocalAABB.m_Center;
    // One sum tests all three components, because a NaN or infinity in any of them carries
    // through. A finite component beyond about 1.8e19 also fails, as its square overflows a float.
    const float lengthSquared = c.x * c.x + c.y * c.y + c.z * c.z;
    if (!std::isfinite(lengthSquared))
    {
        const Vector3f lo = m_LocalAABB.GetMin(), hi = m_LocalAABB.GetMax();
        ErrorStringObject(FormatString("Mesh '%s': abnormal mesh bounds - most likely it has some invalid vertices (+/-inifinity or NANs) due to "
                                       "errors exporting.\nMesh bounds min=(%.2f, %.2f, %.2f), max=(%.2f, %.2f, %.2f). Please make sure the mesh "
                                       "is exported without any errors.",
                              GetName(), lo.x, lo.y, lo.z, hi.x, hi.y, hi.z)
                              .c_str(),
            GetInstanceID());
        m_LocalAABB = ZeroAABB;
        // The users hear of the emptied mesh; the clear's change marks stay, so the next upload drops the old
        // buffers.
        MeshClear(*this, true);
        return;
    }
    if (!IsGfxDeviceCreated())
        return;
    GfxDevice& device = GetGfxDevice();

    dynamic_array<uint16_t> triangulated(kMemTempAlloc);
    bool useTriangulated = false;
    // Conversion depends on the index bit alone; a vertex-only upload keeps the index buffer and
    // the triangulated ranges from before.
    if ((m_StateBits & kMeshIndicesChanged) && GetIndexCount() != 0)
    {
        bool needs = false;
        for (const SubMesh& s : m_SharedData->subMeshes)
            needs |= s.topology == kMeshTopologyQuadList || s.topology == kMeshTopologyTriangleStrip;
        if (needs)
        {
            // The conversion writes the triangulated ranges into the sub-meshes, so the record
            // must not be shared with another mesh at that point.
            MakeUnique();
            // The whole list is copied and the triangles are added behind it, so the device buffer
            // serves both the original and the triangulated ranges. The mesh's own index data
            // stays unchanged.
            triangulated.assign(m_SharedData->GetIndices(), m_SharedData->GetIndices() + GetIndexCount());
            ConvertSubMeshesToTriangles(m_SharedData->subMeshes, triangulated);
            useTriangulated = true;
        }
    }
    // The device reads the vertex and index bytes in place, after this call when rendering is threaded: it
    // holds the record until its deferred release has run behind those commands.
    SharedMeshData* held = m_SharedData;
    // Taken after MakeUnique, so the hold is on the very record whose bytes are handed over below.
    RetainSharedMeshData(held);
    BuffersMakeUnique();
    const int32_t usage = (m_StateBits & kMeshDynamic) ? 1 : 0;
    const int32_t usageHint = (m_StateBits & kMeshUsageHint) ? 1 : 0;
    const char* name = GetName();
    const GraphicsCaps& caps = GetGraphicsCaps();
    // Skinning on the device needs both the kernel and vertex buffers it can read; with either
    // missing, plain vertex buffers are made.
    const bool computeSkinning = caps.hasComputeSkinningKernel && caps.hasComputeReadableVertexBuffers;
    if (m_StateBits & kMeshVerticesChanged)
    {
        const uint32_t skinnedChannels = (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal) | (1u << kShaderChannelTangent);
        const bool skinned = computeSkinning && HasBoneWeights();
        const VertexData& vd = m_SharedData->vertexData;
        DeleteOptionalBuffers();
        for (int32_t s = 0; s < static_cast<int32_t>(kMaxVertexStreams); ++s)
        {
            const VertexStreamInfo& stream = vd.GetStream(s);
            MeshVertexStreamSlot& slot = m_Buffers->streams[s];
            // A stream the layout no longer uses, or one without vertex data, loses its old buffer
            // here, so no stale stream is left for a draw to bind.
            if (stream.channelMask == 0 || vd.GetVertexCount() < 1 || vd.GetData() == nullptr)
            {
                m_Buffers->DeleteStream(s);
                continue;
            }
            // The stride is widened before multiplying so that a large mesh does not overflow 32
            // bits. A stride of 32 with 1000 vertices gives 32000 bytes.
            GfxBufferDesc desc = {static_cast<uint64_t>(stream.stride) * vd.GetVertexCount(), kGfxBufferVertex, usage, stream.stride, usageHint};
            // The streams the kernel deforms are made readable to it.
            if (skinned && (stream.channelMask & skinnedChannels) != 0)
            {
                desc.target = kGfxBufferVertexSkinnable;
                // Each stream holding a position, normal or tangent gets its own identifier; a
                // stream of texture coordinates alone stays an ordinary vertex buffer.
                desc.skinningID = static_cast<uint32_t>(SkinningIDDevice(device).CreateComputeBufferID());
            }
            CreateOrUpdate(device, slot.buffer, desc, vd.GetData() + stream.offset, kGfxBufferDataPersistent, name);
            slot.stride = stream.stride;
        }
        // Set from the same layout as the streams above. AppendMeshStreams compares this format's
        // stream count with the buffers it bound.
        m_Buffers->vertexFormat = MeshVertexFormatManagerGetFormat(vd.GetChannels());
    }
    if (m_StateBits & kMeshIndicesChanged)
    {
        const uint32_t count = useTriangulated ? static_cast<uint32_t>(triangulated.size()) : GetIndexCount();
        if (count == 0)
            m_Buffers->ReleaseIndexBuffer();
        else
        {
            const GfxBufferDesc desc = {2ull * count, kGfxBufferIndex, usage, 0, usageHint};
            // The triangulated list dies with this call, so the device copies it at once.
            if (useTriangulated)
                CreateOrUpdate(device, m_Buffers->indexBuffer, desc, triangulated.data(), 0, name);
            else
                CreateOrUpdate(device, m_Buffers->indexBuffer, desc, m_SharedData->indexBuffer.data(), kGfxBufferDataPersistent, name);
        }
    }
    // Ends the hold taken before the upload. It goes through the device so that it takes effect
    // behind the commands that read the bytes.
    device.ReleaseSharedMeshData(held);
    m_Buffers->Changed();
    m_StateBits &= static_cast<uint8_t>(~(kMeshVerticesChanged | kMeshIndicesChanged));
    DeleteOptionalBuffers();
}

// With options of zero the binding is reset and filled from this mesh, index buffer included. With
// other options the mesh's streams are appended to what the caller's binding holds, and its index
// buffer is left alone.
bool MeshGetDrawBinding(Mesh& mesh, MeshDrawBinding& binding, uint32_t channelsNeeded, Mesh* additionalStreams, uint32_t options)
{
    // The upload comes before the records are borrowed below, since it may give the mesh new ones.
    // Just `mesh` is brought up to date; additionalStreams is used with the buffers it already
    // has.
    if (mesh.CanUploadEdits() && (mesh.GetStateBits() & (kMeshVerticesChanged | kMeshIndicesChanged)))
        mesh.UploadToDevice();
    // The mesh's own records, borrowed for the call: no references are taken.
    MeshRenderData view;
    view.sharedData = &mesh.GetSharedData();
    view.buffers = &mesh.GetBuffers();
    if (additionalStreams)
    {
        view.additionalSharedData = &additionalStreams->GetSharedData();
        view.additionalBuffers = &additionalStreams->GetBuffers();
    }
    view.rendererInstanceID = mesh.GetInstanceID();
    const bool defaults = (options & kMeshBindingSkipDefaults) == 0;
    if (options == 0)
        return MeshRenderDataGetStreams(view, channelsNeeded, binding, defaults);
    // On failure the binding is emptied, including what the caller had put in it.
    if (!HasDrawableBuffers(view))
    {
        binding = MeshDrawBinding();
        return false;
    }
    AppendMeshStreams(view, channelsNeeded, binding, defaults);
    return binding.indexBuffer != nullptr || binding.streamCount != 0;
}

// Drops one reference, and the holder that drops the last one destroys the buffer and the record.
// Null is accepted.
void SharedGfxBufferRelease(SharedGfxBuffer* shared)
{
    if (shared == nullptr || shared->refCount.fetch_sub(1) != 1)
        return;
    // Makes what earlier holders wrote visible to this thread before the record is torn down.
    std::atomic_thread_fence(std::memory_order_acquire);
    // Without a device the buffer cannot be deleted through it, but the record is still freed.
    if (shared->buffer && IsGfxDeviceCreated())
        GetGfxDevice().DeleteBuffer(shared->buffer);
    OrvixDelete(shared, shared->label);
}

// Takes over the caller's reference to `existing`: it is either returned or released. The caller
// must therefore replace its pointer with the result, which is null when there is no device or
// creation fails.
SharedGfxBuffer* SharedBufferAcquire(SharedGfxBuffer* existing, const GfxBufferDesc& desc, bool allowLarger)
{
    // Reuse needs a count of one, because another holder may still be drawing from the contents.
    if (existing && existing->buffer && existing->refCount.load() == 1)
    {
        const GfxBufferDesc& have = existing->buffer->GetDesc();
        // With allowLarger, a 4096-byte buffer serves a request for 1024 bytes; without it, the
        // full description has to match.
        if (SameDesc(have, desc) || (allowLarger && have.size >= desc.size))
            return existing;
    }
    SharedGfxBufferRelease(existing);
    if (!IsGfxDeviceCreated())
        return nullptr;
    GfxBuffer* buffer = GetGfxDevice().CreateBuffer(desc, nullptr, 0);
    if (buffer == nullptr)
        return nullptr;
    SharedGfxBuffer* shared = OrvixNew<SharedGfxBuffer>(kMemGeometry);
    shared->buffer = buffer;
    return shared;
}

// Overwrites the pointers without releasing them, so it belongs on an empty or released object.
// The two extra buffers get a reference of their own, and the caller keeps its own.
void MeshRenderData::Init(Mesh& mesh, Mesh* additional, int32_t rendererID, SharedGfxBuffer* replacement, SharedGfxBuffer* extra)
{
    sharedData = mesh.AcquireSharedData();
    buffers = mesh.AcquireBuffers();
    additionalSharedData = additional ? additional->AcquireSharedData() : nullptr;
    additionalBuffers = additional ? additional->AcquireBuffers() : nullptr;
    rendererInstanceID = rendererID;
    if ((stream0Replacement = replacement))
        replacement->AddRef();
    if ((extraBuffer = extra))
        extra->AddRef();
}

namespace
{
template<class Record>
void AddHoldsTo(Record* record, int32_t holds)
{
    if (record && holds > 0)
        record->refCount.fetch_add(holds);
}
// All but the last hold go at once; the last goes through the record's own release, which frees it at zero.
template<class Record>
void DropHolds(Record* record, int32_t holds, void (*release)(Record*))
{
    if (record == nullptr || holds <= 0)
        return;
    // For three holds, two are subtracted here and the last goes through release. The count cannot
    // reach zero in this step, because that last hold is still in it.
    if (holds > 1)
        record->refCount.fetch_sub(holds - 1);
    release(record);
}
} // namespace

// Adds holds to records this object already holds, for instance for copies of it, since copying
// the pointers counts nothing. After one hold from Init, AddHolds(2) calls for three holds to be
// released in total.
void MeshRenderData::AddHolds(int32_t holds)
{
    AddHoldsTo(sharedData, holds);
    AddHoldsTo(additionalSharedData, holds);
    AddHoldsTo(buffers, holds);
    AddHoldsTo(additionalBuffers, holds);
    AddHoldsTo(stream0Replacement, holds);
    AddHoldsTo(extraBuffer, holds);
}

// Clears the object whatever number was passed, so holds beyond `holds` have to be released
// through another copy.
void MeshRenderData::Release(int32_t holds)
{
    DropHolds(sharedData, holds, &MeshSharedDataRelease);
    DropHolds(additionalSharedData, holds, &MeshSharedDataRelease);
    DropHolds(buffers, holds, &MeshBuffersRelease);
    DropHolds(additionalBuffers, holds, &MeshBuffersRelease);
    DropHolds(stream0Replacement, holds, &SharedGfxBufferRelease);
    DropHolds(extraBuffer, holds, &SharedGfxBufferRelease);
    *this = MeshRenderData();
}

bool MeshRenderDataGetStreams(const MeshRenderData& data, uint32_t channels, MeshDrawBinding& binding, bool withDefaults)
{
    binding = MeshDrawBinding();
    if (!HasDrawableBuffers(data))
        return false;
    binding.indexBuffer = data.buffers->indexBuffer;
    AppendMeshStreams(data, channels, binding, withDefaults);
    return binding.indexBuffer != nullptr || binding.streamCount != 0;
}

bool MeshRenderDataGetDrawSetup(const MeshRenderData& data, uint32_t channels, int32_t subMeshIndex, MeshDrawBinding& binding, DrawBuffersRange& range)
{
    // The binding is already filled when the sub-mesh test below returns false, so callers should
    // go by the result and not by the binding.
    if (!MeshRenderDataGetStreams(data, channels, binding))
        return false;
    const dynamic_array<SubMesh>& subMeshes = data.sharedData->subMeshes;
    if (subMeshes.empty())
        return false;
    // The index is clamped to the last sub-mesh. With three sub-meshes, 7 gives 2, and -1 becomes
    // a huge unsigned value and gives 2 as well. The empty test above keeps size() - 1 from
    // wrapping.
    const SubMesh& sub = subMeshes[std::min<uint32_t>(static_cast<uint32_t>(subMeshIndex), static_cast<uint32_t>(subMeshes.size()) - 1)];
    MeshSubMeshDrawRangeForDevice(sub, range, GetGfxDevicePtr());
    return true;
}

bool DeviceIsTessellating(GfxDevice& device) { return device.IsShaderActive(kShaderHull) || device.IsShaderActive(kShaderDomain); }


// Binds one shared default stream per kind for needed channels that the meshes lack.
// BuildDeclarationLayout also walks the channels upwards and numbers a kind at its first missing
// channel, so a change of order here has to be made there too. The same goes for floatDefaults.
void AddDefaultStreams(GfxDevice& device, MeshDrawBinding& binding, int32_t vertexCount, uint32_t channelsNeeded, uint32_t channelsPresent,
    bool floatDefaults)
{
    // Channels outside the device's vertex channel mask get no default, matching the
    // defaultChannels mask in GetVertexDeclaration.
    const uint32_t missing = channelsNeeded & ~channelsPresent & static_cast<uint32_t>(GetGraphicsCaps().vertexChannelMask) & kShaderChannelsAll;
    bool added[3] = {};
    for (int32_t c = 0; c < kShaderChannelCount; ++c)
    {
        if ((missing & (1u << c)) == 0)
            continue;
        const int32_t kind = DefaultStreamKind(c, floatDefaults);
        if (added[kind])
            continue;
        // Marked even if the binding turns out to be full. Missing colour and texture coordinates
        // share kind 0 and so take one stream between them.
        added[kind] = true;
        if (binding.streamCount == kMaxVertexStreams)
            continue;
        const VertexStreamSource source = device.GetDefaultVertexBuffer(kind, vertexCount);
        binding.streams[binding.streamCount++] = MeshVertexStreamSlot{source.buffer, source.stride};
    }
}
