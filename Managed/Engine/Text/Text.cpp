/*
 * Lays out text through a native generator and describes the text types to the managed runtime. A
 * populate call first compares its string and settings with the last ones; only a difference, or a
 * cleared m_HasGenerated, leads to PopulateAlways, which cleans the settings, runs the native
 * layout and marks the three result lists as stale. The list getters then refill their list on
 * first use after a layout, while extents are asked of the native side on each call. Measuring
 * goes through the same path, so it replaces the layout that the getters report.
 */
#include "Managed/Engine/Text/Text.h"

#include "Managed/Engine/Core/Debug.h"

namespace OrvixEngine
{
namespace
{
const char kTextModule[] = "OrvixEngine.TextRenderingModule.dll";

// Asks the engine's own equality operator rather than testing the reference, so null here means
// whatever op_Equality counts as equal to null.
bool IsNull(const Ref<Object>& object) { return Object::op_Equality(object, nullptr); }
bool Near(float a, float b) { return Mathf::Approximately(a, b); }
} // namespace

UIVertex UIVertex::simpleVert;

// The two defaults must be set before simpleVert, which copies them. UIVertex{} zeroes the rest,
// so position and all four uv pairs start at zero.
void UIVertex::cctor()
{
    s_DefaultColor = Color32{255, 255, 255, 255};
    s_DefaultTangent = Vector4{1.0f, 0.0f, 0.0f, -1.0f};
    simpleVert = UIVertex{};
    simpleVert.normal = Vector3{0.0f, 0.0f, -1.0f};
    simpleVert.color = s_DefaultColor;
    simpleVert.tangent = s_DefaultTangent;
}

// Raises the static event first, then the callback of the one font. With a null font the event is
// still raised and passes that null on; only the callback step is skipped.
void Font::InvokeTextureRebuilt_Internal(Ref<Font> font)
{
    // The local reference keeps the handler in hand for the call even if a subscriber changes
    // FontTextureRebuilt while it runs.
    if (Ref<TextureRebuiltHandler> handler = FontTextureRebuilt)
        handler->Invoke(font);
    if (font && font->m_FontRebuildCallback)
        font->m_FontRebuildCallback->Invoke();
}

// Decides whether PopulateWithError may reuse the last layout, so a field that changes the layout
// matters here. Integers, flags and enums must match exactly: font sizes 14 and 15 differ, while
// two scale factors a rounding error apart count as equal. Fonts are compared with the engine's
// operator.
bool TextGenerationSettings::Equals(const TextGenerationSettings& other) const
{
    return Near(color.r, other.color.r) && Near(color.g, other.color.g) && Near(color.b, other.color.b) && Near(color.a, other.color.a)
        && fontSize == other.fontSize && Near(scaleFactor, other.scaleFactor) && resizeTextMinSize == other.resizeTextMinSize
        && resizeTextMaxSize == other.resizeTextMaxSize && Near(lineSpacing, other.lineSpacing) && fontStyle == other.fontStyle
        && richText == other.richText && textAnchor == other.textAnchor && alignByGeometry == other.alignByGeometry
        && resizeTextForBestFit == other.resizeTextForBestFit && updateBounds == other.updateBounds && horizontalOverflow == other.horizontalOverflow
        && verticalOverflow == other.verticalOverflow && Near(generationExtents.x, other.generationExtents.x)
        && Near(generationExtents.y, other.generationExtents.y) && Near(pivot.x, other.pivot.x) && Near(pivot.y, other.pivot.y)
        && Object::op_Equality(font, other.font);
}

// Sizes the lists for one character more than asked and four vertices per character: a capacity of
// 50 gives room for 51 characters and 204 vertices. The line list starts at 20 whatever the
// capacity. Init comes last and sets up the native side.
void TextGenerator::ctor(int32_t initialCapacity)
{
    System::Object::ctor();
    m_Verts = mr::New<VertexList>((initialCapacity + 1) * 4);
    m_Characters = mr::New<CharacterList>(initialCapacity + 1);
    m_Lines = mr::New<LineList>(20);
    Init();
}

// Destructors are noexcept by default, so without noexcept(false) an exception raised by the
// native dispose would end the process instead of reaching the caller.
TextGenerator::~TextGenerator() noexcept(false) { Dispose_cpp(); }

Rect TextGenerator::get_rectExtents()
{
    Rect r{};
    INTERNAL_get_rectExtents(r);
    return r;
}

Ref<TextGenerator::VertexList> TextGenerator::get_verts()
{
    // Filled on demand, once per layout. The same list object is returned each time, so a caller
    // that holds on to it sees its contents replaced after a later populate and get_verts; copy it
    // to keep a result.
    if (!m_CachedVerts)
    {
        GetVertices(m_Verts);
        m_CachedVerts = true;
    }
    return m_Verts;
}

Ref<TextGenerator::CharacterList> TextGenerator::get_characters()
{
    if (!m_CachedCharacters)
    {
        GetCharacters(m_Characters);
        m_CachedCharacters = true;
    }
    return m_Characters;
}

Ref<TextGenerator::LineList> TextGenerator::get_lines()
{
    if (!m_CachedLines)
    {
        GetLines(m_Lines);
        m_CachedLines = true;
    }
    return m_Lines;
}

// Works on its own copy and returns it. A dynamic font passes unchanged; otherwise size, style and
// best fit are reset to what a fixed font can do. Size 14 in bold, for example, comes back as size
// 0 and Normal.
TextGenerationSettings TextGenerator::ValidatedSettings(TextGenerationSettings settings)
{
    const bool hasFont = !IsNull(settings.font);
    if (hasFont && settings.font->get_dynamic())
        return settings;
    if (settings.fontSize != 0 || settings.fontStyle != FontStyle::Normal)
    {
        // Without a font the fields are still reset, but silently, since the warning needs the
        // font's name.
        if (hasFont)
            Debug::LogWarningFormat(settings.font, mr::Lit<"Font size and style overrides are only supported for dynamic fonts. Font '{0}' is not dynamic.">(),
                mr::NewArray<System::Object>({settings.font->get_name()}));
        settings.fontSize = 0;
        settings.fontStyle = FontStyle::Normal;
    }
    if (settings.resizeTextForBestFit)
    {
        if (hasFont)
            Debug::LogWarningFormat(settings.font, mr::Lit<"BestFit is only supported for dynamic fonts. Font '{0}' is not dynamic.">(),
                mr::NewArray<System::Object>({settings.font->get_name()}));
        settings.resizeTextForBestFit = false;
    }
    return settings;
}

// Runs the layout without looking at the last one. The error code is returned and also kept, so
// that a repeated call can answer with it.
int32_t TextGenerator::PopulateAlways(Ref<String> str, TextGenerationSettings settings)
{
    m_LastString = str;
    m_HasGenerated = true;
    // The lists still hold the previous layout at this point; clearing the flags makes each getter
    // fetch again.
    m_CachedVerts = false;
    m_CachedCharacters = false;
    m_CachedLines = false;
    // Keeps the settings as the caller gave them, not the validated copy. If the copy were kept,
    // size 14 on a fixed font would be compared with 0 on the next call, and the same text would
    // be laid out and warned about every time.
    m_LastSettings = settings;
    TextGenerationSettings s = ValidatedSettings(settings);
    uint32_t error = 0;
    // A missing font never reaches the native call and gives code 4. In the call below, the
    // vertical overflow goes before the horizontal one; both are plain integers, so the compiler
    // would not notice a swap.
    if (IsNull(s.font))
        error = 4;
    else
        INTERNAL_CALL_Populate_Internal_cpp(this, str, s.font, s.color, s.fontSize, s.scaleFactor, s.lineSpacing, s.fontStyle, s.richText,
            s.resizeTextForBestFit, s.resizeTextMinSize, s.resizeTextMaxSize, static_cast<int32_t>(s.verticalOverflow),
            static_cast<int32_t>(s.horizontalOverflow), s.updateBounds, s.textAnchor,
            s.generationExtents.x, s.generationExtents.y, s.pivot.x, s.pivot.y, s.generateOutOfBounds, s.alignByGeometry, error);
    m_LastValid = static_cast<int32_t>(error);
    return m_LastValid;
}

int32_t TextGenerator::PopulateWithError(Ref<String> str, TextGenerationSettings settings)
{
    // A repeat returns the stored code, failures included, so a failed layout is not tried again
    // until the text or settings change or Invalidate is called.
    if (m_HasGenerated && String::Equals(str, m_LastString) && settings.Equals(m_LastSettings))
        return m_LastValid;
    return PopulateAlways(str, settings);
}

// Code 0 is success. Bits 1 and 2 each log their own message, so code 3 logs both, while code 4,
// the missing font, returns false without one. A repeated call with a stored failure logs again,
// although no layout runs.
bool TextGenerator::PopulateWithErrors(Ref<String> str, TextGenerationSettings settings, Ref<OrvixEngine::Object> context)
{
    const int32_t error = PopulateWithError(str, settings);
    if (error == 0)
        return true;
    if (error & 1)
        Debug::LogErrorFormat(context, mr::Lit<"Font {0} is not dynamic, which is required to override its size">(),
            mr::NewArray<System::Object>({settings.font}));
    if (error & 2)
        Debug::LogErrorFormat(context, mr::Lit<"Font {0} is not dynamic, which is required to override its style">(),
            mr::NewArray<System::Object>({settings.font}));
    return false;
}

// Lets the text overflow both ways, so that the extents are not held to the width of
// generationExtents. The settings are a copy and the caller's stay as they were, but the generator
// now holds this measuring layout, so populate again before reading vertices meant for drawing.
float TextGenerator::GetPreferredWidth(Ref<String> str, TextGenerationSettings settings)
{
    settings.horizontalOverflow = HorizontalWrapMode::Overflow;
    settings.verticalOverflow = VerticalWrapMode::Overflow;
    settings.updateBounds = true;
    PopulateWithError(str, settings);
    return get_rectExtents().m_Width;
}

// Unlike the width, the height depends on line breaks, so the caller's horizontal mode is kept and
// only the vertical limit is lifted.
float TextGenerator::GetPreferredHeight(Ref<String> str, TextGenerationSettings settings)
{
    settings.verticalOverflow = VerticalWrapMode::Overflow;
    settings.updateBounds = true;
    PopulateWithError(str, settings);
    return get_rectExtents().m_Height;
}
} // namespace OrvixEngine

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::FontStyle, OrvixEngine::kTextModule, "OrvixEngine")
{
    // These names and numbers repeat the enum in the header by hand; change both together. The
    // same holds for the three enums below.
    b.EnumValues({{"Normal", 0}, {"Bold", 1}, {"Italic", 2}, {"BoldAndItalic", 3}});
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::TextAnchor, OrvixEngine::kTextModule, "OrvixEngine")
{
    b.EnumValues({{"UpperLeft", 0}, {"UpperCenter", 1}, {"UpperRight", 2}, {"MiddleLeft", 3}, {"MiddleCenter", 4}, {"MiddleRight", 5},
        {"LowerLeft", 6}, {"LowerCenter", 7}, {"LowerRight", 8}});
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::VerticalWrapMode, OrvixEngine::kTextModule, "OrvixEngine")
{
    b.EnumValues({{"Truncate", 0}, {"Overflow", 1}});
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::HorizontalWrapMode, OrvixEngine::kTextModule, "OrvixEngine")
{
    b.EnumValues({{"Wrap", 0}, {"Overflow", 1}});
}
// Fields are listed in the order of the struct, while the statics carry explicit access flags.
// MR_CCTOR registers cctor, which gives the statics their values.
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UIVertex, OrvixEngine::kTextModule, "OrvixEngine")
{
    MR_FIELD(position);
    MR_FIELD(normal);
    MR_FIELD(color);
    MR_FIELD(uv0);
    MR_FIELD(uv1);
    MR_FIELD(uv2);
    MR_FIELD(uv3);
    MR_FIELD(tangent);
    MR_STATIC_FIELD(s_DefaultColor, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(s_DefaultTangent, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(simpleVert, mr::kFieldPublic | mr::kFieldStatic);
    MR_CCTOR();
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UICharInfo, OrvixEngine::kTextModule, "OrvixEngine")
{
    MR_FIELD(cursorPos);
    MR_FIELD(charWidth);
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UILineInfo, OrvixEngine::kTextModule, "OrvixEngine")
{
    MR_FIELD(startCharIdx);
    MR_FIELD(height);
    MR_FIELD(topY);
    MR_FIELD(leading);
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::TextGenerationSettings, OrvixEngine::kTextModule, "OrvixEngine")
{
    MR_FIELD(font);
    MR_FIELD(color);
    MR_FIELD(fontSize);
    MR_FIELD(lineSpacing);
    MR_FIELD(richText);
    MR_FIELD(scaleFactor);
    MR_FIELD(fontStyle);
    MR_FIELD(textAnchor);
    MR_FIELD(alignByGeometry);
    MR_FIELD(resizeTextForBestFit);
    MR_FIELD(resizeTextMinSize);
    MR_FIELD(resizeTextMaxSize);
    MR_FIELD(updateBounds);
    MR_FIELD(verticalOverflow);
    MR_FIELD(horizontalOverflow);
    MR_FIELD(generationExtents);
    MR_FIELD(pivot);
    MR_FIELD(generateOutOfBounds);
    MR_METHOD(Equals);
}

namespace OrvixEngine
{
MR_DESCRIBE(Font, kTextModule, "OrvixEngine")
{
    MR_FIELD(m_FontRebuildCallback, mr::kFieldPrivate);
    MR_STATIC_FIELD(FontTextureRebuilt, mr::kFieldPrivate | mr::kFieldStatic);
    MR_CTOR();
    MR_METHOD(Internal_CreateFont);
    MR_METHOD(get_material);
    MR_METHOD(HasCharacter);
    MR_METHOD(get_dynamic);
    MR_METHOD(get_fontSize);
    MR_METHOD(add_FontTextureRebuilt);
    MR_METHOD(remove_FontTextureRebuilt);
    MR_METHOD(InvokeTextureRebuilt_Internal, mr::kMethodPrivate | mr::kMethodStatic);
}
MR_DESCRIBE_NESTED(Font::FontRebuildCallback, Font)
{
    // Invoke is registered through the delegate's own member pointer, with its name and flags
    // spelled out.
    b.template Method<&FontRebuildCallback::Invoke>("Invoke", mr::kMethodPublic | mr::kMethodVirtual);
}
MR_DESCRIBE(TextGenerator, kTextModule, "OrvixEngine")
{
    MR_FIELD(m_Ptr, mr::kFieldPrivate);
    MR_FIELD(m_LastString, mr::kFieldPrivate);
    MR_FIELD(m_LastSettings, mr::kFieldPrivate);
    MR_FIELD(m_HasGenerated, mr::kFieldPrivate);
    MR_FIELD(m_LastValid, mr::kFieldPrivate);
    MR_FIELD(m_Verts, mr::kFieldPrivate);
    MR_FIELD(m_Characters, mr::kFieldPrivate);
    MR_FIELD(m_Lines, mr::kFieldPrivate);
    MR_FIELD(m_CachedVerts, mr::kFieldPrivate);
    MR_FIELD(m_CachedCharacters, mr::kFieldPrivate);
    MR_FIELD(m_CachedLines, mr::kFieldPrivate);
    // The empty argument list picks the constructor that uses the default capacity; the next entry
    // picks the one that takes a capacity.
    MR_CTOR_OVERLOAD();
    MR_CTOR_OVERLOAD(int32_t);
    MR_METHOD(Dispose);
    MR_METHOD(Invalidate);
    MR_METHOD(get_characterCount);
    MR_METHOD(get_lineCount);
    MR_METHOD(get_characterCountVisible);
    MR_METHOD(get_rectExtents);
    MR_METHOD(GetCharacters);
    MR_METHOD(GetLines);
    MR_METHOD(GetVertices);
    MR_METHOD(get_verts);
    MR_METHOD(get_characters);
    MR_METHOD(get_lines);
    MR_METHOD(Populate);
    MR_METHOD(PopulateWithErrors);
    MR_METHOD(GetPreferredWidth);
    MR_METHOD(GetPreferredHeight);
    MR_METHOD(Init);
    MR_METHOD(Dispose_cpp);
    MR_METHOD(INTERNAL_get_rectExtents);
    MR_METHOD(GetVerticesInternal);
    MR_METHOD(GetCharactersInternal);
    MR_METHOD(GetLinesInternal);
    MR_METHOD(INTERNAL_CALL_Populate_Internal_cpp);
}
} // namespace OrvixEngine
