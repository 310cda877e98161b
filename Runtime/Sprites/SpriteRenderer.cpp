/*
 * Keeps a sprite component's drawable state in step with its sprite. Changes of sprite, size, draw
 * mode and tile mode, as well as loading, end in RefreshRenderData, which starts a meshing job for
 * sliced and tiled modes, recomputes the local bounds, marks the scene dirty and messages the game
 * object. The job fills a record the renderer owns, so drawing or replacing that record waits on
 * m_SlicingFence first. The records also sit in one shared list through which a device reset
 * invalidates them. Class start-up hooks the component into the scene, device callbacks, rect
 * transforms and animation, where clips change the sprite through SetSprite.
 */
#include "Runtime/Sprites/SpriteRenderer.h"

#include "Runtime/Foundation/Modules/ModuleInterfaces.h"

#include <cmath>
#include <cstring>

#include "Runtime/Cameras/GraphicsSettings.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxResourceReleaseCallbacks.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/RendererTypeCallbacks.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/GameObjects/AnimationBinding.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Objects/Transform/RectTransform.h"
#include "Runtime/Shaders/BuiltinMaterials.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Sprites/SpriteRenderNode.h"
#include "Runtime/Sprites/SpriteVertexTransform.h"

MessageIdentifier kSpriteTilingPropertyChange("OnSpriteTilingPropertyChange", 0, nullptr, "SpriteTilingProperty");
MessageIdentifier kSetPolygon2D("OnSetPolygon2D", 0, nullptr, "Polygon2D");

namespace
{
dynamic_array<SpriteRenderData*>& SlicedList()
{
    static dynamic_array<SpriteRenderData*> s_List(kMemSprites);
    return s_List;
}

// A record already listed is refused with a warning, so a single RemoveSliced is enough to leave
// no pointer to it behind.
void AddSliced(SpriteRenderData* data)
{
    dynamic_array<SpriteRenderData*>& list = SlicedList();
    for (SpriteRenderData* present : list)
        if (present == data)
        {
            WarningString("Attempt to insert 9Slice RenderData twice");
            return;
        }
    list.push_back(data);
}

void RemoveSliced(SpriteRenderData* data)
{
    dynamic_array<SpriteRenderData*>& list = SlicedList();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == data)
        {
            // The last entry fills the gap, so the order is not kept: removing A from A, B, C
            // leaves C, B.
            list[i] = list.back();
            list.pop_back();
            // The list is a static: once no sliced sprite is left its storage goes, before the heaps do at exit.
            if (list.empty())
                dynamic_array<SpriteRenderData*>(kMemSprites).swap(list);
            return;
        }
}

struct PropertyNames
{
    ShaderPropertyName mainTex = kShaderPropertyNameUnset;
    ShaderPropertyName texelSize = kShaderPropertyNameUnset;
    ShaderPropertyName maskEnabled = kShaderPropertyNameUnset;
};
const PropertyNames& Names()
{
    static PropertyNames names;
    static bool made = false;
    if (!made)
    {
        ShaderPropertyNameInit(names.mainTex, "_MainTex");
        ShaderPropertyNameInit(names.texelSize, "_MainTex_TexelSize");
        ShaderPropertyNameInit(names.maskEnabled, "_MaskInteractionEnabled");
        made = true;
    }
    return names;
}

// A single NaN or infinite component is enough to fail, which keeps such values out of the scale
// that KeepWorldSize computes.
bool AllFinite(const AABB& box)
{
    const float v[6] = {box.m_Center.x, box.m_Center.y, box.m_Center.z, box.m_Extent.x, box.m_Extent.y, box.m_Extent.z};
    for (float f : v)
        if (!std::isfinite(f))
            return false;
    return true;
}

// What rect transforms read of the renderer when they size themselves to its sprite.
bool SpriteOfRenderer(Component* component, Rectf& rect, float& pixelsPerUnit, Vector2f& boundsMin)
{
    SpriteRenderer* renderer = dynamic_object_cast<SpriteRenderer>(component);
    // A component that is no sprite renderer, or one without a linked sprite, returns false below
    // and leaves the three outputs unwritten.
    Sprite* sprite = renderer ? renderer->GetCachedSprite() : nullptr;
    if (sprite == nullptr)
        return false;
    rect = sprite->GetRect();
    pixelsPerUnit = sprite->GetPixelsToUnits();
    // Asked for with both flips off, so flipping the renderer does not move the corner. A centre
    // of 1 and an extent of 3 give a minimum of -2.
    const AABB bounds = sprite->GetLocalBounds(Vector2f(0, 0), false, false);
    boundsMin = Vector2f(bounds.m_Center.x - bounds.m_Extent.x, bounds.m_Center.y - bounds.m_Extent.y);
    return true;
}
const RectTransformSpriteOps kRectTransformSpriteOps = {&SpriteOfRenderer};

void CreateMaskStencilStates()
{
    if (GfxDevice* device = GetGfxDevicePtr())
        for (int32_t mode = 0; mode < 3; ++mode)
            GetSpriteMaskStencilState(*device, mode);
}

// The sliced meshes' device buffers and the mask states die with the device.
void BeforeDeviceReset()
{
    InvalidateAllSlicedRenderData();
    ReleaseSpriteMaskStencilStates();
}
} // namespace

size_t GetSlicedRenderDataCount() { return SlicedList().size(); }

// The records stay listed and owned by their renderers; PrepareForDrawing calls UploadBuffers on a
// sliced one when it is next prepared.
void InvalidateAllSlicedRenderData()
{
    for (SpriteRenderData* data : SlicedList())
        data->InvalidateBuffers();
}

SpriteRenderer::SpriteRenderer(MemoryLabel label, ObjectCreationMode mode) : Super(kRendererSprite, label, mode)
{
    m_RendererFlags.castShadows = 0;
    m_RendererFlags.receiveShadows = 0;
    // Made up front although a new renderer starts in simple mode. After this the pointer is null
    // only once ReleaseBeforeDestroy has run.
    m_SlicedRD = OrvixNew<SpriteRenderData>(label);
    AddSliced(m_SlicedRD);
}

SpriteRenderer::~SpriteRenderer()
{
    m_SpriteNode.Unlink();
    SyncFence(m_SlicingFence);
    if (m_SlicedRD)
    {
        RemoveSliced(m_SlicedRD);
        OrvixDelete(m_SlicedRD, GetMemoryLabel());
    }
    if (m_PropertySheet)
        m_PropertySheet->Release();
    m_PropertySheet = nullptr;
}

void SpriteRenderer::InitializeClass()
{
    RendererSceneRegisterTypeCallbacks(kRendererSprite, &RendererTransformChanged, &RendererJobDataCreate, &RendererJobDataCreateForOne, &RendererJobDataRelease);
    RegisterSpriteRenderNodeCallbacks();
    SetRectTransformSpriteOps(&kRectTransformSpriteOps);
    RegisterSpriteRendererAnimationBinding(GetAnimationInterface());
    // Registered for both the first graphics start and each recreated device, because
    // BeforeDeviceReset drops the states together with the old device.
    GetEngineCallbacks().afterEngineInitGraphics.Register(&CreateMaskStencilStates);
    GetGfxDeviceRecreatedCallbacks().Register(&CreateMaskStencilStates);
    GetGfxDeviceCleanupCallbacks().Register(&BeforeDeviceReset);
}

void SpriteRenderer::CleanupClass()
{
    RendererSceneUnregisterTypeCallbacks(kRendererSprite);
    SetRectTransformSpriteOps(nullptr);
    ReleaseSpriteRendererAnimationBinding();
    GetEngineCallbacks().afterEngineInitGraphics.Unregister(&CreateMaskStencilStates);
    GetGfxDeviceRecreatedCallbacks().Unregister(&CreateMaskStencilStates);
    GetGfxDeviceCleanupCallbacks().Unregister(&BeforeDeviceReset);
    // Needed here as well: with the clean-up callback unregistered, BeforeDeviceReset no longer
    // runs to release them.
    ReleaseSpriteMaskStencilStates();
    UnregisterBatchVertexTransform();
}

void SpriteRenderer::ReleaseBeforeDestroy()
{
    // Unlinked first, so that the sprite cannot call Refresh on a renderer that is being torn
    // down.
    m_SpriteNode.Unlink();
    m_CachedSprite = nullptr;
    Super::ReleaseBeforeDestroy();
    // Not waited for: the job keeps its own mesh reference, and nobody reads the result any more.
    JobCompletionFenceClear(m_SlicingFence);
    if (m_SlicedRD)
    {
        RemoveSliced(m_SlicedRD);
        OrvixDelete(m_SlicedRD, GetMemoryLabel());
        // The destructor tests this pointer, so clearing it prevents a second removal and delete.
        m_SlicedRD = nullptr;
    }
}

// Stores fields only. Mesh and bounds keep their old state until a path such as AwakeFromLoad
// reaches RefreshRenderData.
void SpriteRenderer::Reset()
{
    Super::Reset();
    m_DrawMode = m_LastAwakeDrawMode = m_SpriteTileMode = 0;
    m_AdaptiveModeThreshold = 0.5f;
    m_Size = Vector2f(1, 1);
    m_MaskInteraction = kSpriteMaskNone;
}

void SpriteRenderer::SmartReset()
{
    Super::SmartReset();
    SetMaterialCount(1);
    const Material* builtin = DefaultMaterialLookup(kDefault2DMaterial);
    // Falls back in order: the built-in material, the default from the graphics settings, then ID
    // 0 when no settings exist.
    SetMaterial(0, PPtr<Material>(builtin ? builtin->GetInstanceID() : GraphicsSettingsExists() ? GetGraphicsSettings().GetDefaultSpriteMaterialID() : 0));
    if (m_DrawMode != kSpriteDrawModeSimple)
    {
        m_DrawMode = kSpriteDrawModeSimple;
        // Passing true rescales the transform, so going back to simple mode does not change how
        // large the sprite appears.
        RefreshRenderData(true);
    }
    if (Sprite* sprite = m_Sprite.Get())
        m_Size = sprite->GetSizeInUnits();
}

void SpriteRenderer::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    UpdatePropertySheet();
    UpdateSpriteLink(true);
    bool keep = false;
    if ((mode & 7) == 0)
    {
        // The flag is stored with the object and says whether the last refresh had a textured
        // sprite. If it had none and a sprite is linked now, the sprite's natural size replaces
        // the stored one.
        if (!m_WasSpriteAssigned && m_CachedSprite)
            m_Size = m_CachedSprite->GetSizeInUnits();
        // Transfer writes m_DrawMode directly, so a changed mode is noticed here by comparing with
        // the previous awake. If UpdateSpriteLink has just linked a sprite, the bounds are already
        // those of the new mode, and with an unchanged size the scale factor is 1.
        keep = m_LastAwakeDrawMode != m_DrawMode;
    }
    m_LastAwakeDrawMode = m_DrawMode;
    SyncFence(m_SlicingFence);
    RefreshRenderData(keep);
}

void SpriteRenderer::SetSprite(int32_t spriteID)
{
    if (spriteID == m_Sprite.GetInstanceID())
        return;
    Sprite* next = PPtr<Sprite>(spriteID).Get();
    // Tested before the reference is overwritten. Only going from no resolvable sprite to one
    // adopts the natural size; swapping one sprite for another keeps m_Size, so a sliced renderer
    // does not change size during sprite animation.
    if (m_Sprite.Get() == nullptr && next)
        m_Size = next->GetSizeInUnits();
    m_Sprite = PPtr<Sprite>(spriteID);
    Refresh();
}

// No mesh is rebuilt, since flips are baked into the vertices at drawing; only the bounds depend
// on them here.
void SpriteRenderer::SetFlip(bool x, bool y)
{
    m_FlipX = x;
    m_FlipY = y;
    m_SpriteBounds = ComputeLocalBounds(m_DrawMode);
    MarkSceneDirty();
}

void SpriteRenderer::SetDrawMode(int32_t mode)
{
    if (mode == m_DrawMode)
        return;
    m_DrawMode = mode;
    RefreshRenderData(false);
}

void SpriteRenderer::SetSize(const Vector2f& size)
{
    m_Size = size;
    RefreshRenderData(false);
}

void SpriteRenderer::SetTileMode(int32_t mode, float threshold)
{
    m_SpriteTileMode = mode;
    m_AdaptiveModeThreshold = threshold;
    RefreshRenderData(false);
}

// The link is updated before the render data because RefreshRenderData reads m_CachedSprite. When
// the same sprite merely changed, UpdateSpriteLink returns early and RefreshRenderData is what
// renews the bounds.
void SpriteRenderer::Refresh()
{
    UpdatePropertySheet();
    UpdateSpriteLink(true);
    RefreshRenderData(false);
}

void SpriteRenderer::UpdateSpriteLink(bool updateBounds)
{
    Sprite* sprite = m_Sprite.GetInstanceID() == 0 ? nullptr : m_Sprite.Get();
    if (sprite == m_CachedSprite)
        return;
    m_CachedSprite = sprite;
    // The node belongs to the old sprite's users and has to leave them before AddUser links it to
    // the new sprite.
    m_SpriteNode.Unlink();
    if (updateBounds)
    {
        m_SpriteBounds = ComputeLocalBounds(m_DrawMode);
        MarkSceneDirty();
    }
    if (sprite)
        sprite->AddUser(m_SpriteNode, this);
}

// Reads m_Sprite rather than the cached pointer, so it can run before UpdateSpriteLink. Without a
// sprite the sheet keeps its previous values.
void SpriteRenderer::UpdatePropertySheet()
{
    Sprite* sprite = m_Sprite.Get();
    if (sprite == nullptr)
        return;
    // Nodes of frames still drawing keep the sheet they were prepared with.
    ShaderPropertySheet& sheet = GetWritablePropertySheet();
    sheet.Reserve(3);
    const PropertyNames& names = Names();
    const Texture2D* texture = sprite->GetRenderData().texture.Get();
    sheet.SetTextureId(names.mainTex, texture ? texture->GetTextureID() : 0, kTexDim2D, 0);
    // A 256 by 128 texture puts 256 in z and 128 in w; without a texture all four components stay
    // 0.
    Vector4f texel(0, 0, 0, 0);
    if (texture)
    {
        texture->GetTexelSize(texel.x, texel.y);
        texel.z = static_cast<float>(texture->GetDataWidth());
        texel.w = static_cast<float>(texture->GetDataHeight());
    }
    sheet.SetVector(names.texelSize, texel, 0);
    sheet.SetFloat(names.maskEnabled, 0, m_MaskInteraction != kSpriteMaskNone ? 1.0f : 0.0f);
    // Comes last so that the hash covers the three values set above.
    sheet.ComputeHash();
}

// The new record has to be listed again, or a device reset would not reach its buffers.
void SpriteRenderer::ReplaceSlicedRenderData()
{
    SyncFence(m_SlicingFence);
    RemoveSliced(m_SlicedRD);
    OrvixDelete(m_SlicedRD, GetMemoryLabel());
    m_SlicedRD = OrvixNew<SpriteRenderData>(GetMemoryLabel());
    AddSliced(m_SlicedRD);
}

void SpriteRenderer::RefreshRenderData(bool keepWorldSize)
{
    Sprite* sprite = m_CachedSprite;
    if (sprite == nullptr || sprite->GetRenderData().texture.Get() == nullptr)
    {
        m_WasSpriteAssigned = 0;
        // Only a mesh that holds vertices is replaced, so repeated refreshes without a sprite do
        // not keep allocating records.
        if (m_SlicedRD && m_SlicedRD->mesh && m_SlicedRD->mesh->vertexData.GetVertexCount() != 0)
            ReplaceSlicedRenderData();
        return;
    }
    m_WasSpriteAssigned = 1;
    // Must run before m_SpriteBounds is overwritten below, because it compares those old bounds
    // with the new ones.
    if (keepWorldSize)
        KeepWorldSize();
    if (m_DrawMode != kSpriteDrawModeSimple && m_SlicedRD)
    {
        m_SlicedRD->texture = sprite->GetRenderData().texture;
        m_SlicedRD->alphaTexture = sprite->GetRenderData().alphaTexture;
        // The previous job writes the record until its fence is done; waiting first also lets it be reused in place.
        SyncFence(m_SlicingFence);
        GenerateSlicedOrTiledMesh(m_SlicingFence, m_SlicedRD->AcquireWritableMeshData(), m_Size, m_DrawMode, m_SpriteTileMode == 1, *sprite,
            m_AdaptiveModeThreshold);
        // The job may still be running here; PrepareForDrawing waits for its fence before
        // uploading.
        m_SlicedRD->InvalidateBuffers();
    }
    m_SpriteBounds = ComputeLocalBounds(m_DrawMode);
    MarkSceneDirty();
    SendTilingChange();
}

// The mode is a parameter, so bounds can be computed for a mode other than the current one.
// Without a linked sprite the box is zero.
AABB SpriteRenderer::ComputeLocalBounds(int32_t drawMode) const
{
    const Sprite* sprite = m_CachedSprite;
    if (sprite == nullptr)
        return ZeroAABB;
    if (drawMode == kSpriteDrawModeSimple)
        return sprite->GetLocalBounds(Vector2f(0, 0), m_FlipX != 0, m_FlipY != 0);
    const Vector2f& pivot = sprite->GetPivot();
    const float fx = m_FlipX ? -1.0f : 1.0f, fy = m_FlipY ? -1.0f : 1.0f;
    // With pivot.x 0.25 and width 4 the edges are -1 and 3: centre 1, extent 2. Flipped, they are
    // 1 and -3: centre -1, and fabs keeps the extent at 2. The depth extent of 0.1 keeps the box
    // from being flat.
    const float x0 = -fx * pivot.x * m_Size.x, x1 = fx * (1.0f - pivot.x) * m_Size.x;
    const float y0 = -fy * pivot.y * m_Size.y, y1 = fy * (1.0f - pivot.y) * m_Size.y;
    return AABB(Vector3f((x0 + x1) * 0.5f, (y0 + y1) * 0.5f, 0.0f), Vector3f(std::fabs(x1 - x0) * 0.5f, std::fabs(y1 - y0) * 0.5f, 0.1f));
}

void SpriteRenderer::KeepWorldSize()
{
    if (m_CachedSprite == nullptr || !AllFinite(m_SpriteBounds))
        return;
    GameObject* go = GetGameObjectPtr();
    Transform* transform = go ? go->QueryComponent<Transform>() : nullptr;
    if (transform == nullptr)
        return;
    const AABB next = ComputeLocalBounds(m_DrawMode);
    const Vector3f s = TransformGetLocalScale(*transform);
    const Vector3f& e = m_SpriteBounds.m_Extent;
    const Vector3f& n = next.m_Extent;
    // Both values are divisors below; a zero extent leaves the scale as it is.
    if (n.x == 0.0f || n.y == 0.0f)
        return;
    // Old extent times old scale equals new extent times new scale. If the x extent goes from 2 to
    // 1 at scale 1.5, the new scale is 1.5 * 2 / 1 = 3, and both products are 3.
    TransformSetLocalScale(*transform, Vector3f(s.x * e.x / n.x, s.y * e.y / n.y, s.z));
}

void SpriteRenderer::FillTilingProperty(SpriteTilingProperty& out) const
{
    // Cleared first, so without a sprite the receiver gets the draw mode and otherwise default
    // values.
    out = SpriteTilingProperty();
    out.drawMode = m_DrawMode;
    const Sprite* sprite = m_CachedSprite;
    if (sprite == nullptr)
        return;
    const float p = sprite->GetPixelsToUnits();
    const Vector4f& b = sprite->GetBorder();
    // Converts the border from pixels to units: 16 pixels at 100 pixels per unit become 0.16.
    out.border = Vector4f(b.x / p, b.y / p, b.z / p, b.w / p);
    out.pivot = sprite->GetPivot();
    out.spriteSize = sprite->GetSizeInUnits();
    out.size = m_Size;
    out.adaptive = m_SpriteTileMode == 1;
    out.adaptiveThreshold = m_AdaptiveModeThreshold;
}

void SpriteRenderer::SendTilingChange()
{
    GameObject* go = GetGameObjectPtr();
    if (go == nullptr || (m_DrawMode != kSpriteDrawModeSimple && m_CachedSprite == nullptr))
        return;
    SpriteTilingProperty property;
    FillTilingProperty(property);
    MessageData data;
    // The payload points at a local and is valid only until this method returns; a receiver must
    // copy what it wants to keep.
    data.payload = reinterpret_cast<intptr_t>(&property);
    GameObjectSendMessage(go, kSpriteTilingPropertyChange, data);
}

SpriteRenderData* SpriteRenderer::GetDrawnRenderData()
{
    if (m_CachedSprite == nullptr)
        return nullptr;
    if (m_DrawMode == kSpriteDrawModeSimple || m_SlicedRD == nullptr)
        return &m_CachedSprite->GetRenderData();
    // May block: the job writes the mesh that is inspected next. A result without exactly one
    // sub-mesh, or with too small an index buffer, falls back to the sprite's own data.
    SyncFence(m_SlicingFence);
    const SharedMeshData* mesh = m_SlicedRD->mesh;
    if (mesh && mesh->subMeshes.size() == 1 && mesh->indexBuffer.size() >= 2)
        return m_SlicedRD;
    return &m_CachedSprite->GetRenderData();
}

// With checkOnly it reports readiness without waiting or uploading; otherwise it does the work.
// Without a sprite the check says false, while the full call says true because there is nothing to
// prepare.
bool SpriteRenderer::PrepareForDrawing(bool checkOnly)
{
    if (m_CachedSprite == nullptr)
        return !checkOnly;
    if (m_DrawMode == kSpriteDrawModeSimple || m_SlicedRD == nullptr)
        return checkOnly ? m_CachedSprite->IsRenderDataReady() : m_CachedSprite->PrepareRenderData(true);
    // A job still running counts as not ready, so this path never blocks on the fence.
    if (checkOnly)
        return m_SlicedRD->buffers && !m_SlicedRD->uvsDirty && !m_SlicedRD->buffersDirty && IsFenceDone(m_SlicingFence);
    SyncFence(m_SlicingFence);
    m_SlicedRD->UploadBuffers();
    return true;
}

ORVIX_IMPLEMENT_CLASS_WITH(SpriteRenderer, &SpriteRenderer::InitializeClass, nullptr, &SpriteRenderer::CleanupClass, false)

// Sprite-sheet animation: clips swap the drawn sprite through "m_Sprite".
namespace
{
const AnimationValueType kSpriteValue = {"Sprite"};

class SpriteRendererAnimationBinding final : public IAnimationBinding
{
public:
    // Float curves have no meaning for this binding: GenerateBinding refuses them, so reading
    // gives 0 and writing does nothing.
    float GetFloatValue(const BoundCurve&) const override { return 0.0f; }
    void SetFloatValue(const BoundCurve&, float) const override {}
    // The stored reference, whether or not its sprite is loaded and cached yet.
    int32_t GetObjectReferenceValue(const BoundCurve& bound) const override
    {
        SpriteRenderer* renderer = dynamic_object_cast<SpriteRenderer>(bound.targetObject);
        return renderer ? renderer->GetSpriteID() : 0;
    }
    void SetObjectReferenceValue(const BoundCurve& bound, int32_t instanceID) const override
    {
        // Goes through SetSprite, so a clip that writes the same sprite again costs only an ID
        // comparison and rebuilds nothing.
        if (SpriteRenderer* renderer = dynamic_object_cast<SpriteRenderer>(bound.targetObject))
            renderer->SetSprite(instanceID);
    }
    bool GenerateBinding(const char* attributePath, bool isObjectReference, BoundCurve& out) const override
    {
        if (!isObjectReference || std::strcmp(attributePath, "m_Sprite") != 0)
            return false;
        // The data word a clip stores with the binding: none, there is only the one field.
        out.attribute = 0;
        out.customIndex = 0;
        out.isObjectReference = true;
        return true;
    }
    const AnimationValueType* BindValue(BoundCurve&) const override { return &kSpriteValue; }
};
SpriteRendererAnimationBinding* s_AnimationBinding = nullptr;
} // namespace

const IAnimationBinding* GetSpriteRendererAnimationBinding() { return s_AnimationBinding; }

void RegisterSpriteRendererAnimationBinding(IAnimation* animation)
{
    if (animation == nullptr)
        return;
    // A repeated call reuses the existing object and only registers it again.
    if (s_AnimationBinding == nullptr)
        s_AnimationBinding = OrvixNew<SpriteRendererAnimationBinding>(kMemAnimation);
    animation->RegisterCustomBinding(TypeOf(SpriteRenderer), kSpriteRendererBindingKind, s_AnimationBinding);
}

void ReleaseSpriteRendererAnimationBinding()
{
    OrvixDelete(s_AnimationBinding, kMemAnimation);
    // Cleared so that the getter reports null and a later registration makes a new binding.
    s_AnimationBinding = nullptr;
}
const AnimationValueType& GetSpriteAnimationValueType() { return kSpriteValue; }
