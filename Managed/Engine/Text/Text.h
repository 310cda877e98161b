/*
 * Declares the text types and binds their methods to native calls. Most small methods only forward
 * through MR_INTERNAL_CALL, while the caching and checking of layouts happens in the methods
 * defined out of line. A TextGenerator is built by ctor, which calls Init, then populated, then
 * read through its counts, extents and lists, and finally disposed. The layout records cross to
 * native code as raw memory, so the assertions at the end pin their sizes.
 */
#pragma once
// The managed faces of the text rendering module. Font wraps a native font and announces rebuilt atlases;
// TextGenerator lays a text out through its native record and keeps the last result, so that laying out
// unchanged text with equal settings again costs nothing; the vertex, character and line records are
// byte for byte the native ones.
#include "Host/ManagedRuntime/Collections.h"
#include "Managed/Engine/Core/EngineObjects.h"
#include "Managed/Engine/Core/ValueTypes.h"
#include "Managed/Engine/Shaders/Shaders.h"

namespace OrvixEngine
{
// The values combine as bits: Bold 1 and Italic 2 together make BoldAndItalic 3.
enum class FontStyle : int32_t
{
    Normal = 0,
    Bold = 1,
    Italic = 2,
    BoldAndItalic = 3,
};

// Numbered row by row, three to a row: the value is row times 3 plus column, so MiddleRight is 1 *
// 3 + 2 = 5.
enum class TextAnchor : int32_t
{
    UpperLeft = 0,
    UpperCenter = 1,
    UpperRight = 2,
    MiddleLeft = 3,
    MiddleCenter = 4,
    MiddleRight = 5,
    LowerLeft = 6,
    LowerCenter = 7,
    LowerRight = 8,
};

enum class VerticalWrapMode : int32_t
{
    Truncate = 0,
    Overflow = 1,
};

enum class HorizontalWrapMode : int32_t
{
    Wrap = 0,
    Overflow = 1,
};

// Field order and types are a contract with native code. By offset: position 0, normal 12, color
// 24, the uv pairs from 28 in steps of 8, tangent 60, ending at 76 bytes. A new instance field
// would break the size assertion below.
struct UIVertex
{
    Vector3 position;
    Vector3 normal;
    Color32 color;
    Vector2 uv0;
    Vector2 uv1;
    Vector2 uv2;
    Vector2 uv3;
    Vector4 tangent;

    static inline Color32 s_DefaultColor;
    static inline Vector4 s_DefaultTangent;
    // Only declared here, because a class is incomplete inside its own body and cannot hold an
    // inline static of its own type; the definition is in the source file.
    static UIVertex simpleVert;
    static void cctor();
};

struct UICharInfo
{
    Vector2 cursorPos;
    float charWidth;
};

struct UILineInfo
{
    // Index of the line's first character, so a line runs up to the startCharIdx of the next one.
    int32_t startCharIdx;
    int32_t height;
    float topY;
    float leading;
};

class Font : public Object
{
    MR_CLASS(Font, Object)
    class FontRebuildCallback : public mr::DelegateOf<FontRebuildCallback, void>
    {
        MR_CLASS(FontRebuildCallback, System::MulticastDelegate)
    };
    typedef System::Action<Ref<Font>> TextureRebuiltHandler;

    // Belongs to one font and is invoked without arguments, after the static event. Null when
    // nothing is set.
    Ref<FontRebuildCallback> m_FontRebuildCallback;
    // Shared by all fonts; a handler learns from its argument which font was rebuilt. A subscriber
    // stays attached until it is removed with an equal handler.
    static inline Ref<TextureRebuiltHandler> FontTextureRebuilt;

    // The base constructor runs before the native font is made for this object. The null stands
    // for the name, as this constructor takes none.
    void ctor()
    {
        m_FontRebuildCallback = nullptr;
        Super::ctor();
        Internal_CreateFont(this, nullptr);
    }
    static void Internal_CreateFont(Ref<Font> self, Ref<String> name) { MR_INTERNAL_CALL(Internal_CreateFont, self, name); }
    Ref<Material> get_material() { MR_INTERNAL_CALL(get_material, this); }
    bool HasCharacter(char16_t c) { MR_INTERNAL_CALL(HasCharacter, this, c); }
    bool get_dynamic() { MR_INTERNAL_CALL(get_dynamic, this); }
    int32_t get_fontSize() { MR_INTERNAL_CALL(get_fontSize, this); }
    static void add_FontTextureRebuilt(Ref<TextureRebuiltHandler> value) { mr::EventAdd(FontTextureRebuilt, value); }
    static void remove_FontTextureRebuilt(Ref<TextureRebuiltHandler> value) { mr::EventRemove(FontTextureRebuilt, value); }
    // Called by the engine by name when the font's atlas was rebuilt.
    static void InvokeTextureRebuilt_Internal(Ref<Font> font);
};

// Passed by value through the generator, so methods may adjust their copy without touching the
// caller's. A new field that affects layout also has to go into Equals, the native call and the
// type description.
struct TextGenerationSettings
{
    Ref<Font> font;
    Color color;
    int32_t fontSize;
    float lineSpacing;
    bool richText;
    float scaleFactor;
    FontStyle fontStyle;
    TextAnchor textAnchor;
    bool alignByGeometry;
    bool resizeTextForBestFit;
    int32_t resizeTextMinSize;
    int32_t resizeTextMaxSize;
    bool updateBounds;
    VerticalWrapMode verticalOverflow;
    HorizontalWrapMode horizontalOverflow;
    Vector2 generationExtents;
    Vector2 pivot;
    bool generateOutOfBounds;

    // Every field but generateOutOfBounds; floats compare approximately.
    bool Equals(const TextGenerationSettings& other) const;
};

class TextGenerator : public System::Object
{
    MR_CLASS(TextGenerator, System::Object)
    typedef System::Collections::Generic::List<UIVertex> VertexList;
    typedef System::Collections::Generic::List<UICharInfo> CharacterList;
    typedef System::Collections::Generic::List<UILineInfo> LineList;

    intptr_t m_Ptr;
    // Together with m_LastSettings this is the key of the last layout; it means something only
    // while m_HasGenerated is true.
    Ref<String> m_LastString;
    TextGenerationSettings m_LastSettings;
    bool m_HasGenerated;
    // Holds the error code of the last layout, not a flag: 0 means success.
    int32_t m_LastValid;
    Ref<VertexList> m_Verts;
    Ref<CharacterList> m_Characters;
    Ref<LineList> m_Lines;
    // True while m_Verts matches the current layout. Each list has its own flag, so reading only
    // the vertices does not fetch characters or lines.
    bool m_CachedVerts;
    bool m_CachedCharacters;
    bool m_CachedLines;

    void ctor() { ctor(50); }
    void ctor(int32_t initialCapacity);
    // Finalization disposes; the native call clears the pointer, so an explicit dispose before is harmless.
    ~TextGenerator() noexcept(false);
    void Dispose() { Dispose_cpp(); }
    // Forces the next populate to run even for equal input. The list flags stay as they are, so
    // until then the getters go on returning the old layout.
    void Invalidate() { m_HasGenerated = false; }

    int32_t get_characterCount() { MR_INTERNAL_CALL(get_characterCount, this); }
    int32_t get_lineCount() { MR_INTERNAL_CALL(get_lineCount, this); }
    // One less than the native count: 6 characters reported give 5 visible.
    int32_t get_characterCountVisible() { return get_characterCount() - 1; }
    Rect get_rectExtents();
    // Fills a list owned by the caller and leaves the generator's own list and its flag alone,
    // unlike get_characters.
    void GetCharacters(Ref<CharacterList> characters) { GetCharactersInternal(characters); }
    void GetLines(Ref<LineList> lines) { GetLinesInternal(lines); }
    void GetVertices(Ref<VertexList> vertices) { GetVerticesInternal(vertices); }
    Ref<VertexList> get_verts();
    Ref<CharacterList> get_characters();
    Ref<LineList> get_lines();

    // Drops the error code and logs nothing about it; use PopulateWithErrors to have the font
    // errors logged.
    bool Populate(Ref<String> str, TextGenerationSettings settings) { return PopulateWithError(str, settings) == 0; }
    bool PopulateWithErrors(Ref<String> str, TextGenerationSettings settings, Ref<OrvixEngine::Object> context);
    int32_t PopulateWithError(Ref<String> str, TextGenerationSettings settings);
    float GetPreferredWidth(Ref<String> str, TextGenerationSettings settings);
    float GetPreferredHeight(Ref<String> str, TextGenerationSettings settings);

    // Bound calls. The overflow modes cross as plain integers, as the native's registered name says.
    void Init() { MR_INTERNAL_CALL(Init, this); }
    void Dispose_cpp() { MR_INTERNAL_CALL(Dispose_cpp, this); }
    void INTERNAL_get_rectExtents(Rect& value) { MR_INTERNAL_CALL(INTERNAL_get_rectExtents, this, value); }
    // The list arrives here as a plain object, so its element type is no longer checked; the typed
    // GetVertices in front of it does that. The same goes for the next two.
    void GetVerticesInternal(Ref<System::Object> vertices) { MR_INTERNAL_CALL(GetVerticesInternal, this, vertices); }
    void GetCharactersInternal(Ref<System::Object> characters) { MR_INTERNAL_CALL(GetCharactersInternal, this, characters); }
    void GetLinesInternal(Ref<System::Object> lines) { MR_INTERNAL_CALL(GetLinesInternal, this, lines); }
    // Reports through two channels, the result and error; PopulateAlways uses only error, which it
    // sets to 0 beforehand. The argument order differs from the field order of
    // TextGenerationSettings.
    static bool INTERNAL_CALL_Populate_Internal_cpp(Ref<TextGenerator> self, Ref<String> str, Ref<Font> font, Color& color, int32_t fontSize,
        float scaleFactor, float lineSpacing, FontStyle style, bool richText, bool resizeTextForBestFit, int32_t resizeTextMinSize,
        int32_t resizeTextMaxSize, int32_t verticalOverFlow, int32_t horizontalOverflow, bool updateBounds, TextAnchor anchor,
        float extentsX, float extentsY, float pivotX, float pivotY, bool generateOutOfBounds, bool alignByGeometry, uint32_t& error)
    {
        MR_INTERNAL_CALL(INTERNAL_CALL_Populate_Internal_cpp, self, str, font, color, fontSize, scaleFactor, lineSpacing, style, richText,
            resizeTextForBestFit, resizeTextMinSize, resizeTextMaxSize, verticalOverFlow, horizontalOverflow, updateBounds, anchor, extentsX, extentsY,
            pivotX, pivotY, generateOutOfBounds, alignByGeometry, error);
    }

private:
    int32_t PopulateAlways(Ref<String> str, TextGenerationSettings settings);
    TextGenerationSettings ValidatedSettings(TextGenerationSettings settings);
};
// Native code finds its record through this pointer, so m_Ptr must stay the first field, at byte
// 16.
MR_ASSERT_OFFSET(TextGenerator, m_Ptr, 16);
// 12 + 12 + 4 + 4 * 8 + 16 = 76. The other two are 8 + 4 = 12 and 4 * 4 = 16.
static_assert(sizeof(UIVertex) == 76, "UIVertex is the native vertex record");
static_assert(sizeof(UICharInfo) == 12 && sizeof(UILineInfo) == 16, "the character and line records are the native ones");
} // namespace OrvixEngine

MR_DECLARE_VALUE_TYPE(OrvixEngine::FontStyle)
MR_DECLARE_VALUE_TYPE(OrvixEngine::TextAnchor)
MR_DECLARE_VALUE_TYPE(OrvixEngine::VerticalWrapMode)
MR_DECLARE_VALUE_TYPE(OrvixEngine::HorizontalWrapMode)
MR_DECLARE_VALUE_TYPE(OrvixEngine::UIVertex)
MR_DECLARE_VALUE_TYPE(OrvixEngine::UICharInfo)
MR_DECLARE_VALUE_TYPE(OrvixEngine::UILineInfo)
MR_DECLARE_VALUE_TYPE(OrvixEngine::TextGenerationSettings)
