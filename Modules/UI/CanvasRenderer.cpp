/*
 * Turns changes to a UI element into updates of the draw entries its canvas keeps for it. Setters
 * and transform or message callbacks store the new value and collect dirty bits through MarkDirty,
 * which also puts the renderer in the CanvasManager's dirty set. Attaching gives the renderer a
 * slot in the canvas's list, and SyncToEntries later copies the fields named by the bits into that
 * slot and clears them. Renderer and list point at each other through the entry handles, so
 * detaching and leaving the canvas must come before the renderer goes away.
 */
#include "Modules/UI/CanvasRenderer.h"

#include <algorithm>

#include "Modules/UI/CanvasGroup.h"
#include "Modules/UI/CanvasManager.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/Transform/RectTransform.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Objects/Transform/TransformChangeDispatch.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
// Transform-change systems: moved (position, rotation, scale), re-parented, sibling order.
int32_t s_MovedSystem = -1;
int32_t s_ParentSystem = -1;
int32_t s_SiblingSystem = -1;

const int32_t kAlpha8Format = 1;

// Maps a changed transform back to its renderer. Yields null for an access without a hierarchy, a
// negative index, or an object that carries no CanvasRenderer, and ForChanged skips those.
CanvasRenderer* RendererOf(const TransformAccess& access)
{
    if (!access.hierarchy || access.index < 0)
        return nullptr;
    Transform* transform = access.hierarchy->transforms[access.index];
    GameObject* go = transform ? transform->GetGameObjectPtr() : nullptr;
    return go ? go->QueryComponent<CanvasRenderer>() : nullptr;
}

template<class F>
void ForChanged(int32_t system, F&& f)
{
    // A system id stays at -1 until InitializeClass registers it and returns to -1 in
    // CleanupClass, so a query outside that span does nothing.
    if (system < 0 || !GetTransformChangeDispatch())
        return;
    dynamic_array<TransformAccess> changed(kMemTempAlloc);
    TransformChangeDispatchGetChangedForSystem(system, changed);
    for (const TransformAccess& access : changed)
        if (CanvasRenderer* renderer = RendererOf(access))
            f(*renderer);
}

// The search starts at the object itself, so a renderer on the same object as a canvas belongs to
// that canvas and not to one further up.
Canvas* FirstCanvasAtOrAbove(const GameObject* go)
{
    const Transform* t = go ? go->QueryComponent<Transform>() : nullptr;
    for (; t; t = t->GetParent())
        if (GameObject* owner = t->GetGameObjectPtr())
            if (Canvas* canvas = owner->QueryComponent<Canvas>())
                return canvas;
    return nullptr;
}

// Marks the canvas's list and, up its parents, each list until the first one that holds entries.
void MarkListsUp(Canvas* canvas)
{
    if (!canvas)
        return;
    canvas->MarkDirty(kCanvasHierarchyChanged);
    for (Canvas* parent = canvas->GetParentCanvas(); parent; parent = parent->GetParentCanvas())
    {
        parent->MarkDirty(kCanvasHierarchyChanged);
        // The parent that stops the climb has been marked too. With parents A (no entries), B (3
        // entries) and C, the loop marks A and B and leaves C alone.
        if (!parent->GetRendererList().entries.empty())
            break;
    }
}

void RendererGroupChanged(Component* receiver, int32_t, MessageData&)
{
    static_cast<CanvasRenderer*>(receiver)->OnGroupChanged();
}

void RendererHierarchyChanged(Component* receiver, int32_t, MessageData&)
{
    CanvasRenderer& renderer = *static_cast<CanvasRenderer*>(receiver);
    // The lists must be marked first: LeaveCanvas sets the canvas pointer to null, after which
    // there would be nothing to climb from.
    MarkListsUp(renderer.GetCanvas());
    renderer.LeaveCanvas();
}
} // namespace

CanvasRenderer::CanvasRenderer(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

CanvasRenderer::~CanvasRenderer()
{
    // The pointer carries a counted reference taken in SetMesh. ReleaseBeforeDestroy has already
    // dropped it through Clear when that ran.
    if (m_MeshData)
        MeshSharedDataRelease(m_MeshData);
}

void CanvasRenderer::InitializeClass()
{
    if (GetTransformChangeDispatch())
    {
        s_MovedSystem = TransformChangeDispatchRegisterSystem(kTransformKindsTRS);
        s_ParentSystem = TransformChangeDispatchRegisterSystem(kTransformKindsParent);
        s_SiblingSystem = TransformChangeDispatchRegisterSystem(kTransformKindsSiblingOrder);
    }
    GetMessageHandler().RegisterCallback(TypeOf(CanvasRenderer), kCanvasGroupChangedMessage, &RendererGroupChanged, nullptr);
    GetMessageHandler().RegisterCallback(TypeOf(CanvasRenderer), kCanvasHierarchyChangedMessage, &RendererHierarchyChanged, nullptr);
}

void CanvasRenderer::CleanupClass()
{
    if (GetTransformChangeDispatch())
    {
        for (int32_t* system : {&s_MovedSystem, &s_ParentSystem, &s_SiblingSystem})
            if (*system >= 0)
                TransformChangeDispatchUnregisterSystem(*system);
    }
    s_MovedSystem = s_ParentSystem = s_SiblingSystem = -1;
}

void CanvasRendererRunTransformQueries()
{
    // Moves are handled before re-parenting, so a renderer with both changes gets OnMoved while it
    // still names its old canvas, and OnReparented then corrects it.
    ForChanged(s_MovedSystem, [](CanvasRenderer& r) { r.OnMoved(); });
    ForChanged(s_ParentSystem, [](CanvasRenderer& r) { r.OnReparented(); });
    ForChanged(s_SiblingSystem, [](CanvasRenderer& r) { r.OnSiblingOrderChanged(); });
}

// Switches this transform's interest in the three change systems on or off. The flag is stored
// before the early returns, so a renderer counts as registered even if there was no hierarchy to
// tell.
void CanvasRenderer::SetRegistered(bool registered)
{
    m_Registered = registered;
    GameObject* go = GetGameObjectPtr();
    Transform* transform = go ? go->QueryComponent<Transform>() : nullptr;
    if (!transform || !GetTransformChangeDispatch())
        return;
    const TransformAccess access = TransformGetHierarchyAccess(*transform);
    if (!access.hierarchy)
        return;
    for (int32_t system : {s_MovedSystem, s_ParentSystem, s_SiblingSystem})
        if (system >= 0)
            TransformHierarchySetSystemInterested(*access.hierarchy, access.index, system, registered);
}

// Bits only accumulate here; SyncToEntries is what clears them. The dirty set is filed under the
// current canvas, so the canvas pointer must not change without LeaveCanvas removing the renderer
// from the old set.
void CanvasRenderer::MarkDirty(uint16_t bits)
{
    m_DirtyFlags |= bits;
    if (CanvasManager* manager = GetCanvasManagerPtr())
        manager->AddDirtyRenderer(m_Canvas, this);
}

void CanvasRenderer::OnGroupChanged() { MarkDirty(kCanvasDirtyGroupAlpha | kCanvasDirtyBatches); }

void CanvasRenderer::OnMoved()
{
    // Only pixel-perfect canvases outside world mode send the dimensions message on a plain move.
    // It goes out before the dirty mark.
    if (m_Canvas && m_Canvas->GetEffectiveRenderMode() != kCanvasRenderModeWorld && m_Canvas->GetEffectivePixelPerfect())
    {
        MessageData data;
        GameObjectSendMessage(GetGameObjectPtr(), kRectTransformDimensionsChange, data);
    }
    MarkDirty(0x813);
}

// Looks up the owning canvas afresh and marks the lists that need a new walk. It creates no entry;
// that happens in Attach.
void CanvasRenderer::ResolveCanvas()
{
    Canvas* found = FirstCanvasAtOrAbove(GetGameObjectPtr());
    if (found != m_Canvas)
        LeaveCanvas();
    m_Canvas = found;
    if (found)
        MarkListsUp(found);
}

void CanvasRenderer::OnReparented()
{
    Canvas* found = FirstCanvasAtOrAbove(GetGameObjectPtr());
    // The old list is taken from the main handle, not from the canvas pointer, because LeaveCanvas
    // clears the pointer but leaves the handle attached. The old list can then still be flagged to
    // drop this renderer's entry.
    CanvasRendererList* old = m_MainHandle.list;
    // The canvas left behind may go away without telling this renderer, which is no longer below it.
    if (found != m_Canvas)
        LeaveCanvas();
    m_Canvas = found;
    if (found)
    {
        found->MarkDirty(kCanvasHierarchyChanged);
        if (old && old != &found->GetRendererList())
            old->flags |= kCanvasHierarchyChanged;
        MarkListsUp(found);
    }
    else if (old)
        old->flags |= kCanvasHierarchyChanged;
    else
        MarkDirty(0x813);
}

// Handles a re-parenting the transform queries have not delivered yet: the renderer still names
// this canvas, but the walk up its parents now ends elsewhere.
void CanvasRenderer::LeaveIfMovedFrom(const Canvas& canvas)
{
    if (m_Canvas == &canvas && FirstCanvasAtOrAbove(GetGameObjectPtr()) != &canvas)
        OnReparented();
}

void CanvasRenderer::OnSiblingOrderChanged()
{
    if (m_MainHandle.list)
        m_MainHandle.list->flags |= kCanvasHierarchyChanged;
}

// Takes the renderer out of the manager's set while the canvas key is still known, then forgets
// the canvas. Entry handles and dirty bits are kept, so pending changes survive a change of
// canvas.
void CanvasRenderer::LeaveCanvas()
{
    if (m_Canvas)
        if (CanvasManager* manager = GetCanvasManagerPtr())
            manager->RemoveDirtyRenderer(m_Canvas, this);
    m_Canvas = nullptr;
}

void CanvasRenderer::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    GameObject* go = GetGameObjectPtr();
    if (!go || !go->IsActive())
        return;
    // Awake can run more than once on the same object; the flag keeps registration and its initial
    // dirty mark to one per activation.
    if (!m_Registered)
    {
        SetRegistered(true);
        MarkDirty(0xc02);
    }
    // After a load from disk, or when an entry already exists, the canvas is not looked up here.
    if (!(int32_t(mode) & kDidLoadFromDisk) && !m_MainHandle.IsAttached())
        ResolveCanvas();
}

void CanvasRenderer::CheckConsistency()
{
    Super::CheckConsistency();
    if (m_MainHandle.list)
        m_MainHandle.list->flags |= kCanvasHierarchyChanged;
}

void CanvasRenderer::WillDestroyComponent()
{
    LeaveCanvas();
    m_VertexContribution = m_IndexContribution = 0;
}

void CanvasRenderer::Deactivate(int32_t mode)
{
    Super::Deactivate(mode);
    if (!m_Registered)
        return;
    // Mode 0 is a plain deactivation: the pending changes still count for the canvas.
    if (mode == 0)
        CanvasRendererRunTransformQueries();
    // The interest is withdrawn only after the queries above, since moves still waiting in the
    // dispatch would otherwise not reach this renderer.
    SetRegistered(false);
}

void CanvasRenderer::ReleaseBeforeDestroy()
{
    Canvas* canvas = m_Canvas;
    // Jobs may still be using the entries, whose geometry DetachEntries is about to release, so
    // they have to finish first.
    if (canvas && (m_MainHandle.IsAttached() || m_PopHandle.IsAttached()))
        canvas->WaitForJobs();
    DetachEntries();
    Clear();
    // Has to follow Clear, which marks the renderer dirty and so puts it back in the manager's
    // set. In the other order the set would keep a pointer to a destroyed object.
    LeaveCanvas();
    Super::ReleaseBeforeDestroy();
}

// Empties the renderer's slots without erasing them, because erasing would shift the indices other
// renderers hold. The indices are range-checked before use, as the list may have changed size
// since they were handed out.
void CanvasRenderer::DetachEntries()
{
    for (CanvasEntryHandle* handle : {&m_MainHandle, &m_PopHandle})
    {
        CanvasRendererList* list = handle->list;
        if (!list)
            continue;
        if (handle->entryIndex >= 0 && size_t(handle->entryIndex) < list->entries.size())
            list->entries[size_t(handle->entryIndex)].ReleaseGeometry();
        if (handle->handleIndex >= 0 && size_t(handle->handleIndex) < list->handles.size())
            list->handles[size_t(handle->handleIndex)] = nullptr;
        // The canvas rebuilds from a fresh walk.
        list->flags |= kCanvasDirty;
        *handle = CanvasEntryHandle();
    }
}

void CanvasRenderer::SetColor(const Vector4f& color)
{
    m_Color = color;
    MarkDirty(0x840);
}

void CanvasRenderer::EnableRectClipping(const Rectf& rect)
{
    // The rectangle counts as unchanged only while clipping is on. Disabling keeps the old
    // rectangle, so enabling again with the same one must still mark the renderer.
    if (m_ClippingEnabled && m_ClipRect == rect)
        return;
    m_ClipRect = rect;
    m_ClippingEnabled = true;
    MarkDirty(0x810);
}

void CanvasRenderer::DisableRectClipping()
{
    if (!m_ClippingEnabled)
        return;
    m_ClippingEnabled = false;
    MarkDirty(0x810);
}

void CanvasRenderer::SetHasPopInstruction(bool value)
{
    if (value == m_HasPopInstruction)
        return;
    m_HasPopInstruction = value;
    // A pop instruction means a second entry in the list, which takes a new walk of the hierarchy
    // and not just an update of the existing entry.
    if (m_Canvas)
        m_Canvas->MarkDirty(kCanvasHierarchyChanged);
}

void CanvasRenderer::SetMaterialCount(int32_t count)
{
    // Negative counts become 0. Slots added by growing hold id 0, meaning no material.
    count = std::max(count, 0);
    if (count == GetMaterialCount())
        return;
    m_Materials.resize(size_t(count), 0);
    MarkDirty(0x808);
}

void CanvasRenderer::SetPopMaterialCount(int32_t count)
{
    count = std::max(count, 0);
    if (count == GetPopMaterialCount())
        return;
    m_PopMaterials.resize(size_t(count), 0);
    MarkDirty(0x808);
}

namespace
{
// Returns true only if the slot really changed. An index out of range is logged and an equal id is
// ignored, so in both cases the caller leaves the renderer unmarked. Instance ids are stored, not
// pointers.
bool StoreMaterial(const CanvasRenderer& renderer, dynamic_array<int32_t>& slots, Material* material, int32_t index)
{
    if (index < 0 || size_t(index) >= slots.size())
    {
        ErrorStringObject("Failed setting material. Index is out of bounds.", renderer.GetInstanceID());
        return false;
    }
    const int32_t id = material ? material->GetInstanceID() : 0;
    if (slots[size_t(index)] == id)
        return false;
    slots[size_t(index)] = id;
    return true;
}
} // namespace

void CanvasRenderer::SetMaterial(Material* material, int32_t index)
{
    if (StoreMaterial(*this, m_Materials, material, index))
        MarkDirty(0x808);
}

void CanvasRenderer::SetPopMaterial(Material* material, int32_t index)
{
    if (StoreMaterial(*this, m_PopMaterials, material, index))
        MarkDirty(0x808);
}

void CanvasRenderer::SetTexture(Texture* texture)
{
    const int32_t id = texture ? texture->GetInstanceID() : 0;
    Texture2D* texture2D = dynamic_object_cast<Texture2D>(texture);
    const bool alphaOnly = texture2D && texture2D->GetTextureFormat() == kAlpha8Format;
    if (texture)
    {
        const float w = float(texture->GetDataWidth()), h = float(texture->GetDataHeight());
        // Holds one over the size, then the size: 256 by 128 gives (1/256, 1/128, 256, 128). A
        // zero dimension gives 0 instead of a division by zero.
        m_TexelSize = Vector4f(w > 0 ? 1.0f / w : 0.0f, h > 0 ? 1.0f / h : 0.0f, w, h);
    }
    else
        m_TexelSize = Vector4f(0, 0, 0, 0);
    if (id == m_TextureID && alphaOnly == m_AlphaOnlyTexture)
        return;
    m_TextureID = id;
    m_AlphaOnlyTexture = alphaOnly;
    MarkDirty(0x808);
}

void CanvasRenderer::SetAlphaTexture(Texture* texture)
{
    const int32_t id = texture ? texture->GetInstanceID() : 0;
    if (id == m_AlphaTextureID)
        return;
    m_AlphaTextureID = id;
    MarkDirty(0x808);
}

// Swaps the counted reference to the mesh's shared data. The new data is referenced before the old
// record is given up, and with a null mesh the renderer ends up with no geometry and empty bounds.
void CanvasRenderer::SetMesh(Mesh* mesh)
{
    SharedMeshData* previous = m_MeshData;
    m_MeshData = nullptr;
    m_LocalBounds = CanvasBox::Empty();
    if (mesh)
    {
        m_MeshData = &mesh->GetSharedData();
        m_MeshData->AddRef();
        // The UI rebuilds into one shared mesh: the record given up here becomes that mesh's next one.
        mesh->ReturnSharedData(previous);
        previous = nullptr;
        const AABB& box = mesh->GetLocalAABB();
        m_LocalBounds = CanvasBox{box.GetMin(), box.GetMax()};
        // Only a warning: Recount and ApplyTo both stop at the slot limit, so the surplus is not
        // drawn.
        if (mesh->GetSubMeshCount() > uint32_t(kCanvasMaxSubMeshSlots))
            ReportLogMessageFormat(0, __FILE__, __LINE__, kLogModeWarning, mesh->GetInstanceID(),
                "Mesh '%s' has more than the %d submeshes. Extra submeshes will be ignored.", mesh->GetName(), int(kCanvasMaxSubMeshSlots));
    }
    MeshSharedDataRelease(previous);
    MarkDirty(0x825);
}

void CanvasRenderer::Clear()
{
    SetMesh(nullptr);
    if (m_Color != Vector4f(1, 1, 1, 1))
        m_Color = Vector4f(1, 1, 1, 1);
    m_Materials.clear();
    m_TextureID = m_AlphaTextureID = 0;
    m_AlphaOnlyTexture = false;
    m_TexelSize = Vector4f(0, 0, 0, 0);
    MarkDirty(0xc6d);
}

void CanvasRenderer::SetCull(bool cull)
{
    if (cull == m_Cull)
        return;
    m_Cull = cull;
    MarkDirty(0xa00);
}

// Runs the queries for all renderers first so that moves not yet delivered are counted. The answer
// covers more than movement: SetMesh's 0x825 contains 0x1 and 0x4 and gives true, while SetColor's
// 0x840 gives false. It stays true until SyncToEntries clears the bits.
bool CanvasRenderer::HasMoved()
{
    CanvasRendererRunTransformQueries();
    return (m_DirtyFlags & (0x1 | 0x2 | 0x4 | 0x400)) != 0;
}

// Appends one entry and one handle slot to the canvas's list. The list stores the address of the
// handle, a member of this renderer, which is why DetachEntries must null that slot before
// destruction.
void CanvasRenderer::Attach(Canvas& canvas, CanvasEntryHandle& handle, bool pop)
{
    if (m_Canvas != &canvas)
    {
        LeaveCanvas();
        m_Canvas = &canvas;
    }
    CanvasRendererList& list = canvas.GetRendererList();
    handle = CanvasEntryHandle();
    handle.list = &list;
    // The index is read before the push: in a list of 5 entries the new one gets index 5.
    handle.entryIndex = int32_t(list.entries.size());
    handle.handleIndex = int32_t(list.handles.size());
    handle.owner = this;
    handle.pop = pop;
    list.entries.push_back(CanvasRenderEntry());
    list.entries.back().entryIndex = handle.entryIndex;
    list.handles.push_back(&handle);
    // The next Recount will add the full counts without subtracting an earlier share, so the
    // list's totals must no longer include this renderer.
    m_VertexContribution = m_IndexContribution = 0;
    MarkDirty(0xbff);
}

void CanvasRenderer::AttachMain(Canvas& canvas) { Attach(canvas, m_MainHandle, false); }
void CanvasRenderer::AttachPop(Canvas& canvas) { Attach(canvas, m_PopHandle, true); }

// Replaces this renderer's share in the list's totals. A 4-vertex, 6-index mesh with a pop
// instruction counts as 8 and 12, since it is drawn twice. If it is then culled, its share becomes
// 0 and a vertex total of 100 drops to 92. Subtraction stops at 0.
void CanvasRenderer::Recount()
{
    if (!m_Canvas)
        return;
    uint32_t vertices = 0, indices = 0;
    if (m_MeshData && !m_Cull)
    {
        const size_t count = std::min<size_t>(m_MeshData->subMeshes.size(), kCanvasMaxSubMeshSlots);
        for (size_t i = 0; i < count; ++i)
        {
            vertices += m_MeshData->subMeshes[i].vertexCount;
            indices += m_MeshData->subMeshes[i].indexCount;
        }
    }
    if (m_HasPopInstruction)
    {
        vertices *= 2;
        indices *= 2;
    }
    CanvasRendererList& list = m_Canvas->GetRendererList();
    list.vertexTotal = (list.vertexTotal < m_VertexContribution ? 0 : list.vertexTotal - m_VertexContribution) + vertices;
    list.indexTotal = (list.indexTotal < m_IndexContribution ? 0 : list.indexTotal - m_IndexContribution) + indices;
    m_VertexContribution = vertices;
    m_IndexContribution = indices;
}

void CanvasRenderer::ApplyTo(CanvasRenderEntry& e, bool pop, uint16_t bits)
{
    CanvasEntryHandle& handle = pop ? m_PopHandle : m_MainHandle;
    const dynamic_array<int32_t>& materials = pop ? m_PopMaterials : m_Materials;
    const int32_t subMeshes = m_MeshData ? int32_t(m_MeshData->subMeshes.size()) : 0;
    // A slot needs both a submesh and a material: 3 submeshes with 2 materials use 2 slots, if the
    // limit allows that many.
    const int32_t used = std::min<int32_t>({subMeshes, int32_t(materials.size()), kCanvasMaxSubMeshSlots});
    if (bits & kCanvasDirtyEntryIndex)
        e.entryIndex = handle.entryIndex;
    if (bits & kCanvasDirtyMatrix)
    {
        GameObject* go = GetGameObjectPtr();
        Transform* transform = go ? go->QueryComponent<Transform>() : nullptr;
        const Matrix4x4f world = transform ? TransformGetLocalToWorldMatrix(*transform) : Matrix4x4f::identity;
        // Combining the list's root world-to-local matrix with the renderer's own world matrix
        // places the entry relative to the root, not the world.
        e.matrix = handle.list->rootWorldToLocal;
        Matrix4x4MultiplyInPlace(e.matrix, world);
    }
    if (bits & kCanvasDirtyCull)
        e.cull = m_Cull;
    if (bits & kCanvasDirtyGeometry)
    {
        // The entry holds its own reference, apart from the renderer's. If the same data is
        // applied again, the renderer's reference keeps it alive between this release and the
        // AddRef.
        e.ReleaseGeometry();
        if (m_MeshData)
        {
            m_MeshData->AddRef();
            e.geometry = m_MeshData;
            for (int32_t k = 0; k < std::min<int32_t>(subMeshes, kCanvasMaxSubMeshSlots); ++k)
                e.subMeshes[k] = m_MeshData->subMeshes[size_t(k)];
        }
        e.usedSlotCount = used;
    }
    if (bits & kCanvasDirtyLocalBox)
        e.localBox = m_LocalBounds;
    // Comes after the matrix and local box, so the update works on an entry that already has this
    // pass's values.
    if (bits & kCanvasDirtyCanvasBox)
        e.UpdateCanvasBox();
    if (bits & kCanvasDirtyClip)
    {
        e.clipping = m_ClippingEnabled;
        e.clipRect = m_ClipRect;
    }
    if (bits & kCanvasDirtyColor)
        e.color = m_Color;
    if (bits & kCanvasDirtyGroupAlpha)
    {
        const Transform* stop = m_Canvas ? m_Canvas->GetTransform() : nullptr;
        GameObject* go = GetGameObjectPtr();
        e.groupAlpha = CanvasGroup::GetGroupAlphaBetween(go ? go->QueryComponent<Transform>() : nullptr, stop, 1.0f);
    }
    if (bits & kCanvasDirtyMaterials)
    {
        // Slots beyond the material list are set to 0 so that no id from an earlier, longer list
        // remains.
        for (int32_t k = 0; k < kCanvasMaxSubMeshSlots; ++k)
            e.materialIDs[k] = size_t(k) < materials.size() ? materials[size_t(k)] : 0;
        // Also written with the geometry, because a change of either mesh or materials can alter
        // the count.
        e.usedSlotCount = used;
        e.textureID = m_TextureID;
        e.alphaTextureID = m_AlphaTextureID;
        Texture* texture = m_TextureID ? dynamic_object_cast<Texture>(FindRegisteredObject(m_TextureID)) : nullptr;
        Texture* alpha = m_AlphaTextureID ? dynamic_object_cast<Texture>(FindRegisteredObject(m_AlphaTextureID)) : nullptr;
        e.deviceTextureID = texture ? texture->GetTextureID() : 0;
        e.deviceAlphaTextureID = alpha ? alpha->GetTextureID() : 0;
        e.texelSize = m_TexelSize;
        e.alphaOnly = m_AlphaOnlyTexture;
    }
}

// Both early returns keep the dirty bits, so changes made while detached or inactive wait for a
// later call. An inactive object is synced only if one of the bits is allowed through regardless.
void CanvasRenderer::SyncToEntries()
{
    if (!m_MainHandle.IsAttached() || m_DirtyFlags == 0)
        return;
    GameObject* go = GetGameObjectPtr();
    if ((!go || !go->IsActive()) && !(m_DirtyFlags & kCanvasDirtyEvenInactive))
        return;
    const uint16_t bits = m_DirtyFlags;
    if (bits & (kCanvasDirtyCull | kCanvasDirtyGeometry))
        Recount();
    for (CanvasEntryHandle* handle : {&m_MainHandle, &m_PopHandle})
    {
        if (!handle->IsAttached() || handle->entryIndex < 0 || size_t(handle->entryIndex) >= handle->list->entries.size())
            continue;
        ApplyTo(handle->list->entries[size_t(handle->entryIndex)], handle == &m_PopHandle, bits);
        // Bits above the low ten do not flag the list by themselves. A colour change, 0x840,
        // leaves 0x40 after the mask and does.
        if (bits & 0x3ff)
            handle->list->flags |= kCanvasEntriesChanged;
    }
    if ((bits & kCanvasDirtyBatches) && m_Canvas)
        m_Canvas->MarkDirty(kCanvasEntriesChanged);
    // Cleared only after both entries are written, since main and pop take the same set of bits.
    m_DirtyFlags = 0;
}

ORVIX_IMPLEMENT_CLASS_WITH(CanvasRenderer, &CanvasRenderer::InitializeClass, nullptr, &CanvasRenderer::CleanupClass, false)
