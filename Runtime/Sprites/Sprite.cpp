/*
 * Keeps a sprite's texture data, mesh coordinates and device buffers in step, and tells listeners
 * when the sprite changes or goes away. New texture data, from an atlas or a texture reload, only
 * sets dirty flags; preparing the render data later rewrites the coordinates and then uploads the
 * buffers, in that order. Mesh and buffer records are reference counted and replaced before an
 * edit if someone else holds them, so a held snapshot keeps its contents. Atlas lookups go through
 * a replaceable table of functions.
 */
#include "Runtime/Sprites/Sprite.h"

#include <cmath>
#include <cstring>

#include "Runtime/Foundation/Containers/IndexHandlePool.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Modules/RuntimeStatic.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshVertexFormat.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Sprites/SpriteAtlasManager.h"

namespace
{
// Sprite identifiers: nodes drawing the same sprite compare equal through them. A released index is the
// next one handed out.
struct SpriteIDGenerator
{
    IndexHandlePool pool;
    SpriteIDGenerator() { IndexHandlePoolInit(pool, kMemUtility); }
    ~SpriteIDGenerator() { IndexHandlePoolClear(pool); }
};
RuntimeStatic<SpriteIDGenerator> s_SpriteIDs(kMemResource, "Sprite", "SpriteIDGenerator");

void InstallTexturesReloaded(void*) { SetTexturesReloadedCallback(&RefreshAllSprites); }
void RemoveTexturesReloaded(void*) { SetTexturesReloadedCallback(nullptr); }
RuntimeInitializeAndCleanupRegistrar s_TexturesReloadedRegistrar(&InstallTexturesReloaded, &RemoveTexturesReloaded);

// An atlas lives while its identifier resolves; its tag and entries are its own.
bool AtlasObjectAlive(int32_t atlasID) { return FindRegisteredObject(atlasID) != nullptr; }
// Null both for an identifier that does not resolve and for an object that is no atlas asset, so
// such an object counts as alive but has an empty tag and no entries.
const SpriteAtlasAsset* AtlasObject(int32_t atlasID) { return dynamic_cast<const SpriteAtlasAsset*>(FindRegisteredObject(atlasID)); }
const char* AtlasObjectTag(int32_t atlasID)
{
    const SpriteAtlasAsset* atlas = AtlasObject(atlasID);
    return atlas ? atlas->GetAtlasTag() : "";
}
bool AtlasObjectEntry(int32_t atlasID, const SpriteRenderDataKey& key, AtlasSpriteData& out)
{
    const SpriteAtlasAsset* atlas = AtlasObject(atlasID);
    return atlas && atlas->FindAtlasEntry(key, out);
}
const SpriteAtlasOps kAtlasObjectOps = {&AtlasObjectAlive, &AtlasObjectTag, &AtlasObjectEntry};

const SpriteAtlasOps* s_AtlasOps = &kAtlasObjectOps;

// The render data's mesh and buffer records start on 16 bytes.
template<class T>
T* NewSpriteRecord()
{
    void* mem = AllocateWithLabel(sizeof(T), 16, kMemSprites, kAllocateOptionNone, __FILE__, __LINE__);
    return mem ? new (mem) T(kMemSprites) : nullptr;
}
} // namespace

void SetSpriteAtlasOps(const SpriteAtlasOps* ops) { s_AtlasOps = ops ? ops : &kAtlasObjectOps; }
const SpriteAtlasOps* GetSpriteAtlasOps() { return s_AtlasOps; }

// Render data.

SpriteRenderData::SpriteRenderData() : mesh(NewSpriteRecord<SharedMeshData>()), buffers(NewSpriteRecord<MeshBuffers>()) {}

SpriteRenderData::~SpriteRenderData() { ReleaseResources(); }

SharedMeshData* SpriteRenderData::AcquireMeshData()
{
    if (mesh)
        mesh->AddRef();
    return mesh;
}

// The record is unshared before the caller's reference is added. In the other order the count
// would be at least 2 and each call would copy the mesh.
SharedMeshData* SpriteRenderData::AcquireWritableMeshData()
{
    UnshareMeshData();
    return AcquireMeshData();
}

void SpriteRenderData::UnshareMeshData()
{
    // A count of 1 means that this object is the only holder, so editing in place disturbs nobody.
    // Otherwise the copy is edited and the other holders keep the old record.
    if (mesh == nullptr || mesh->refCount.load() == 1)
        return;
    SharedMeshData* copy = OrvixNew<SharedMeshData>(kMemSprites, *mesh);
    MeshSharedDataRelease(mesh);
    mesh = copy;
}

void SpriteRenderData::UnshareBuffers()
{
    if (buffers == nullptr || buffers->refCount.load() == 1)
        return;
    MeshBuffers* fresh = OrvixNew<MeshBuffers>(kMemVertexData, kMemVertexData);
    MeshBuffersRelease(buffers);
    buffers = fresh;
}

void SpriteRenderData::InvalidateBuffers()
{
    // Unsharing comes first so that the deletion below hits a record of our own, not the buffers a
    // snapshot still draws with.
    UnshareBuffers();
    if (buffers)
        buffers->DeleteAll();
    MarkDirty();
}

void SpriteRenderData::ReleaseResources()
{
    if (buffers)
        buffers->DeleteAll();
    MeshSharedDataRelease(mesh);
    // The pointers are cleared because the destructor runs this again after ReleaseBeforeDestroy,
    // and a second release would give back references no longer held.
    mesh = nullptr;
    MeshBuffersRelease(buffers);
    buffers = nullptr;
}

bool SpriteRenderData::ValidateLoadedGeometry()
{
    if (mesh == nullptr)
        return true;
    const char* problem = mesh->FindReadPastProblem();
    if (!problem)
        return true;
    ErrorString(FormatString("Sprite render data was not loaded: %s.", problem).c_str());
    // The texture half stays: only the geometry no reader may walk is dropped.
    mesh->DropGeometry();
    return false;
}

void SpriteRenderData::CopyTextureData(const AtlasSpriteData& from)
{
    // Assigning through the base class replaces the texture half only; mesh, buffers and their
    // counts stay. The coordinates depend on the transform just copied, so both halves must be
    // rebuilt.
    static_cast<SpriteTextureData&>(*this) = from;
    MarkDirty();
}

void ComputeSpriteUVs(const float* positions, uint32_t positionStride, float* uvs, uint32_t uvStride, uint32_t count, const Texture& texture,
    const Vector2f& pivot, const Rectf& rect, const SpriteRenderData& data)
{
    const uint32_t rotation = data.GetRotation();
    if (rotation > kSpriteRotation180)
        return;
    const Vector4f& t = data.uvTransform;
    const Rectf& r = data.textureRect;
    const Vector2f& o = data.textureRectOffset;
    const float width = static_cast<float>(texture.GetGLWidth());
    const float height = static_cast<float>(texture.GetGLHeight());
    // ax and ay are the far edge of the sprite's texels. With t.y 70, offset 0, both widths 100
    // and pivot 0.5, ax is 70 + 100 - 50 = 120, so the range is 20 to 120. In a texture 256 wide
    // mirrorU is 140/256, which sends 20/256 to 120/256 and back.
    const float ax = o.x + r.width + t.y - rect.width * pivot.x;
    const float ay = o.y + r.height + t.w - rect.height * pivot.y;
    // Mirroring reflects each coordinate about the centre of the sprite's texel range.
    const float mirrorU = ax / width + (ax - r.width) / width;
    const float mirrorV = ay / height + (ay - r.height) / height;
    const bool flipU = rotation == kSpriteRotationFlipHorizontal || rotation == kSpriteRotation180;
    const bool flipV = rotation == kSpriteRotationFlipVertical || rotation == kSpriteRotation180;
    const uint8_t* in = reinterpret_cast<const uint8_t*>(positions);
    uint8_t* out = reinterpret_cast<uint8_t*>(uvs);
    for (uint32_t i = 0; i < count; ++i)
    {
        float p[2];
        // Strides are in bytes, as positions and coordinates may be interleaved in one stream;
        // copying through memcpy asks nothing of their alignment.
        std::memcpy(p, in + static_cast<size_t>(i) * positionStride, sizeof(p));
        float u = (p[0] * t.x + t.y) / width;
        float v = (p[1] * t.z + t.w) / height;
        if (flipU)
            u = mirrorU - u;
        if (flipV)
            v = mirrorV - v;
        // The downscale multiplier is applied after mirroring, because the mirror sums are in
        // unscaled coordinates.
        const float uv[2] = {u * data.downscaleMultiplier, v * data.downscaleMultiplier};
        std::memcpy(out + static_cast<size_t>(i) * uvStride, uv, sizeof(uv));
    }
}

bool SpriteRenderData::UpdateUVs(bool force, const Vector2f& pivot, const Rectf& rect)
{
    if (!force && !uvsDirty)
        return true;
    Texture2D* tex = texture.Get();
    if (tex == nullptr)
        return false;
    SharedMeshData* writable = AcquireWritableMeshData();
    if (writable)
    {
        VertexData& vd = writable->vertexData;
        // A channel is used only as two-component floats; if either pointer comes back null, the
        // coordinates are left as they are.
        const StrideIterator positions = vd.GetChannelChecked(kShaderChannelVertex, kVertexFormatFloat32, 2);
        const StrideIterator coordinates = vd.GetChannelChecked(kShaderChannelTexCoord0, kVertexFormatFloat32, 2);
        if (positions.pointer && coordinates.pointer)
            ComputeSpriteUVs(reinterpret_cast<const float*>(positions.pointer), positions.stride, reinterpret_cast<float*>(coordinates.pointer),
                coordinates.stride, vd.GetVertexCount(), *tex, pivot, rect, *this);
    }
    // Gives back the reference taken above. If it were kept, the count would stay above 1 and the
    // next update would copy the mesh again.
    MeshSharedDataRelease(writable);
    uvsDirty = 0;
    // The device copy now lags behind the mesh, so UploadBuffers must run after this and not
    // before.
    buffersDirty = 1;
    return true;
}

void SpriteRenderData::UploadBuffers()
{
    if (!buffersDirty)
        return;
    UnshareBuffers();
    if (buffers == nullptr)
        buffers = OrvixNew<MeshBuffers>(kMemVertexData, kMemVertexData);
    buffers->DeleteAll();
    SharedMeshData* data = AcquireMeshData();
    if (data && IsGfxDeviceCreated())
    {
        GfxDevice& device = GetGfxDevice();
        const VertexData& vd = data->vertexData;
        for (int32_t s = 0; s < static_cast<int32_t>(kMaxVertexStreams); ++s)
        {
            const VertexStreamInfo& stream = vd.GetStream(s);
            if (vd.GetVertexCount() == 0 || stream.channelMask == 0 || vd.GetData() == nullptr)
                continue;
            // The size covers the whole stream: a stride of 20 bytes and 4 vertices make 80 bytes.
            const GfxBufferDesc desc = {static_cast<uint32_t>(stream.stride) * vd.GetVertexCount(), kGfxBufferVertex, 0, stream.stride};
            GfxBuffer* buffer = device.CreateBuffer(desc, vd.GetData() + stream.offset, 0);
            if (buffer)
                device.SetBufferName(buffer, "Sprite-Mesh-VB");
            buffers->streams[s] = MeshVertexStreamSlot{buffer, stream.stride};
        }
        buffers->vertexFormat = MeshVertexFormatManagerGetFormat(vd.GetChannels());
        // Rounds down to an even byte count, as 16-bit indices need: 7 bytes become 6, and 1
        // becomes 0, which leaves no index buffer.
        const uint32_t indexBytes = static_cast<uint32_t>(data->indexBuffer.size()) & ~1u;
        if (indexBytes < 2)
            buffers->ReleaseIndexBuffer();
        else
        {
            const GfxBufferDesc desc = {indexBytes, kGfxBufferIndex, 0, 0};
            buffers->indexBuffer = device.CreateBuffer(desc, data->indexBuffer.data(), 0);
            if (buffers->indexBuffer)
                device.SetBufferName(buffers->indexBuffer, "Sprite-Mesh-IB");
        }
    }
    buffers->Changed();
    MeshSharedDataRelease(data);
    buffersDirty = 0;
}

// Listeners.

SpriteUser::~SpriteUser() = default;

void SpriteUserNode::Unlink()
{
    if (!IsLinked())
        return;
    prev->next = next;
    next->prev = prev;
    // Null links mark the node as unlinked, which makes a second Unlink do nothing.
    prev = next = nullptr;
}

// The sprite.

Sprite::Sprite(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode), m_AtlasTags(label)
{
    // An empty list is the sentinel pointing at itself, so linking and unlinking need no null
    // checks for the ends.
    m_Users.prev = m_Users.next = &m_Users;
}

Sprite::~Sprite()
{
    // Whoever still links a node here unlinks it against a list that is gone: detach them all.
    while (m_Users.next != &m_Users)
        m_Users.next->Unlink();
}

void Sprite::AddUser(SpriteUserNode& node, SpriteUser* user)
{
    // A node sits in one list at a time, so it leaves its old sprite first. Linking at the front
    // also means that a listener relinking itself during a notification is not visited twice.
    node.Unlink();
    node.user = user;
    node.prev = &m_Users;
    node.next = m_Users.next;
    m_Users.next->prev = &node;
    m_Users.next = &node;
}

void Sprite::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // With the queue flag set, only an atlas already known is consulted; the atlas manager is not
    // asked for one.
    RefreshFromAtlas((mode & kAwakeFromLoadQueue) == 0);
    // Zero means that no identifier is held, so waking again keeps the one already allocated.
    if (m_SpriteID == 0)
        if (SpriteIDGenerator* ids = s_SpriteIDs.Get())
            m_SpriteID = IndexHandlePoolAllocateIndex(ids->pool);
}

void Sprite::ReleaseBeforeDestroy()
{
    // Listeners drop their pointer to us; each may unlink its own node meanwhile.
    SpriteUserNode* node = m_Users.next;
    while (node != &m_Users)
    {
        SpriteUserNode* next = node->next;
        if (node->user)
            node->user->OnSpriteDeleted();
        node = next;
    }
    while (m_Users.next != &m_Users)
        m_Users.next->Unlink();
    // The mesh and buffers go only after the listeners were told and detached.
    m_RD.ReleaseResources();
    if (m_SpriteID != 0)
        if (SpriteIDGenerator* ids = s_SpriteIDs.Get())
            IndexHandlePoolReleaseIndex(ids->pool, m_SpriteID);
    m_SpriteID = 0;
    Super::ReleaseBeforeDestroy();
}

// A live atlas is kept. Only when there is none, and the sprite has atlas tags, is the manager
// asked, and a zero answer leaves the stored identifier alone.
void Sprite::RefreshFromAtlas(bool requestAllowed)
{
    const SpriteAtlasOps* ops = s_AtlasOps;
    auto alive = [ops](int32_t id) { return id != 0 && ops && ops->isAlive && ops->isAlive(id); };
    if (requestAllowed && !alive(m_SpriteAtlas) && !m_AtlasTags.empty())
        if (const int32_t atlas = SpriteAtlasManagerGetAtlas(*this))
            m_SpriteAtlas = atlas;
    // alive is true only with a non-null ops, so the second test may read through it.
    if (!alive(m_SpriteAtlas) || ops->findEntry == nullptr)
        return;
    // The lookup fills a local entry, so a miss leaves the current render data untouched.
    AtlasSpriteData entry;
    if (ops->findEntry(m_SpriteAtlas, m_RenderDataKey, entry))
        m_RD.CopyTextureData(entry);
}

void Sprite::SetAtlas(int32_t atlasID)
{
    m_SpriteAtlas = atlasID;
    // With a zero or dead identifier and atlas tags present, this may put the manager's atlas in
    // place of the one just stored. Listeners are told whether or not an entry was found.
    RefreshFromAtlas(true);
    for (SpriteUserNode* node = m_Users.next; node != &m_Users;)
    {
        // The successor is read before the callback, since a listener that unlinks its own node
        // nulls that node's links.
        SpriteUserNode* next = node->next;
        if (node->user)
            node->user->OnSpriteChanged();
        node = next;
    }
}

bool Sprite::PrepareRenderData(bool upload)
{
    if (m_RD.texture.Get() == nullptr)
        return false;
    // This may set the buffers' dirty flag, which the upload then acts on. Without upload the flag
    // stays set for a later call.
    m_RD.UpdateUVs(false, m_Pivot, m_Rect);
    if (upload)
        m_RD.UploadBuffers();
    return true;
}

bool Sprite::IsRenderDataReady() const { return m_RD.buffers != nullptr && m_RD.uvsDirty == 0 && m_RD.buffersDirty == 0; }

Vector2f Sprite::GetSizeInUnits() const { return Vector2f(m_Rect.width / m_PixelsToUnits, m_Rect.height / m_PixelsToUnits); }

// Example: a 200 by 100 rectangle at 100 pixels per unit with m_Offset.x 50 spans x from -1.5 to
// 0.5; flipX makes that -0.5 to 1.5. The flip mirrors about the local origin, after the caller's
// offset was added.
AABB Sprite::GetLocalBounds(const Vector2f& offset, bool flipX, bool flipY) const
{
    const float p = m_PixelsToUnits;
    float x0 = -0.5f * m_Rect.width / p - m_Offset.x / p + offset.x;
    float x1 = 0.5f * m_Rect.width / p - m_Offset.x / p + offset.x;
    float y0 = -0.5f * m_Rect.height / p - m_Offset.y / p + offset.y;
    float y1 = 0.5f * m_Rect.height / p - m_Offset.y / p + offset.y;
    if (flipX)
    {
        // Negation swaps the lower and upper edge, so both are computed before either is
        // overwritten.
        const float a = -x1, b = -x0;
        x0 = a;
        x1 = b;
    }
    if (flipY)
    {
        const float a = -y1, b = -y0;
        y0 = a;
        y1 = b;
    }
    return AABB(Vector3f((x0 + x1) * 0.5f, (y0 + y1) * 0.5f, 0.0f), Vector3f(std::fabs(x1 - x0) * 0.5f, std::fabs(y1 - y0) * 0.5f, 0.1f));
}

// The texel size scaled by the downscale multiplier; false when the texture does not resolve.
bool Sprite::GetScaledTexelSize(float& x, float& y) const
{
    const Texture2D* tex = m_RD.texture.Get();
    if (tex == nullptr)
        return false;
    tex->GetTexelSize(x, y);
    x *= m_RD.downscaleMultiplier;
    y *= m_RD.downscaleMultiplier;
    return true;
}

Vector4f Sprite::GetOuterUV() const
{
    float tx = 0.0f, ty = 0.0f;
    if (!GetScaledTexelSize(tx, ty))
        return Vector4f(0, 0, 1, 1);
    const Rectf& r = m_RD.textureRect;
    // The order is left, bottom, right, top. The full range 0 to 1 stands in when there is no
    // texture.
    return Vector4f(tx * r.x, ty * r.y, tx * (r.x + r.width), ty * (r.y + r.height));
}

// The empty margin trimmed off around the stored texels. For a rectangle 100 wide, 80 stored and
// offset 5, left is 5 and right is 100 - 85 = 15.
Vector4f Sprite::GetPadding() const
{
    const Rectf& r = m_RD.textureRect;
    const Vector2f& o = m_RD.textureRectOffset;
    return Vector4f(o.x, o.y, m_Rect.width - (o.x + r.width), m_Rect.height - (o.y + r.height));
}

Vector4f Sprite::GetInnerUV() const
{
    float tx = 0.0f, ty = 0.0f;
    if (!GetScaledTexelSize(tx, ty))
        return Vector4f(0, 0, 1, 1);
    const Rectf& r = m_RD.textureRect;
    const Vector2f& o = m_RD.textureRectOffset;
    const Vector4f padding = GetPadding();
    const Vector4f& b = m_Border;
    // Borders are measured from the full rectangle, so the trimmed margin is taken off first. With
    // that example and borders of 20, the inner left edge is r.x + 15 and the right edge r.x + 80
    // - 5 = r.x + 75.
    return Vector4f(tx * (r.x + b.x - o.x), ty * (r.y + b.y - o.y), tx * (r.x + r.width - (b.z - padding.z)), ty * (r.y + r.height - (b.w - padding.w)));
}

// The opposite borders added up, in the rectangle's pixels and not in world units.
Vector2f Sprite::GetMinSize() const { return Vector2f(m_Border.x + m_Border.z, m_Border.y + m_Border.w); }

void RefreshAllSprites()
{
    dynamic_array<Object*> sprites(kMemTempAlloc);
    CollectObjectsOfType(TypeOf(Sprite), sprites, false);
    // Only flags are set here; each sprite rebuilds when its render data is next prepared.
    for (Object* object : sprites)
        static_cast<Sprite*>(object)->MarkRenderDataDirty();
}

ORVIX_IMPLEMENT_CLASS(Sprite, false)
