/*
 * Computes a canvas's scale factor and reference pixels per unit, and pushes them to the canvas
 * when they differ from the last values pushed. OnEnable finds the canvas and scales at once;
 * Update then repeats the work, which is how changed settings or a resized screen take effect.
 * HandleScaling picks one handler by render mode and scaling mode, and each handler ends in the
 * two Apply methods. Those keep the record of what the canvas was given, and OnDisable goes
 * through them too when it restores the neutral 1 and 100. The descriptors at the end register the
 * members and enum values by name.
 */
#include "Managed/UI/Layout/CanvasScaler.h"

#include <cmath>

#include "Managed/Engine/Core/Debug.h"
#include "Managed/Engine/Core/Display.h"
#include "Managed/Engine/Core/EngineAttributes.h"
#include "Managed/Engine/Core/EngineServices.h"
#include "Managed/UI/EventSystem/LoadedValues.h"

namespace OrvixEngine::UI
{
namespace
{
// A reference resolution component this close to 0 would divide to infinity.
const float kSmallestReference = 0.00001f;

// Keeps the sign while widening the value: 0 becomes 0.00001, -0.000001 becomes -0.00001, and 800
// passes through unchanged.
float AwayFromZero(float value)
{
    if (value > -kSmallestReference && value < kSmallestReference)
        return value < 0.0f ? -kSmallestReference : kSmallestReference;
    return value;
}
} // namespace

// The applied pair starts at 1 and 100, the same values OnDisable restores, so a first pass that
// computes exactly those writes nothing to the canvas. A blend of 0 makes the width alone decide
// the scale.
void CanvasScaler::ctor()
{
    m_ScalingMode = ScalingMode::FixedPixelSize;
    m_ReferencePixelsPerUnit = 100.0f;
    m_ScaleFactor = 1.0f;
    m_ReferenceResolution = Vector2{800.0f, 600.0f};
    m_ScreenMatchMode = ScreenMatchMode::BlendWidthHeight;
    m_WidthHeightBlend = 0.0f;
    m_PhysicalUnit = PhysicalUnit::Points;
    m_FallbackDpi = 96.0f;
    m_SpriteDpi = 96.0f;
    m_BitmapPixelsPerUnit = 1.0f;
    m_AppliedScaleFactor = 1.0f;
    m_AppliedReferencePixelsPerUnit = 100.0f;
    m_WarnedMatchMode = false;
    Super::ctor();
}

// Both components become divisors in ScreenMatchScale, so each is adjusted separately.
void CanvasScaler::set_referenceResolution(Vector2 value)
{
    m_ReferenceResolution = value;
    m_ReferenceResolution.x = AwayFromZero(m_ReferenceResolution.x);
    m_ReferenceResolution.y = AwayFromZero(m_ReferenceResolution.y);
}

void CanvasScaler::OnAfterDeserialize()
{
    // The three mode values are kept as read: scaling answers an unknown one itself (no scaling, a warned
    // scale of 0 that the canvas clamps, one unit per inch), so only numbers that are not finite are refused.
    RefuseNonFinite(m_ReferencePixelsPerUnit, 100.0f, "reference pixels per unit", this);
    // The fallbacks from here on repeat the defaults in ctor; change them together.
    RefuseNonFinite(m_ScaleFactor, 1.0f, "scale factor", this);
    RefuseNonFinite(m_ReferenceResolution, Vector2{800.0f, 600.0f}, "reference resolution", this);
    RefuseNonFinite(m_WidthHeightBlend, 0.0f, "match width or height", this);
    RefuseNonFinite(m_FallbackDpi, 96.0f, "fallback screen DPI", this);
    RefuseNonFinite(m_SpriteDpi, 96.0f, "default sprite DPI", this);
    RefuseNonFinite(m_BitmapPixelsPerUnit, 1.0f, "dynamic pixels per unit", this);
}

void CanvasScaler::OnEnable()
{
    Super::OnEnable();
    // Looked up on each enable, and before HandleScaling, which returns early without a canvas.
    // Scaling here means the canvas need not wait for the first Update.
    m_TargetCanvas = GetComponentOf<Canvas>();
    HandleScaling();
}

void CanvasScaler::OnDisable()
{
    // Goes through the Apply methods so the record is reset along with the canvas; the next enable
    // then sees a difference and writes the computed values again.
    ApplyScaleFactor(1.0f);
    ApplyReferencePixelsPerUnit(100.0f);
    Super::OnDisable();
}

// The property setters only store their value, so this is where a change made while enabled
// reaches the canvas.
void CanvasScaler::Update() { HandleScaling(); }

void CanvasScaler::HandleScaling()
{
    // A nested canvas is left alone; only a root canvas is scaled.
    if (!Exists(m_TargetCanvas) || !m_TargetCanvas->get_isRootCanvas())
        return;
    // Tested before the scaling mode, which has no effect on a world-space canvas.
    if (m_TargetCanvas->get_renderMode() == RenderMode::WorldSpace)
    {
        HandleWorldSpace();
        return;
    }
    // There is no default case: an unknown mode leaves the last applied values on the canvas.
    switch (m_ScalingMode)
    {
    case ScalingMode::FixedPixelSize:
        HandleFixedPixelSize();
        break;
    case ScalingMode::FollowScreenSize:
        HandleFollowScreenSize();
        break;
    case ScalingMode::FixedPhysicalSize:
        HandleFixedPhysicalSize();
        break;
    }
}

void CanvasScaler::HandleWorldSpace()
{
    // The bitmap density takes the place of the scale factor here; m_ScaleFactor is not used.
    ApplyScaleFactor(m_BitmapPixelsPerUnit);
    ApplyReferencePixelsPerUnit(m_ReferencePixelsPerUnit);
}

void CanvasScaler::HandleFixedPixelSize()
{
    ApplyScaleFactor(m_ScaleFactor);
    ApplyReferencePixelsPerUnit(m_ReferencePixelsPerUnit);
}

void CanvasScaler::HandleFollowScreenSize()
{
    // The main screen's size is the starting value and stays in use for display 0, and also when
    // the display list is null or too short for the requested index.
    Vector2 size{static_cast<float>(Screen::get_width()), static_cast<float>(Screen::get_height())};
    const int32_t display = m_TargetCanvas->get_targetDisplay();
    if (display > 0)
    {
        // Must come before the static display list is read on the next line.
        Display::StaticClass()->EnsureInitialized();
        Ref<System::Array<Display>> displays = Display::displays;
        if (displays && display < displays->get_Length())
        {
            Ref<Display> target = (*displays)[display];
            size = Vector2{static_cast<float>(target->get_renderingWidth()), static_cast<float>(target->get_renderingHeight())};
        }
    }
    bool unknown = false;
    const float scale = ScreenMatchScale(size, m_ReferenceResolution, m_ScreenMatchMode, m_WidthHeightBlend, &unknown);
    // This runs every frame, so the flag limits the warning to one per scaler. It is not cleared
    // when the mode becomes valid again.
    if (unknown && !m_WarnedMatchMode)
    {
        m_WarnedMatchMode = true;
        Debug::LogWarning(String::Format(mr::Str("The canvas scaler's screen match mode {0} is unknown; the canvas is scaled by 0."),
                              mr::Box(static_cast<int32_t>(m_ScreenMatchMode))),
            this);
    }
    ApplyScaleFactor(scale);
    ApplyReferencePixelsPerUnit(m_ReferencePixelsPerUnit);
}

void CanvasScaler::HandleFixedPhysicalSize()
{
    float dpi = Screen::get_dpi();
    // A reading of 0 stands for an unknown DPI and would otherwise give a scale of 0.
    if (dpi == 0.0f)
        dpi = m_FallbackDpi;
    const float unitsPerInch = UnitsPerInch(m_PhysicalUnit);
    ApplyScaleFactor(dpi / unitsPerInch);
    ApplyReferencePixelsPerUnit(m_ReferencePixelsPerUnit * unitsPerInch / m_SpriteDpi);
}

void CanvasScaler::ApplyScaleFactor(float value)
{
    // Exact comparison is enough, since unchanged inputs give the same float each frame.
    if (value == m_AppliedScaleFactor)
        return;
    // Recorded only once the canvas took it, so a write that raised is tried again.
    m_TargetCanvas->set_scaleFactor(value);
    m_AppliedScaleFactor = value;
}

void CanvasScaler::ApplyReferencePixelsPerUnit(float value)
{
    if (value == m_AppliedReferencePixelsPerUnit)
        return;
    // The same order as for the scale factor: write first, then record.
    m_TargetCanvas->set_referencePixelsPerUnit(value);
    m_AppliedReferencePixelsPerUnit = value;
}

// For a 1600x900 screen and an 800x600 reference the ratios are 2 and 1.5. The smaller, 1.5, fits
// the whole reference on screen as 1200x900; the larger, 2, fills the width but needs 1200 pixels
// of height where 900 exist.
float CanvasScaler::ScreenMatchScale(Vector2 size, Vector2 reference, ScreenMatchMode mode, float blend, bool* unknown)
{
    switch (mode)
    {
    case ScreenMatchMode::UseSmallerRatio:
        return Mathf::Min(size.x / reference.x, size.y / reference.y);
    case ScreenMatchMode::UseLargerRatio:
        return Mathf::Max(size.x / reference.x, size.y / reference.y);
    case ScreenMatchMode::BlendWidthHeight:
        break;
    default:
        // The canvas shrinks to nothing; the caller says why once.
        if (unknown)
            *unknown = true;
        return 0.0f;
    }
    // Blending logarithms treats doubling and halving as equal and opposite: ratios 2 and 0.5 at
    // blend 0.5 give logs 1 and -1, their middle 0, and a scale of 1, where a plain average would
    // give 1.25. Both ratios must be above 0 for the logarithms to be finite.
    const float logWidth = std::log2(size.x / reference.x);
    const float logHeight = std::log2(size.y / reference.y);
    return std::pow(2.0f, Mathf::Lerp(logWidth, logHeight, blend));
}

// The result divides the DPI, so a finer unit gives a smaller scale: at 96 dpi a millimetre is 96
// / 25.4, about 3.78 pixels.
float CanvasScaler::UnitsPerInch(PhysicalUnit unit)
{
    switch (unit)
    {
    case PhysicalUnit::Centimeters:
        return 2.54f;
    case PhysicalUnit::Millimeters:
        return 25.4f;
    case PhysicalUnit::Inches:
        return 1.0f;
    case PhysicalUnit::Points:
        return 72.0f;
    case PhysicalUnit::Picas:
        return 6.0f;
    }
    return 1.0f;
}

MR_DESCRIBE(CanvasScaler, kUIImage, kUINamespace)
{
    UI_MENU_ENTRY("Layout/Canvas Scaler", 101);
    b.Implements<ISerializationCallbackReceiver>();
    MR_FIELD(m_ScalingMode, mr::kFieldPrivate).Attr<SerializeField>().UI_TOOLTIP("Determines how UI elements in the Canvas are scaled.");
    MR_FIELD(m_ReferencePixelsPerUnit, mr::kFieldFamily).Attr<SerializeField>().UI_TOOLTIP("If a sprite has this 'Pixels Per Unit' setting, then one pixel in the sprite will cover one unit in the UI.");
    MR_FIELD(m_ScaleFactor, mr::kFieldFamily).Attr<SerializeField>().UI_TOOLTIP("Scales all UI elements in the Canvas by this factor.");
    MR_FIELD(m_ReferenceResolution, mr::kFieldFamily).Attr<SerializeField>().UI_TOOLTIP("The resolution the UI layout is designed for. If the screen resolution is larger, the UI will be scaled up, and if it's smaller, the UI will be scaled down. This is done in accordance with the Screen Match Mode.");
    MR_FIELD(m_ScreenMatchMode, mr::kFieldFamily).Attr<SerializeField>().UI_TOOLTIP("A mode used to scale the canvas area if the aspect ratio of the current resolution doesn't fit the reference resolution.");
    MR_FIELD(m_WidthHeightBlend, mr::kFieldFamily).Attr<SerializeField>().UI_TOOLTIP("Determines if the scaling is using the width or height as reference, or a mix in between.");
    MR_FIELD(m_PhysicalUnit, mr::kFieldFamily).Attr<SerializeField>().UI_TOOLTIP("The physical unit to specify positions and sizes in.");
    MR_FIELD(m_FallbackDpi, mr::kFieldFamily).Attr<SerializeField>().UI_TOOLTIP("The DPI to assume if the screen DPI is not known.");
    MR_FIELD(m_SpriteDpi, mr::kFieldFamily).Attr<SerializeField>().UI_TOOLTIP("The pixels per inch to use for sprites that have a 'Pixels Per Unit' setting that matches the 'Reference Pixels Per Unit' setting.");
    MR_FIELD(m_BitmapPixelsPerUnit, mr::kFieldFamily).Attr<SerializeField>().UI_TOOLTIP("The amount of pixels per unit to use for dynamically created bitmaps in the UI, such as Text.");
    // These four carry no SerializeField attribute: they are working state, set by ctor and while
    // running, not settings.
    MR_FIELD(m_TargetCanvas, mr::kFieldPrivate);
    MR_FIELD(m_AppliedScaleFactor, mr::kFieldPrivate);
    MR_FIELD(m_AppliedReferencePixelsPerUnit, mr::kFieldPrivate);
    MR_FIELD(m_WarnedMatchMode, mr::kFieldPrivate);
    MR_CTOR();
    // Accessor names do not always follow the field names: matchWidthOrHeight reads and writes
    // m_WidthHeightBlend, and dynamicPixelsPerUnit uses m_BitmapPixelsPerUnit.
    MR_METHOD(get_scalingMode);
    MR_METHOD(set_scalingMode);
    MR_METHOD(get_referencePixelsPerUnit);
    MR_METHOD(set_referencePixelsPerUnit);
    MR_METHOD(get_scaleFactor);
    MR_METHOD(set_scaleFactor);
    MR_METHOD(get_referenceResolution);
    MR_METHOD(set_referenceResolution);
    MR_METHOD(get_screenMatchMode);
    MR_METHOD(set_screenMatchMode);
    MR_METHOD(get_matchWidthOrHeight);
    MR_METHOD(set_matchWidthOrHeight);
    MR_METHOD(get_physicalUnit);
    MR_METHOD(set_physicalUnit);
    MR_METHOD(get_fallbackScreenDPI);
    MR_METHOD(set_fallbackScreenDPI);
    MR_METHOD(get_defaultSpriteDPI);
    MR_METHOD(set_defaultSpriteDPI);
    MR_METHOD(get_dynamicPixelsPerUnit);
    MR_METHOD(set_dynamicPixelsPerUnit);
    // The order of the virtual entries matters, since it decides their slots; a new one placed in
    // the middle would shift those after it.
    MR_VIRTUAL(OnEnable);
    MR_VIRTUAL(OnDisable);
    MR_VIRTUAL(Update);
    MR_VIRTUAL(HandleScaling);
    MR_VIRTUAL(HandleWorldSpace);
    MR_VIRTUAL(HandleFixedPixelSize);
    MR_VIRTUAL(HandleFollowScreenSize);
    MR_VIRTUAL(HandleFixedPhysicalSize);
    MR_METHOD(ApplyScaleFactor);
    MR_METHOD(ApplyReferencePixelsPerUnit);
    // After the scaler's own operations, so theirs are the first slots past the component's.
    MR_VIRTUAL(OnBeforeSerialize);
    MR_VIRTUAL(OnAfterDeserialize);
}
} // namespace OrvixEngine::UI

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::ScalingMode, OrvixEngine::UI::kUIImage, OrvixEngine::UI::kUINamespace)
{
    // Names and numbers repeat the enum in the header and must be changed with it.
    b.EnumValues({{"FixedPixelSize", 0}, {"FollowScreenSize", 1}, {"FixedPhysicalSize", 2}});
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::ScreenMatchMode, OrvixEngine::UI::kUIImage, OrvixEngine::UI::kUINamespace)
{
    b.EnumValues({{"BlendWidthHeight", 0}, {"UseSmallerRatio", 1}, {"UseLargerRatio", 2}});
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::PhysicalUnit, OrvixEngine::UI::kUIImage, OrvixEngine::UI::kUINamespace)
{
    // The serialized unit is one of these numbers, so renumbering would change the meaning of
    // stored settings: a saved 3 is read as Points.
    b.EnumValues({{"Centimeters", 0}, {"Millimeters", 1}, {"Inches", 2}, {"Points", 3}, {"Picas", 4}});
}
