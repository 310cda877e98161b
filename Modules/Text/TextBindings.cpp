// The internal calls of the managed Font and TextGenerator. A TextGenerator's native record lives in its
// first field from Init until Dispose_cpp, which clears the field again, so that a finalizer after an
// explicit dispose finds nothing to free and every later call raises "GetRef".
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Host/ManagedRuntime/InternalCalls.h"
#include "Modules/Text/Font.h"
#include "Modules/Text/TextBindings.h"
#include "Modules/Text/TextMeshGenerator.h"
#include "Modules/Text/TextMeshGeneratorFont.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/ScriptingBridge/BindingHelpers.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"

namespace
{
// Gate for the calls that need a live record. The dereference at the end relies on the raise
// leaving the function.
NativeTextGenerator& GeneratorOf(ScriptingObjectPtr self)
{
    NativeTextGenerator* generator = static_cast<NativeTextGenerator*>(ScriptingObjectCachedPtr(self));
    if (generator == nullptr)
        RaiseNullReferenceFormatted("%s", "GetRef");
    return *generator;
}

// Replaces the list's contents by count records, reusing its array when it is long enough.
void CopyIntoList(ScriptingObjectPtr list, const void* records, int32_t count, int32_t recordSize)
{
    if (list == nullptr)
        RaiseArgumentException("%s", "The results list cannot be null");
    ScriptingClassPtr klass = ScriptingObjectGetClass(list);
    // The list is written through its private fields, found by name on its own class, rather than
    // by calling its methods. All three must be found before anything is changed.
    ScriptingFieldPtr itemsField = GetListItemsField(klass);
    ScriptingFieldPtr sizeField = ScriptingClassGetFieldByName(klass, "_size");
    ScriptingFieldPtr versionField = ScriptingClassGetFieldByName(klass, "_version");
    if (!itemsField || !sizeField || !versionField)
        RaiseArgumentException("%s", "The results list is not a list");
    char* base = reinterpret_cast<char*>(list);
    ScriptingArrayPtr items = nullptr;
    memcpy(&items, base + ScriptingFieldGetOffset(itemsField), sizeof(items));
    // A longer array is kept and its tail is left as it was. With room for 36 records, a copy of
    // 20 sets the size to 20 and leaves slots 20 to 35 alone; a copy of 40 allocates exactly 40.
    if (ScriptingArrayLengthSafe(items) < count)
    {
        ScriptingClassPtr element = ScriptingTypeGetClassOrElementClass(ScriptingFieldGetType(itemsField));
        // Records are copied as raw bytes, so the new array's element must be exactly as large as
        // the native record.
        if (!element || ScriptingClassGetValueSize(element) != recordSize)
            RaiseArgumentException("%s", "The results list holds the wrong element type");
        items = ScriptingArrayCreate(element, recordSize, count);
        memcpy(base + ScriptingFieldGetOffset(itemsField), &items, sizeof(items));
    }
    // With no records there may be neither an array nor a source to point at; the size below still
    // becomes 0.
    if (count > 0)
        memcpy(ScriptingArrayElementPtr(items, 0, recordSize), records, static_cast<size_t>(count) * static_cast<size_t>(recordSize));
    int32_t version = 0;
    memcpy(base + ScriptingFieldGetOffset(sizeField), &count, sizeof(count));
    memcpy(&version, base + ScriptingFieldGetOffset(versionField), sizeof(version));
    // Enumerators of a managed List compare this counter and throw when it has moved, so a loop
    // over the old contents doesn't read on in the new ones. It advances for an empty copy too.
    ++version;
    memcpy(base + ScriptingFieldGetOffset(versionField), &version, sizeof(version));
}

uint8_t ColorByte(float v)
{
    // Written as a negated test so that NaN, which compares false, also gives 0 and never reaches
    // the cast.
    if (!(v > 0.0f))
        return 0;
    // Adding 0.5 rounds to the nearest byte: 0.5 becomes 127.5 + 0.5 = 128, and 1.0 becomes 255.5,
    // cut to 255.
    return static_cast<uint8_t>(std::min(v, 1.0f) * 255.0f + 0.5f);
}

// ---- Font ----

void Font_Internal_CreateFont(ScriptingObjectPtr self, ScriptingStringPtr name)
{
    // The font is reset and awakened before it gets its name, and the managed object is connected
    // last, once those steps are done.
    Font* font = ObjectProduce<Font>(kMemBaseObject);
    font->Reset();
    font->SmartReset();
    font->AwakeFromLoad(kDefaultAwakeFromLoad);
    font->SetName(name ? ScriptingStringToCore(name).c_str() : "");
    ConnectScriptingWrapper(self, font);
}

ScriptingObjectPtr Font_get_material(ScriptingObjectPtr self)
{
    // Null comes back both for a font without a material, whose ID is 0, and for an ID that no
    // longer resolves to an object.
    const int32_t id = NativeSelf<Font>(self).GetDefaultMaterial().GetInstanceID();
    Object* material = id != 0 ? PPtrGetObject(id) : nullptr;
    return material ? ScriptingObjectForNative(material) : nullptr;
}

bool Font_HasCharacter(ScriptingObjectPtr self, char16_t c) { return NativeSelf<Font>(self).GetImpl().HasCharacterInTexture(c); }
bool Font_get_dynamic(ScriptingObjectPtr self) { return NativeSelf<Font>(self).GetImpl().GetConvertCase() == kDynamicFont; }
int32_t Font_get_fontSize(ScriptingObjectPtr self) { return NativeSelf<Font>(self).GetFontSize(); }

// ---- TextGenerator ----

void TextGenerator_Init(ScriptingObjectPtr self)
{
    if (self == nullptr)
        RaiseNullReferenceFormatted("%s", "GetRef");
    // The record is allocated under kMemDynamicArray, and Dispose_cpp must free it under the same
    // label.
    ScriptingObjectSetCachedPtr(self, OrvixNew<NativeTextGenerator>(kMemDynamicArray));
}

void TextGenerator_Dispose_cpp(ScriptingObjectPtr self)
{
    // Read directly and not through GeneratorOf, which would raise on a second dispose.
    NativeTextGenerator* generator = static_cast<NativeTextGenerator*>(ScriptingObjectCachedPtr(self));
    if (generator == nullptr)
        return;
    // Cleared before the delete, so the field doesn't point at freed memory at any moment.
    ScriptingObjectSetCachedPtr(self, nullptr);
    OrvixDelete(generator, kMemDynamicArray);
}

// Packs the flat argument list into settings and lays the text out into the generator's record,
// where the getters below read it. Returns whether the layout is valid; the error bits go out
// separately.
bool TextGenerator_Populate(ScriptingObjectPtr self, ScriptingStringPtr text, ScriptingObjectPtr font, const ColorRGBA* color, int32_t fontSize,
    float scaleFactor, float lineSpacing, int32_t fontStyle, bool richText, bool bestFit, int32_t minSize, int32_t maxSize, int32_t verticalOverflow,
    int32_t horizontalOverflow, bool updateBounds, int32_t anchor, float extentsX, float extentsY, float pivotX, float pivotY,
    bool generateOutOfBounds, bool alignByGeometry, uint32_t* error)
{
    NativeTextGenerator& generator = GeneratorOf(self);
    Font& native = NativeSelf<Font>(font);
    // The settings borrow this local source and the characters of the managed string, so nothing
    // may keep them past the call.
    FontGlyphSource source(native);
    TextGeneratorPopulateSettings s;
    // Laid out unit by unit: a lone surrogate is one missing glyph, not a reason to drop the text.
    s.text = text ? ScriptingStringChars(text) : nullptr;
    s.length = text ? ScriptingStringLength(text) : 0;
    s.font = &source;
    s.dynamicFont = native.IsDynamic();
    // Without a colour the settings keep their default one.
    if (color)
        s.color = ColorRGBA32(ColorByte(color->r), ColorByte(color->g), ColorByte(color->b), ColorByte(color->a));
    s.fontSize = fontSize;
    s.scaleFactor = scaleFactor;
    s.lineSpacing = lineSpacing;
    s.fontStyle = fontStyle;
    s.richText = richText;
    s.bestFit = bestFit;
    s.bestFitMinSize = minSize;
    s.bestFitMaxSize = maxSize;
    s.verticalOverflow = verticalOverflow;
    s.horizontalOverflow = horizontalOverflow;
    s.updateBounds = updateBounds;
    s.anchor = anchor;
    s.extents = Vector2f(extentsX, extentsY);
    s.pivot = Vector2f(pivotX, pivotY);
    s.keepLinesBeyondHeight = generateOutOfBounds;
    s.alignByGeometry = alignByGeometry;
    // Starts at 0 and is handed out whether or not the layout is valid.
    uint32_t bits = 0;
    bool valid = TextGeneratorPopulate(generator, s, bits);
    if (error)
        *error = bits;
    return valid;
}

void TextGenerator_INTERNAL_get_rectExtents(ScriptingObjectPtr self, Rectf* out)
{
    NativeTextGenerator& generator = GeneratorOf(self);
    // The origin is fixed at 0, 0; just the size comes from the record.
    if (out)
        *out = Rectf(0.0f, 0.0f, generator.rectWidth, generator.rectHeight);
}

void TextGenerator_GetVerticesInternal(ScriptingObjectPtr self, ScriptingObjectPtr list)
{
    NativeTextGenerator& g = GeneratorOf(self);
    // CopyIntoList moves these bytes unchanged, so the native record's layout is part of the
    // contract with the managed struct; the same holds for characters and lines.
    CopyIntoList(list, g.vertices.data(), static_cast<int32_t>(g.vertices.size()), sizeof(UIVertex));
}

int32_t TextGenerator_get_characterCount(ScriptingObjectPtr self)
{
    NativeTextGenerator& g = GeneratorOf(self);
    // An invalid layout reports 0, whatever the record still holds.
    return g.valid ? static_cast<int32_t>(g.characters.size()) : 0;
}

void TextGenerator_GetCharactersInternal(ScriptingObjectPtr self, ScriptingObjectPtr list)
{
    NativeTextGenerator& g = GeneratorOf(self);
    CopyIntoList(list, g.characters.data(), static_cast<int32_t>(g.characters.size()), sizeof(UICharInfo));
}

int32_t TextGenerator_get_lineCount(ScriptingObjectPtr self)
{
    NativeTextGenerator& g = GeneratorOf(self);
    return g.valid ? static_cast<int32_t>(g.lines.size()) : 0;
}

void TextGenerator_GetLinesInternal(ScriptingObjectPtr self, ScriptingObjectPtr list)
{
    NativeTextGenerator& g = GeneratorOf(self);
    CopyIntoList(list, g.lines.data(), static_cast<int32_t>(g.lines.size()), sizeof(UILineInfo));
}
} // namespace

void RegisterTextBindings()
{
    // Each name must match the managed declaration, with its namespace and class. The table is
    // static, so its entries remain in place after this function returns.
    static const InternalCallEntry kTextCalls[] = {
        ORVIX_ICALL("OrvixEngine.Font::Internal_CreateFont", Font_Internal_CreateFont),
        ORVIX_ICALL("OrvixEngine.Font::get_material", Font_get_material),
        ORVIX_ICALL("OrvixEngine.Font::HasCharacter", Font_HasCharacter),
        ORVIX_ICALL("OrvixEngine.Font::get_dynamic", Font_get_dynamic),
        ORVIX_ICALL("OrvixEngine.Font::get_fontSize", Font_get_fontSize),
        ORVIX_ICALL("OrvixEngine.TextGenerator::Init", TextGenerator_Init),
        ORVIX_ICALL("OrvixEngine.TextGenerator::Dispose_cpp", TextGenerator_Dispose_cpp),
        ORVIX_ICALL("OrvixEngine.TextGenerator::INTERNAL_CALL_Populate_Internal_cpp", TextGenerator_Populate),
        ORVIX_ICALL("OrvixEngine.TextGenerator::INTERNAL_get_rectExtents", TextGenerator_INTERNAL_get_rectExtents),
        ORVIX_ICALL("OrvixEngine.TextGenerator::GetVerticesInternal", TextGenerator_GetVerticesInternal),
        ORVIX_ICALL("OrvixEngine.TextGenerator::get_characterCount", TextGenerator_get_characterCount),
        ORVIX_ICALL("OrvixEngine.TextGenerator::GetCharactersInternal", TextGenerator_GetCharactersInternal),
        ORVIX_ICALL("OrvixEngine.TextGenerator::get_lineCount", TextGenerator_get_lineCount),
        ORVIX_ICALL("OrvixEngine.TextGenerator::GetLinesInternal", TextGenerator_GetLinesInternal),
    };
    RegisterInternalCallTable(kTextCalls);
}
ORVIX_INTERNAL_CALL_REGISTRAR(RegisterTextBindings)
