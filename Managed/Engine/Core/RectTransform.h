#pragma once
// The transform of UI elements and the margins record of styles and layout groups. The rect transform's
// values are bound calls; the offsets, corners and edge placements are composed from them here, each value
// read again where it is used so that later steps see the earlier writes.
#include "Managed/Engine/Core/EngineObjects.h"
#include "Managed/Engine/Core/ValueTypes.h"

namespace OrvixEngine
{
class RectTransform : public Transform
{
    MR_CLASS(RectTransform, Transform)
    class ReapplyDrivenProperties : public mr::DelegateOf<ReapplyDrivenProperties, void, Ref<RectTransform>>
    {
        MR_CLASS(ReapplyDrivenProperties, System::MulticastDelegate)
    };
    static inline Ref<ReapplyDrivenProperties> reapplyRequested;
    static void add_reapplyRequested(Ref<ReapplyDrivenProperties> value);
    static void remove_reapplyRequested(Ref<ReapplyDrivenProperties> value);
    // The engine calls this by name when layout-driven values must be set again.
    static void SendReapplyDrivenProperties(Ref<RectTransform> driven);

    Rect get_rect()
    {
        Rect value{};
        INTERNAL_get_rect(value);
        return value;
    }
    Vector2 get_anchorMin() { return Read(&RectTransform::INTERNAL_get_anchorMin); }
    void set_anchorMin(Vector2 value) { INTERNAL_set_anchorMin(value); }
    Vector2 get_anchorMax() { return Read(&RectTransform::INTERNAL_get_anchorMax); }
    void set_anchorMax(Vector2 value) { INTERNAL_set_anchorMax(value); }
    Vector2 get_anchoredPosition() { return Read(&RectTransform::INTERNAL_get_anchoredPosition); }
    void set_anchoredPosition(Vector2 value) { INTERNAL_set_anchoredPosition(value); }
    Vector2 get_sizeDelta() { return Read(&RectTransform::INTERNAL_get_sizeDelta); }
    void set_sizeDelta(Vector2 value) { INTERNAL_set_sizeDelta(value); }
    Vector2 get_pivot() { return Read(&RectTransform::INTERNAL_get_pivot); }
    void set_pivot(Vector2 value) { INTERNAL_set_pivot(value); }
    void set_offsetMin(Vector2 value);
    void set_offsetMax(Vector2 value);

    void GetLocalCorners(Ref<System::Array<Vector3>> fourCornersArray);
    void GetWorldCorners(Ref<System::Array<Vector3>> fourCornersArray);
    // Edge codes 0 left, 1 right, 2 top, 3 bottom; axis 0 horizontal, 1 vertical.
    void SetEdgeInsetAndSize(int32_t edge, float inset, float size);
    void SetSizeKeepingAnchors(int32_t axis, float size);

    void INTERNAL_get_rect(Rect& value) { MR_INTERNAL_CALL(INTERNAL_get_rect, this, value); }
    void INTERNAL_get_anchorMin(Vector2& value) { MR_INTERNAL_CALL(INTERNAL_get_anchorMin, this, value); }
    void INTERNAL_set_anchorMin(Vector2& value) { MR_INTERNAL_CALL(INTERNAL_set_anchorMin, this, value); }
    void INTERNAL_get_anchorMax(Vector2& value) { MR_INTERNAL_CALL(INTERNAL_get_anchorMax, this, value); }
    void INTERNAL_set_anchorMax(Vector2& value) { MR_INTERNAL_CALL(INTERNAL_set_anchorMax, this, value); }
    void INTERNAL_get_anchoredPosition(Vector2& value) { MR_INTERNAL_CALL(INTERNAL_get_anchoredPosition, this, value); }
    void INTERNAL_set_anchoredPosition(Vector2& value) { MR_INTERNAL_CALL(INTERNAL_set_anchoredPosition, this, value); }
    void INTERNAL_get_sizeDelta(Vector2& value) { MR_INTERNAL_CALL(INTERNAL_get_sizeDelta, this, value); }
    void INTERNAL_set_sizeDelta(Vector2& value) { MR_INTERNAL_CALL(INTERNAL_set_sizeDelta, this, value); }
    void INTERNAL_get_pivot(Vector2& value) { MR_INTERNAL_CALL(INTERNAL_get_pivot, this, value); }
    void INTERNAL_set_pivot(Vector2& value) { MR_INTERNAL_CALL(INTERNAL_set_pivot, this, value); }

private:
    Vector2 Read(void (RectTransform::*get)(Vector2&))
    {
        Vector2 value{0, 0};
        (this->*get)(value);
        return value;
    }
};

// Four integer margins in a native record: owned when made by managed code, borrowed from a style when the
// engine makes it with one.
class RectOffset : public System::Object
{
    MR_CLASS(RectOffset, System::Object)
    void* nativeHandle;
    Ref<System::Object> sourceStyle;

    void ctor()
    {
        Super::ctor();
        Init();
    }
    void ctor(Ref<System::Object> style, void* source)
    {
        Super::ctor();
        sourceStyle = style;
        nativeHandle = source;
    }
    ~RectOffset() noexcept(false)
    {
        if (!sourceStyle)
            Cleanup();
    }
    Ref<String> ToString() override;
    Rect Remove(Rect rect)
    {
        Rect value{};
        INTERNAL_CALL_Remove(this, rect, value);
        return value;
    }

    void Init() { MR_INTERNAL_CALL(Init, this); }
    void Cleanup() { MR_INTERNAL_CALL(Cleanup, this); }
    int32_t get_left() { MR_INTERNAL_CALL(get_left, this); }
    void set_left(int32_t value) { MR_INTERNAL_CALL(set_left, this, value); }
    int32_t get_right() { MR_INTERNAL_CALL(get_right, this); }
    void set_right(int32_t value) { MR_INTERNAL_CALL(set_right, this, value); }
    int32_t get_top() { MR_INTERNAL_CALL(get_top, this); }
    void set_top(int32_t value) { MR_INTERNAL_CALL(set_top, this, value); }
    int32_t get_bottom() { MR_INTERNAL_CALL(get_bottom, this); }
    void set_bottom(int32_t value) { MR_INTERNAL_CALL(set_bottom, this, value); }
    int32_t get_horizontal() { MR_INTERNAL_CALL(get_horizontal, this); }
    int32_t get_vertical() { MR_INTERNAL_CALL(get_vertical, this); }
    static void INTERNAL_CALL_Remove(Ref<RectOffset> self, Rect& rect, Rect& value) { MR_INTERNAL_CALL(INTERNAL_CALL_Remove, self, rect, value); }
};
MR_ASSERT_OFFSET(RectOffset, nativeHandle, 16);
MR_ASSERT_OFFSET(RectOffset, sourceStyle, 24);

// Which of a rect transform's properties a layout component drives.
enum class DrivenTransformProperties : int32_t
{
    None = 0,
    All = -1,
    AnchoredPositionX = 0x2,
    AnchoredPositionY = 0x4,
    AnchorMinX = 0x100,
    AnchorMinY = 0x200,
    AnchorMaxX = 0x400,
    AnchorMaxY = 0x800,
    SizeDeltaX = 0x1000,
    SizeDeltaY = 0x2000,
    AnchoredPosition = AnchoredPositionX | AnchoredPositionY,
    Anchors = AnchorMinX | AnchorMinY | AnchorMaxX | AnchorMaxY,
    SizeDelta = SizeDeltaX | SizeDeltaY,
};

// What layout components report when they take over or release rect transform properties; the player
// keeps no record of it.
struct DrivenPropertiesTracker
{
    void Add(Ref<OrvixEngine::Object> driver, Ref<RectTransform> rectTransform, DrivenTransformProperties drivenProperties)
    {
        static_cast<void>(driver);
        static_cast<void>(rectTransform);
        static_cast<void>(drivenProperties);
    }
    void Clear() {}
};
} // namespace OrvixEngine

MR_DECLARE_VALUE_TYPE(OrvixEngine::DrivenTransformProperties)
MR_DECLARE_VALUE_TYPE(OrvixEngine::DrivenPropertiesTracker)
