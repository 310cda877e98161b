#pragma once
// Keeps a root canvas at its designed size on any screen: every frame it works out a scale factor and a
// reference pixels-per-unit from its mode and hands them to the canvas, which is written only when a value
// changed (a new scale invalidates the canvas's whole layout).
#include "Managed/Engine/Core/OrvixEvent.h"
#include "Managed/Engine/UI/UIModule.h"
#include "Managed/UI/EventSystem/UIComponent.h"

namespace OrvixEngine::UI
{
enum class ScalingMode : int32_t
{
    FixedPixelSize = 0,
    FollowScreenSize = 1,
    FixedPhysicalSize = 2,
};
enum class ScreenMatchMode : int32_t
{
    BlendWidthHeight = 0,
    UseSmallerRatio = 1,
    UseLargerRatio = 2,
};
enum class PhysicalUnit : int32_t
{
    Centimeters = 0,
    Millimeters = 1,
    Inches = 2,
    Points = 3,
    Picas = 4,
};

class CanvasScaler : public UIComponent, public ISerializationCallbackReceiver
{
    MR_CLASS(CanvasScaler, UIComponent)
    ScalingMode m_ScalingMode;
    float m_ReferencePixelsPerUnit;
    float m_ScaleFactor;
    Vector2 m_ReferenceResolution;
    ScreenMatchMode m_ScreenMatchMode;
    float m_WidthHeightBlend;
    PhysicalUnit m_PhysicalUnit;
    float m_FallbackDpi;
    float m_SpriteDpi;
    float m_BitmapPixelsPerUnit;
    Ref<Canvas> m_TargetCanvas;
    float m_AppliedScaleFactor;
    float m_AppliedReferencePixelsPerUnit;
    // An unknown screen match mode was reported once already.
    bool m_WarnedMatchMode;

    void ctor();

    ScalingMode get_scalingMode() { return m_ScalingMode; }
    void set_scalingMode(ScalingMode value) { m_ScalingMode = value; }
    float get_referencePixelsPerUnit() { return m_ReferencePixelsPerUnit; }
    void set_referencePixelsPerUnit(float value) { m_ReferencePixelsPerUnit = value; }
    float get_scaleFactor() { return m_ScaleFactor; }
    void set_scaleFactor(float value) { m_ScaleFactor = Mathf::Max(0.01f, value); }
    Vector2 get_referenceResolution() { return m_ReferenceResolution; }
    void set_referenceResolution(Vector2 value);
    ScreenMatchMode get_screenMatchMode() { return m_ScreenMatchMode; }
    void set_screenMatchMode(ScreenMatchMode value) { m_ScreenMatchMode = value; }
    float get_matchWidthOrHeight() { return m_WidthHeightBlend; }
    void set_matchWidthOrHeight(float value) { m_WidthHeightBlend = value; }
    PhysicalUnit get_physicalUnit() { return m_PhysicalUnit; }
    void set_physicalUnit(PhysicalUnit value) { m_PhysicalUnit = value; }
    float get_fallbackScreenDPI() { return m_FallbackDpi; }
    void set_fallbackScreenDPI(float value) { m_FallbackDpi = value; }
    float get_defaultSpriteDPI() { return m_SpriteDpi; }
    void set_defaultSpriteDPI(float value) { m_SpriteDpi = Mathf::Max(1.0f, value); }
    float get_dynamicPixelsPerUnit() { return m_BitmapPixelsPerUnit; }
    void set_dynamicPixelsPerUnit(float value) { m_BitmapPixelsPerUnit = value; }

    void OnBeforeSerialize() override {}
    void OnAfterDeserialize() override;

    void OnEnable() override;
    void OnDisable() override;
    virtual void Update();
    virtual void HandleScaling();
    virtual void HandleWorldSpace();
    virtual void HandleFixedPixelSize();
    virtual void HandleFollowScreenSize();
    virtual void HandleFixedPhysicalSize();

    void ApplyScaleFactor(float value);
    void ApplyReferencePixelsPerUnit(float value);

    // The scale of a screen of `size` for the reference resolution; an unknown mode scales by 0 (unknown is
    // set when the mode was out of range).
    static float ScreenMatchScale(Vector2 size, Vector2 reference, ScreenMatchMode mode, float blend, bool* unknown = nullptr);
    static float UnitsPerInch(PhysicalUnit unit);
};
} // namespace OrvixEngine::UI

MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::ScalingMode)
MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::ScreenMatchMode)
MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::PhysicalUnit)
