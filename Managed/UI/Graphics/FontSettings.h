/*
 * Holds the font settings as plain values: the constructor supplies defaults, the accessors read
 * and store without checks, and OnAfterDeserialize brings loaded sizes into range. Code that
 * assigns sizes directly is therefore responsible for keeping the minimum, size and maximum in
 * order.
 */
#pragma once
// The label's font record: the font asset and everything the text generator is asked to do with it. The
// record is serialised with the label; after loading, the sizes are brought back into 0..300 with the
// automatic-fit range around the size.
#include "Managed/Engine/Core/OrvixEvent.h"
#include "Managed/Engine/Text/Text.h"

namespace OrvixEngine::UI
{
class FontSettings : public System::Object, public ISerializationCallbackReceiver
{
    MR_CLASS(FontSettings, System::Object)
    Ref<Font> m_FontAsset;
    // Clamped first after loading, because the two fit limits are then clamped against it. Loaded
    // values of size 400, minimum 350 and maximum 100 become 300, 300 and 300; size 20, minimum 30
    // and maximum 10 become 20, 20 and 20.
    int32_t m_PixelSize;
    FontStyle m_Style;
    bool m_AutoFit;
    int32_t m_AutoFitMin;
    int32_t m_AutoFitMax;
    TextAnchor m_Anchor;
    bool m_AlignToGlyphBounds;
    bool m_Markup;
    int32_t m_HorizontalMode;
    int32_t m_VerticalMode;
    float m_LineHeightScale;

    static constexpr int32_t kMaxPixelSize = 300;

    void ctor();
    // Creates a new record on each call, so a caller may change the result without affecting other
    // labels.
    static Ref<FontSettings> get_defaultSettings() { return mr::New<FontSettings>(); }

    Ref<Font> get_font() { return m_FontAsset; }
    void set_font(Ref<Font> value) { m_FontAsset = value; }
    int32_t get_fontSize() { return m_PixelSize; }
    void set_fontSize(int32_t value) { m_PixelSize = value; }
    FontStyle get_fontStyle() { return m_Style; }
    void set_fontStyle(FontStyle value) { m_Style = value; }
    bool get_autoFit() { return m_AutoFit; }
    void set_autoFit(bool value) { m_AutoFit = value; }
    int32_t get_autoFitMin() { return m_AutoFitMin; }
    void set_autoFitMin(int32_t value) { m_AutoFitMin = value; }
    int32_t get_autoFitMax() { return m_AutoFitMax; }
    void set_autoFitMax(int32_t value) { m_AutoFitMax = value; }
    TextAnchor get_alignment() { return m_Anchor; }
    void set_alignment(TextAnchor value) { m_Anchor = value; }
    bool get_alignToGlyphBounds() { return m_AlignToGlyphBounds; }
    void set_alignToGlyphBounds(bool value) { m_AlignToGlyphBounds = value; }
    bool get_richText() { return m_Markup; }
    void set_richText(bool value) { m_Markup = value; }
    int32_t get_horizontalMode() { return m_HorizontalMode; }
    void set_horizontalMode(int32_t value) { m_HorizontalMode = value; }
    int32_t get_verticalMode() { return m_VerticalMode; }
    void set_verticalMode(int32_t value) { m_VerticalMode = value; }
    float get_lineHeightScale() { return m_LineHeightScale; }
    void set_lineHeightScale(float value) { m_LineHeightScale = value; }

    // Nothing to prepare: the fields are stored as they stand.
    void OnBeforeSerialize() override {}
    void OnAfterDeserialize() override;
};
} // namespace OrvixEngine::UI
