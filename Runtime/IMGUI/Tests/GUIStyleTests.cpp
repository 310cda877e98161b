// A GUI style read from JSON as the JSON utility reads one: into a fresh record of defaults, members the
// text lacks keeping those defaults, references through their "instanceID" member only.
#include <gtest/gtest.h>

#include "Runtime/IMGUI/GUIStyle.h"
#include <cstring>

#include "Runtime/Serialization/Json/JsonTransferReader.h"
#include "Runtime/Serialization/Transfer/TypeTreeBuilder.h"

namespace
{
// Parses the text and transfers the member "style" into a new record, so each text passed in must
// wrap its members in an outer "style" object. A parse failure is recorded with EXPECT, since
// ASSERT cannot be used in a function that returns a value; the style is then still returned.
GUIStyle Read(const char* json)
{
    GUIStyle style;
    JsonTransferReader reader;
    EXPECT_EQ(reader.InitDocument(json, 0), 0) << json;
    reader.Transfer(style, "style");
    return style;
}

// Compares channels exactly, without a tolerance, so expected values should be ones a float holds
// exactly, such as 0, 0.5 and 1. The label tells which colour failed, as a failure is reported at
// these shared lines and not at the caller.
void ExpectColor(const ColorRGBA& c, float r, float g, float b, float a, const char* what)
{
    EXPECT_EQ(c.r, r) << what;
    EXPECT_EQ(c.g, g) << what;
    EXPECT_EQ(c.b, b) << what;
    EXPECT_EQ(c.a, a) << what;
}
} // namespace

TEST(GUIStyle, AFreshStyleHoldsTheDefaults)
{
    const GUIStyle style = Read("{\"style\":{}}");
    EXPECT_STREQ(style.name.c_str(), "");
    for (const GUIStyleState& state : style.states)
    {
        EXPECT_EQ(state.background.instanceID, 0);
        ExpectColor(state.textColor, 0, 0, 0, 1, "state");
    }
    EXPECT_TRUE(style.richText);
    EXPECT_TRUE(style.stretchWidth);
    EXPECT_FALSE(style.stretchHeight);
    EXPECT_FALSE(style.wordWrap);
    EXPECT_EQ(style.font.instanceID, 0);
    // Takes a different side from each of the four offset records, so one check touches every
    // record and every side.
    EXPECT_EQ(style.border.left + style.margin.top + style.padding.right + style.overflow.bottom, 0);
    EXPECT_EQ(style.fontSize, 0);
    EXPECT_EQ(style.fixedWidth, 0.0f);
}

TEST(GUIStyle, MembersAreReadUnderTheirStoredNames)
{
    const GUIStyle style = Read(
        "{\"style\":{\"m_Name\":\"button\",\"m_Hover\":{\"m_Background\":{\"instanceID\":3},\"m_TextColor\":{\"r\":1}},"
        "\"m_OnFocused\":{\"m_TextColor\":{\"g\":0.5,\"a\":0}},\"m_Border\":{\"m_Left\":4,\"m_Bottom\":-2},\"m_Overflow\":{\"m_Top\":1},"
        "\"m_Font\":{\"instanceID\":9},\"m_FontSize\":14,\"m_FontStyle\":2,\"m_Alignment\":4,\"m_WordWrap\":\"TRUE\",\"m_RichText\":false,"
        "\"m_TextClipping\":1,\"m_ImagePosition\":3,\"m_ContentOffset\":{\"y\":2.5},\"m_FixedWidth\":32,\"m_FixedHeight\":8.5,"
        "\"m_StretchWidth\":0,\"m_StretchHeight\":7}}");
    EXPECT_STREQ(style.name.c_str(), "button");
    EXPECT_EQ(style.states[kGUIStyleHover].background.instanceID, 3);
    // Only "r" is given, so green and blue stay 0 and alpha stays 1 from the default black: (1, 0,
    // 0, 1).
    ExpectColor(style.states[kGUIStyleHover].textColor, 1, 0, 0, 1, "hover");
    // Here alpha is given as 0, which must replace the default 1, while the red left out stays 0.
    ExpectColor(style.states[kGUIStyleOnFocused].textColor, 0, 0.5f, 0, 0, "on focused");
    // The text has no "m_Normal", so this state shows that reading its neighbours left it alone.
    ExpectColor(style.states[kGUIStyleNormal].textColor, 0, 0, 0, 1, "normal");
    EXPECT_EQ(style.border.left, 4);
    EXPECT_EQ(style.border.bottom, -2);
    EXPECT_EQ(style.border.right, 0);
    EXPECT_EQ(style.overflow.top, 1);
    EXPECT_EQ(style.font.instanceID, 9);
    EXPECT_EQ(style.fontSize, 14);
    EXPECT_EQ(style.fontStyle, 2);
    EXPECT_EQ(style.alignment, 4);
    EXPECT_TRUE(style.wordWrap); // the text "true" in any case
    // Rich text defaults to true, so only a value really read from the text can make this false.
    EXPECT_FALSE(style.richText);
    EXPECT_EQ(style.textClipping, 1);
    EXPECT_EQ(style.imagePosition, 3);
    EXPECT_EQ(style.contentOffset.x, 0.0f);
    EXPECT_EQ(style.contentOffset.y, 2.5f);
    EXPECT_EQ(style.fixedWidth, 32.0f);
    EXPECT_EQ(style.fixedHeight, 8.5f);
    EXPECT_FALSE(style.stretchWidth);
    EXPECT_TRUE(style.stretchHeight); // any non-zero number
}

TEST(GUIStyle, AReferenceWithoutItsIdentifierNamesNothing)
{
    // The reference is read into a local that starts at 0, whatever the record held.
    GUIStyle style;
    // Both identifiers start non-zero, so a 0 afterwards can only come from the transfer.
    style.font.instanceID = 5;
    style.states[kGUIStyleActive].background.instanceID = 6;
    JsonTransferReader reader;
    // One reference is an empty object and the other has only an unrelated "id" member. "m_Normal"
    // holds a number where an object belongs; no check looks at that state afterwards.
    ASSERT_EQ(reader.InitDocument("{\"style\":{\"m_Font\":{},\"m_Active\":{\"m_Background\":{\"id\":2}},\"m_Normal\":7}}", 0), 0);
    reader.Transfer(style, "style");
    EXPECT_EQ(style.font.instanceID, 0);
    EXPECT_EQ(style.states[kGUIStyleActive].background.instanceID, 0);
}

// The stored description marks the colour and content offset records as small records, and the colour's
// channels as internal parts.
TEST(GUIStyle, TheStoredDescriptionFlagsColoursAndOffsets)
{
    GUIStyle style;
    TypeTree tree;
    BuildTypeTree(style, "GUIStyle", tree, 0);
    int colours = 0, channels = 0, offsets = 0;
    // Walking by index reaches nodes at any depth, so the text colours nested inside the states
    // are found without recursion.
    for (uint32_t i = 0; i < tree.NodeCount(); ++i)
    {
        const TypeTreeIterator it(&tree, i);
        const bool small = (it.MetaFlags() & kJsonSmallRecordMetaFlag) != 0;
        if (std::strcmp(it.Name(), "m_TextColor") == 0)
        {
            ++colours;
            EXPECT_TRUE(small);
            for (TypeTreeIterator c = it.FirstChild(); c; c = c.Next())
            {
                ++channels;
                // Masks out other flags and requires both bits together; either one alone fails.
                EXPECT_EQ(c.MetaFlags() & (kJsonSmallRecordMetaFlag | kTransferInternalPart), kJsonSmallRecordMetaFlag | kTransferInternalPart) << c.Name();
            }
        }
        else if (std::strcmp(it.Name(), "m_ContentOffset") == 0)
        {
            ++offsets;
            EXPECT_TRUE(small);
            EXPECT_STREQ(it.Type(), "Vector2f");
        }
        else if (std::strcmp(it.Name(), "m_Border") == 0 || std::strcmp(it.Name(), "m_FontSize") == 0)
        {
            // The border is a record too, yet it must not carry the flag, and neither must a plain
            // number.
            EXPECT_FALSE(small) << it.Name();
        }
    }
    // The checks in the loop run only for matching names, so these totals keep the test from
    // passing when a node is missing or renamed.
    EXPECT_EQ(colours, kGUIStyleStateCount);
    EXPECT_EQ(channels, 4 * kGUIStyleStateCount);
    EXPECT_EQ(offsets, 1);
}
