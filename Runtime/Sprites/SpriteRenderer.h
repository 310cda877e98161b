#pragma once
// The renderer component that draws a sprite: its own mesh in simple mode, or a mesh of its own built to
// a requested size in sliced and tiled modes. It listens to its sprite, keeps its bounds and per-renderer
// shader values current, and becomes a render node of kind 3.
#include <cstdint>

#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Threads/JobQueue.h"
#include "Runtime/Meshes/Renderer.h"
#include "Runtime/Sprites/Sprite.h"
#include "Runtime/Sprites/SpriteTiling.h"

struct MessageIdentifier;

enum SpriteMaskInteraction : int32_t
{
    kSpriteMaskNone = 0,
    kSpriteMaskVisibleInside = 1,
    kSpriteMaskVisibleOutside = 2,
};

struct SpriteTilingProperty
{
    Vector4f border;
    Vector2f pivot;
    Vector2f spriteSize;
    Vector2f size;
    int32_t drawMode;
    bool adaptive;
    float adaptiveThreshold;
};

class SpriteRenderer : public Renderer, public SpriteUser
{
    ORVIX_DECLARE_OBJECT(SpriteRenderer, Renderer)
public:
    ~SpriteRenderer() override;
    static void InitializeClass();
    static void CleanupClass();

    void ReleaseBeforeDestroy() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Reset() override;
    void SmartReset() override;
    AABB ComputeLocalAABB() override { return m_SpriteBounds; }
    // A sprite mirrors through its flip flags and draws both faces: its transform type keeps no mirroring.
    uint32_t GetTransformTypeMask() const override { return ~4u; }

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    // SpriteUser.
    void OnSpriteDeleted() override { ForgetSprite(); }
    void OnSpriteChanged() override { Refresh(); }
    void OnSpriteLinkRefresh() override { UpdateSpriteLink(true); }

    void SetSprite(int32_t spriteID);
    int32_t GetSpriteID() const { return m_Sprite.GetInstanceID(); }
    Sprite* GetCachedSprite() const { return m_CachedSprite; }
    void SetColor(const ColorRGBA& color) { m_Color = color; }
    const ColorRGBA& GetColor() const { return m_Color; }
    void SetFlip(bool x, bool y);
    bool GetFlipX() const { return m_FlipX != 0; }
    bool GetFlipY() const { return m_FlipY != 0; }
    void SetMaskInteraction(int32_t mode) { m_MaskInteraction = mode; }
    int32_t GetMaskInteraction() const { return m_MaskInteraction; }
    void SetDrawMode(int32_t mode);
    int32_t GetDrawMode() const { return m_DrawMode; }
    void SetSize(const Vector2f& size);
    const Vector2f& GetSize() const { return m_Size; }
    void SetTileMode(int32_t mode, float threshold);
    bool WasSpriteAssigned() const { return m_WasSpriteAssigned != 0; }

    // The render data that is drawn: the sprite's own in simple mode, else the sliced one once complete.
    SpriteRenderData* GetDrawnRenderData();
    SpriteRenderData& GetSlicedRenderData() { return *m_SlicedRD; }
    bool PrepareForDrawing(bool checkOnly);
    AABB ComputeLocalBounds(int32_t drawMode) const;
    void FillTilingProperty(SpriteTilingProperty& out) const;

    void ForgetSprite() { m_CachedSprite = nullptr; }
    void Refresh();
    void UpdateSpriteLink(bool updateBounds);

private:
    void UpdatePropertySheet();
    void RefreshRenderData(bool keepWorldSize);
    void KeepWorldSize();
    void SendTilingChange();
    void ReplaceSlicedRenderData();

    Sprite* m_CachedSprite = nullptr;
    SpriteUserNode m_SpriteNode;
    PPtr<Sprite> m_Sprite;
    ColorRGBA m_Color = ColorRGBA(1, 1, 1, 1);
    uint8_t m_FlipX = 0;
    uint8_t m_FlipY = 0;
    int32_t m_MaskInteraction = kSpriteMaskNone;
    JobCompletionFence m_SlicingFence = {};
    SpriteRenderData* m_SlicedRD = nullptr;
    Vector2f m_Size = Vector2f(1, 1);
    int32_t m_DrawMode = kSpriteDrawModeSimple;
    float m_AdaptiveModeThreshold = 0.5f;
    int32_t m_SpriteTileMode = 0;
    int32_t m_LastAwakeDrawMode = 0;
    uint8_t m_WasSpriteAssigned = 0;
    AABB m_SpriteBounds = ZeroAABB;
};

extern MessageIdentifier kSpriteTilingPropertyChange;
extern MessageIdentifier kSetPolygon2D;

// The binding the animation module registers for sprite renderers (value type "Sprite").
class IAnimationBinding;
struct AnimationValueType;
// The registered binding; null before class start-up or without an animation module.
const IAnimationBinding* GetSpriteRendererAnimationBinding();
const AnimationValueType& GetSpriteAnimationValueType();
class IAnimation;
constexpr int32_t kSpriteRendererBindingKind = 23;
// Class start-up calls it with the animation module's interface: the binding is made once (under the
// animation label) and registered; nothing happens without a module. Class clean-up frees it.
void RegisterSpriteRendererAnimationBinding(IAnimation* animation);
void ReleaseSpriteRendererAnimationBinding();

// Every sprite renderer's sliced render data (device resets invalidate them all).
size_t GetSlicedRenderDataCount();
void InvalidateAllSlicedRenderData();

template<class TransferFunction>
void SpriteRenderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Sprite, "m_Sprite");
    StoredColorRGBA color = {m_Color};
    transfer.Transfer(color, "m_Color");
    transfer.Align();
    // The flags are bytes in memory and "bool" nodes in stored trees.
    transfer.TransferWithTypeString(m_FlipX, "m_FlipX", "bool");
    transfer.TransferWithTypeString(m_FlipY, "m_FlipY", "bool");
    transfer.Align();
    // Through temporaries: a field the stored tree lacks keeps its value.
    int32_t drawMode = m_DrawMode, tileMode = m_SpriteTileMode, mask = m_MaskInteraction;
    transfer.Transfer(drawMode, "m_DrawMode");
    StoredVector2f size = {m_Size};
    transfer.Transfer(size, "m_Size", 0x200000);
    transfer.Transfer(m_AdaptiveModeThreshold, "m_AdaptiveModeThreshold");
    transfer.Transfer(tileMode, "m_SpriteTileMode");
    transfer.TransferWithTypeString(m_WasSpriteAssigned, "m_WasSpriteAssigned", "bool", 0x800001);
    transfer.Align();
    transfer.Transfer(mask, "m_MaskInteraction");
    if constexpr (TransferFunction::IsReading())
    {
        m_Color = color.value;
        m_Size = size.value;
        m_DrawMode = drawMode;
        m_SpriteTileMode = tileMode;
        m_MaskInteraction = mask;
    }
}
