#pragma once
// The label: a maskable graphic that lays its string out with the engine's text generator and turns the
// generated glyph quads into its mesh. It keeps one generator for drawing and one for layout-size queries,
// regenerates when its font's glyph texture is rebuilt, and routes every property change to the dirty
// requests it needs. The font rebuild tracker remembers which labels use which font.
#include "Host/ManagedRuntime/Collections.h"
#include "Managed/UI/Graphics/FontSettings.h"
#include "Managed/UI/Layout/LayoutInterfaces.h"
#include "Managed/UI/Masking/MaskableGraphic.h"

namespace OrvixEngine::UI
{
class Text : public MaskableGraphic, public ILayoutElement
{
    MR_CLASS(Text, MaskableGraphic)
    Ref<FontSettings> m_FontSettings;
    Ref<String> m_Text;
    Ref<TextGenerator> m_Generator;
    Ref<TextGenerator> m_LayoutGenerator;
    bool m_IgnoreFontTextureChanges;
    Ref<System::Array<UIVertex>> m_ScratchVerts;

    void ctor();

    Ref<TextGenerator> get_generator();
    Ref<TextGenerator> get_layoutGenerator();
    Ref<Texture> get_drawTexture() override;

    Ref<Font> get_font() { return m_FontSettings->get_font(); }
    void set_font(Ref<Font> value);
    virtual Ref<String> get_text() { return m_Text; }
    virtual void set_text(Ref<String> value);
    bool get_richText() { return m_FontSettings->get_richText(); }
    void set_richText(bool value) { SetAndRelayout(m_FontSettings->m_Markup, value); }
    bool get_bestFit() { return m_FontSettings->get_autoFit(); }
    void set_bestFit(bool value) { SetAndRelayout(m_FontSettings->m_AutoFit, value); }
    int32_t get_bestFitMinSize() { return m_FontSettings->get_autoFitMin(); }
    void set_bestFitMinSize(int32_t value) { SetAndRelayout(m_FontSettings->m_AutoFitMin, value); }
    int32_t get_bestFitMaxSize() { return m_FontSettings->get_autoFitMax(); }
    void set_bestFitMaxSize(int32_t value) { SetAndRelayout(m_FontSettings->m_AutoFitMax, value); }
    TextAnchor get_alignment() { return m_FontSettings->get_alignment(); }
    void set_alignment(TextAnchor value) { SetAndRelayout(m_FontSettings->m_Anchor, value); }
    bool get_alignByGeometry() { return m_FontSettings->get_alignToGlyphBounds(); }
    void set_alignByGeometry(bool value);
    int32_t get_fontSize() { return m_FontSettings->get_fontSize(); }
    void set_fontSize(int32_t value) { SetAndRelayout(m_FontSettings->m_PixelSize, value); }
    int32_t get_horizontalOverflow() { return m_FontSettings->get_horizontalMode(); }
    void set_horizontalOverflow(int32_t value) { SetAndRelayout(m_FontSettings->m_HorizontalMode, value); }
    int32_t get_verticalOverflow() { return m_FontSettings->get_verticalMode(); }
    void set_verticalOverflow(int32_t value) { SetAndRelayout(m_FontSettings->m_VerticalMode, value); }
    float get_lineSpacing() { return m_FontSettings->get_lineHeightScale(); }
    void set_lineSpacing(float value) { SetAndRelayout(m_FontSettings->m_LineHeightScale, value); }
    FontStyle get_fontStyle() { return m_FontSettings->get_fontStyle(); }
    void set_fontStyle(FontStyle value) { SetAndRelayout(m_FontSettings->m_Style, value); }

    float get_pixelsPerUnit();
    TextGenerationSettings MakeGenerationSettings(Vector2 extents);
    static Vector2 AnchorPivot(TextAnchor anchor);
    void OnFontTextureRebuilt();
    void AssignDefaultFont();

    void OnEnable() override;
    void OnDisable() override;
    void ApplyGeometry() override;
    void OnPopulateMesh(Ref<VertexHelper> toFill) override;
    using Graphic::OnPopulateMesh;

    void CalculateLayoutInputHorizontal() override {}
    void CalculateLayoutInputVertical() override {}
    float get_minWidth() override { return 0.0f; }
    float get_preferredWidth() override;
    float get_flexibleWidth() override { return -1.0f; }
    float get_minHeight() override { return 0.0f; }
    float get_preferredHeight() override;
    float get_flexibleHeight() override { return -1.0f; }
    int32_t get_layoutPriority() override { return 0; }

private:
    template<class T>
    void SetAndRelayout(T& field, T value)
    {
        if (field == value)
            return;
        field = value;
        MarkGeometryDirty();
        MarkLayoutDirty();
    }
};

// Which labels use which font, so that a rebuilt glyph texture reaches every label drawing with it. The
// engine's rebuilt event is subscribed exactly while some font is watched.
class FontRebuildTracker : public System::Object
{
    MR_CLASS(FontRebuildTracker, System::Object)
    typedef System::Collections::Generic::HashSet<Text> TextSet;
    typedef System::Collections::Generic::Dictionary<Font, TextSet> WatchMap;

    static inline Ref<WatchMap> s_Watched;
    static inline Ref<Font::TextureRebuiltHandler> s_Handler;
    static void cctor();

    static void Watch(Ref<Text> text);
    static void Unwatch(Ref<Text> text);
    static void HandleFontRebuilt(Ref<Font> font);
};
} // namespace OrvixEngine::UI
