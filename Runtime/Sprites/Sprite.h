#pragma once
// The sprite asset: a rectangle of a texture with the small mesh that draws it. What is drawn lives in
// SpriteRenderData (texture, where the sprite lies in it, the position-to-texel transform and the geometry
// in counted mesh records), so that an atlas can swap the texture data without the drawers knowing, and
// render nodes and jobs can keep a snapshot while the main thread edits.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/Objects/Core/PPtr.h"
#include "Runtime/Objects/GameObjects/NamedObject.h"
#include "Runtime/Objects/Managers/StoredValueTypes.h"
#include "Runtime/Textures/Texture2D.h"

struct SharedMeshData;
struct MeshBuffers;

enum SpriteSettingsBits : uint32_t
{
    kSpritePacked = 1u << 0,
    kSpritePackingRectangle = 1u << 1,
    kSpriteRotationShift = 2,
    kSpriteRotationMask = 0xFu << kSpriteRotationShift,
};

enum SpriteRotation : uint32_t
{
    kSpriteRotationNone = 0,
    kSpriteRotationFlipHorizontal = 1,
    kSpriteRotationFlipVertical = 2,
    kSpriteRotation180 = 3,
};

// The key of a sprite's entry in an atlas; equal only when all 24 bytes match.
struct SpriteRenderDataKey
{
    OrvixGUID guid;
    int64_t localID = 0;
    bool operator==(const SpriteRenderDataKey& o) const { return guid == o.guid && localID == o.localID; }
};

// The texture half of the render data: which texture, where the sprite lies in it and how positions map
// to its texels. An atlas holds one of these per sprite and the sprite copies it whole.
struct SpriteTextureData
{
    PPtr<Texture2D> texture;
    PPtr<Texture2D> alphaTexture;
    Rectf textureRect;
    Vector2f textureRectOffset = Vector2f(0, 0);
    Vector2f atlasRectOffset = Vector2f(-1, -1);
    Vector4f uvTransform = Vector4f(1, 0, 1, 0);
    float downscaleMultiplier = 1.0f;
    uint32_t settingsRaw = 0;
};
typedef SpriteTextureData AtlasSpriteData;

class SpriteRenderData : public SpriteTextureData
{
public:
    SpriteRenderData();
    ~SpriteRenderData();
    SpriteRenderData(const SpriteRenderData&) = delete;
    SpriteRenderData& operator=(const SpriteRenderData&) = delete;

    // One reference added; the caller gives it back with MeshSharedDataRelease.
    SharedMeshData* AcquireMeshData();
    SharedMeshData* AcquireWritableMeshData();
    void UnshareMeshData();
    // Device buffers are never shared with the old record: a held record is replaced by an empty one.
    void UnshareBuffers();
    void InvalidateBuffers();
    // False, flags left, when the texture does not resolve.
    bool UpdateUVs(bool force, const Vector2f& pivot, const Rectf& rect);
    void UploadBuffers();
    void ReleaseResources();
    void MarkDirty() { uvsDirty = buffersDirty = 1; }
    // Load check: false (reported, geometry emptied so that no reader passes its end) for vertex data
    // shorter than its layout, an index at or past the vertex count, or a sub-mesh range outside the
    // index buffer.
    bool ValidateLoadedGeometry();
    void CopyTextureData(const AtlasSpriteData& from);
    uint32_t GetRotation() const { return (settingsRaw & kSpriteRotationMask) >> kSpriteRotationShift; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    SharedMeshData* mesh = nullptr;
    MeshBuffers* buffers = nullptr;
    uint8_t uvsDirty = 1;
    uint8_t buffersDirty = 1;
};

// Writes texture coordinates for count positions (read as x, y) from the render data's transform; nothing
// for a rotation code above 3.
void ComputeSpriteUVs(const float* positions, uint32_t positionStride, float* uvs, uint32_t uvStride, uint32_t count, const Texture& texture,
    const Vector2f& pivot, const Rectf& rect, const SpriteRenderData& data);

// Told by a sprite about changes; the listener owns its node and links it while it holds the sprite.
class SpriteUser
{
public:
    virtual void OnSpriteDeleted() = 0;
    virtual void OnSpriteChanged() = 0;
    virtual ~SpriteUser();
    // The implementer's own; the sprite never calls it.
    virtual void OnSpriteLinkRefresh() = 0;
};

struct SpriteUserNode
{
    SpriteUserNode* prev = nullptr;
    SpriteUserNode* next = nullptr;
    SpriteUser* user = nullptr;
    bool IsLinked() const { return prev != nullptr; }
    void Unlink();
};

class Sprite : public NamedObject
{
    ORVIX_DECLARE_OBJECT(Sprite, NamedObject)
public:
    ~Sprite() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void ReleaseBeforeDestroy() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    void RefreshFromAtlas(bool requestAllowed);
    void SetAtlas(int32_t atlasID);
    // False when the render data's texture does not resolve.
    bool PrepareRenderData(bool upload);
    bool IsRenderDataReady() const;
    AABB GetLocalBounds(const Vector2f& offset, bool flipX, bool flipY) const;
    Vector4f GetOuterUV() const;
    Vector4f GetInnerUV() const;
    Vector4f GetPadding() const;
    Vector2f GetMinSize() const;
    void MarkRenderDataDirty() { m_RD.MarkDirty(); }
    // The size in world units (rectangle over pixels per unit).
    Vector2f GetSizeInUnits() const;

    // Links at the front of the listener list.
    void AddUser(SpriteUserNode& node, SpriteUser* user);

    const Rectf& GetRect() const { return m_Rect; }
    const Vector2f& GetOffset() const { return m_Offset; }
    const Vector4f& GetBorder() const { return m_Border; }
    const Vector2f& GetPivot() const { return m_Pivot; }
    float GetPixelsToUnits() const { return m_PixelsToUnits; }
    SpriteRenderData& GetRenderData() { return m_RD; }
    const SpriteRenderData& GetRenderData() const { return m_RD; }
    const SpriteRenderDataKey& GetRenderDataKey() const { return m_RenderDataKey; }
    const dynamic_array<CoreString>& GetAtlasTags() const { return m_AtlasTags; }
    int32_t GetAtlasID() const { return m_SpriteAtlas; }
    uint32_t GetSpriteID() const { return m_SpriteID; }

    // Building sprites outside a stored file (the content builder, tests).
    void SetRect(const Rectf& rect) { m_Rect = rect; }
    void SetOffset(const Vector2f& offset) { m_Offset = offset; }
    void SetBorder(const Vector4f& border) { m_Border = border; }
    void SetPivot(const Vector2f& pivot) { m_Pivot = pivot; }
    void SetPixelsToUnits(float value) { m_PixelsToUnits = value; }
    void SetRenderDataKey(const SpriteRenderDataKey& key) { m_RenderDataKey = key; }
    void SetAtlasTags(const dynamic_array<CoreString>& tags) { m_AtlasTags = tags; }

private:
    bool GetScaledTexelSize(float& x, float& y) const;

    Rectf m_Rect;
    Vector2f m_Offset = Vector2f(0, 0);
    Vector4f m_Border = Vector4f(0, 0, 0, 0);
    Vector2f m_Pivot = Vector2f(0, 0);
    SpriteRenderData m_RD;
    float m_PixelsToUnits = 100.0f;
    uint32_t m_Extrude = 0;
    bool m_IsPolygon = false;
    SpriteUserNode m_Users; // sentinel of a circular list
    SpriteRenderDataKey m_RenderDataKey;
    dynamic_array<CoreString> m_AtlasTags;
    int32_t m_SpriteAtlas = 0;
    dynamic_array<dynamic_array<Vector2f>> m_PhysicsShape;
    uint32_t m_SpriteID = 0;
};

// Marks every sprite's render data dirty (textures were reloaded).
void RefreshAllSprites();

// The sprite atlas asset lives outside this system: an atlas is whatever object its identifier resolves
// to, and it answers for its tag and entries when it derives from this.
class SpriteAtlasAsset
{
public:
    virtual ~SpriteAtlasAsset() = default;
    virtual const char* GetAtlasTag() const = 0;
    // The packed texture data of the sprite with the key; false when the atlas does not hold it.
    virtual bool FindAtlasEntry(const SpriteRenderDataKey& key, AtlasSpriteData& out) const = 0;
};

// What sprites and the atlas manager ask of an atlas; by default the object registry and the atlas object.
struct SpriteAtlasOps
{
    bool (*isAlive)(int32_t atlasID);
    const char* (*getTag)(int32_t atlasID);
    bool (*findEntry)(int32_t atlasID, const SpriteRenderDataKey& key, AtlasSpriteData& out);
};
// Test seam: tests describe atlases by identifier without objects; null restores the default.
void SetSpriteAtlasOps(const SpriteAtlasOps* ops);
const SpriteAtlasOps* GetSpriteAtlasOps();
