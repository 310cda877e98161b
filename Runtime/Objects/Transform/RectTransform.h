#pragma once
// The transform of UI objects: a rectangle placed in the parent's rectangle by anchors, pivot, size delta
// and anchored position. The local x and y follow from these, and a local position set through the
// transform setters flows back into the anchored position. Rectangles are recomputed lazily, and
// top-down through the child rect transforms when messages are wanted.
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Objects/GameObjects/AnimationBinding.h"
#include "Runtime/Objects/Managers/StoredValueTypes.h"
#include "Runtime/Objects/Transform/Transform.h"
#include "Runtime/Objects/Transform/TransformChangeDispatch.h"

// What SmartReset needs of the sprite renderer (the sprite subsystem installs it). Returns false when the
// renderer shows no sprite; otherwise the sprite's rectangle, pixels per unit and bounds minimum.
struct RectTransformSpriteOps
{
    bool (*spriteOf)(Component* spriteRenderer, Rectf& rect, float& pixelsPerUnit, Vector2f& boundsMin);
};
void SetRectTransformSpriteOps(const RectTransformSpriteOps* ops);

class RectTransform;
// The managed side's request that layout components set the values they drive again; the scripting bridge
// installs it. Called only while the script manager exists.
struct RectTransformScriptingOps
{
    void (*reapplyDrivenProperties)(RectTransform& rectTransform);
};
void SetRectTransformScriptingOps(const RectTransformScriptingOps* ops);

class RectTransform : public Transform
{
    ORVIX_DECLARE_OBJECT(RectTransform, Transform)
    ~RectTransform() override;

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Deactivate(int32_t mode) override;
    void Reset() override;
    void SmartReset() override;
    void DidReplaceTransform(const Vector3f& replacedLocalPosition) override;
    void TakeMergedLocalValues(const Vector3f& position, const Quaternionf& rotation, const Vector3f& scale) override;
    bool KeepsRectAcrossReparent() const override { return GetType() == TypeOf(RectTransform); }
    void SaveRectForReparent() override;
    void RestoreRectAfterReparent() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    const Rectf& GetRect();
    Rectf GetRectInParent();
    const Vector2f& GetAnchorMin() const { return m_AnchorMin; }
    const Vector2f& GetAnchorMax() const { return m_AnchorMax; }
    const Vector2f& GetAnchoredPosition() const { return m_AnchoredPosition; }
    const Vector2f& GetSizeDelta() const { return m_SizeDelta; }
    const Vector2f& GetPivot() const { return m_Pivot; }
    void SetAnchorMin(const Vector2f& value);
    void SetAnchorMax(const Vector2f& value);
    void SetAnchoredPosition(const Vector2f& value);
    void SetSizeDelta(const Vector2f& value);
    void SetPivot(const Vector2f& value);
    void SetAnchoredPositionRaw(const Vector2f& value) { m_AnchoredPosition = value; }
    bool IsRectDirty() const { return m_RectDirty; }
    // The rect's corners in world space: (xMin,yMin), (xMin,yMax), (xMax,yMax), (xMax,yMin). Kept until the
    // rect or the transform (or an ancestor) changes, so repeated hit tests do not walk the hierarchy.
    const Vector3f* GetWorldCorners();

    void UpdateRect(bool sendMessages);
    void OnTransformChanged(uint32_t flags);
    void RestoreAfterReparent(const Vector3f& savedWorldPosition, const Vector2f& savedSize);

    static void ClassInitialize();
    static void ClassCleanup();

private:
    // Brings rect and local position up to date; bit 1 = position changed, bit 2 = rect changed.
    int UpdateRectInner();
    void SetVector(Vector2f& field, const Vector2f& value);
    void ResetRectDefaults();
    void ReapplyDrivenProperties();

    Rectf m_Rect;
    Vector2f m_AnchorMin;
    Vector2f m_AnchorMax;
    Vector2f m_AnchoredPosition;
    Vector2f m_SizeDelta;
    Vector2f m_Pivot;
    bool m_RectDirty;
    Vector3f m_SavedWorldPosition;
    Vector2f m_SavedSize;
    // The world corners and what they were computed from; a null hierarchy means none are kept.
    Vector3f m_WorldCorners[4];
    Rectf m_CornersRect;
    TransformHierarchy* m_CornersHierarchy = nullptr;
    int32_t m_CornersNode = -1;
};

template<class TransferFunction>
void RectTransform::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    Vector2f* fields[5] = {&m_AnchorMin, &m_AnchorMax, &m_AnchoredPosition, &m_SizeDelta, &m_Pivot};
    const char* names[5] = {"m_AnchorMin", "m_AnchorMax", "m_AnchoredPosition", "m_SizeDelta", "m_Pivot"};
    for (int i = 0; i < 5; ++i)
    {
        StoredVector2f stored = {*fields[i]};
        transfer.Transfer(stored, names[i]);
        if constexpr (TransferFunction::IsReading())
            *fields[i] = stored.value;
    }
    if constexpr (TransferFunction::IsReading())
    {
        m_RectDirty = true;
        TransformNoteGeometryChange();
    }
}

// Equal within 10 units in the last place (+0 and -0 equal).
bool RectTransformFloatsEqual(float a, float b);

// Animates the local position's z of rect transforms ("m_LocalPosition.z"), under binding kind 28.
constexpr int32_t kRectTransformBindingKind = 28;
class RectTransformPropertyBinding : public IAnimationBinding
{
public:
    float GetFloatValue(const BoundCurve& bound) const override;
    void SetFloatValue(const BoundCurve& bound, float value) const override;
    bool GenerateBinding(const char* attributePath, bool isObjectReference, BoundCurve& out) const override;
    const AnimationValueType* BindValue(BoundCurve& bound) const override;
    const char* CurveAttributeToPath(const char* path) const override;
    int32_t ListAnimatablePaths(const char** out, int32_t max) const override;
};
