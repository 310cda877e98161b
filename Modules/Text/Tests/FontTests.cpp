/*
 * Exercises the dynamic and fixed font code from stored bytes to atlas texels. Hand-laid records
 * and old-layout structs feed the readers. Fonts built by the fixture then go through
 * AwakeFromLoad, and requests render their glyphs. The results are checked against the glyph
 * table, the packer's state and the uploads that a recording device keeps. A smaller group drives
 * AtlasPacker, the glyph renderer and the type tree directly. Order matters throughout: a font
 * gets its size, data, names and texture before AwakeFromLoad, and texel tests size the tracked
 * image before the first request.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <utility>
#include <string>
#include <vector>

#include "Modules/Text/Font.h"
#include "Modules/Text/FreeTypeLibrary.h"
#include "Modules/Text/TextMeshCache.h"
#include "Runtime/Textures/Tests/TextureTestSupport.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/Objects/Core/Tests/ObjectTestEnvironment.h"
#include "Runtime/Serialization/Transfer/CachedReader.h"
#include "Runtime/Serialization/Transfer/ConvertingReader.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Foundation/Logging/EngineCallbacks.h"
#include "Runtime/Foundation/Memory/BaseAllocator.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Testing/LogCapture.h"
#include "Testing/TestFixtures.h"

namespace
{
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new ObjectTestEnvironment());

// The tests open these installed files by path, so they need the font packages on the machine.
// Liberation Sans also has to be what the name "Arial" leads to a match for in the fallback tests.
const char kLiberationSans[] = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
// CJK, and installed in one style only: its bold and italic are made by the renderer.
const char kDroidFallback[] = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";

// A path that cannot be opened gives an empty vector and no error, so callers check for emptiness
// before they use the bytes.
std::vector<uint8_t> ReadFile(const std::string& path)
{
    // Binary mode keeps the bytes as they are on platforms whose text streams translate line ends.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Little-endian stored bytes, written field by field as the stream form lays them out.
struct RecordBytes
{
    // Alignment is counted from the start of this buffer, so a record has to begin at its first
    // byte for the padding to match what a reader expects.
    std::vector<uint8_t> bytes;
    // The type of the argument decides how many bytes are stored, which is why callers spell out
    // Put<int32_t> or Put<uint8_t>: a bare 1.0f gives 4 bytes, and a wrong integer type would
    // shift every later field. The copy is in host order, so the little-endian form needs a
    // little-endian host.
    template<class T>
    RecordBytes& Put(T value)
    {
        uint8_t raw[sizeof(T)];
        memcpy(raw, &value, sizeof(T));
        bytes.insert(bytes.end(), raw, raw + sizeof(T));
        return *this;
    }
    // Pads with zeros to the next multiple of four and adds nothing when already there, so two
    // calls in a row produce the same bytes as one.
    RecordBytes& Align()
    {
        while (bytes.size() % 4)
            bytes.push_back(0);
        return *this;
    }
    // A string is a 4-byte length, the characters without a terminator, then padding. "Dyn" takes
    // 4 + 3 + 1 = 8 bytes; the stored length stays 3.
    RecordBytes& String(const std::string& s)
    {
        Put<int32_t>(static_cast<int32_t>(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
        return Align();
    }
    // A reference is a 4-byte and an 8-byte number, 12 bytes with no padding between them. With an
    // instanceID of 0 it stands for no object.
    RecordBytes& Reference(int32_t instanceID) { return Put<int32_t>(instanceID).Put<int64_t>(0); }
    RecordBytes& Rect(float x, float y, float w, float h) { return Put(x).Put(y).Put(w).Put(h); }
};

// A dynamic font of version 5, with a stale atlas glyph, kerning pairs out of order and the given data.
std::vector<uint8_t> DynamicFontRecord(const std::vector<uint8_t>& fontData, const std::vector<std::string>& names)
{
    RecordBytes r;
    // After the 8 bytes of the name come 4 for the line spacing, 12 for the material reference, 4
    // for the font size and 12 for the texture reference, so this line ends at byte 40. The size
    // 16.9 is fractional on purpose, to show how the reader turns it into an integer.
    r.String("Dyn").Put(17.0f).Reference(0).Put(16.9f).Reference(0).Align();
    // Five 4-byte fields bring the record to byte 60. The last one, the convert case, is what
    // makes the font dynamic, and it is stored ahead of the glyph table that it affects.
    r.Put<int32_t>(0).Put(1.0f).Put<int32_t>(0).Put<int32_t>(1).Put<int32_t>(kDynamicFont);
    // One glyph takes 4 + 16 + 16 + 4 + 1 = 41 bytes and is padded to 44. It is present so that a
    // test can see it dropped on reading.
    r.Put<int32_t>(1).Put<uint32_t>('A').Rect(0, 0, 0.1f, -0.1f).Rect(1, 12, 9, -12).Put(10.0f).Put<uint8_t>(0).Align();
    r.Align();
    // The pair (V, A) is stored ahead of (A, V), and (A, V) comes twice with different amounts. A
    // reader that kept the stored order would break a sorted search, and the amounts -1.5 and -9
    // tell which duplicate survived.
    r.Put<int32_t>(3);
    r.Put<uint16_t>('V').Put<uint16_t>('A').Put(-2.0f);
    r.Put<uint16_t>('A').Put<uint16_t>('V').Put(-1.5f);
    r.Put<uint16_t>('A').Put<uint16_t>('V').Put(-9.0f);
    r.Put(0.1f).Align();
    // The data goes in behind its own length and unexamined, so callers can pass bytes that are
    // not a font at all.
    r.Put<int32_t>(static_cast<int32_t>(fontData.size()));
    r.bytes.insert(r.bytes.end(), fontData.begin(), fontData.end());
    r.Align().Align();
    r.Put(0.0f).Put(0.0f).Put<uint32_t>(0);
    r.Put<int32_t>(static_cast<int32_t>(names.size()));
    for (const std::string& name : names)
        r.String(name);
    r.Align();
    r.Put<int32_t>(0).Align().Align();
    // The record ends on a single byte without padding, as the layout has no alignment after its
    // last field.
    r.Put<int32_t>(0).Put<uint8_t>(1);
    return r.bytes;
}

// A fixed font of version 5 with the glyph 'a' and the pair (a, a), spelled with the given stored values.
struct FixedFontValues
{
    // The defaults describe an undamaged font. A test changes one value at a time, so a difference
    // in the result can be put down to that value.
    float fontSize = 12.0f;
    Rectf uv{0.0f, 0.0f, 0.1f, 0.1f};
    Rectf vert{0.0f, 10.0f, 6.0f, -10.0f};
    float advance = 7.0f;
    float kerning = -1.0f;
};
// Unlike the dynamic record, the convert case is 0 here, so the glyph table is kept on reading.
// The font data, names and fallback lists are written as zero counts, which still have to be
// present for the later fields to line up.
std::vector<uint8_t> FixedFontRecord(const FixedFontValues& v)
{
    RecordBytes r;
    r.String("Fixed").Put(14.0f).Reference(0).Put(v.fontSize).Reference(0).Align();
    r.Put<int32_t>(0).Put(1.0f).Put<int32_t>(0).Put<int32_t>(1).Put<int32_t>(0);
    r.Put<int32_t>(1).Put<uint32_t>('a').Rect(v.uv.x, v.uv.y, v.uv.width, v.uv.height);
    r.Rect(v.vert.x, v.vert.y, v.vert.width, v.vert.height).Put(v.advance).Put<uint8_t>(0).Align();
    r.Align();
    r.Put<int32_t>(1).Put<uint16_t>('a').Put<uint16_t>('a').Put(v.kerning);
    r.Put(1.0f).Align();
    r.Put<int32_t>(0).Align().Align();
    r.Put(10.0f).Put(-4.0f).Put<uint32_t>(0);
    r.Put<int32_t>(0).Align();
    r.Put<int32_t>(0).Align().Align();
    r.Put<int32_t>(0).Put<uint8_t>(0);
    return r.bytes;
}

// The stored layouts of old fonts, as their data declared them.
struct OldCharacterInfoV1
{
    // Declared under the current type's name, so that the tree built from this struct describes
    // the data as an old CharacterInfo and the reader matches it with today's record.
    ORVIX_DECLARE_SERIALIZE(CharacterInfo)
    uint32_t index = 0;
    // The stored width is separate from the quad's width. Version 1 data is expected to take its
    // advance from the quad, and the two are given different values in the test to tell them
    // apart.
    StoredRectf uv, vert;
    float width = 0.0f;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The version goes into the type tree with the fields. The converting reader sees it there
        // and can choose the upgrade for old data; the current record is at version 2.
        transfer.SetVersion(1);
        transfer.Transfer(index, "index");
        transfer.Transfer(uv, "uv");
        transfer.Transfer(vert, "vert");
        transfer.Transfer(width, "width");
    }
};

// Carries the version 1 layout with an ascent but no descent and no pixel scale, so the reader has
// to derive or default what is absent.
struct OldFixedFontV1
{
    ORVIX_DECLARE_SERIALIZE(Font)
    CoreString name{"Old", kMemTempAlloc};
    float lineSpacing = 12.0f, fontSize = 10.0f, ascent = 8.0f;
    int32_t asciiStartOffset = 32, convertCase = 0;
    dynamic_array<OldCharacterInfoV1> rects{kMemTempAlloc};
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The field order here is the order of the stored bytes, because the same Transfer both
        // writes the value and builds the tree that describes it. Changing one line changes both
        // together.
        transfer.SetVersion(1);
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(lineSpacing, "m_LineSpacing");
        transfer.Transfer(fontSize, "m_FontSize");
        transfer.Transfer(asciiStartOffset, "m_AsciiStartOffset");
        transfer.Transfer(convertCase, "m_ConvertCase");
        transfer.Transfer(rects, "m_CharacterRects");
        transfer.Transfer(ascent, "m_Ascent");
    }
};

// Carries the version 3 layout, in which a grid font stores the number of cells per side instead
// of a table of glyph records.
struct OldGridFontV3
{
    ORVIX_DECLARE_SERIALIZE(Font)
    CoreString name{"Grid", kMemTempAlloc};
    // Sizes are in different units from the version 1 struct: line spacing and ascent are
    // fractions of the font size here, where version 1 has 12 and 8.
    float lineSpacing = 1.0f, fontSize = 16.0f, ascent = 0.75f;
    int32_t asciiStartOffset = 32;
    bool gridFont = true;
    int32_t countX = 16, countY = 16;
    // Holds pairs of a character code and an advance. The code includes the ASCII start offset, so
    // with an offset of 32 the code 33 means cell 1.
    dynamic_array<LegacyGridKerning> kerning{kMemTempAlloc};
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(3);
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(lineSpacing, "m_LineSpacing");
        transfer.Transfer(fontSize, "m_FontSize");
        transfer.Transfer(asciiStartOffset, "m_AsciiStartOffset");
        transfer.Transfer(gridFont, "m_GridFont");
        // The bool before this takes one byte; the alignment pads it to four, so the cell counts
        // start on a 4-byte boundary.
        transfer.Align();
        transfer.Transfer(countX, "m_FontCountX");
        transfer.Transfer(countY, "m_FontCountY");
        transfer.Transfer(kerning, "m_PerCharacterKerning");
        transfer.Transfer(ascent, "m_Ascent");
    }
};

// Writes the old value to memory, builds a type tree from the same struct and reads the bytes into
// a current Font through the converting reader, as loading old data would. It does not call
// AwakeFromLoad, so a test can look at the values right after conversion. The ASSERT leaves this
// helper and not the calling test, and it needs the void return type.
template<class Old>
void ConvertInto(Old& old, Font& font)
{
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(old, bytes));
    TypeTree tree;
    // The tree's root is named "Font" with the struct's own fields below it. Without it the reader
    // would have no description of where the old fields lie in the bytes.
    BuildTypeTree(old, "Font", tree, 0);
    MemoryCacheReader cache(bytes.data(), bytes.size());
    ConvertingReader reader(0);
    reader.SetCachedReader(cache, 0, bytes.size());
    reader.SetOldBaseType(tree.Root());
    reader.TransferWithTypeString(font, "Base", "Font");
    // Ending at the last byte shows that the walk over the old layout consumed the whole record,
    // including fields that today's font no longer has.
    EXPECT_EQ(reader.EndReading(), bytes.size());
}

// Keeps what the atlas uploads in a CPU image per texture, so tests can look at the glyphs' texels.
class AtlasDevice : public TraceGfxDevice
{
public:
    struct Upload
    {
        int32_t x, y, width, height, format;
    };
    void UploadTextureSubData2D(TextureID texture, const uint8_t* data, int32_t dataSize, int32_t mipLevel, int32_t x, int32_t y, int32_t width,
        int32_t height, int32_t format) override
    {
        // The base class is called first so that its log still holds the upload; the reset test
        // searches that log for the call's name.
        TraceGfxDevice::UploadTextureSubData2D(texture, data, dataSize, mipLevel, x, y, width, height, format);
        uploads.push_back(Upload{x, y, width, height, format});
        // Without a tracked image the upload is recorded and nothing else. The size check also
        // keeps the loops away from data for an empty region.
        if (image.empty() || width <= 0 || height <= 0)
            return;
        for (int32_t row = 0; row < height; ++row)
            for (int32_t col = 0; col < width; ++col)
            {
                // The source rows are packed without gaps, while the destination rows are
                // imageWidth apart. With an image 256 wide, a region at (2, 2) starts at 2 * 256 +
                // 2 = 514 and its second row at 770. Texels past the end of the image are dropped.
                const size_t at = static_cast<size_t>(y + row) * imageWidth + x + col;
                if (at < image.size())
                    image[at] = data[row * width + col];
            }
    }
    std::vector<Upload> uploads;
    std::vector<uint8_t> image;
    // Has to equal the atlas width for as long as the image is tracked; with another value the
    // rows of a region would land at the wrong offsets.
    int32_t imageWidth = 0;
};

class FontTest : public TextureDeviceTest<AtlasDevice>
{
protected:
    Font* MakeFont()
    {
        // Keep hands the object to the fixture, so tests that use this font do not destroy it
        // themselves.
        Font* font = Keep(ObjectProduce<Font>());
        font->Reset();
        return font;
    }
    // A dynamic font over the embedded regular face, with an empty Alpha8 texture of its own.
    Font* MakeDynamicFont(int32_t fontSize, int32_t padding = 1, const char* path = kLiberationSans)
    {
        Font* font = MakeFont();
        // The size, mode, padding, data, names and texture are all set before AwakeFromLoad,
        // because that call is what opens the embedded data and takes the metrics from it. It also
        // puts the embedded family in front of the names given here.
        font->SetFontSize(fontSize);
        FontImpl& impl = font->GetImpl();
        impl.SetConvertCase(kDynamicFont);
        impl.SetCharacterPadding(padding);
        const std::vector<uint8_t> data = ReadFile(path);
        // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
        // function that returns a pointer. A missing font file is therefore reported here, and the
        // test goes on with an empty font.
        EXPECT_FALSE(data.empty()) << "the font packages are installed";
        impl.SetFontData(data.data(), data.size());
        dynamic_array<CoreString> names(kMemTempAlloc);
        names.push_back(CoreString("Arial", kMemTempAlloc));
        impl.SetFontNames(names);
        Texture2D* texture = Keep(ObjectProduce<Texture2D>());
        font->SetTexture(PPtr<Texture>(texture));
        font->AwakeFromLoad(kDefaultAwakeFromLoad);
        return font;
    }
    // Call it after the font is made and before the first request. It clears the image and sizes
    // it for the atlas as it is at this moment; glyphs uploaded earlier are not in it, and it does
    // not follow an atlas that grows later.
    void TrackImage(const Font& font)
    {
        m_Device.imageWidth = font.GetImpl().GetAtlasWidth();
        m_Device.image.assign(static_cast<size_t>(font.GetImpl().GetAtlasWidth()) * font.GetImpl().GetAtlasHeight(), 0);
    }
    // A size of 0 means the font's own size: after a request with 0 on a font of size 16, the
    // glyphs are found under 16 as well.
    static bool Request(Font& font, const std::u16string& text, int32_t size = 0, int32_t style = 0)
    {
        return font.GetImpl().RequestCharactersInTexture(text.data(), static_cast<int32_t>(text.size()), size, style, nullptr, 1.0f);
    }

};

TEST_F(FontTest, ADynamicRecordDropsItsGlyphsSortsKerningAndFallsBackToTheNamedSystemFont)
{
    const std::vector<uint8_t> garbage = ReadFile(TestFixturePath(ORVIX_TEST_FIXTURES, "garbage-font-data.bin"));
    // The later size check on the font data relies on these 64 bytes, so a changed or missing
    // fixture file stops the test here.
    ASSERT_EQ(garbage.size(), 64u);
    const std::vector<uint8_t> record = DynamicFontRecord(garbage, {});
    Font* font = MakeFont();
    // Reading alone sorts the kerning and drops the glyphs. Nothing has tried to open the font
    // data yet, so garbage data does not make the read fail.
    ASSERT_TRUE(ReadValueFromMemory(*font, record.data(), record.size()));
    const FontImpl& impl = font->GetImpl();
    EXPECT_STREQ(font->GetName(), "Dyn");
    EXPECT_EQ(font->GetFontSize(), 16) << "the stored float is truncated";
    EXPECT_TRUE(impl.IsDynamic());
    EXPECT_TRUE(impl.GetCharacterRects().empty()) << "a dynamic font's stored glyphs are dropped";
    // Three stored pairs become two: (A, V) appears twice and one of them goes.
    ASSERT_EQ(impl.GetKerningValues().size(), 2u);
    float amount = 0.0f;
    EXPECT_TRUE(impl.FindKerningPair('A', 'V', amount));
    EXPECT_EQ(amount, -1.5f) << "the first of two equal pairs stays";
    EXPECT_TRUE(impl.FindKerningPair('V', 'A', amount));
    EXPECT_FALSE(impl.FindKerningPair('V', 'V', amount));
    EXPECT_EQ(impl.GetFontData().size(), 64u);
    EXPECT_TRUE(impl.GetUseLegacyBoundsCalculation());

    LogCapture log;
    // The 64 bytes are no font and the record has no names, so both messages appear. The name
    // "Arial" is then filled in, and the installed fonts supply the face and the metrics.
    font->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_TRUE(log.Has("Font does not contain font names!"));
    EXPECT_TRUE(log.Has("Failed to load font from memory"));
    ASSERT_EQ(impl.GetFontNames().size(), 1u);
    EXPECT_STREQ(impl.GetFontNames()[0].c_str(), "Arial");
    EXPECT_NE(font->GetImpl().FindFaceForCharacter(0, 'A'), nullptr) << "Arial resolves through the installed fonts";
    EXPECT_GT(impl.GetAscent(), 0.0f) << "metrics come from the face the name finds";
}

TEST_F(FontTest, EveryCutOfAStoredRecordReadsWithoutCrashingOrOverAllocating)
{
    // The data is 64 bytes of the value 7 and two names follow it, so the cuts also fall inside
    // the data, between names and within a name's characters.
    std::vector<uint8_t> record = DynamicFontRecord(std::vector<uint8_t>(64, 7), {"Arial", "Helvetica"});
    // The loop includes both ends: size 0 gives the reader nothing and the last pass gives it the
    // whole record. The record has 261 bytes, which makes 262 reads. The result of a read is
    // ignored, since what matters is that a cut record comes back at all.
    for (size_t size = 0; size <= record.size(); ++size)
    {
        Font* font = Keep(ObjectProduce<Font>());
        ReadValueFromMemory(*font, record.data(), size);
    }
    // Counts beyond the bytes that follow are refused, not allocated.
    for (size_t countAt : {size_t(60), size_t(112), size_t(144)})
    {
        std::vector<uint8_t> damaged = record;
        const int32_t huge = 0x7FFFFFF0;
        memcpy(damaged.data() + countAt, &huge, 4);
        Font* font = Keep(ObjectProduce<Font>());
        ReadValueFromMemory(*font, damaged.data(), damaged.size());
        font->AwakeFromLoad(kDidLoadFromDisk);
    }
}

TEST_F(FontTest, WritingADynamicFontStoresNoGlyphs)
{
    Font* font = MakeDynamicFont(16);
    dynamic_array<uint8_t> before(kMemTempAlloc), after(kMemTempAlloc);
    // Taken before any glyph exists, as the reference for the bytes written after rendering.
    ASSERT_TRUE(WriteValueToMemory(*font, before));
    ASSERT_TRUE(Request(*font, u"The quick brown fox jumps over the lazy dog 0123456789"));
    // The sentence has 38 different characters counting the space and the capital T, so 30 is a
    // loose lower bound. It makes sure that the atlas is well filled before the second write.
    EXPECT_GE(font->GetImpl().GetCharacterRects().size(), 30u);
    ASSERT_TRUE(WriteValueToMemory(*font, after));
    // Equal bytes mean that neither the rendered glyphs nor any growth of the atlas leaks into
    // what is stored.
    EXPECT_EQ(std::vector<uint8_t>(before.begin(), before.end()), std::vector<uint8_t>(after.begin(), after.end()));

    Font* copy = MakeFont();
    ASSERT_TRUE(ReadValueFromMemory(*copy, after.data(), after.size()));
    EXPECT_EQ(copy->GetImpl().GetFontData().size(), font->GetImpl().GetFontData().size());
    EXPECT_EQ(copy->GetImpl().GetFontNames().size(), 2u) << "the embedded family went in front of Arial";
    EXPECT_STREQ(copy->GetImpl().GetFontNames()[0].c_str(), "Liberation Sans");
}

TEST_F(FontTest, AVersion1FixedFontGainsALineAndItsGlyphsAreFoundByCode)
{
    OldFixedFontV1 old;
    for (uint32_t i = 0; i < 8; ++i)
    {
        OldCharacterInfoV1 info;
        // Seven records carry the indices 100 to 106 and the last one 0xFFFFFFFF, which stands for
        // "no index". That record is expected to be found by its position in the table, 7.
        info.index = i == 7 ? 0xFFFFFFFFu : 100 + i;
        info.uv.value = Rectf(0.1f * static_cast<float>(i), 0, 0.1f, 0.1f);
        info.vert.value = Rectf(0, 0, 6.0f + static_cast<float>(i), -10);
        // The same wrong width in each record: if the reader used it, the advances would come out
        // as 99 instead of 6 to 13.
        info.width = 99.0f;
        old.rects.push_back(info);
    }
    Font* font = MakeFont();
    ConvertInto(old, *font);
    // The stored spacing of 12 gains one and becomes 13. The descent follows from the ascent: 8 -
    // 13 = -5.
    EXPECT_EQ(font->GetLineSpacing(), 13.0f);
    EXPECT_EQ(font->GetImpl().GetDescent(), 8.0f - 13.0f) << "old data has no descent";
    font->AwakeFromLoad(kDidLoadFromDisk);
    const FontImpl& impl = font->GetImpl();
    // The start offset of 32 is subtracted from the code on lookup, so 7 + 32 = 39 reaches index
    // 7. That record's quad is 6 + 7 = 13 wide, which is the advance checked below.
    const CharacterInfo* seventh = impl.FindCharacter(7 + 32, 0, 0, 1.0f, nullptr);
    ASSERT_NE(seventh, nullptr);
    EXPECT_EQ(seventh->advance, 13.0f) << "old glyph records advance by their quad width";
    EXPECT_EQ(seventh->size, 10);
    EXPECT_EQ(impl.GetCharacterAdvance(100 + 32, 0, 0, 1.0f, nullptr), 6.0f);
    int32_t errors = 0;
    // A fixed font answers a request for another size and style with its one record, and sets one
    // error bit for each of the two that it could not honour.
    EXPECT_EQ(impl.FindCharacter(100 + 32, 12, kStyleBold, 1.0f, &errors), impl.FindCharacter(100 + 32, 0, 0, 1.0f, nullptr));
    EXPECT_EQ(errors, kFontSizeOverrideError | kFontStyleOverrideError) << "a fixed font has one size and style";
}

TEST_F(FontTest, AVersion3GridFontBecomesOneRecordPerCell)
{
    OldGridFontV3 old;
    // Two entries for the code 33 test the order of application: both go to cell 33 - 32 = 1, and
    // the later 0.75 overwrites 0.5. Cell 2 has no entry and keeps an advance of 1.
    old.kerning.push_back(LegacyGridKerning{33, 0.5f});
    old.kerning.push_back(LegacyGridKerning{33, 0.75f});
    Font* font = MakeFont();
    ConvertInto(old, *font);
    const FontImpl& impl = font->GetImpl();
    // 16 x 16 cells give 256 records, numbered along the rows.
    ASSERT_EQ(impl.GetCharacterRects().size(), 256u);
    EXPECT_EQ(impl.GetPixelScale(), -16.0f);
    // Cell 17 is column 1 of row 1. Its x is 1/16; its y counts from the bottom of the texture, so
    // row 1 from the top begins at 1 - 1/16 - 1/16 = 0.875.
    const CharacterInfo& cell17 = impl.GetCharacterRects()[17];
    EXPECT_FLOAT_EQ(cell17.uv.x, 1.0f / 16);
    EXPECT_FLOAT_EQ(cell17.uv.y, 1.0f - 1.0f / 16 - 1.0f / 16);
    EXPECT_FLOAT_EQ(cell17.uv.width, 1.0f / 16);
    EXPECT_EQ(impl.GetCharacterRects()[1].advance, 0.75f) << "the last pair for a cell gives its advance";
    EXPECT_EQ(impl.GetCharacterRects()[2].advance, 1.0f);

    font->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(impl.GetPixelScale(), 1.0f) << "without a texture the old scale becomes 1";
    EXPECT_EQ(impl.GetCharacterRects()[5].vert, Rectf(0, 0, 1, -1));
    // 'A' is 65, and 65 - 32 = 33 is one of the 256 cells, so the lookup works after conversion
    // without stored indices.
    EXPECT_NE(impl.FindCharacter('A', 0, 0, 1.0f, nullptr), nullptr);
}

// Damaged stored values that would reach layout unchecked: non-finite glyph geometry draws nothing, a
// non-finite kerning amount is none, a size outside the integers is 0, an old grid beyond 256 cells a side
// makes no cells, and a tab size that is not a number lays tabs out as four spaces.
TEST_F(FontTest, DamagedStoredValuesAreMadeHarmless)
{
    // Both values are handed to the damage functions as arguments. Lambdas that captured them
    // could not convert to the plain function pointers in the table.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* what;
        void (*damage)(FixedFontValues&, float nan, float inf);
        int32_t fontSize;
        bool glyphKept;
        // The amount that FindKerningPair should give. The pair itself stays in the table even
        // when its amount is damaged, so the lookup still succeeds and yields 0.
        float kerning;
    } cases[] = {
        {"undamaged", [](FixedFontValues&, float, float) {}, 12, true, -1.0f},
        {"uv not a number", [](FixedFontValues& v, float n, float) { v.uv.x = n; }, 12, false, -1.0f},
        {"infinite quad", [](FixedFontValues& v, float, float i) { v.vert.height = -i; }, 12, false, -1.0f},
        {"advance not a number", [](FixedFontValues& v, float n, float) { v.advance = n; }, 12, false, -1.0f},
        {"kerning not a number", [](FixedFontValues& v, float n, float) { v.kerning = n; }, 12, true, 0.0f},
        {"infinite kerning", [](FixedFontValues& v, float, float i) { v.kerning = i; }, 12, true, 0.0f},
        {"size beyond the integers", [](FixedFontValues& v, float, float) { v.fontSize = 3e9f; }, 0, true, -1.0f},
        {"size below the integers", [](FixedFontValues& v, float, float) { v.fontSize = -3e9f; }, 0, true, -1.0f},
        {"size not a number", [](FixedFontValues& v, float n, float) { v.fontSize = n; }, 0, true, -1.0f},
    };
    // Each case builds its own record and font, so damage from one case cannot reach the next. The
    // sizes of plus and minus 3e9 lie outside the 32-bit integers, whose largest value is
    // 2147483647.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        FixedFontValues values;
        c.damage(values, nan, inf);
        const std::vector<uint8_t> record = FixedFontRecord(values);
        Font* font = MakeFont();
        ASSERT_TRUE(ReadValueFromMemory(*font, record.data(), record.size()));
        font->AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_EQ(font->GetFontSize(), c.fontSize);
        const CharacterInfo* glyph = font->GetImpl().FindCharacter('a', 0, 0, 1.0f, nullptr);
        // A damaged glyph is emptied and not removed: it is still found by its code, with zero
        // rectangles and no advance.
        ASSERT_NE(glyph, nullptr);
        if (c.glyphKept)
        {
            EXPECT_EQ(glyph->vert, values.vert);
            EXPECT_EQ(glyph->advance, 7.0f);
        }
        else
        {
            EXPECT_EQ(glyph->uv, Rectf());
            EXPECT_EQ(glyph->vert, Rectf());
            EXPECT_EQ(glyph->advance, 0.0f);
        }
        // Starts at a value that no case expects, so a lookup that left it unwritten would show
        // up.
        float amount = 99.0f;
        EXPECT_TRUE(font->GetImpl().FindKerningPair('a', 'a', amount));
        EXPECT_EQ(amount, c.kerning);
    }

    // Two grids have a side above 256 and one has a side of 0. The grids have few enough cells in
    // total, 514 and 600, that a limit on the product alone could let them through.
    for (const auto& [countX, countY] : {std::pair{257, 2}, std::pair{2, 300}, std::pair{0, 4}})
    {
        OldGridFontV3 old;
        old.countX = countX;
        old.countY = countY;
        Font* font = MakeFont();
        ConvertInto(old, *font);
        EXPECT_TRUE(font->GetImpl().GetCharacterRects().empty()) << countX << " x " << countY;
    }

    const std::vector<uint8_t> record = FixedFontRecord(FixedFontValues());
    Font* fixed = MakeFont();
    ASSERT_TRUE(ReadValueFromMemory(*fixed, record.data(), record.size()));
    fixed->AwakeFromLoad(kDidLoadFromDisk);
    TextMeshCache cache;
    const std::u16string text = u"a\ta";
    // Lays out the same text with a given tab size and copies the cursor positions into a plain
    // vector, so two layouts can be compared by value. No cache entry gives an empty vector, which
    // the size check below catches.
    auto cursors = [&](float tabSize) {
        TextMeshCacheEntry* entry = cache.Get(text.data(), static_cast<int32_t>(text.size()), fixed, 0, 0, false, false, ColorRGBA32(255, 255, 255, 255),
            0.0f, tabSize, 1.0f, 1.0f, 0, 0, 1);
        return entry ? std::vector<Vector2f>(entry->cursorPositions.begin(), entry->cursorPositions.end()) : std::vector<Vector2f>();
    };
    const std::vector<Vector2f> four = cursors(4.0f);
    // Three characters have four cursor positions: one before each character and one at the end.
    // Positions 1 and 2 lie on either side of the tab, so their distance is the tab's width.
    ASSERT_EQ(four.size(), 4u);
    EXPECT_GT(four[2].x, four[1].x);
    EXPECT_EQ(cursors(nan), four);
    cache.Flush();
}

TEST_F(FontTest, LookupMapsCaseAndOffsetKeepsTheFirstOfEqualKeysAndAppliesTracking)
{
    Font* font = MakeFont();
    font->SetFontSize(12);
    FontImpl& impl = font->GetImpl();
    dynamic_array<CharacterInfo> rects(kMemTempAlloc);
    for (float advance : {5.0f, 7.0f})
    {
        CharacterInfo info;
        // The index is stored without the start offset: 65 - 10 = 55. With an offset of 10,
        // looking up 'A' comes back to 55.
        info.index = 'A' - 10;
        info.advance = advance;
        rects.push_back(info);
    }
    impl.SetCharacterRects(rects);
    impl.SetAsciiStartOffset(10);
    impl.SetTracking(2.0f);
    // The font never goes through AwakeFromLoad in this test, so the lookup has to be rebuilt by
    // hand after the table is set.
    impl.RebuildGlyphLookup();
    // Both records have the same key and the first one wins: its advance of 5 times the tracking
    // of 2 gives 10, where the second would give 14.
    EXPECT_EQ(impl.GetGlyphLookup().size(), 1u);
    EXPECT_EQ(impl.GetCharacterAdvance('A', 0, 0, 1.0f, nullptr), 10.0f);
    // 'a' maps to 97 - 10 = 87, which no record has, and a missing glyph has no advance.
    EXPECT_EQ(impl.GetCharacterAdvance('a', 0, 0, 1.0f, nullptr), 0.0f);
    impl.SetConvertCase(1);
    EXPECT_EQ(impl.GetCharacterAdvance('a', 0, 0, 1.0f, nullptr), 10.0f) << "upper-casing fonts take either case";
    // 0x100 + 'a' is 0x161; its low byte 0x61 is 'a' again, which is then upper-cased to 'A'.
    EXPECT_EQ(impl.GetCharacterAdvance(0x100 + 'a', 0, 0, 1.0f, nullptr), 10.0f) << "only the low byte counts";
    EXPECT_TRUE(impl.HasCharacterInTexture('a'));
    EXPECT_FALSE(impl.HasCharacterInTexture('b'));
    EXPECT_TRUE(Request(*font, u"anything")) << "fixed fonts have every glyph they will ever have";
}

TEST_F(FontTest, GlyphsArePackedWithoutOverlapAndTheirTexelsAreWhereTheUVsSay)
{
    Font* font = MakeDynamicFont(8);
    TrackImage(*font);
    const FontImpl& impl = font->GetImpl();
    // 8 x 8 = 64. With an atlas 256 wide there are four such cells in a row.
    EXPECT_EQ(impl.GetPacker().side, 64) << "the cell is the power of two above eight times the size";
    std::u16string text;
    // The two loops give 94 printable ASCII characters and 192 accented ones, enough to overflow
    // the first cell and make the packer move on.
    for (char16_t c = 33; c < 127; ++c)
        text += c;
    for (char16_t c = 0xC0; c < 0x180; ++c)
        text += c;
    m_Device.uploads.clear();
    ASSERT_TRUE(Request(*font, text));
    const int32_t W = impl.GetAtlasWidth(), H = impl.GetAtlasHeight();
    EXPECT_EQ(W, 256);
    EXPECT_GT(impl.GetPacker().cell, 0) << "several cells of the texture are in use";

    struct Box
    {
        int32_t x0, y0, x1, y1;
    };
    std::vector<Box> boxes;
    int32_t flipped = 0;
    for (const CharacterInfo& info : impl.GetCharacterRects())
    {
        ASSERT_LT(info.uv.height, 0.0f);
        // The stored uv.height is negative: uv.y is the lower edge in rows of the image and uv.y +
        // uv.height the upper one, hence the swapped order for y0 and y1. Rounding undoes the
        // small error of dividing by the atlas size and multiplying again; plain truncation could
        // come out one texel short.
        const Box box{static_cast<int32_t>(std::lround(info.uv.x * W)), static_cast<int32_t>(std::lround((info.uv.y + info.uv.height) * H)),
            static_cast<int32_t>(std::lround((info.uv.x + info.uv.width) * W)), static_cast<int32_t>(std::lround(info.uv.y * H))};
        ASSERT_TRUE(box.x0 >= 0 && box.y0 >= 0 && box.x1 <= W && box.y1 <= H);
        // Compares the glyph with those before it, which covers each pair once. The strict
        // comparisons let boxes share an edge.
        for (const Box& other : boxes)
            ASSERT_FALSE(box.x0 < other.x1 && other.x0 < box.x1 && box.y0 < other.y1 && other.y0 < box.y1) << "glyph " << info.index;
        boxes.push_back(box);
        flipped += info.flipped;
        // The padding border stays clear; the glyph's texels are inside it.
        bool inked = false;
        for (int32_t y = box.y0; y < box.y1; ++y)
            for (int32_t x = box.x0; x < box.x1; ++x)
            {
                // The image has the same row order as the uploads, so y0 is the first row of the
                // box here.
                const uint8_t texel = m_Device.image[static_cast<size_t>(y) * W + x];
                // With a padding of 1 the outer ring of the box belongs to the border. Ink there
                // could bleed into a neighbour when the texture is filtered.
                if (y == box.y0 || y == box.y1 - 1 || x == box.x0 || x == box.x1 - 1)
                {
                    ASSERT_EQ(texel, 0);
                }
                inked |= texel != 0;
            }
        EXPECT_TRUE(inked) << "glyph " << info.index;
    }
    EXPECT_GT(flipped, 0) << "wide glyphs are stored turned";
    for (const AtlasDevice::Upload& upload : m_Device.uploads)
        EXPECT_EQ(upload.format, 1) << "Alpha8 regions";
}

TEST_F(FontTest, PlacementSlidesToTheCornerAndTurnsWideGlyphs)
{
    Font* font = MakeDynamicFont(16, 2);
    TrackImage(*font);
    m_Device.uploads.clear();
    ASSERT_TRUE(Request(*font, u"-"));
    const FontImpl& impl = font->GetImpl();
    ASSERT_EQ(impl.GetCharacterRects().size(), 1u);
    const CharacterInfo& dash = impl.GetCharacterRects()[0];
    ASSERT_EQ(m_Device.uploads.size(), 1u);
    const AtlasDevice::Upload& upload = m_Device.uploads[0];
    EXPECT_TRUE(dash.flipped) << "a hyphen is wider than tall";
    EXPECT_LT(upload.width, upload.height) << "and goes in turned";
    // The upload covers the glyph's own pixels and starts at the padding, (2, 2), while the UV
    // rectangle starts at 0 and includes 2 texels of border on both sides. That is where the + 4
    // in the checks below comes from.
    EXPECT_EQ(upload.x, 2);
    EXPECT_EQ(upload.y, 2);
    EXPECT_FLOAT_EQ(dash.uv.x, 0.0f);
    EXPECT_FLOAT_EQ(dash.uv.width, (upload.width + 4) / 256.0f);
    EXPECT_FLOAT_EQ(dash.uv.height, -(upload.height + 4) / 256.0f);
    // The lower edge goes into uv.y and the height is negative, so uv.y + uv.height is 0, the top
    // row of the atlas.
    EXPECT_FLOAT_EQ(dash.uv.y, (upload.height + 4) / 256.0f);
    EXPECT_GT(dash.advance, 0.0f);
    ASSERT_EQ(impl.GetPacker().placed.size(), 1u);
    EXPECT_EQ(impl.GetPacker().placed[0].x, 0);

    // The next glyph starts right of the first and slides up into the corner row.
    ASSERT_TRUE(Request(*font, u"|"));
    ASSERT_EQ(impl.GetPacker().placed.size(), 2u);
    const AtlasRect second = impl.GetPacker().placed[1];
    EXPECT_EQ(second.x, impl.GetPacker().placed[0].width);
    EXPECT_EQ(second.y, 0);
}

// A glyph whose padded rectangle is larger than the packing square fits no cell: the search passes every
// cell and stops on the last one, emptied, which the next glyph that fits then fills.
TEST_F(FontTest, AGlyphLargerThanTheCellIsRefusedOnTheLastCell)
{
    Font* font = MakeDynamicFont(2, 0);
    FontImpl& impl = font->GetImpl();
    ASSERT_TRUE(Request(*font, u"ab"));
    // A size of 2 gives a square of 8 x 2 = 16. The atlas then has 16 x 16 = 256 cells, and the
    // last one is number 255.
    ASSERT_EQ(impl.GetPacker().side, 16);
    ASSERT_EQ(impl.GetPacker().placed.size(), 2u);
    const int32_t lastCell = (256 / 16) * (256 / 16) - 1;

    // A padding of 12 on both sides is already 24 texels, more than the square's 16, so the glyph
    // cannot fit whatever its shape.
    impl.SetCharacterPadding(12);
    // The second attempt starts on the last cell, where the first one stopped, and has to end in
    // the same state.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        EXPECT_FALSE(impl.AddCharacterToTexture('c', 0, 0, 1.0f));
        EXPECT_EQ(impl.GetPacker().cell, lastCell);
        EXPECT_TRUE(impl.GetPacker().placed.empty());
        EXPECT_EQ(impl.GetPacker().cursor, 0u);
    }
    EXPECT_EQ(impl.GetCharacterRects().size(), 2u) << "the glyphs already placed stay";

    impl.SetCharacterPadding(0);
    ASSERT_TRUE(impl.AddCharacterToTexture('c', 0, 0, 1.0f));
    EXPECT_EQ(impl.GetPacker().cell, lastCell);
    ASSERT_EQ(impl.GetPacker().placed.size(), 1u);
    const CharacterInfo* c = impl.FindCharacter('c', 0, 0, 1.0f, nullptr);
    ASSERT_NE(c, nullptr);
    // The last cell starts at column 15 and row 15, and 15 x 16 = 240 texels.
    EXPECT_GE(c->uv.x, 240.0f / 256.0f) << "in the bottom-right cell";
    EXPECT_LE(c->uv.y, 1.0f);
    EXPECT_GE(c->uv.y + c->uv.height, 240.0f / 256.0f);
}

// Fonts that fall back to the same installed face open it once; a font going away leaves it open for the
// others, and the last one closes it.
TEST_F(FontTest, FontsFallingBackToAnInstalledFaceShareItAndOneGoingLeavesItOpen)
{
    // Counted before any font of this test exists, so the comparisons work whatever faces are
    // already open.
    const size_t openBefore = CountOpenOSFaces();
    // Makes a font without embedded data, so its face has to come from the installed fonts. The
    // font is not handed to the fixture, because the test destroys both fonts itself to watch the
    // face count.
    auto namedOnly = [&](Texture2D* texture) {
        Font* font = ObjectProduce<Font>();
        font->Reset();
        font->SetFontSize(16);
        font->GetImpl().SetConvertCase(kDynamicFont);
        dynamic_array<CoreString> names(kMemTempAlloc);
        names.push_back(CoreString("Arial", kMemTempAlloc));
        font->GetImpl().SetFontNames(names);
        font->SetTexture(PPtr<Texture>(texture));
        font->AwakeFromLoad(kDefaultAwakeFromLoad);
        return font;
    };
    Font* kept = namedOnly(Keep(ObjectProduce<Texture2D>()));
    Texture2D* goneTexture = ObjectProduce<Texture2D>();
    Font* gone = namedOnly(goneTexture);
    FT_Face face = kept->GetImpl().FindFaceForCharacter(0, 'A');
    ASSERT_NE(face, nullptr) << "Arial resolves through the installed fonts";
    // The same pointer shows that the face is shared and was not opened a second time from the
    // same file.
    EXPECT_EQ(gone->GetImpl().FindFaceForCharacter(0, 'A'), face);
    ASSERT_TRUE(Request(*gone, u"A"));
    const size_t openShared = CountOpenOSFaces();
    EXPECT_GT(openShared, openBefore);
    // The destroyed font has rendered a glyph through the shared face by now, so its release
    // covers a face in use. The count must not move, since the other font still holds the face.
    DestroyObjectAndFree(gone);
    DestroyObjectAndFree(goneTexture);
    EXPECT_EQ(CountOpenOSFaces(), openShared);

    // Rendering after the other font is gone shows that the face is still usable and not merely
    // still counted.
    ASSERT_TRUE(Request(*kept, u"AB"));
    for (char16_t c : u"AB")
        if (c != 0)
        {
            const CharacterInfo* glyph = kept->GetImpl().FindCharacter(c, 0, 0, 1.0f, nullptr);
            ASSERT_NE(glyph, nullptr);
            EXPECT_GT(glyph->advance, 0.0f);
            EXPECT_GT(glyph->vert.width, 0.0f);
        }
    EXPECT_EQ(kept->GetImpl().FindFaceForCharacter(0, 'B'), face);
    DestroyObjectAndFree(kept);
    EXPECT_EQ(CountOpenOSFaces(), openBefore) << "closed with the last font holding it";
}

// The faces a search goes through are kept from one glyph to the next, and follow the font's names.
TEST_F(FontTest, TheFaceSearchFollowsTheFontsNames)
{
    Font* font = MakeDynamicFont(16);
    FontImpl& impl = font->GetImpl();
    FT_Face own = impl.FindFaceForCharacter(0, 'A');
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(impl.FindFaceForCharacter(0, 'B'), own);
    dynamic_array<CoreString> names(kMemTempAlloc);
    names.push_back(CoreString("Droid Sans Fallback", kMemTempAlloc));
    // Changing the names has to renew the kept list of faces without another AwakeFromLoad; a
    // stale list would still find 'A' in the embedded face.
    impl.SetFontNames(names);
    FT_Face cjk = impl.FindFaceForCharacter(0, 0x4E00);
    ASSERT_NE(cjk, nullptr);
    EXPECT_NE(cjk, own);
    FT_Face latin = impl.FindFaceForCharacter(0, 'A');
    EXPECT_NE(latin, nullptr) << "the installed fallbacks have it";
    EXPECT_NE(latin, own) << "the embedded face is no longer one of the font's names";
}

// A face keeps the size last set on it; a glyph of another size sets its own again.
TEST_F(FontTest, GlyphsOfAlternatingSizesKeepTheirOwnSize)
{
    Font* font = MakeDynamicFont(16);
    FontImpl& impl = font->GetImpl();
    float heights[3] = {};
    const int32_t sizes[3] = {32, 16, 32};
    for (int32_t i = 0; i < 3; ++i)
    {
        // The reset drops the glyphs, so the third pass renders 'H' at 32 again. Without it the
        // record from the first pass would be found and the check would compare it with itself.
        ASSERT_TRUE(impl.ResetCachedTexture());
        ASSERT_TRUE(Request(*font, u"H", sizes[i]));
        const CharacterInfo* glyph = impl.FindCharacter('H', sizes[i], 0, 1.0f, nullptr);
        ASSERT_NE(glyph, nullptr);
        heights[i] = glyph->vert.height;
    }
    // Quad heights are negative, so the larger glyph has the smaller number.
    EXPECT_LT(heights[0], heights[1]) << "taller (more negative) at 32";
    EXPECT_EQ(heights[2], heights[0]);
}

TEST_F(FontTest, MissingCharactersBecomeEmptyGlyphs)
{
    Font* font = MakeDynamicFont(32);
    // The request succeeds although the character has no glyph: an empty record is made for it,
    // and later requests find that record.
    ASSERT_TRUE(Request(*font, u"\uFFFF"));
    const CharacterInfo* missing = font->GetImpl().FindCharacter(0xFFFF, 0, 0, 1.0f, nullptr);
    ASSERT_NE(missing, nullptr) << "recorded, so it is not rendered again";
    EXPECT_EQ(missing->advance, 0.0f);
    // The font's padding is 1, and the empty quad keeps it on both sides: 0 + 2 = 2.
    EXPECT_EQ(missing->vert.width, 2.0f) << "an empty quad with the padding around it";
}

// The metrics come from the first name with a face, even one that gives no ascent: the fallback names
// are for fonts none of whose names has a face.
TEST_F(FontTest, MetricsComeFromTheFirstFaceFound)
{
    std::vector<uint8_t> data = ReadFile(kLiberationSans);
    ASSERT_GT(data.size(), 12u);
    // The face without ascent or descent: its horizontal header's and its OS/2 table's are zero.
    auto be16 = [&](size_t at) { return static_cast<uint32_t>(data.at(at) << 8 | data.at(at + 1)); };
    auto be32 = [&](size_t at) { return be16(at) << 16 | be16(at + 2); };
    auto zero16 = [&](size_t at) { data.at(at) = data.at(at + 1) = 0; };
    int32_t patched = 0;
    for (uint32_t t = 0; t < be16(4); ++t)
    {
        // The table directory follows a 12-byte header with 16 bytes per table; the tag comes
        // first and the table's offset is 8 bytes into the entry.
        const size_t entry = 12 + 16 * t;
        const std::string tag(reinterpret_cast<const char*>(&data.at(entry)), 4);
        const size_t offset = be32(entry + 8);
        const std::vector<size_t> fields = tag == "hhea" ? std::vector<size_t>{4, 6} : tag == "OS/2" ? std::vector<size_t>{68, 70, 74, 76} : std::vector<size_t>{};
        for (size_t field : fields)
        {
            zero16(offset + field);
            ++patched;
        }
    }
    // Two fields in one table and four in the other. A font file in which either table was not
    // found would make the test pass or fail for the wrong reason, so it stops here.
    ASSERT_EQ(patched, 6);
    Font* font = MakeFont();
    font->SetFontSize(16);
    FontImpl& impl = font->GetImpl();
    impl.SetConvertCase(kDynamicFont);
    impl.SetFontData(data.data(), data.size());
    dynamic_array<CoreString> names(kMemTempAlloc);
    names.push_back(CoreString("Arial", kMemTempAlloc));
    impl.SetFontNames(names);
    font->SetTexture(PPtr<Texture>(Keep(ObjectProduce<Texture2D>())));
    font->AwakeFromLoad(kDefaultAwakeFromLoad);
    // The face cache shows that the patched data did open as a face. The zero ascent below is then
    // that face's own answer and not the result of finding none.
    ASSERT_FALSE(impl.GetFaceCache().empty());
    EXPECT_EQ(impl.GetAscent(), 0.0f) << "not the installed face's";
}

// Only the mobile and desktop GL and Metal devices make the atlas's storage again at a reset; another keeps
// a texture of the size already, and gets new storage when the size changed.
TEST_F(FontTest, AResetRemakesTheAtlasStorageOnTheGLAndMetalDevices)
{
    const struct
    {
        int32_t renderer;
        bool remade;
    } cases[] = {{0, false}, {kGfxRendererOpenGLES2, true}, {kGfxRendererOpenGLES3, true}, {kGfxRendererMetal, true}, {kGfxRendererOpenGLES31, true}};
    for (const auto& c : cases)
    {
        m_Device.SetRenderer(c.renderer);
        Font* font = MakeDynamicFont(16);
        FontImpl& impl = font->GetImpl();
        ASSERT_TRUE(Request(*font, u"abc"));
        // The log is cleared after the request so that it holds what the reset alone sends to the
        // device.
        m_Device.ClearLog();
        ASSERT_TRUE(impl.ResetCachedTexture());
        EXPECT_EQ(m_Device.GetLog().find("UploadTexture2D(") != std::string::npos, c.remade) << c.renderer;
        EXPECT_NE(m_Device.GetLog().find("UploadTextureSubData2D("), std::string::npos) << "cleared either way";
        // A size that differs from the texture's makes new storage necessary on each of the
        // renderers, including the one that kept it before.
        impl.SetAtlasSize(256, 512);
        m_Device.ClearLog();
        ASSERT_TRUE(impl.ResetCachedTexture());
        EXPECT_NE(m_Device.GetLog().find("UploadTexture2D("), std::string::npos) << c.renderer;
        EXPECT_EQ(dynamic_object_cast<Texture2D>(font->FontGetTexture())->GetDataHeight(), 512);
    }
    // Puts the device back to the renderer it started the table with.
    m_Device.SetRenderer(0);
}

TEST_F(FontTest, ABitmapGlyphWithoutPixelRowsIsABlankGlyphOfItsSize)
{
    // A bitmap font file whose glyph claims a 1 x 200 box but has no BITMAP rows: the face gives it no buffer.
    static const char kFace[] = "STARTFONT 2.1\nFONT -test-blank-medium-r-normal--8-80-75-75-c-20-iso10646-1\nSIZE 8 75 75\n"
                                "FONTBOUNDINGBOX 5 8 0 0\nCHARS 1\nSTARTCHAR bar\nENCODING 124\nSWIDTH 500 0\nDWIDTH 2 0\n"
                                "BBX 1 200 0 0\nENDCHAR\nENDFONT\n";
    Font* font = MakeFont();
    font->SetFontSize(8);
    FontImpl& impl = font->GetImpl();
    impl.SetConvertCase(kDynamicFont);
    // The size leaves out the literal's terminating zero, which is not part of the font file.
    impl.SetFontData(reinterpret_cast<const uint8_t*>(kFace), sizeof(kFace) - 1);
    dynamic_array<CoreString> names(kMemTempAlloc);
    names.push_back(CoreString("Blank", kMemTempAlloc));
    impl.SetFontNames(names);
    Texture2D* texture = Keep(ObjectProduce<Texture2D>());
    font->SetTexture(PPtr<Texture>(texture));
    font->AwakeFromLoad(kDefaultAwakeFromLoad);
    for (int32_t mode : {0, 2})
    {
        impl.SetFontRenderingMode(mode);
        // The request has to succeed and leave a record even though there are no pixels to copy.
        // Code that trusted the box and read 200 rows would read from a missing buffer.
        EXPECT_TRUE(Request(*font, u"|")) << mode;
        EXPECT_NE(impl.FindCharacter('|', 0, 0, 1.0f, nullptr), nullptr) << mode;
    }
}

// A small face whose 'A' outline spans about 25,000 x 23,000 pixels at 48 points: no atlas takes it, and it is
// refused without being rasterised (half a gigabyte of coverage, made and converted for each request).
TEST_F(FontTest, AnOutlineLargerThanAnyAtlasIsRefusedWithoutRasterising)
{
    // Set before the font is made, so the atlas limit holds from its first texture on.
    GetGraphicsCaps().maxTextureSize = 256;
    const std::vector<uint8_t> face = ReadFile(TestFixturePath(ORVIX_TEST_FIXTURES, "outline-past-any-atlas.ttf"));
    ASSERT_FALSE(face.empty());
    BaseAllocator* allocator = GetAllocatorForLabel(kMemFont);
    ASSERT_NE(allocator, nullptr);
    for (int32_t mode : {0, 2})
    {
        Font* font = MakeFont();
        font->SetFontSize(48);
        FontImpl& impl = font->GetImpl();
        impl.SetConvertCase(kDynamicFont);
        impl.SetFontRenderingMode(mode);
        impl.SetFontData(face.data(), face.size());
        Texture2D* texture = Keep(ObjectProduce<Texture2D>());
        font->SetTexture(PPtr<Texture>(texture));
        font->AwakeFromLoad(kDefaultAwakeFromLoad);
        // The peak never falls, so it may already be high from earlier tests. The check below
        // therefore allows either the old peak or 4 MiB above the present use, far less than the
        // coverage of 25,000 x 23,000 = 575 million pixels.
        const uint64_t peakBefore = allocator->GetPeakAllocatedMemorySize();
        const uint64_t before = allocator->GetAllocatedMemorySize();
        EXPECT_FALSE(Request(*font, u"A")) << mode;
        // A refused glyph leaves no record, unlike a character that the font lacks, which gets an
        // empty one.
        EXPECT_EQ(impl.FindCharacter('A', 0, 0, 1.0f, nullptr), nullptr) << mode;
        EXPECT_LE(allocator->GetPeakAllocatedMemorySize(), std::max(peakBefore, before + (4u << 20))) << mode;
    }
}

// The outline check refuses only what renders larger than the side in every rendering mode (the two-level
// mode rounds each edge to the nearest pixel, up to two less than the box), and leaves a box past the
// rasteriser's coordinate range to fail the rendering, which makes the atlas's empty glyph.
TEST_F(FontTest, TheOutlineCheckRefusesOnlyWhatRendersLargerThanTheSide)
{
    FT_Face face = nullptr;
    // The test opens this face itself, outside the fonts' shared list, and has to close it at the
    // end.
    ASSERT_EQ(FT_New_Face(GetFreeTypeLibrary(), kLiberationSans, 0, &face), 0);
    constexpr int32_t kSide = 32;
    int32_t refused = 0;
    for (int32_t mode : {0, 1, 2})
        for (int32_t style = 0; style < 4; ++style)
            for (uint32_t code : {U'H', U'@', U'%', U'W'})
                for (int32_t size = 20; size <= 70; ++size)
                {
                    RenderedGlyph checked;
                    // Rendering with a limit of 32 may stop at the outline check. That still
                    // returns true and sets oversized, so a true result alone does not mean that
                    // there are pixels.
                    ASSERT_TRUE(RenderGlyphFromFace(face, code, size, style, 1.0f, mode, kSide, checked));
                    if (!checked.oversized)
                        continue;
                    ++refused;
                    RenderedGlyph rendered;
                    // The same glyph again with no practical limit, to learn its real pixel size.
                    // A refusal is right if the larger side does exceed 32. Glyphs that passed the
                    // check are not looked at, as the check may let some larger ones through.
                    ASSERT_TRUE(RenderGlyphFromFace(face, code, size, style, 1.0f, mode, std::numeric_limits<int32_t>::max(), rendered));
                    EXPECT_GT(std::max(rendered.width, rendered.rows), kSide) << "mode " << mode << " style " << style << " size " << size << " code " << code;
                }
    // Without a single refusal the loop would have compared nothing and still passed.
    EXPECT_GT(refused, 0);
    RenderedGlyph beyond;
    // 500 times a scale of 100 asks for 50,000 pixels. The rendering fails and returns false,
    // while oversized stays false, so a caller can tell a failure from a refusal for size.
    EXPECT_FALSE(RenderGlyphFromFace(face, 'A', 500, 0, 100.0f, 0, kSide, beyond));
    EXPECT_FALSE(beyond.oversized);
    FT_Done_Face(face);
}

TEST_F(FontTest, StylesAFaceLacksAreSynthesisedAndGlyphScaleMultipliesTexels)
{
    Font* font = MakeDynamicFont(32, 1, kDroidFallback);
    const std::u16string text = u"\u4E2D";
    // The three styles are separate records under the same code, as style is part of what a glyph
    // is looked up by.
    for (int32_t style : {0, int32_t(kStyleBold), int32_t(kStyleItalic)})
        ASSERT_TRUE(Request(*font, text, 0, style));
    const FontImpl& impl = font->GetImpl();
    const CharacterInfo* regular = impl.FindCharacter(0x4E2D, 0, 0, 1.0f, nullptr);
    const CharacterInfo* bold = impl.FindCharacter(0x4E2D, 0, kStyleBold, 1.0f, nullptr);
    const CharacterInfo* italic = impl.FindCharacter(0x4E2D, 0, kStyleItalic, 1.0f, nullptr);
    ASSERT_TRUE(regular && bold && italic);
    ASSERT_GT(regular->advance, 0.0f);
    // The widened advance shows that the renderer made the glyph bold: the face has one style, so
    // a plain copy of the regular glyph would have the same advance.
    EXPECT_GT(bold->advance, regular->advance * 1.2f);
    EXPECT_GT(bold->vert.width, regular->vert.width * 1.15f);
    EXPECT_GT(italic->vert.width, regular->vert.width) << "slanting reaches further right";
    EXPECT_EQ(italic->advance, regular->advance);

    // Twice the glyph scale renders twice as many texels into the same quad.
    ASSERT_TRUE(font->GetImpl().RequestCharactersInTexture(text.data(), 1, 0, 0, nullptr, 2.0f));
    const CharacterInfo* scaled = impl.FindCharacter(0x4E2D, 0, 0, 2.0f, nullptr);
    ASSERT_NE(scaled, nullptr);
    // The quad stays the same within rounding, while the UV width doubles to within 3 of the
    // atlas's 256 texels.
    EXPECT_NEAR(scaled->vert.width, regular->vert.width, 1.5f);
    EXPECT_NEAR(scaled->uv.width, regular->uv.width * 2.0f, 3.0f / 256.0f);
}

TEST_F(FontTest, TaggedRunsAreRequestedAtTheirSizesAndStyles)
{
    Font* font = MakeDynamicFont(16);
    const std::u16string text = u"a<b>b</b><size=30>c</size>";
    FormatChangeList changes(kMemTempAlloc);
    FormatChange bold;
    // Positions are offsets into the text, and the length is the tag's own: "<b>" covers 1 to 3,
    // which leaves the 'b' at 4 as the bold run.
    bold.position = 1, bold.length = 3, bold.flags = kFormatBold;
    FormatChange boldEnd;
    boldEnd.position = 5, boldEnd.length = 4, boldEnd.flags = kFormatBold | kFormatPop;
    FormatChange size;
    // "<size=30>" has 9 characters from 9 to 17, so the 'c' at 18 has size 30. The closing tag
    // starts at 19.
    size.position = 9, size.length = 9, size.flags = kFormatSize, size.size = 30;
    FormatChange sizeEnd;
    sizeEnd.position = 19, sizeEnd.length = 7, sizeEnd.flags = kFormatSize | kFormatPop;
    // The changes go in by rising position, in the order in which a walk through the text meets
    // them.
    for (const FormatChange& c : {bold, boldEnd, size, sizeEnd})
        changes.push_back(c);
    ASSERT_TRUE(font->GetImpl().RequestCharactersInTexture(text.data(), static_cast<int32_t>(text.size()), 0, 0, &changes, 1.0f));
    const FontImpl& impl = font->GetImpl();
    EXPECT_NE(impl.FindCharacter('a', 16, 0, 1.0f, nullptr), nullptr);
    EXPECT_NE(impl.FindCharacter('b', 16, kStyleBold, 1.0f, nullptr), nullptr);
    EXPECT_NE(impl.FindCharacter('c', 30, 0, 1.0f, nullptr), nullptr);
    EXPECT_EQ(impl.FindCharacter('<', 16, 0, 1.0f, nullptr), nullptr) << "tag characters are not glyphs";
    // Three records for 26 characters of text: the tags' letters and digits were skipped and not
    // just rendered elsewhere.
    EXPECT_EQ(impl.GetCharacterRects().size(), 3u);
}

TEST_F(FontTest, AFullAtlasGrowsToTheEstimateAndKeepsEveryRequestedGlyph)
{
    Font* font = MakeDynamicFont(48, 1, kDroidFallback);
    std::u16string text;
    // 150 glyphs of roughly 48 x 48 texels need about 345,000 texels, while the starting atlas of
    // 256 x 256 has 65,536.
    for (char16_t c = 0x4E00; c < 0x4E00 + 150; ++c)
        text += c;
    ASSERT_TRUE(Request(*font, text));
    const FontImpl& impl = font->GetImpl();
    EXPECT_GT(impl.GetAtlasWidth() * impl.GetAtlasHeight(), 256 * 256);
    EXPECT_GE(impl.GetAtlasHeight(), impl.GetAtlasWidth()) << "the height doubles first";
    // Looks up each requested character, since a glyph placed before the atlas grew could be the
    // one that got lost.
    for (char16_t c : text)
    {
        const CharacterInfo* glyph = impl.FindCharacter(c, 0, 0, 1.0f, nullptr);
        ASSERT_NE(glyph, nullptr) << static_cast<int>(c);
        EXPECT_GT(glyph->advance, 0.0f);
    }
    const Texture* texture = font->FontGetTexture();
    ASSERT_NE(texture, nullptr);
    // The texture has to have the size that the font divides its UVs by; otherwise the UVs would
    // point at the wrong texels.
    EXPECT_EQ(texture->GetDataWidth(), impl.GetAtlasWidth());
    EXPECT_EQ(texture->GetDataHeight(), impl.GetAtlasHeight());
}

TEST_F(FontTest, AnAtlasBeyondTheLargestTextureFailsTheRequestAndStaysClamped)
{
    GetGraphicsCaps().maxTextureSize = 256;
    Font* font = MakeDynamicFont(64, 1, kDroidFallback);
    std::u16string text;
    // An atlas of 256 x 256 holds about 4 x 4 = 16 glyphs of 64 texels, so 200 of them cannot fit
    // however they are packed.
    for (char16_t c = 0x4E00; c < 0x4E00 + 200; ++c)
        text += c;
    LogCapture log;
    EXPECT_FALSE(Request(*font, text));
    EXPECT_TRUE(log.Has("Failed to update dynamic font (" + std::string(font->GetName()) +
                        ") texture; all the needed characters do not fit onto a single texture (max size 256). Try using less text or a smaller font size."));
    EXPECT_EQ(font->GetImpl().GetAtlasWidth(), 256);
    EXPECT_EQ(font->GetImpl().GetAtlasHeight(), 256);
}

// A refusal for size (by the outline, by the padded pixels, or by the packing square) goes to the last cell, as
// the search through every cell would: the next glyph is placed there.
TEST_F(FontTest, AGlyphTooLargeForAnyAtlasLeavesThePackerOnTheLastCell)
{
    GetGraphicsCaps().maxTextureSize = 64;
    struct Case
    {
        int32_t size;
        int32_t padding;
        const char* what;
    };
    // The three sizes are meant to be stopped at different places, as their labels say: by the
    // outline before rendering, by the rendered size plus 3 texels of padding on both sides, and
    // by the packing square of 16 although the atlas is 64 wide.
    for (const Case& c : {Case{500, 0, "outline check"}, Case{86, 3, "pixel check"}, Case{30, 0, "larger than the square"}})
    {
        Font* font = MakeDynamicFont(2, c.padding);
        FontImpl& impl = font->GetImpl();
        // The second reset runs only if the first one returned false.
        ASSERT_TRUE(impl.ResetCachedTexture() || impl.ResetCachedTexture());
        ASSERT_EQ(impl.GetPacker().side, 16);
        // Placing 'a' first gives the packer something to clear, so the empty list below shows
        // that the refusal did move it.
        ASSERT_TRUE(impl.AddCharacterToTexture('a', 2, 0, 1.0f));
        EXPECT_FALSE(impl.AddCharacterToTexture('H', c.size, 0, 1.0f)) << c.what;
        // 64 / 16 gives 4 x 4 cells, and the last is number 15.
        EXPECT_EQ(impl.GetPacker().cell, 15) << c.what;
        EXPECT_TRUE(impl.GetPacker().placed.empty()) << c.what;
        ASSERT_TRUE(impl.AddCharacterToTexture('b', 2, 0, 1.0f));
        const CharacterInfo* b = impl.FindCharacter('b', 2, 0, 1.0f, nullptr);
        ASSERT_NE(b, nullptr);
        // Cell 15 is in column 3, which starts at texel 3 x 16 = 48.
        EXPECT_EQ(b->uv.x, 48.0f / 64.0f) << c.what;
    }
}

// A request refused for the largest texture leaves the atlas as it was made: the next request places its
// glyphs in the same texture, inside it (the grown packing square and size, kept, put them past its edge).
TEST_F(FontTest, AfterARequestTooLargeForTheAtlasLaterGlyphsLandInsideIt)
{
    GetGraphicsCaps().maxTextureSize = 64;
    Font* font = MakeDynamicFont(2, 0);
    FontImpl& impl = font->GetImpl();
    // The first reset clamps the starting atlas to the largest texture and fails; the second makes it.
    ASSERT_TRUE(impl.ResetCachedTexture() || impl.ResetCachedTexture());
    ASSERT_TRUE(Request(*font, u"abc"));
    // Taken once the small glyphs are in, as the size that the refused request has to leave
    // unchanged.
    const int32_t width = impl.GetAtlasWidth(), height = impl.GetAtlasHeight();
    EXPECT_FALSE(Request(*font, u"A", 500));
    EXPECT_EQ(impl.GetAtlasWidth(), width);
    EXPECT_EQ(impl.GetAtlasHeight(), height);
    // 'd' and 'W' are new, so they are placed after the refusal and depend on the packer's state
    // being intact.
    ASSERT_TRUE(Request(*font, u"dW"));
    for (char16_t c : u"abcdW")
    {
        if (c == 0)
            continue;
        const CharacterInfo* glyph = impl.FindCharacter(c, 0, 0, 1.0f, nullptr);
        ASSERT_NE(glyph, nullptr) << static_cast<char>(c);
        // The sign of uv.height is not assumed here; the smaller and larger of the two edges are
        // compared with the texture's range.
        const float top = glyph->uv.y + glyph->uv.height, bottom = glyph->uv.y;
        EXPECT_GE(glyph->uv.x, 0.0f) << static_cast<char>(c);
        EXPECT_LE(glyph->uv.x + glyph->uv.width, 1.0f) << static_cast<char>(c);
        EXPECT_GE(std::min(top, bottom), 0.0f) << static_cast<char>(c);
        EXPECT_LE(std::max(top, bottom), 1.0f) << static_cast<char>(c);
    }
}

// A negative stored padding lets a glyph in that much larger than the atlas; the outline check allows for it
// (in the two-level mode, whose rendering can be smaller than the outline's box).
TEST_F(FontTest, TheOutlineCheckAllowsForANegativePadding)
{
    GetGraphicsCaps().maxTextureSize = 64;
    FT_Face face = nullptr;
    ASSERT_EQ(FT_New_Face(GetFreeTypeLibrary(), kLiberationSans, 0, &face), 0);
    // A padding of -1 takes one texel off each side, so a glyph may be up to 64 + 2 = 66 texels
    // along its longer side and still fit.
    Font* font = MakeDynamicFont(64, -1);
    FontImpl& impl = font->GetImpl();
    impl.SetFontRenderingMode(2);
    int32_t placed = 0;
    for (char16_t code : {u'H', u'O', u'W', u'%'})
        for (int32_t size = 80; size <= 100; ++size)
        {
            RenderedGlyph rendered;
            // Measures the glyph through a separate face with no practical limit. The expected
            // answer then comes from its real pixels and not from the check under test.
            ASSERT_TRUE(RenderGlyphFromFace(face, code, size, 0, 1.0f, 2, std::numeric_limits<int32_t>::max(), rendered));
            const bool fits = std::max(rendered.width, rendered.rows) - 2 <= 64;
            placed += fits;
            // Each glyph is tried on an empty atlas, so a refusal is about its size and not about
            // room taken by earlier ones.
            ASSERT_TRUE(impl.ResetCachedTexture() || impl.ResetCachedTexture());
            EXPECT_EQ(impl.AddCharacterToTexture(code, size, 0, 1.0f), fits) << static_cast<char>(code) << " at " << size;
        }
    FT_Done_Face(face);
    // At least one glyph has to fit; otherwise refusing all of them would also satisfy the loop's
    // comparisons where nothing fits.
    EXPECT_GT(placed, 0);
}

TEST_F(FontTest, TheWidthQueryCountsCharactersThatFit)
{
    Font* font = MakeDynamicFont(16);
    const std::u16string text = u"iiiiiiiiii";
    // The query uses glyphs that are already in the texture, so 'i' is requested before its
    // advance is read.
    const float advance = [&] {
        Request(*font, u"i");
        return font->GetImpl().GetCharacterAdvance('i', 0, 0, 1.0f, nullptr);
    }();
    ASSERT_GT(advance, 0.0f);
    // Three and a half advances hold three whole characters; the one that is cut does not count.
    EXPECT_EQ(font->GetImpl().GetCharacterIndexForWidth(text.data(), 10, 0, 0, advance * 3.5f), 3);
    EXPECT_EQ(font->GetImpl().GetCharacterIndexForWidth(text.data(), 10, 0, 0, 1000.0f), 10);
    const std::u16string withMissing = u"i\uFFFFi";
    // U+FFFF was not requested and has no record, so the width cannot be told and the answer is
    // -1, even though the space would be enough.
    EXPECT_EQ(font->GetImpl().GetCharacterIndexForWidth(withMissing.data(), 3, 0, 0, 1000.0f), -1);
}
} // namespace

namespace
{
TEST_F(FontTest, DeviceStartUpResetsEveryDynamicAtlas)
{
    EXPECT_TRUE(GetEngineCallbacks().afterEngineInitGraphics.IsRegistered(&RebuildAllFontTextures)) << "joined by the class's start-up";
    Font* font = MakeDynamicFont(16);
    ASSERT_TRUE(Request(*font, u"abc"));
    ASSERT_EQ(font->GetImpl().GetCharacterRects().size(), 3u);
    // Called directly, as the device start-up callback would call it. The glyph table and the
    // lookup have to go together, since a lookup entry without its record would lead nowhere.
    RebuildAllFontTextures();
    EXPECT_TRUE(font->GetImpl().GetCharacterRects().empty());
    EXPECT_TRUE(font->GetImpl().GetGlyphLookup().empty());
    ASSERT_TRUE(Request(*font, u"abc")) << "and the next request renders again";
    EXPECT_EQ(font->GetImpl().GetCharacterRects().size(), 3u);

    // A device whose largest texture is below a grown atlas: the atlas is made again at that size, and later
    // glyphs lie inside it.
    Font* grown = MakeDynamicFont(64, 1, kDroidFallback);
    std::u16string text;
    for (char16_t c = 0x4E00; c < 0x4E00 + 150; ++c)
        text += c;
    ASSERT_TRUE(Request(*grown, text));
    ASSERT_GT(grown->GetImpl().GetAtlasHeight(), 256);
    // Lowered after the atlas has grown past it, which imitates a move to a device with smaller
    // textures.
    GetGraphicsCaps().maxTextureSize = 256;
    RebuildAllFontTextures();
    EXPECT_EQ(grown->GetImpl().GetAtlasWidth(), 256);
    EXPECT_EQ(grown->GetImpl().GetAtlasHeight(), 256);
    // Both characters lie beyond the 150 from U+4E00 on that were requested before, so they are
    // new to this font.
    ASSERT_TRUE(Request(*grown, u"\u5000\u5001"));
    for (char16_t c : {u'\u5000', u'\u5001'})
    {
        const CharacterInfo* glyph = grown->GetImpl().FindCharacter(c, 0, 0, 1.0f, nullptr);
        ASSERT_NE(glyph, nullptr);
        EXPECT_LE(std::max(glyph->uv.y, glyph->uv.y + glyph->uv.height), 1.0f);
        EXPECT_LE(glyph->uv.x + glyph->uv.width, 1.0f);
    }
}
} // namespace

namespace
{
// Rectangles that share an edge do not overlap. One without area does when it lies strictly inside
// the other: the point (10, 5) overlaps a 4 x 4 rectangle at (9, 4) but not one at (10, 4).
bool Overlap(const AtlasRect& a, const AtlasRect& b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The packer alone: next fit from the cursor, corner sliding, and a side that grows under placed rectangles.
TEST(AtlasPackerTest, PlacesNextFitAndKeepsPlacedRectanglesThroughGrowth)
{
    AtlasPacker packer;
    packer.side = 16;
    packer.Reset();
    // As a glyph placement searches: from the cursor, then once more from the first point.
    auto put = [&](int32_t w, int32_t h, AtlasRect& r) {
        if (packer.Place(w, h, r))
            return true;
        packer.cursor = 0;
        return packer.Place(w, h, r);
    };
    const struct
    {
        int32_t w, h, x, y;
    } steps[] = {{4, 6, 0, 0}, {4, 4, 4, 0}, {8, 2, 0, 6}, {4, 2, 4, 4}};
    for (const auto& step : steps)
    {
        AtlasRect r;
        ASSERT_TRUE(put(step.w, step.h, r));
        EXPECT_EQ(r.x, step.x) << step.w << "x" << step.h;
        EXPECT_EQ(r.y, step.y) << step.w << "x" << step.h;
    }
    AtlasRect r;
    EXPECT_FALSE(put(17, 1, r)) << "wider than the cell";

    // Rectangles without area, and rectangles beside them, overlap where one starts inside the other.
    const struct
    {
        std::vector<AtlasRect> placed;
        AtlasPoint candidate;
        int32_t w, h;
        bool fits;
        int32_t x, y;
    } thin[] = {
        // Sliding left stops at the tall one it would enter, then goes up to the top.
        {{{0, 0, 4, 4}, {4, 0, 4, 8}}, {8, 2}, 0, 0, true, 8, 0},
        // A point inside the candidate's rectangle refuses it.
        {{{10, 5, 0, 0}}, {9, 4}, 4, 4, false, 0, 0},
        // Beside the point it fits; it cannot slide left across the point, but up along it.
        {{{10, 5, 0, 0}}, {10, 4}, 4, 4, true, 10, 0},
    };
    for (const auto& c : thin)
    {
        AtlasPacker p;
        p.side = 16;
        p.Reset();
        // The packer's lists are filled directly, without Place, so rectangles without area have
        // to be entered in thin as well as in placed.
        for (const AtlasRect& placed : c.placed)
        {
            p.placed.push_back(placed);
            if (placed.width <= 0 || placed.height <= 0)
                p.thin.push_back(placed);
        }
        // A single candidate point fixes where the search starts, so the result shows the sliding
        // alone.
        p.candidates.clear();
        p.candidates.push_back(c.candidate);
        AtlasRect at;
        ASSERT_EQ(p.Place(c.w, c.h, at), c.fits) << c.candidate.x << "," << c.candidate.y;
        // The position is compared only on success; after a refusal it has no meaning.
        if (c.fits)
        {
            EXPECT_EQ(at.x, c.x) << c.candidate.x << "," << c.candidate.y;
            EXPECT_EQ(at.y, c.y) << c.candidate.x << "," << c.candidate.y;
        }
    }
    // Fills the cell until two passes in a row find no room. It ends because each placed rectangle
    // takes up area.
    while (put(3, 3, r))
        ;
    const size_t filled = packer.placed.size();
    // The side grows without a Reset, so the rectangles already placed stay where they are and the
    // new ones have to find room around them.
    packer.side = 32;
    while (put(5, 3, r))
        ;
    EXPECT_GE(packer.placed.size(), filled);
    for (size_t i = 0; i < packer.placed.size(); ++i)
    {
        const AtlasRect& a = packer.placed[i];
        ASSERT_TRUE(a.x >= 0 && a.y >= 0 && a.x + a.width <= 32 && a.y + a.height <= 32);
        for (size_t j = 0; j < i; ++j)
            ASSERT_FALSE(Overlap(a, packer.placed[j])) << i << " and " << j;
    }
}
} // namespace

namespace
{
// Monochrome glyphs are converted to full-range grey; an unknown mode is reported and renders unhinted.
TEST_F(FontTest, RenderingModesGiveGreyOrTwoLevelCoverage)
{
    const struct
    {
        int32_t mode;
        bool twoLevels;
        // Mode 7 is the one here that the renderer does not know. It still has to produce a smooth
        // glyph next to the message.
        bool reported;
    } cases[] = {{0, false, false}, {1, false, false}, {2, true, false}, {3, false, false}, {7, false, true}};
    for (const auto& c : cases)
    {
        Font* font = MakeDynamicFont(24);
        font->GetImpl().SetFontRenderingMode(c.mode);
        TrackImage(*font);
        LogCapture log;
        // The 'O' has curved edges, so smooth rendering is bound to give some texels between 0 and
        // 255, while its strokes give full ones.
        ASSERT_TRUE(Request(*font, u"O")) << c.mode;
        EXPECT_EQ(log.Has("Unknown font rendering mode."), c.reported) << c.mode;
        const CharacterInfo* glyph = font->GetImpl().FindCharacter('O', 0, 0, 1.0f, nullptr);
        ASSERT_NE(glyph, nullptr);
        const int32_t W = font->GetImpl().GetAtlasWidth(), H = font->GetImpl().GetAtlasHeight();
        bool full = false, partial = false;
        // The upper edge is uv.y + uv.height because the height is negative, so the loop runs
        // downwards through the rows of the image.
        for (int32_t y = static_cast<int32_t>((glyph->uv.y + glyph->uv.height) * H); y < static_cast<int32_t>(glyph->uv.y * H); ++y)
            for (int32_t x = static_cast<int32_t>(glyph->uv.x * W); x < static_cast<int32_t>((glyph->uv.x + glyph->uv.width) * W); ++x)
            {
                const uint8_t texel = m_Device.image[static_cast<size_t>(y) * W + x];
                full |= texel == 255;
                partial |= texel != 0 && texel != 255;
            }
        EXPECT_TRUE(full) << c.mode;
        // In the two-level mode the texels are 0 or 255. A value of 1 for a set pixel, left
        // unscaled, would show up as partial here and as missing full coverage above.
        EXPECT_EQ(partial, !c.twoLevels) << c.mode;
    }
}
// Stored files and converting reads depend on the font's layout: field order, type names, the meta flag 1
// of the later fields and where alignment follows.
TEST_F(FontTest, TheStoredLayoutNamesEveryFieldWithItsTypeFlagAndAlignment)
{
    Font* font = MakeFont();
    TypeTree tree;
    BuildTypeTree(*font, "Font", tree, 0);
    const TypeTreeIterator root = tree.Root();
    EXPECT_EQ(root.Version(), 5);
    struct Field
    {
        const char* name;
        const char* type;
        // Fields made of several nodes or with a changing length have no fixed size, and the loop
        // skips the size check for them.
        int32_t byteSize; // -1: not fixed
        bool flag1;
        bool alignAfter;
    };
    // The order of the rows is the order of the stored fields and is checked as such: a field
    // added, removed or moved in the font makes the names disagree from that row on.
    const Field fields[] = {
        {"m_LineSpacing", "float", 4, false, false},
        {"m_DefaultMaterial", "PPtr<Material>", -1, false, false},
        {"m_FontSize", "float", 4, true, false},
        {"m_Texture", "PPtr<Texture>", -1, true, true},
        {"m_AsciiStartOffset", "int", 4, false, false},
        {"m_Tracking", "float", 4, false, false},
        {"m_CharacterSpacing", "int", 4, false, false},
        {"m_CharacterPadding", "int", 4, false, false},
        {"m_ConvertCase", "int", 4, false, false},
        {"m_CharacterRects", "vector", -1, false, true},
        {"m_KerningValues", "map", -1, true, false},
        {"m_PixelScale", "float", 4, true, true},
        {"m_FontData", "vector", -1, true, true},
        {"m_Ascent", "float", 4, true, false},
        {"m_Descent", "float", 4, true, false},
        {"m_DefaultStyle", "unsigned int", 4, true, false},
        {"m_FontNames", "vector", -1, true, true},
        {"m_FallbackFonts", "vector", -1, true, true},
        {"m_FontRenderingMode", "int", 4, false, false},
        {"m_UseLegacyBoundsCalculation", "bool", 1, true, false},
    };
    ASSERT_STREQ(root.FirstChild().Name(), "m_Name") << "the named-object part comes first";
    // Next goes to the sibling and passes over a field's own children, so one step leads from one
    // font field to the next.
    TypeTreeIterator node = root.FirstChild().Next();
    for (const Field& f : fields)
    {
        ASSERT_TRUE(node) << f.name;
        EXPECT_STREQ(node.Name(), f.name);
        EXPECT_STREQ(node.Type(), f.type) << f.name;
        if (f.byteSize > 0)
        {
            EXPECT_EQ(node.ByteSize(), f.byteSize) << f.name;
        }
        EXPECT_EQ((node.MetaFlags() & 1u) != 0, f.flag1) << f.name;
        EXPECT_EQ((node.MetaFlags() & kAlignBytesFlag) != 0, f.alignAfter) << f.name;
        node = node.Next();
    }
    EXPECT_FALSE(node) << "the legacy bounds flag is the last field";

    // "map" of "pair" ("pair" of two "UInt16", "float"); the character table's records are at version 2.
    TypeTreeIterator kerning = root.FirstChild();
    TypeTreeIterator rects = root.FirstChild();
    // The character table comes before the kerning in the layout, so its node is picked up on the
    // way and a single walk finds both.
    for (; kerning && std::strcmp(kerning.Name(), "m_KerningValues") != 0; kerning = kerning.Next())
        if (std::strcmp(kerning.Name(), "m_CharacterRects") == 0)
            rects = kerning;
    ASSERT_TRUE(kerning);
    // Two levels down is the array's first child, and the sibling after it describes one element.
    // The same path leads to the glyph records below.
    const TypeTreeIterator entry = kerning.FirstChild().FirstChild().Next();
    ASSERT_TRUE(entry);
    EXPECT_STREQ(entry.Name(), "data");
    EXPECT_STREQ(entry.Type(), "pair");
    const TypeTreeIterator key = entry.FirstChild();
    EXPECT_STREQ(key.Type(), "pair");
    EXPECT_STREQ(key.FirstChild().Type(), "UInt16");
    EXPECT_STREQ(key.FirstChild().Next().Type(), "UInt16");
    EXPECT_STREQ(key.Next().Name(), "second");
    EXPECT_STREQ(key.Next().Type(), "float");
    const TypeTreeIterator record = rects.FirstChild().FirstChild().Next();
    ASSERT_TRUE(record);
    EXPECT_STREQ(record.Type(), "CharacterInfo");
    // The records carry their own version, apart from the font's 5. Converting old glyph tables
    // depends on it.
    EXPECT_EQ(record.Version(), 2);
}
} // namespace
