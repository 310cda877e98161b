#pragma once
// One UI element's geometry and look for its canvas: mesh, materials, textures, colour, clip rectangle
// and cull switch. It does not draw: every change sets dirty bits and joins the canvas's dirty set, and
// before the next rebuild the canvas copies exactly the dirty parts into the element's entries (a main
// entry, and a pop entry drawn after the children when the renderer has a pop instruction).
#include <cstdint>

#include "Modules/UI/Canvas.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/Objects/GameObjects/Component.h"

class Material;
class Mesh;
class Texture;
struct SharedMeshData;

enum : uint16_t
{
    kCanvasDirtyCanvasBox = 0x1,
    kCanvasDirtyMatrix = 0x2,
    kCanvasDirtyLocalBox = 0x4,
    kCanvasDirtyMaterials = 0x8,
    kCanvasDirtyClip = 0x10,
    kCanvasDirtyGeometry = 0x20,
    kCanvasDirtyColor = 0x40,
    kCanvasDirtyGroupAlpha = 0x80,
    kCanvasDirtyEntryIndex = 0x100,
    kCanvasDirtyCull = 0x200,
    kCanvasDirtyEvenInactive = 0x400,
    kCanvasDirtyBatches = 0x800,
};

class CanvasRenderer : public Component
{
    ORVIX_DECLARE_OBJECT(CanvasRenderer, Component)
    ~CanvasRenderer() override;

    void ReleaseBeforeDestroy() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void WillDestroyComponent() override;
    void Deactivate(int32_t mode) override;
    static void InitializeClass();
    static void CleanupClass();

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
    }

    void SetColor(const Vector4f& color);
    const Vector4f& GetColor() const { return m_Color; }
    void EnableRectClipping(const Rectf& rect);
    void DisableRectClipping();
    void SetHasPopInstruction(bool value);
    bool HasPopInstruction() const { return m_HasPopInstruction; }
    int32_t GetMaterialCount() const { return int32_t(m_Materials.size()); }
    void SetMaterialCount(int32_t count);
    void SetMaterial(Material* material, int32_t index);
    int32_t GetMaterialID(int32_t index) const { return m_Materials[size_t(index)]; }
    int32_t GetPopMaterialCount() const { return int32_t(m_PopMaterials.size()); }
    void SetPopMaterialCount(int32_t count);
    void SetPopMaterial(Material* material, int32_t index);
    void SetTexture(Texture* texture);
    void SetAlphaTexture(Texture* texture);
    // The mesh's data is shared, so the managed side may refill the same mesh for the next element.
    void SetMesh(Mesh* mesh);
    void Clear();
    void SetCull(bool cull);
    bool GetCull() const { return m_Cull; }
    int32_t GetAbsoluteDepth() const { return m_MainHandle.IsAttached() ? m_MainHandle.absoluteDepth : -1; }
    bool HasMoved();
    uint16_t GetDirtyFlags() const { return m_DirtyFlags; }
    Canvas* GetCanvas() const { return m_Canvas; }

    // The canvas's side: copy the dirty state into the entries (its job fence already waited on).
    void SyncToEntries();
    // Called by the renderer walk of `canvas`.
    void AttachMain(Canvas& canvas);
    void AttachPop(Canvas& canvas);
    void DetachEntries();
    CanvasEntryHandle& GetMainHandle() { return m_MainHandle; }
    CanvasEntryHandle& GetPopHandle() { return m_PopHandle; }
    uint32_t GetVertexContribution() const { return m_VertexContribution; }
    uint32_t GetIndexContribution() const { return m_IndexContribution; }

    // Transform-change handling, from the rebuild's queries.
    void OnMoved();
    void OnReparented();
    void OnSiblingOrderChanged();
    void OnGroupChanged();
    // The canvas the renderer leaves (its dirty set too).
    void LeaveCanvas();
    void ResolveCanvas();
    // For a canvas leaving the managers: a renderer re-parented away from it since the last rebuild
    // takes its new place now, before the canvas can be freed under it.
    void LeaveIfMovedFrom(const Canvas& canvas);
    // Set once the renderer warned about an element too large to draw, so it warns only once.
    bool m_WarnedOversized = false;

private:
    void MarkDirty(uint16_t bits);
    void Attach(Canvas& canvas, CanvasEntryHandle& handle, bool pop);
    void Recount();
    void ApplyTo(CanvasRenderEntry& entry, bool pop, uint16_t bits);
    void SetRegistered(bool registered);

    Vector4f m_Color = Vector4f(1, 1, 1, 1);
    SharedMeshData* m_MeshData = nullptr;
    CanvasBox m_LocalBounds = CanvasBox::Empty();
    dynamic_array<int32_t> m_Materials{kMemRenderer};
    dynamic_array<int32_t> m_PopMaterials{kMemRenderer};
    int32_t m_TextureID = 0;
    int32_t m_AlphaTextureID = 0;
    Vector4f m_TexelSize = Vector4f(0, 0, 0, 0);
    bool m_AlphaOnlyTexture = false;
    uint16_t m_DirtyFlags = 0;
    bool m_Cull = false;
    bool m_ClippingEnabled = false;
    Rectf m_ClipRect;
    bool m_HasPopInstruction = false;
    Canvas* m_Canvas = nullptr;
    uint32_t m_VertexContribution = 0;
    uint32_t m_IndexContribution = 0;
    bool m_Registered = false;
    CanvasEntryHandle m_MainHandle;
    CanvasEntryHandle m_PopHandle;
};

// Transform-change systems of the renderers, queried at the start of every rebuild.
void CanvasRendererRunTransformQueries();
