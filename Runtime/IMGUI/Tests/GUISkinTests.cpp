// The stored skin record: its fields in stored order, a stream round trip with references in file form,
// and custom styles stored under their former name. (The object model is brought up by the environment
// of this executable's style drawing tests.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/IMGUI/GUISkin.h"
#include "Runtime/Objects/Managers/Tests/ManagerTestSupport.h"

namespace
{
// A skin written before the custom styles took their current name.
struct FormerSkin
{
    ORVIX_DECLARE_SERIALIZE(GUISkin)
    CoreString name{"old", kMemString};
    GUIStyleFontRef font;
    GUIStyle styles[kGUISkinStyleCount];
    dynamic_array<GUIStyle> customStyles{kMemTempAlloc};
    GUISettings settings;
    // Follows the stored order of the current skin, name, font, styles, custom styles, settings,
    // and differs in the field name of the custom styles alone.
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(font, "m_Font");
        for (int32_t i = 0; i < kGUISkinStyleCount; ++i)
            transfer.Transfer(styles[i], kGUISkinStyleNames[i]);
        // The current record calls this field m_CustomStyles, so a reader has to know both names
        // to find the array.
        transfer.Transfer(customStyles, "customStyles");
        transfer.Transfer(settings, "m_Settings");
    }
};

// Owns one skin for the length of a test, so it is destroyed even when an ASSERT leaves the test
// early. A copy would destroy the same skin twice, so holders are not copied.
struct SkinHolder
{
    GUISkin* skin = ObjectProduce<GUISkin>();
    ~SkinHolder() { DestroyObjectAndFree(skin); }
};
} // namespace

// These values matter beyond the constructor: a field that is not set before storing, such as the
// text style flags in the next test, is expected to come back with its default.
TEST(GUISkin, AFreshSkinHasNoFontNoCustomStylesAndTheDefaultSettings)
{
    SkinHolder fresh;
    EXPECT_EQ(fresh.skin->GetFont(), nullptr);
    EXPECT_TRUE(fresh.skin->GetCustomStyles().empty());
    const GUISettings& s = fresh.skin->GetSettings();
    EXPECT_TRUE(s.wordOnDoubleClick);
    EXPECT_TRUE(s.lineOnTripleClick);
    EXPECT_EQ(s.cursorColor, ColorRGBA(1, 1, 1, 1));
    EXPECT_EQ(s.cursorFlashSpeed, -1.0f);
    EXPECT_EQ(s.selectionColor, ColorRGBA(0.5f, 0.5f, 1, 1));
}

TEST(GUISkin, TheRecordStoresItsFieldsInOrderAndReadsBackWhatWasWritten)
{
    SkinHolder written;
    GUISkin& skin = *written.skin;
    skin.SetName("skin");
    // Just an instance id: no font with the number 41 is needed, because the test compares ids and
    // does not load the object.
    skin.SetFont(41);
    GUIStyle& button = skin.GetStyle(kGUISkinButton);
    button.name = "button";
    button.alignment = 4;
    // The values set here differ from a fresh skin's, so reading them back cannot succeed by
    // leaving defaults in place.
    button.wordWrap = true;
    button.padding.left = 6;
    button.states[kGUIStyleHover].background.instanceID = 42;
    button.states[kGUIStyleHover].textColor = ColorRGBA(1, 0.5f, 0, 1);
    button.stretchHeight = true;
    skin.GetStyle(kGUISkinLabel).fontSize = 13;
    skin.GetCustomStyles().push_back(GUIStyle());
    skin.GetCustomStyles()[0].name = "extra";
    skin.GetCustomStyles()[0].fixedWidth = 20.5f;
    skin.GetSettings().lineOnTripleClick = false;
    skin.GetSettings().cursorFlashSpeed = 0.8f;

    // Gives both the bytes and a type tree that describes them; the names and types are checked on
    // the tree, the values through the bytes.
    StoredRecord stored = StoreRecord(skin, "GUISkin");
    std::vector<std::string> expected = {"m_Name", "m_Font"};
    for (const char* name : kGUISkinStyleNames)
        expected.push_back(name);
    expected.push_back("m_CustomStyles");
    expected.push_back("m_Settings");
    EXPECT_EQ(TopLevelFieldNames(stored.tree), expected);
    EXPECT_STREQ(FindChild(stored.tree.Root(), "m_Font").Type(), "PPtr<Font>");
    const TypeTreeIterator style = FindChild(stored.tree.Root(), "m_Button");
    EXPECT_STREQ(style.Type(), "GUIStyle");
    // The flag marks padding after the field. A reader that skipped it would take the fields after
    // this one-byte bool from the wrong position.
    EXPECT_NE(FindChild(style, "m_RichText").MetaFlags() & kAlignBytesFlag, 0u);
    EXPECT_STREQ(FindChild(FindChild(style, "m_Hover"), "m_Background").Type(), "PPtr<Texture2D>");

    // A second, fresh skin, so what it holds afterwards can only be defaults or come from the
    // bytes.
    SkinHolder read;
    ASSERT_TRUE(ReadRecord(*read.skin, stored.bytes));
    const GUISkin& copy = *read.skin;
    EXPECT_STREQ(copy.GetName(), "skin");
    EXPECT_EQ(copy.GetFontInstanceID(), 41);
    const GUIStyle& b = copy.GetStyle(kGUISkinButton);
    EXPECT_STREQ(b.name.c_str(), "button");
    EXPECT_EQ(b.alignment, 4);
    EXPECT_TRUE(b.wordWrap);
    // Not set above: the default true has to pass through the record as well, as does stretchWidth
    // below.
    EXPECT_TRUE(b.richText);
    EXPECT_EQ(b.padding.left, 6);
    EXPECT_EQ(b.states[kGUIStyleHover].background.instanceID, 42);
    EXPECT_EQ(b.states[kGUIStyleHover].textColor, ColorRGBA(1, 0.5f, 0, 1));
    EXPECT_TRUE(b.stretchWidth);
    EXPECT_TRUE(b.stretchHeight);
    EXPECT_EQ(copy.GetStyle(kGUISkinLabel).fontSize, 13);
    ASSERT_EQ(copy.GetCustomStyles().size(), 1u);
    EXPECT_STREQ(copy.GetCustomStyles()[0].name.c_str(), "extra");
    EXPECT_EQ(copy.GetCustomStyles()[0].fixedWidth, 20.5f);
    EXPECT_TRUE(copy.GetSettings().wordOnDoubleClick);
    EXPECT_FALSE(copy.GetSettings().lineOnTripleClick);
    EXPECT_EQ(copy.GetSettings().cursorFlashSpeed, 0.8f);
    // Writing the copy again must give the same bytes, which also covers the styles and fields
    // that have no check of their own.
    EXPECT_EQ(WriteRecord(*read.skin), stored.bytes);

    // The fonts and every background are object references: the remapper visits the skin's font first,
    // then the eight backgrounds and the font of each style.
    RecordingRemapper remapper;
    // Maps old ids to new ones, 41 to 7 and 42 to 8.
    remapper.table = {{41, 7}, {42, 8}};
    // The same Transfer that reads and writes the record also walks its references, replacing each
    // id in place with what the remapper answers.
    read.skin->Transfer(remapper);
    // One for the skin's font, then nine for each style: eight backgrounds and a font. The + 1
    // beside the style count is the single custom style.
    ASSERT_EQ(remapper.visited.size(), 1u + (kGUISkinStyleCount + 1) * (kGUIStyleStateCount + 1));
    EXPECT_EQ(remapper.visited[0], 41);
    // Skips the skin's font and the nine references of every style before the button, then counts
    // the button's states up to hover.
    EXPECT_EQ(remapper.visited[1 + (kGUIStyleStateCount + 1) * kGUISkinButton + kGUIStyleHover], 42);
    EXPECT_EQ(read.skin->GetFontInstanceID(), 7);
    EXPECT_EQ(read.skin->GetStyle(kGUISkinButton).states[kGUIStyleHover].background.instanceID, 8);
}

TEST(GUISkin, CustomStylesStoredUnderTheFormerNameAreRead)
{
    FormerSkin former;
    former.customStyles.resize(2);
    // Only the second style gets a name, so finding it at index 1 shows that both the count and
    // the order survived.
    former.customStyles[1].name = "second";
    former.settings.cursorFlashSpeed = 0.25f;
    StoredRecord stored = StoreRecord(former, "GUISkin");
    SkinHolder read;
    // The layout differs in a field name, so the record is converted with the help of its stored
    // type tree and not read straight from the bytes, as the test above does.
    ASSERT_TRUE(ConvertRecord(*read.skin, "GUISkin", stored));
    ASSERT_EQ(read.skin->GetCustomStyles().size(), 2u);
    EXPECT_STREQ(read.skin->GetCustomStyles()[1].name.c_str(), "second");
    // The settings are stored after the custom styles, so a wrong length for that array would
    // spoil this value.
    EXPECT_EQ(read.skin->GetSettings().cursorFlashSpeed, 0.25f);
    EXPECT_STREQ(read.skin->GetName(), "old");
}
