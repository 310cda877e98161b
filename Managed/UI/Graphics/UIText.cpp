/*
 * Lays a label's string out with the text generator and copies the resulting glyph quads, scaled
 * from pixels to canvas units, into the vertex helper. Setters store a value and request a
 * geometry or layout rebuild; the rebuild later reaches OnPopulateMesh, which does the generation.
 * Size queries use the same settings but their own generator. FontRebuildTracker files labels
 * under their current font and calls OnFontTextureRebuilt on them when that font's texture
 * changes. A label must therefore leave the tracker before its font changes and join again after.
 */
#include "Managed/UI/Graphics/UIText.h"

#include "Managed/Engine/Core/EngineAttributes.h"
#include "Managed/Engine/Core/EngineServices.h"

namespace OrvixEngine::UI
{
namespace
{
bool IsNullOrEmpty(const Ref<String>& text) { return !text || text->get_Length() == 0; }
} // namespace

// get_font() and the other property getters dereference m_FontSettings without a test, so it is
// set before the base constructor runs.
void Text::ctor()
{
    m_FontSettings = FontSettings::get_defaultSettings();
    m_Text = String::GetEmpty();
    // Room for one quad, reused for every glyph that OnPopulateMesh emits.
    m_ScratchVerts = mr::NewArray<UIVertex>(4);
    Super::ctor();
    set_legacyMeshBuild(false);
}

// Created on first use with the length of the text at that moment; later texts keep the same
// generator.
Ref<TextGenerator> Text::get_generator()
{
    if (!m_Generator)
        m_Generator = IsNullOrEmpty(m_Text) ? mr::New<TextGenerator>() : mr::New<TextGenerator>(m_Text->get_Length());
    return m_Generator;
}

// Kept apart from the drawing generator, so that a size query with other extents does not replace
// the vertices generated for the mesh.
Ref<TextGenerator> Text::get_layoutGenerator()
{
    if (!m_LayoutGenerator)
        m_LayoutGenerator = mr::New<TextGenerator>();
    return m_LayoutGenerator;
}

// The texture of the font's own material wins, since the glyphs live there. The explicit material
// comes next, and the base graphic's texture is the last resort.
Ref<Texture> Text::get_drawTexture()
{
    Ref<Font> font = get_font();
    if (Exists(font))
    {
        Ref<Material> material = font->get_material();
        if (Exists(material))
        {
            Ref<Texture> texture = mr::As<Texture>(material->get_mainTexture());
            if (Exists(texture))
                return texture;
        }
    }
    if (Exists(m_ExplicitMaterial))
        return mr::As<Texture>(m_ExplicitMaterial->get_mainTexture());
    return Graphic::get_drawTexture();
}

void Text::set_font(Ref<Font> value)
{
    if (Object::op_Equality(m_FontSettings->get_font(), value))
        return;
    // The tracker finds a label through the font it has now, so the label must be taken out while
    // the old font is still set. After the change, Unwatch would look under the new font and leave
    // the label in the old font's set.
    FontRebuildTracker::Unwatch(this);
    m_FontSettings->set_font(value);
    FontRebuildTracker::Watch(this);
    MarkAllDirty();
}

void Text::set_text(Ref<String> value)
{
    // Null and empty count as the same text. Null is stored as the empty string, and going from
    // one to the other requests nothing.
    if (IsNullOrEmpty(value))
    {
        if (IsNullOrEmpty(m_Text))
            return;
        m_Text = String::GetEmpty();
        MarkGeometryDirty();
        return;
    }
    if (String::Equals(m_Text, value))
        return;
    m_Text = value;
    MarkGeometryDirty();
    MarkLayoutDirty();
}

void Text::set_alignByGeometry(bool value)
{
    if (m_FontSettings->m_AlignToGlyphBounds == value)
        return;
    m_FontSettings->m_AlignToGlyphBounds = value;
    // Requests geometry only, unlike the setters that go through SetAndRelayout.
    MarkGeometryDirty();
}

// Gives the number of generator pixels in one canvas unit. OnPopulateMesh and the size queries
// divide by it, so the cases without a usable size return 1.
float Text::get_pixelsPerUnit()
{
    Ref<Canvas> canvas = get_owningCanvas();
    if (!Exists(canvas))
        return 1.0f;
    Ref<Font> font = get_font();
    // A dynamic font renders its glyphs at the size asked for, so only the canvas scale counts.
    if (!Exists(font) || font->get_dynamic())
        return canvas->get_scaleFactor();
    const int32_t size = m_FontSettings->get_fontSize();
    const int32_t fontSize = font->get_fontSize();
    if (size < 1 || fontSize < 1)
        return 1.0f;
    // A fixed font has its glyphs at one size and is scaled to fit: a font of size 32 shown at 16
    // gives 2, and its vertices are then halved.
    return static_cast<float>(fontSize) / static_cast<float>(size);
}

TextGenerationSettings Text::MakeGenerationSettings(Vector2 extents)
{
    TextGenerationSettings settings{};
    settings.generationExtents = extents;
    Ref<Font> font = get_font();
    // For a font that is not dynamic the three sizes stay at zero from the initialisation above,
    // and the requested size takes effect through scaleFactor instead.
    if (Exists(font) && font->get_dynamic())
    {
        settings.fontSize = m_FontSettings->get_fontSize();
        settings.resizeTextMinSize = m_FontSettings->get_autoFitMin();
        settings.resizeTextMaxSize = m_FontSettings->get_autoFitMax();
    }
    settings.textAnchor = m_FontSettings->get_alignment();
    settings.alignByGeometry = m_FontSettings->get_alignToGlyphBounds();
    settings.scaleFactor = get_pixelsPerUnit();
    settings.color = get_tintColor();
    settings.font = font;
    settings.pivot = get_ownRect()->get_pivot();
    settings.richText = m_FontSettings->get_richText();
    settings.lineSpacing = m_FontSettings->get_lineHeightScale();
    settings.fontStyle = m_FontSettings->get_fontStyle();
    settings.resizeTextForBestFit = m_FontSettings->get_autoFit();
    settings.updateBounds = false;
    settings.horizontalOverflow = static_cast<HorizontalWrapMode>(m_FontSettings->get_horizontalMode());
    settings.verticalOverflow = static_cast<VerticalWrapMode>(m_FontSettings->get_verticalMode());
    return settings;
}

// Maps an anchor to a point in the unit square, with (0, 0) at the lower left and (1, 1) at the
// upper right. A value outside the enum gives the lower left.
Vector2 Text::AnchorPivot(TextAnchor anchor)
{
    switch (anchor)
    {
    case TextAnchor::UpperLeft:
        return Vector2{0.0f, 1.0f};
    case TextAnchor::UpperCenter:
        return Vector2{0.5f, 1.0f};
    case TextAnchor::UpperRight:
        return Vector2{1.0f, 1.0f};
    case TextAnchor::MiddleLeft:
        return Vector2{0.0f, 0.5f};
    case TextAnchor::MiddleCenter:
        return Vector2{0.5f, 0.5f};
    case TextAnchor::MiddleRight:
        return Vector2{1.0f, 0.5f};
    case TextAnchor::LowerLeft:
        return Vector2{0.0f, 0.0f};
    case TextAnchor::LowerCenter:
        return Vector2{0.5f, 0.0f};
    case TextAnchor::LowerRight:
        return Vector2{1.0f, 0.0f};
    }
    return Vector2{0.0f, 0.0f};
}

void Text::OnFontTextureRebuilt()
{
    // The flag is set while this label generates its own text, when a rebuild is a result of that
    // work.
    if (HasBeenDestroyed() || m_IgnoreFontTextureChanges)
        return;
    // The cached glyph coordinates belong to the old texture. They are dropped for an inactive
    // label too, so that it does not draw with them later.
    get_generator()->Invalidate();
    if (!IsActiveComponent())
        return;
    // In the middle of a rebuild pass the geometry is made on the spot; otherwise the label is
    // marked dirty and waits for the next pass.
    if (CanvasRebuildRegistry::IsRebuildingGraphics() || CanvasRebuildRegistry::IsRebuildingLayout())
        ApplyGeometry();
    else
        MarkAllDirty();
}

void Text::AssignDefaultFont() { set_font(Resources::GetBuiltinResourceOf<Font>(mr::Lit<"Arial.ttf">())); }

void Text::OnEnable()
{
    Super::OnEnable();
    // A disabled label is not watched, so the font texture may have been rebuilt in the meantime
    // without this label being told.
    get_generator()->Invalidate();
    FontRebuildTracker::Watch(this);
}

void Text::OnDisable()
{
    FontRebuildTracker::Unwatch(this);
    Super::OnDisable();
}

// Without a font there is nothing to generate, and the geometry applied earlier is left as it is.
void Text::ApplyGeometry()
{
    if (Exists(get_font()))
        Super::ApplyGeometry();
}

void Text::OnPopulateMesh(Ref<VertexHelper> toFill)
{
    if (!Exists(get_font()))
        return;
    // The generation below may rebuild the glyph texture; that rebuild must not schedule another.
    m_IgnoreFontTextureChanges = true;
    // Resets the flag on every way out, including an exception from the generation. Left set, it
    // would make the label ignore all later texture rebuilds.
    struct Clear
    {
        bool& flag;
        ~Clear() { flag = false; }
    } clearAfter{m_IgnoreFontTextureChanges};

    const Vector2 extents = get_ownRect()->get_rect().get_size();
    const TextGenerationSettings settings = MakeGenerationSettings(extents);
    get_generator()->PopulateWithErrors(get_text(), settings, get_gameObject());

    Ref<TextGenerator::VertexList> verts = get_generator()->get_verts();
    // The generator works in pixels and the mesh in canvas units: with 2 pixels to a unit, every
    // position is multiplied by 0.5.
    const float unitsPerPixel = 1.0f / get_pixelsPerUnit();
    // The generator's last four vertices are never drawn.
    const int32_t count = verts->get_Count() - 4;
    Vector2 roundingOffset{0.0f, 0.0f};
    // An empty generator has no first vertex to read. The count above is then -4, so the loop does
    // not run and the helper ends up cleared.
    if (verts->get_Count() > 0)
    {
        const Vector3 first = verts->get_Item(0).position;
        roundingOffset = Vector2{first.x * unitsPerPixel, first.y * unitsPerPixel};
        // Keeps the correction, not the aligned point: if 10.3 aligns to 10, the offset is -0.3.
        // The same offset moves every vertex, so the whole text shifts to the pixel grid without
        // changing the distances between glyphs.
        roundingOffset = AlignPointToPixels(roundingOffset) - roundingOffset;
    }
    toFill->Clear();
    const bool offset = roundingOffset != Vector2{0.0f, 0.0f};
    for (int32_t i = 0; i < count; ++i)
    {
        // The slot within the current quad, i modulo 4: vertex 6 goes to slot 2. A quad is emitted
        // when slot 3 is filled, so a last group of fewer than four vertices is not drawn.
        const int32_t k = i & 3;
        UIVertex vertex = verts->get_Item(i);
        vertex.position.x *= unitsPerPixel;
        vertex.position.y *= unitsPerPixel;
        vertex.position.z *= unitsPerPixel;
        if (offset)
        {
            vertex.position.x += roundingOffset.x;
            vertex.position.y += roundingOffset.y;
        }
        (*m_ScratchVerts)[k] = vertex;
        if (k == 3)
            toFill->AddUIVertexQuad(m_ScratchVerts);
    }
}

float Text::get_preferredWidth()
{
    // Zero extents keep the current size of the rect out of the answer. The generator answers in
    // pixels, hence the division.
    const TextGenerationSettings settings = MakeGenerationSettings(Vector2{0.0f, 0.0f});
    return get_layoutGenerator()->GetPreferredWidth(m_Text, settings) / get_pixelsPerUnit();
}

float Text::get_preferredHeight()
{
    // The height depends on where lines wrap, so the current width is passed in. A layout has to
    // settle the width before it asks for the height.
    const TextGenerationSettings settings = MakeGenerationSettings(Vector2{GetPixelAlignedRect().get_size().x, 0.0f});
    return get_layoutGenerator()->GetPreferredHeight(m_Text, settings) / get_pixelsPerUnit();
}

MR_DESCRIBE(Text, kUIImage, kUINamespace)
{
    UI_MENU_ENTRY("UI/Text", 10);
    b.Implements<ILayoutElement>();
    MR_FIELD(m_FontSettings, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_Text, mr::kFieldFamily).Attr<SerializeField>();
    // The generators, the flag and the scratch array are working state that is made again at run
    // time, so only the settings and the text are serialized.
    MR_FIELD(m_Generator, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_LayoutGenerator, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_IgnoreFontTextureChanges, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_FIELD(m_ScratchVerts, mr::kFieldPrivate | mr::kFieldNotSerialized);
    MR_CTOR();
    MR_METHOD(get_generator);
    MR_METHOD(get_layoutGenerator);
    MR_VIRTUAL(get_drawTexture);
    MR_METHOD(get_font);
    MR_METHOD(set_font);
    MR_VIRTUAL(get_text);
    MR_VIRTUAL(set_text);
    MR_METHOD(get_richText);
    MR_METHOD(set_richText);
    MR_METHOD(get_bestFit);
    MR_METHOD(set_bestFit);
    MR_METHOD(get_bestFitMinSize);
    MR_METHOD(set_bestFitMinSize);
    MR_METHOD(get_bestFitMaxSize);
    MR_METHOD(set_bestFitMaxSize);
    MR_METHOD(get_alignment);
    MR_METHOD(set_alignment);
    MR_METHOD(get_alignByGeometry);
    MR_METHOD(set_alignByGeometry);
    MR_METHOD(get_fontSize);
    MR_METHOD(set_fontSize);
    MR_METHOD(get_horizontalOverflow);
    MR_METHOD(set_horizontalOverflow);
    MR_METHOD(get_verticalOverflow);
    MR_METHOD(set_verticalOverflow);
    MR_METHOD(get_lineSpacing);
    MR_METHOD(set_lineSpacing);
    MR_METHOD(get_fontStyle);
    MR_METHOD(set_fontStyle);
    MR_METHOD(get_pixelsPerUnit);
    MR_METHOD(MakeGenerationSettings);
    MR_METHOD(AnchorPivot);
    MR_METHOD(OnFontTextureRebuilt);
    MR_METHOD(AssignDefaultFont);
    MR_VIRTUAL(OnEnable);
    MR_VIRTUAL(OnDisable);
    MR_VIRTUAL(ApplyGeometry);
    // The class also brings in the overloads of Graphic::OnPopulateMesh, so the cast is needed to
    // pick this one.
    b.template Method<static_cast<void (Text::*)(Ref<VertexHelper>)>(&Text::OnPopulateMesh)>("OnPopulateMesh", mr::kMethodPublic | mr::kMethodVirtual);
    MR_VIRTUAL(CalculateLayoutInputHorizontal);
    MR_VIRTUAL(CalculateLayoutInputVertical);
    MR_VIRTUAL(get_minWidth);
    MR_VIRTUAL(get_preferredWidth);
    MR_VIRTUAL(get_flexibleWidth);
    MR_VIRTUAL(get_minHeight);
    MR_VIRTUAL(get_preferredHeight);
    MR_VIRTUAL(get_flexibleHeight);
    MR_VIRTUAL(get_layoutPriority);
}

void FontRebuildTracker::cctor() { s_Watched = mr::New<WatchMap>(); }

void FontRebuildTracker::Watch(Ref<Text> text)
{
    MR_STATICS();
    Ref<Font> font = text->get_font();
    // A label without a font is not tracked; set_font adds it once it gets one.
    if (!Exists(font))
        return;
    Ref<TextSet> set;
    if (!s_Watched->TryGetValue(font, set))
    {
        // One subscription serves every font.
        if (s_Watched->get_Count() == 0)
        {
            // Created once and kept, so that the handler removed in Unwatch is the same one that
            // was added here.
            if (!s_Handler)
                s_Handler = Font::TextureRebuiltHandler::Create(&FontRebuildTracker::HandleFontRebuilt);
            Font::add_FontTextureRebuilt(s_Handler);
        }
        set = mr::New<TextSet>();
        s_Watched->Add(font, set);
    }
    // A set, so a label watched twice for the same font is still told once.
    set->Add(text);
}

// Looks under the label's current font, so it has to be called before that font is replaced.
void FontRebuildTracker::Unwatch(Ref<Text> text)
{
    MR_STATICS();
    Ref<Font> font = text->get_font();
    if (!Exists(font))
        return;
    Ref<TextSet> set;
    if (!s_Watched->TryGetValue(font, set))
        return;
    set->Remove(text);
    if (set->get_Count() > 0)
        return;
    // Empty sets are removed, because the number of fonts left decides when the engine event is
    // unsubscribed.
    s_Watched->Remove(font);
    if (s_Watched->get_Count() == 0)
        Font::remove_FontTextureRebuilt(s_Handler);
}

void FontRebuildTracker::HandleFontRebuilt(Ref<Font> font)
{
    MR_STATICS();
    Ref<TextSet> set;
    if (!font || !s_Watched->TryGetValue(font, set))
        return;
    // Walks the live set, not a copy, so a label must not watch or unwatch this font from inside
    // its callback.
    Ref<System::Collections::Generic::IEnumerator<Text>> walk = set->GetEnumeratorT();
    while (walk->MoveNext())
        mr::Cast<Text>(walk->get_Current())->OnFontTextureRebuilt();
}

MR_DESCRIBE(FontRebuildTracker, kUIImage, kUINamespace)
{
    MR_STATIC_FIELD(s_Watched, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(s_Handler, mr::kFieldPrivate | mr::kFieldStatic);
    MR_CCTOR();
    MR_METHOD(Watch);
    MR_METHOD(Unwatch);
    MR_METHOD(HandleFontRebuilt, mr::kMethodPrivate);
}
} // namespace OrvixEngine::UI
