// Faces of dynamic fonts (embedded data, the operating system's fonts, fallbacks), glyph lookup and the
// character requests that fill the atlas.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>

#include "Modules/Text/FreeTypeLibrary.h"
#include "Modules/Text/GlyphAtlas.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Modules/ModuleScriptingClasses.h"
#include "Runtime/Objects/Core/ClassTypes.h"
#include "Runtime/Objects/Managers/BuiltinResources.h"
#include "Runtime/Objects/Managers/TimeManager.h"
#include "Runtime/Platform/Services/SystemFonts.h"
#include "Runtime/ScriptingBridge/ScriptCall.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
// An entry has three states. A faceIndex of -1 means the key has not been resolved, an empty path
// with index 0 means it was looked up and no installed face was found, and a path with an index
// names the face.
struct OSFontEntry
{
    CoreString path;
    int32_t faceIndex = -1;
};

// Hashed: every glyph that the font's own faces lack looks up each fallback name here, and the table keeps
// every family name ever asked for (fonts from outside name any), where an ordered map compared the name
// with a dozen others each time.
struct FontFaceKeyHash
{
    size_t operator()(const FontFaceKey& key) const
    {
        // Views the name's characters without copying them. The style is mixed in, so the bold and
        // plain keys of one family usually land in different buckets.
        return std::hash<std::string_view>()(std::string_view(key.name.c_str(), key.name.size())) * 31u + static_cast<size_t>(key.style);
    }
};
typedef std::unordered_map<FontFaceKey, OSFontEntry, FontFaceKeyHash> OSFontTable;

// The reverse of the osFaces entry: it leads from an open face back to its file key, and counts
// the font cache slots that hold the face.
struct SharedOSFace
{
    std::pair<CoreString, int32_t> file;
    int32_t holders = 0;
};

// Process-wide: which installed file holds each (family, style), the files already scanned, and the
// names tried after a font's own.
struct FontFaceTables
{
    // The tables are created on first use and deleted together by CleanupFontFaceTables, so a null
    // pointer here simply means empty.
    OSFontTable* osFonts = nullptr;
    std::set<CoreString>* scannedFiles = nullptr;
    dynamic_array<CoreString>* fallbackNames = nullptr;
    // Installed faces open, by (file, face index), shared by the fonts that hold them in their caches: each
    // font opening its own copy re-read and re-parsed the file (every user sets the size it needs first).
    // A face is closed when the last cache entry holding it goes, as a font's own copy would be.
    std::map<std::pair<CoreString, int32_t>, FT_Face>* osFaces = nullptr;
    std::map<FT_Face, SharedOSFace>* sharedFaces = nullptr;
    // Above 0 while a rebuild notification is running; see the end of RequestCharactersInTexture.
    int32_t notificationDepth = 0;
};
FontFaceTables s_Tables;

// Stamps of fonts' faces and names, and the generation of the tables above: a face walk holds on to both.
uint64_t s_LastFaceStamp = 0;
// Raised when the tables are cleaned up, which makes the walks built on the old tables invalid.
uint64_t s_TablesGeneration = 0;
constexpr int32_t kFaceWalkStyles = 4;


int32_t StyleOfFace(FT_Face face)
{
    return ((face->style_flags & FT_STYLE_FLAG_BOLD) ? kStyleBold : 0) | ((face->style_flags & FT_STYLE_FLAG_ITALIC) ? kStyleItalic : 0);
}

OSFontTable& OSFonts()
{
    if (s_Tables.osFonts == nullptr)
        s_Tables.osFonts = OrvixNew<OSFontTable>(kMemFont);
    return *s_Tables.osFonts;
}

void RegisterOSFace(const FontFaceKey& key, const CoreString& path, int32_t faceIndex)
{
    // Indexing creates a missing entry with faceIndex -1. The first face registered for a key
    // therefore wins, and a key already recorded as having no installed face stays that way.
    OSFontEntry& entry = OSFonts()[key];
    if (entry.faceIndex != -1)
        return;
    entry.path = path;
    entry.faceIndex = faceIndex;
}

void ScanFontFile(const CoreString& path)
{
    FT_Library library = GetFreeTypeLibrary();
    if (library == nullptr)
        return;
    // The number of faces is only known once the first is open. For a collection of four, the loop
    // starts with a count of 1, reads 4 from face 0 and goes on to faces 1 to 3.
    FT_Long faceCount = 1;
    for (FT_Long i = 0; i < faceCount; ++i)
    {
        FT_Face face = nullptr;
        if (FT_New_Face(library, path.c_str(), i, &face) != 0)
            break;
        faceCount = face->num_faces;
        // Only scalable faces with a family name are entered, since the table is searched by name
        // and text is rendered at many sizes.
        if (face->family_name != nullptr && (face->face_flags & FT_FACE_FLAG_SCALABLE) != 0)
            RegisterOSFace(FontFaceKey(CoreString(face->family_name, kMemFont), StyleOfFace(face)), path, static_cast<int32_t>(i));
        // The scan only collects names. OpenSharedOSFace opens a face again when it is needed.
        FT_Done_Face(face);
    }
}

dynamic_array<CoreString>& FallbackFontNameArray()
{
    if (s_Tables.fallbackNames == nullptr)
        s_Tables.fallbackNames = OrvixNew<dynamic_array<CoreString>>(kMemFont, kMemFont);
    return *s_Tables.fallbackNames;
}

const dynamic_array<CoreString>& FallbackFontNameList()
{
    dynamic_array<CoreString>& names = FallbackFontNameArray();
    // Filled on the first read, not on creation. The order is the search order: the engine's
    // names, the platform's, and "LastResort" after both.
    if (names.empty())
    {
        static const char* const kEngineFallbacks[] = {"Arial", "Arial Unicode MS", "Helvetica Neue", "Microsoft Sans Serif", "Microsoft YaHei",
            "Gulim", "Malgun Gothic", "MS Gothic", "Nirmala UI"};
        for (const char* name : kEngineFallbacks)
            names.push_back(CoreString(name, kMemFont));
        for (const char* const* platform = GetPlatformFallbackFontNames(); platform && *platform; ++platform)
            names.push_back(CoreString(*platform, kMemFont));
        names.push_back(CoreString("LastResort", kMemFont));
    }
    return names;
}

// The installed face of (file, face index), opened on first use; a cache entry that keeps it calls
// HoldFace.
FT_Face OpenSharedOSFace(FT_Library library, const CoreString& path, int32_t faceIndex)
{
    // The two maps are created as a pair, so code that finds one of them may rely on the other.
    if (s_Tables.osFaces == nullptr)
    {
        s_Tables.osFaces = OrvixNew<std::map<std::pair<CoreString, int32_t>, FT_Face>>(kMemFont);
        s_Tables.sharedFaces = OrvixNew<std::map<FT_Face, SharedOSFace>>(kMemFont);
    }
    auto key = std::make_pair(path, faceIndex);
    auto found = s_Tables.osFaces->find(key);
    if (found != s_Tables.osFaces->end())
        return found->second;
    FT_Face face = nullptr;
    if (FT_New_Face(library, path.c_str(), faceIndex, &face) != 0)
        return nullptr;
    // Entered in both directions, because opening searches by file and releasing searches by face.
    // The holder count starts at 0 until a cache slot calls HoldFace.
    s_Tables.osFaces->emplace(key, face);
    (*s_Tables.sharedFaces)[face].file = std::move(key);
    return face;
}

// Faces opened from a font's embedded data are not in the shared table, and for them this does
// nothing.
void HoldFace(FT_Face face)
{
    if (s_Tables.sharedFaces != nullptr)
    {
        auto shared = s_Tables.sharedFaces->find(face);
        if (shared != s_Tables.sharedFaces->end())
            ++shared->second.holders;
    }
}

// A cache entry lets its face go: a font's own face is closed, an installed one when nobody holds it.
void ReleaseFace(FT_Face face)
{
    // FreeType closes its remaining faces when the library ends, so closing one afterwards would
    // touch freed memory.
    if (face == nullptr || GetFreeTypeLibrary() == nullptr)
        return;
    if (s_Tables.sharedFaces != nullptr)
    {
        auto shared = s_Tables.sharedFaces->find(face);
        if (shared != s_Tables.sharedFaces->end())
        {
            // With two fonts holding a face, the first release lowers the count from 2 to 1 and
            // returns. The second reaches 0, removes both entries and closes the face.
            if (--shared->second.holders > 0)
                return;
            // This erase has to come first: the key it uses is stored in the shared entry that the
            // next line removes.
            s_Tables.osFaces->erase(shared->second.file);
            s_Tables.sharedFaces->erase(shared);
        }
    }
    FT_Done_Face(face);
}

bool NameContains(const CoreString& text, const char* part, CoreString& without)
{
    const char* found = strstr(text.c_str(), part);
    if (found == nullptr)
        return false;
    const size_t at = static_cast<size_t>(found - text.c_str());
    // Cuts out the first occurrence and joins what is left: "Arial Bold Italic" without " Bold" is
    // "Arial Italic". When the part is missing, the output is left untouched.
    without = CoreString(text.c_str(), at, kMemFont);
    without.append(found + strlen(part));
    return true;
}
} // namespace

void CreateFallbackFontNameList() { FallbackFontNameArray(); }

size_t CountOpenOSFaces() { return s_Tables.sharedFaces != nullptr ? s_Tables.sharedFaces->size() : 0; }

int32_t FontFrameCount()
{
    TimeManager* time = GetTimeManagerPtr();
    // Without a time manager the frame is 0 for every call, so glyphs touched then count as used
    // in the current frame.
    return time ? time->GetFrameCount() : 0;
}

void CleanupFontFaceTables()
{
    // The library's end has closed the shared faces with it when it is gone already.
    if (s_Tables.osFaces != nullptr && GetFreeTypeLibrary() != nullptr)
        for (auto& entry : *s_Tables.osFaces)
            FT_Done_Face(entry.second);
    OrvixDelete(s_Tables.osFaces, kMemFont);
    OrvixDelete(s_Tables.sharedFaces, kMemFont);
    OrvixDelete(s_Tables.osFonts, kMemFont);
    OrvixDelete(s_Tables.scannedFiles, kMemFont);
    OrvixDelete(s_Tables.fallbackNames, kMemFont);
    // Puts back null pointers, so the next use creates fresh tables. The new generation then stops
    // walks from using the face pointers they recorded earlier.
    s_Tables = FontFaceTables();
    ++s_TablesGeneration;
}

// Remembers, for one style, the ordered keys to try and the faces already found for them. It owns
// no faces. It is good only while the stamps it was built with still match, which WalkForStyle
// checks.
struct FontImpl::FaceWalk
{
    // Real stamps start at 1, so a new walk with 0 never passes for valid.
    uint64_t stamp = 0;
    uint64_t tables = 0;
    // Stamps of the fallback fonts, 0 for one that is gone or is this font.
    dynamic_array<uint64_t> fallbackStamps{kMemFont};
    // The faces array below runs parallel to this one but may be shorter: faces[i] belongs to
    // keys[i].
    dynamic_array<FontFaceKey> keys{kMemFont};
    // The faces of the first keys, as far as a search has got.
    dynamic_array<FT_Face> faces{kMemFont};
};

struct FontImpl::FaceWalks
{
    // Indexed directly by the style value, which must lie from 0 to kFaceWalkStyles - 1.
    FaceWalk styles[kFaceWalkStyles];
};

// Stamps come from one counter shared by all fonts, so no two fonts have the same one. A fallback
// replaced by another font is noticed just as a changed fallback is.
void FontImpl::FacesChanged() { m_FaceStamp = ++s_LastFaceStamp; }

FontImpl::FontImpl(Font* owner, MemoryLabel label)
    : m_Owner(owner), m_KerningValues(label), m_CharacterRects(label), m_GlyphLookup(label), m_FontData(label), m_FontNames(label),
      m_FallbackFonts(label), m_FaceStamp(++s_LastFaceStamp)
{
}

FontImpl::~FontImpl()
{
    // The faces are released first; the walks hold only plain pointers to them and need nothing
    // but deletion.
    CloseFaces();
    if (m_FaceWalks != nullptr)
        OrvixDelete(m_FaceWalks, kMemFont);
}

void FontImpl::CloseFaces()
{
    // Faces borrowed from fallback fonts live in those fonts' caches, not here.
    for (auto& entry : m_FontFaceCache)
        ReleaseFace(entry.second);
    m_FontFaceCache.clear();
    // Invalidates this font's walks and also those of fonts that list it as a fallback, since they
    // compare its stamp.
    FacesChanged();
}

// Opens the embedded data when no face is cached yet, then works out the metrics if they are still
// missing. FreeType reads from the given buffer without copying it, so m_FontData must stay in
// place and unchanged while these faces are open.
void FontImpl::LoadFontDataFaces()
{
    FT_Library library = GetFreeTypeLibrary();
    if (!m_FontData.empty() && m_FontFaceCache.empty() && library)
    {
        FT_Face face = nullptr;
        if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(m_FontData.data()), static_cast<FT_Long>(m_FontData.size()), 0, &face) != 0)
            ErrorStringObject("Failed to load font from memory", m_Owner->GetInstanceID());
        else
        {
            const CoreString family(face->family_name ? face->family_name : "Unreadeable font name.", kMemFont);
            // The family read from the data goes to the front, so a search tries the font's own
            // face before the other names.
            if (m_FontNames.empty() || m_FontNames[0] != family)
                m_FontNames.insert(m_FontNames.begin(), family);
            const int32_t style = StyleOfFace(face);
            m_FontFaceCache[FontFaceKey(family, style)] = face;
            // A bold or italic file must also answer for the plain style. It gets a second face
            // rather than the same pointer, because CloseFaces releases each cache slot and would
            // otherwise close one face twice.
            FT_Face plain = nullptr;
            if (style != 0 && FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(m_FontData.data()), static_cast<FT_Long>(m_FontData.size()), 0, &plain) == 0)
                m_FontFaceCache[FontFaceKey(family, 0)] = plain;
            FacesChanged();
        }
    }
    // An ascent of 0 stands for not computed yet. The font's own names are tried first, then the
    // fallback names, then the built-in font's values, unless this is the built-in font itself.
    if (m_Ascent == 0.0f)
    {
        if (!ComputeFontMetrics(m_FontNames) && !ComputeFontMetrics(FallbackFontNameList()))
            if (Font* builtin = GetBuiltinFont(); builtin && builtin != m_Owner)
            {
                m_Ascent = builtin->GetImpl().GetAscent();
                m_Owner->SetLineSpacing(builtin->GetLineSpacing());
            }
    }
}

bool FontImpl::ComputeFontMetrics(const dynamic_array<CoreString>& names)
{
    for (const CoreString& name : names)
    {
        FT_Face face = FontGetFace(FontFaceKey(name, 0));
        if (face == nullptr)
            continue;
        ForgetFaceCharSize(face);
        // The size is clamped at 0 because FreeType takes it unsigned. A height of 0 means the
        // same as the width.
        FT_Set_Pixel_Sizes(face, static_cast<FT_UInt>(std::max(m_Owner->GetFontSize(), 0)), 0);
        // Guards the divisions below for faces that report no units per em, as fonts with fixed
        // bitmaps can.
        const float unitsPerEm = face->units_per_EM ? static_cast<float>(face->units_per_EM) : 1.0f;
        const float ppem = static_cast<float>(face->size->metrics.y_ppem);
        // Scales from font units to pixels: an ascender of 1854 at 16 pixels per em, with 2048
        // units per em, gives 1854 * 16 / 2048 = 14.48.
        m_Ascent = face->ascender * ppem / unitsPerEm;
        m_Owner->SetLineSpacing(face->height * ppem / unitsPerEm);
        return true;
    }
    return false;
}

// Looks in three places in order: this font's cache, the caches of its fallback fonts, and the
// installed fonts. Only the last adds an entry to this cache; a fallback's face is borrowed and
// remains that font's to release.
FT_Face FontImpl::FontGetFace(const FontFaceKey& key)
{
    auto own = m_FontFaceCache.find(key);
    if (own != m_FontFaceCache.end())
        return own->second;
    for (const PPtr<Font>& fallback : m_FallbackFonts)
    {
        Font* font = dynamic_object_cast<Font>(PPtrGetObject(fallback.GetInstanceID()));
        if (font == nullptr || font == m_Owner)
            continue;
        // Only faces that the fallback font already has open are considered; it is not asked to
        // load one.
        const FontFaceCache& cache = font->GetImpl().GetFaceCache();
        auto found = cache.find(key);
        if (found != cache.end() && found->second)
            return found->second;
    }
    return LoadOSFace(key);
}

FT_Face FontImpl::LoadOSFace(const FontFaceKey& key)
{
    FT_Library library = GetFreeTypeLibrary();
    if (library == nullptr)
        return nullptr;
    OSFontTable& table = OSFonts();
    OSFontEntry entry;
    auto known = table.find(key);
    // This also catches keys recorded as having no face, so the system is asked about a key only
    // once until the tables are cleaned up.
    if (known != table.end() && known->second.faceIndex != -1)
        entry = known->second;
    else
    {
        const SystemFontInfo answer = FindSystemFont(key.name.c_str(), (key.style & kStyleBold) != 0, (key.style & kStyleItalic) != 0);
        // Index 0 with an empty path records a failed lookup. An index of -1 would make the next
        // call ask the system again.
        const OSFontEntry none{CoreString(kMemFont), 0};
        // For when the system answers with another family than the one asked for. The requested
        // key gets a copy of the answered face's entry, so the next lookup finds it directly. If
        // the answered face is not in the table, both keys are recorded as missing.
        auto alias = [&]() {
            const FontFaceKey answered(answer.familyName, (answer.bold ? kStyleBold : 0) | (answer.italic ? kStyleItalic : 0));
            auto found = table.find(answered);
            if (found != table.end() && found->second.faceIndex != -1)
                entry = table[key] = found->second;
            else
            {
                table[answered] = none;
                entry = table[key] = none;
            }
        };
        if (!answer.filePath.empty())
        {
            if (s_Tables.scannedFiles == nullptr)
                s_Tables.scannedFiles = OrvixNew<std::set<CoreString>>(kMemFont);
            // Compares the family alone. A file of the right family may still lack the requested
            // style.
            const bool sameName = key.name == answer.familyName;
            // The insertion succeeds only the first time a file is named, so it is scanned once.
            // For a file scanned earlier, a key of the same family would already be in the table,
            // and its absence means there is no such face.
            if (s_Tables.scannedFiles->insert(answer.filePath).second)
            {
                ScanFontFile(answer.filePath);
                if (sameName)
                {
                    // The scan enters the styles it really finds. If bold was asked for and the
                    // file holds only the plain face, the bold key is recorded as missing, and the
                    // plain key that follows it in a walk is tried next.
                    auto found = table.find(key);
                    if (found != table.end() && found->second.faceIndex != -1)
                        entry = found->second;
                    else
                        entry = table[key] = none;
                }
                else
                    alias();
            }
            else if (sameName)
                entry = table[key] = none;
            else
                alias();
        }
        else
            entry = table[key] = none;
    }
    if (entry.path.empty())
        return nullptr;
    FT_Face face = OpenSharedOSFace(library, entry.path, entry.faceIndex);
    if (face == nullptr)
        return nullptr;
    // The face is held once for each cache slot, so a slot that already has it must not count it
    // again. The stamp stays the same, which keeps the walk that asked for this face valid.
    FT_Face& slot = m_FontFaceCache[key];
    if (slot != face)
    {
        // The new face is held before the old one is released, so the slot's count is in place
        // when it changes over.
        HoldFace(face);
        ReleaseFace(slot);
        slot = face;
    }
    return face;
}

// Writes the search order. For the name "Arial Bold" and an italic style the keys are "Arial Bold"
// italic, "Arial Bold" plain, "Arial" bold italic and "Arial" plain, followed by the fallback
// names in italic and plain.
void FontImpl::AppendFaceKeys(int32_t style, dynamic_array<FontFaceKey>& keys) const
{
    // A name with its style, then its plain face when the style has bits.
    auto append = [&](const CoreString& name, int32_t nameStyle) {
        keys.push_back(FontFaceKey(name, nameStyle));
        if (nameStyle != 0)
            keys.push_back(FontFaceKey(name, 0));
    };
    for (const CoreString& name : m_FontNames)
    {
        append(name, style);
        // Style words inside a name are turned into style bits, as installed faces are entered
        // under family name and style. The full name has already been added above, so it is tried
        // first.
        CoreString shortName = name, without(kMemFont);
        int32_t shortStyle = style;
        if (NameContains(shortName, " Bold", without))
        {
            shortName = without;
            shortStyle |= kStyleBold;
        }
        if (NameContains(shortName, " Italic", without))
        {
            shortName = without;
            shortStyle |= kStyleItalic;
        }
        if (shortName != name)
            append(shortName, shortStyle);
    }
    for (const CoreString& name : FallbackFontNameList())
        append(name, style);
}

// Returns the stored walk for a style, emptied and given new keys if anything it depends on has
// changed. The caller must check that the style is within the array.
FontImpl::FaceWalk* FontImpl::WalkForStyle(int32_t style)
{
    if (m_FaceWalks == nullptr)
        m_FaceWalks = OrvixNew<FaceWalks>(kMemFont);
    if (m_FaceWalks == nullptr)
        return nullptr;
    FaceWalk& walk = m_FaceWalks->styles[style];
    bool valid = walk.stamp == m_FaceStamp && walk.tables == s_TablesGeneration && walk.fallbackStamps.size() == m_FallbackFonts.size();
    // New elements hold no meaningful value yet, but a changed size has already made the walk
    // invalid, and the loop writes the right stamp wherever it differs.
    walk.fallbackStamps.resize_uninitialized(m_FallbackFonts.size());
    for (size_t i = 0; i < m_FallbackFonts.size(); ++i)
    {
        Font* font = dynamic_object_cast<Font>(PPtrGetObject(m_FallbackFonts[i].GetInstanceID()));
        const uint64_t stamp = font == nullptr || font == m_Owner ? 0 : font->GetImpl().m_FaceStamp;
        if (walk.fallbackStamps[i] != stamp)
        {
            walk.fallbackStamps[i] = stamp;
            valid = false;
        }
    }
    if (!valid)
    {
        walk.stamp = m_FaceStamp;
        walk.tables = s_TablesGeneration;
        walk.keys.clear();
        // Faces are not looked up here; the search adds them one by one as far as it needs.
        walk.faces.clear();
        AppendFaceKeys(style, walk.keys);
    }
    return &walk;
}

FT_Face FontImpl::FindFaceForCharacter(int32_t style, uint32_t code)
{
    auto search = [&](FaceWalk& walk) -> FT_Face {
        for (size_t i = 0; i < walk.keys.size(); ++i)
        {
            // Reached only for a key that no earlier search got to. A null result is stored too,
            // so a missing font is not looked up again for the next character. If the first
            // character is found in key 0, only that face is resolved.
            if (i == walk.faces.size())
                walk.faces.push_back(FontGetFace(walk.keys[i]));
            FT_Face face = walk.faces[i];
            // FreeType returns glyph index 0 for a character the face does not have.
            if (face && FT_Get_Char_Index(face, code) != 0)
                return face;
        }
        return nullptr;
    };
    if (style >= 0 && style < kFaceWalkStyles)
        if (FaceWalk* walk = WalkForStyle(style))
            return search(*walk);
    // Style bits no text asks for are looked up afresh.
    FaceWalk once;
    AppendFaceKeys(style, once.keys);
    return search(once);
}

// Converts a character code to the index used in glyph keys. With upper-case conversion and an
// offset of 32, 'a' (97) becomes 'A' (65) and then 33.
uint32_t FontImpl::MapCharacterCode(uint32_t code) const
{
    if (m_ConvertCase == 1 || m_ConvertCase == 2)
    {
        int32_t c = static_cast<int8_t>(code & 0xFF);
        if (m_ConvertCase == 1 && c >= 'a' && c <= 'z')
            c -= 'a' - 'A';
        else if (m_ConvertCase == 2 && c >= 'A' && c <= 'Z')
            c += 'a' - 'A';
        code = static_cast<uint32_t>(c);
    }
    // Unsigned, so a code below the offset wraps round. RequestCharactersInTexture adds the offset
    // back and masks to 16 bits, which undoes the wrap.
    return code - static_cast<uint32_t>(m_AsciiStartOffset);
}

void FontImpl::CheckNonDynamicOverrides(int32_t& size, int32_t& style, int32_t* errorBits) const
{
    // A size of 0 asks for the font's own size. It is replaced before the comparison below, so it
    // does not count as an override on a fixed font.
    if (size == 0)
        size = m_Owner->GetFontSize();
    size = std::min(size, kMaxFontSize);
    if (IsDynamic())
        return;
    // A fixed font has the one size its table was baked at; an override is reported and looked up at that.
    if (size != m_Owner->GetFontSize())
    {
        size = m_Owner->GetFontSize();
        if (errorBits)
            *errorBits |= kFontSizeOverrideError;
    }
    if (style != 0)
    {
        style = 0;
        if (errorBits)
            *errorBits |= kFontStyleOverrideError;
    }
}

const CharacterInfo* FontImpl::FindCharacter(uint32_t code, int32_t size, int32_t style, float glyphScale, int32_t* errorBits) const
{
    CheckNonDynamicOverrides(size, style, errorBits);
    CharacterInfo key;
    key.index = MapCharacterCode(code);
    key.size = size;
    key.style = style;
    key.scale = glyphScale;
    // The binary search relies on m_GlyphLookup being sorted by CharacterInfoKeyLess. It yields
    // the first entry not less than the key, which may be a different glyph, hence the equality
    // test.
    const CharacterInfo* at = std::lower_bound(m_GlyphLookup.begin(), m_GlyphLookup.end(), key, &CharacterInfoKeyLess);
    return at != m_GlyphLookup.end() && CharacterInfoKeyEqual(*at, key) ? at : nullptr;
}

void FontImpl::GetCharacterInfo(uint32_t code, int32_t size, int32_t style, float glyphScale, int32_t* errorBits, Rectf& uv, Rectf& vert, bool& flipped) const
{
    const CharacterInfo* info = FindCharacter(code, size, style, glyphScale, errorBits);
    // A missing glyph gives default rectangles and no flip instead of leaving the outputs unset.
    uv = info ? info->uv : Rectf();
    vert = info ? info->vert : Rectf();
    flipped = info ? info->flipped : false;
}

bool FontImpl::TouchCharacter(uint32_t code, int32_t size, int32_t style, float glyphScale, int32_t* errorBits)
{
    const CharacterInfo* info = FindCharacter(code, size, style, glyphScale, errorBits);
    if (info == nullptr)
        return false;
    // The frame is not among the fields that FindCharacter fills in its key, so writing it leaves
    // the table's order intact.
    const_cast<CharacterInfo*>(info)->lastUsedInFrame = FontFrameCount();
    return true;
}

float FontImpl::GetCharacterAdvance(uint32_t code, int32_t size, int32_t style, float glyphScale, int32_t* errorBits) const
{
    const CharacterInfo* info = FindCharacter(code, size, style, glyphScale, errorBits);
    return info ? info->advance * m_Tracking : 0.0f;
}

bool FontImpl::HasCharacterInTexture(uint32_t code)
{
    // A dynamic font can add characters on request, so it answers yes for any code from 32 up. A
    // fixed font has to look in its table.
    if (IsDynamic())
        return code >= 32;
    return TouchCharacter(code, 0, 0, 1.0f, nullptr);
}

bool FontImpl::FindKerningPair(uint16_t left, uint16_t right, float& amount) const
{
    const std::pair<uint16_t, uint16_t> key(left, right);
    // Needs m_KerningValues sorted by left character, then right. The amount is left as it was
    // when no pair matches.
    const KerningPair* at = std::lower_bound(m_KerningValues.begin(), m_KerningValues.end(), key,
        [](const KerningPair& entry, const std::pair<uint16_t, uint16_t>& k) { return entry.first < k; });
    if (at == m_KerningValues.end() || at->first != key)
        return false;
    amount = at->second;
    return true;
}

// Works in three stages: it collects the distinct glyph keys of the text, renders those not yet in
// the atlas, growing and restarting when it is full, and finally uploads the result and reports a
// rebuild. A false return means the characters are not all available.
bool FontImpl::RequestCharactersInTexture(const uint16_t* text, int32_t count, int32_t size, int32_t style, const FormatChangeList* changes, float glyphScale)
{
    if (!IsDynamic())
        return true;
    // Written as a negated range test so that NaN, which fails both comparisons, is refused as
    // well.
    if (!(glyphScale > 0.0f && glyphScale < 1e6f))
    {
        ErrorStringObject("A glyph scale must be a positive number; no characters were requested.", m_Owner->GetInstanceID());
        return false;
    }
    if (m_Owner->FontGetTexture() == nullptr && !ResetCachedTexture())
        return false;

    const int32_t fontSize = m_Owner->GetFontSize();
    dynamic_array<CharacterInfo> requests(kMemTempAlloc);
    requests.reserve(static_cast<size_t>(std::max(count, 0)));
    TextStyleStack stack(kMemTempAlloc);
    // The bottom of the stack is the style the caller asked for; format changes found in the text
    // are applied on top of it.
    TextStyleState first;
    first.size = size;
    first.style = style;
    stack.push_back(first);
    size_t nextChange = 0;
    for (int32_t f = 0; text && f < count;)
    {
        // Tags cover their characters: the walk steps over them.
        while (changes && nextChange < changes->size() && (*changes)[nextChange].position <= f)
        {
            const FormatChange& change = (*changes)[nextChange++];
            PushFormatChange(stack, change);
            // For "<b>Hi</b>" with changes at 0 (length 3) and 5 (length 4), the position goes
            // from 0 to 3, takes H and i, then moves from 5 to 9 and ends.
            f += std::max(change.length, 0);
        }
        // A tag can reach the end of the text, so the position has to be checked again before
        // reading.
        if (f >= count)
            break;
        CharacterInfo key;
        key.index = MapCharacterCode(text[f]);
        const int32_t stackSize = stack.back().size;
        key.size = std::min(stackSize != 0 ? stackSize : fontSize, kMaxFontSize);
        key.style = stack.back().style;
        key.scale = glyphScale;
        requests.push_back(key);
        ++f;
    }
    // Sorted so that equal keys lie side by side for unique, which reduces "hello" to four
    // requests. The order is also needed by the binary searches further down.
    std::sort(requests.begin(), requests.end(), &CharacterInfoKeyLess);
    requests.resize(static_cast<size_t>(std::unique(requests.begin(), requests.end(), &CharacterInfoKeyEqual) - requests.begin()));
    int32_t largest = 0;
    double squares = 0.0;
    for (const CharacterInfo& key : requests)
    {
        largest = std::max(largest, key.size);
        // The square of a glyph's size serves as an estimate of the area it needs.
        squares += static_cast<double>(key.size) * key.size;
    }

    bool uploaded = false, reset = false;
    for (size_t i = 0; i < requests.size();)
    {
        const CharacterInfo& key = requests[i];
        // Turns the index back into a character code: with an offset of 32, index 33 is 65 again.
        // Codes below 32 are control characters and get no glyph.
        const uint32_t c = (key.index + static_cast<uint32_t>(m_AsciiStartOffset)) & 0xFFFFu;
        if (c < 32 || TouchCharacter(c, key.size, key.style, key.scale, nullptr))
        {
            ++i;
            continue;
        }
        if (AddCharacterToTexture(c, key.size, key.style, key.scale))
        {
            uploaded = true;
            ++i;
            continue;
        }
        // The atlas is full: estimate the area this frame needs, grow to it, and render everything again.
        // A reset refused for the largest texture leaves the atlas as it is: its storage, its glyphs and its
        // packing keep the size and square they were made with, where a later request goes on placing.
        const int32_t laidOutWidth = m_Packer.textureWidth, laidOutHeight = m_Packer.textureHeight, laidOutSide = m_Packer.side;
        // The first time the atlas fills up, its new size is estimated from the glyphs. If it
        // fills up again after that, it grows by one step for each further attempt.
        if (!reset)
        {
            double used = 0.0;
            const int32_t frame = FontFrameCount();
            dynamic_array<CharacterInfo> kept(kMemTempAlloc);
            for (const CharacterInfo& glyph : m_GlyphLookup)
            {
                used += static_cast<double>(glyph.size) * glyph.size;
                // Glyphs already used in this frame belong to text that may still be drawn, so
                // they join the requests and are rendered again after the reset.
                if (glyph.lastUsedInFrame == frame && !std::binary_search(requests.begin(), requests.end(), glyph, &CharacterInfoKeyLess))
                    kept.push_back(glyph);
            }
            for (const CharacterInfo& glyph : kept)
            {
                CharacterInfo key2;
                key2.index = glyph.index;
                key2.size = glyph.size;
                key2.style = glyph.style;
                key2.scale = glyph.scale;
                // Inserted in place to keep the order for the search that follows. The insertion
                // can move the elements, so the reference named key must not be used from here on.
                requests.insert(std::lower_bound(requests.begin(), requests.end(), key2, &CharacterInfoKeyLess), key2);
                largest = std::max(largest, glyph.size);
                squares += static_cast<double>(glyph.size) * glyph.size;
            }
            const double area = static_cast<double>(m_Packer.textureWidth) * m_Packer.textureHeight;
            // Shows how well the estimate matched this atlas. With 32768 used of 256 * 256 = 65536
            // the density is 0.5, and squares of 40000 then need 40000 / 0.5 * 1.1, about 88000
            // pixels. An empty atlas has nothing to measure and assumes 2.
            const double density = used > 0.0 ? used / area : 2.0;
            const double needed = std::trunc(squares / density * 1.1 + 0.5);
            // The largest glyph in pixels, rounded: size 40 at a scale of 1.5 gives 60.
            const int32_t grow = static_cast<int32_t>(std::floor(static_cast<float>(largest) * glyphScale + 0.5f));
            // Growth stops past the largest texture; the reset below then fails.
            while (static_cast<double>(m_Packer.textureWidth) * m_Packer.textureHeight < needed && m_Packer.textureWidth <= 65536 &&
                   m_Packer.textureHeight <= 65536)
                GrowFontTexture(grow);
        }
        else
            GrowFontTexture(static_cast<int32_t>(std::floor(static_cast<float>(largest) * glyphScale + 0.5f)));
        reset = true;
        if (!ResetCachedTexture())
        {
            // Growing has already changed the packer's dimensions, so they are put back to match
            // the storage that was kept.
            m_Packer.textureWidth = laidOutWidth;
            m_Packer.textureHeight = laidOutHeight;
            m_Packer.side = laidOutSide;
            return false;
        }
        // The reset removed the glyphs rendered so far, so the walk begins again with the first
        // request.
        i = 0;
    }

    // One upload after the loop serves all the glyphs added, instead of one for each glyph.
    if (uploaded && AtlasUsesCPUSideUpdates())
        if (Texture2D* texture = dynamic_object_cast<Texture2D>(PPtrGetObject(m_Owner->GetTexturePPtr().GetInstanceID())))
            ApplyAtlasTexture(*texture);
    if (reset)
    {
        // The flush can lead to another request that rebuilds an atlas. That inner call sees a
        // depth above 0 and skips the script callback, while the outermost call makes it after its
        // own flush, with the depth lowered again.
        const int32_t before = s_Tables.notificationDepth++;
        NotifyFontTextureRebuilt();
        --s_Tables.notificationDepth;
        if (before == 0)
            InvokeTextureRebuiltCallback(*m_Owner);
    }
    return true;
}

int32_t FontImpl::GetCharacterIndexForWidth(const uint16_t* text, int32_t count, int32_t size, int32_t style, float width)
{
    RequestCharactersInTexture(text, count, 0, 0, nullptr, 1.0f);
    float sum = 0.0f;
    for (int32_t i = 0; i < count; ++i)
    {
        const float advance = GetCharacterAdvance(text[i], size, style, 1.0f, nullptr);
        // An advance of 0 is also what a missing glyph reports, so the width cannot be told and
        // the answer is -1.
        if (advance == 0.0f)
            return -1;
        sum += advance;
        // The character that passes the limit is the answer: with advances of 4 and a width of 10
        // the sums are 4, 8 and 12, giving index 2. Reaching the width exactly still fits.
        if (sum > width)
            return i;
    }
    return count;
}

Font* GetBuiltinFont()
{
    BuiltinResourceManager& builtins = GetBuiltinResourceManager();
    // Null until the built-in resources are registered, so callers have to check the result.
    return builtins.IsRegistered() ? GetBuiltinResource<Font>("Arial.ttf") : nullptr;
}

void NotifyFontTextureRebuilt()
{
    // Cached text meshes hold coordinates into the old atlas. Without a text module there is no
    // cache to flush.
    if (ITextRendering* text = GetTextRenderingInterface())
        text->FlushTextMeshCache();
}

void InvokeTextureRebuiltCallback(Font& font)
{
    // From the text module's table, rebuilt when scripting is set up again.
    ScriptingMethodPtr textureRebuilt = GetTextRenderingModuleScriptingClasses().fontInvokeTextureRebuiltInternal;
    // Without the script method, or without a managed object for the font, there is nobody to
    // tell.
    if (textureRebuilt == nullptr)
        return;
    ScriptingObjectPtr managed = ScriptingObjectForNative(&font);
    if (managed == nullptr)
        return;
    // A static method: the font is its argument, not the call's target.
    ScriptCall call;
    ScriptCallInitWithMethod(call, textureRebuilt);
    ScriptCallAddObject(call, managed);
    call.contextInstanceID = font.GetInstanceID();
    ScriptingExceptionPtr exception = nullptr;
    ScriptCallInvoke(call, &exception);
}

void RebuildAllFontTextures()
{
    dynamic_array<Object*> fonts(kMemTempAlloc);
    CollectObjectsOfType(TypeOf(Font), fonts, true);
    // A device whose largest texture is smaller than an atlas refuses the reset, which clamps the atlas's size
    // and square and keeps its glyphs and storage: the next request would place glyphs past the storage's
    // edge. The reset is made again at the clamped size.
    for (Object* object : fonts)
        if (FontImpl& impl = static_cast<Font*>(object)->GetImpl(); !impl.ResetCachedTexture())
            impl.ResetCachedTexture();
    // One flush after the loop covers all the fonts, since the mesh cache is shared.
    NotifyFontTextureRebuilt();
}
