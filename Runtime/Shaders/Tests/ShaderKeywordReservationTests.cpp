#include <gtest/gtest.h>

#include <algorithm>

#include "Runtime/GfxDevice/GfxPluginInterfaces.h"
#include "Runtime/Shaders/ShaderKeywords.h"

// A shader-compiler extension reserving keywords by name gets the shader layer's indices: built-in names
// their fixed ones, a new name the index it is registered under.
TEST(ShaderKeywordReservationTest, ExtensionsReserveKeywordsByTheShaderLayersIndices)
{
    ShaderKeywordRegistryInit();
    OrvixShaderCompilerExtPluginConfigure& configure = GetShaderCompilerExtPluginConfigure();
    std::fill(configure.m_ReservedKeywords, configure.m_ReservedKeywords + 4, 0);
    configure.ReserveKeyword("SHADOWS_SCREEN");
    configure.ReserveKeyword("_RESERVED_BY_AN_EXTENSION");
    const int32_t added = ShaderKeywordFromName("_RESERVED_BY_AN_EXTENSION");
    ASSERT_GE(added, static_cast<int32_t>(kBuiltinShaderKeywordCount));
    uint64_t expected[4] = {uint64_t(1) << kKeywordShadowsScreen, 0, 0, 0};
    expected[added >> 6] |= uint64_t(1) << (added & 63);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(configure.m_ReservedKeywords[i], expected[i]) << i;
    EXPECT_TRUE(KeywordsUseReservedKeyword(expected));
    std::fill(configure.m_ReservedKeywords, configure.m_ReservedKeywords + 4, 0);
}
