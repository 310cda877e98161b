#include <gtest/gtest.h>

#include <string>
#include <future>
#include <iterator>
#include <thread>
#include <vector>

#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Serialization/Files/FileUtilities.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Testing/LogCapture.h"

namespace
{
class ShaderRegistriesTest : public testing::Test
{
protected:
    void SetUp() override { ExecuteRuntimeInitializations(); }
};

TEST_F(ShaderRegistriesTest, FixedTagsAndLightModesGetTheirIdentifiers)
{
    const ShaderTagIDs& t = GetShaderTagIDs();
    EXPECT_EQ(t.invalid, 0);
    EXPECT_EQ(t.lightMode, 1);
    EXPECT_EQ(t.renderPipeline, 17);
    EXPECT_EQ(t.lightModes[kLightModeAlways], 18);
    EXPECT_EQ(t.lightModes[kLightModeShadowCaster], t.shadowCaster);
    EXPECT_EQ(t.lightModes[kLightModeVertex], t.vertex);
    EXPECT_EQ(t.lightModes[kLightModeNeverExecuted], 26);
    EXPECT_EQ(ShaderTagNameToId("LightMode"), t.lightMode);
    EXPECT_EQ(ShaderTagNameToId("forwardbase"), t.lightModes[kLightModeForwardBase]);
    EXPECT_EQ(LightModeFromTagId(ShaderTagNameToId("ForwardAdd")), kLightModeForwardAdd);
    EXPECT_EQ(ShaderTagNameToId(""), 0);
    EXPECT_STREQ(ShaderTagIdToName(0).c_str(), "");
    EXPECT_STREQ(ShaderTagIdToName(t.queue).c_str(), "QUEUE");
    EXPECT_STREQ(ShaderTagIdToName(100000).c_str(), "<unknown tag>");
    const int32_t fresh = ShaderTagNameToId("Opaque_RegistriesTest");
    EXPECT_EQ(ShaderTagNameToId("OPAQUE_registriestest"), fresh);
}

TEST_F(ShaderRegistriesTest, KeywordsHaveFixedBuiltinsAndConvertToAndFromText)
{
    EXPECT_EQ(ShaderKeywordFromName("SHADOWS_SCREEN"), 6);
    EXPECT_EQ(ShaderKeywordFromName("EDITOR_VISUALIZATION"), 31);
    const int32_t fresh = ShaderKeywordFromName("_REGISTRIES_TEST_ONE");
    EXPECT_GE(fresh, 32);
    EXPECT_EQ(ShaderKeywordFromName("_REGISTRIES_TEST_ONE"), fresh);
    EXPECT_STREQ(ShaderKeywordName(fresh), "_REGISTRIES_TEST_ONE");
    EXPECT_STREQ(ShaderKeywordName(200), "");

    ShaderKeywordSet set;
    KeywordSetFromText(" DIRECTIONAL  POINT ", set);
    EXPECT_EQ(set.Count(), 2);
    EXPECT_TRUE(set.IsEnabled(1));
    EXPECT_TRUE(set.IsEnabled(3));
    set.Reset();
    set.Enable(17);
    set.Enable(1);
    std::string text;
    KeywordSetToText(set, text);
    EXPECT_EQ(text, "DIRECTIONAL FOG_EXP");
    KeywordSetToText(ShaderKeywordSet(), text);
    EXPECT_EQ(text, "");
}

// Names are remembered per thread after their first lookup: a remembered answer is the registry's own, long
// names alike in length, first and last bytes stay apart, another thread gets the same indices, and once a
// fresh registry numbers the names anew a thread that remembered the old numbers answers with the new ones.
TEST_F(ShaderRegistriesTest, RememberedKeywordsAnswerAsTheRegistryDoes)
{
    // From the built-ins alone, whatever other tests registered.
    ShaderKeywordRegistryCleanup();
    ShaderKeywordRegistryInit();
    const char* const names[] = {"", "A", "_ABC", "_REMEMBERED_1", "_LONG_NAME_ONE_SAME_END", "_LONG_NAME_TWO_SAME_END", "_LONG_NAME_ONE_SAME_END_"};
    std::vector<int32_t> first;
    for (const char* name : names)
        first.push_back(ShaderKeywordFromName(name));
    for (size_t i = 0; i < first.size(); ++i)
    {
        EXPECT_EQ(ShaderKeywordFromName(names[i]), first[i]) << names[i];
        EXPECT_STREQ(ShaderKeywordName(first[i]), names[i]);
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(first[i], first[j]) << names[i] << " / " << names[j];
    }

    // The other thread looks the names up before and after the registry is made anew in another order.
    std::vector<int32_t> before, after;
    std::promise<void> looked, renewed;
    std::thread other([&] {
        for (const char* name : names)
            before.push_back(ShaderKeywordFromName(name));
        looked.set_value();
        renewed.get_future().wait();
        for (const char* name : names)
            after.push_back(ShaderKeywordFromName(name));
    });
    looked.get_future().wait();
    EXPECT_EQ(before, first);
    ShaderKeywordRegistryCleanup();
    ShaderKeywordRegistryInit();
    // Each name one place later than before.
    for (size_t i = 1; i <= std::size(names); ++i)
        ShaderKeywordFromName(names[i % std::size(names)]);
    renewed.set_value();
    other.join();
    ASSERT_EQ(after.size(), std::size(names));
    for (size_t i = 0; i < after.size(); ++i)
    {
        EXPECT_NE(after[i], first[i]) << names[i];
        EXPECT_STREQ(ShaderKeywordName(after[i]), names[i]);
    }
    ShaderKeywordRegistryCleanup();
    ShaderKeywordRegistryInit();
}

TEST_F(ShaderRegistriesTest, ZZNamesPastTheLimitShareTheLastIndexAndAreReportedOnceEach)
{
    ClearLogMessagesOnce();
    for (int32_t i = 0; ShaderKeywordName(kMaxShaderKeywords - 1)[0] == 0; ++i)
        ShaderKeywordFromName(("_LIMIT_" + std::to_string(i)).c_str());
    LogCapture log;
    EXPECT_EQ(ShaderKeywordFromName("_LIMIT_OVER_A"), kShaderKeywordOverflow);
    EXPECT_EQ(ShaderKeywordFromName("_LIMIT_OVER_A"), kShaderKeywordOverflow);
    EXPECT_EQ(ShaderKeywordFromName("SHADOWS_SCREEN"), 6);
    ASSERT_EQ(log.Count(), 1u);
    const std::string& message = log.Messages()[0].message;
    EXPECT_EQ(message.find("Maximum number (256) of shader keywords exceeded, keyword _LIMIT_OVER_A will be ignored.\n"), 0u);
    EXPECT_NE(message.find("Keywords used in project now: DIRECTIONAL DIRECTIONAL_COOKIE"), std::string::npos);
    // Another refused name has its own message.
    EXPECT_EQ(ShaderKeywordFromName("_LIMIT_OVER_B"), kShaderKeywordOverflow);
    ASSERT_EQ(log.Count(), 2u);
    EXPECT_NE(log.Messages()[1].message.find("keyword _LIMIT_OVER_B will"), std::string::npos);
    // The full registry would leave later tests no room for keywords of their own.
    ShaderKeywordRegistryCleanup();
    ShaderKeywordRegistryInit();
}
} // namespace
