/*
 * Exercises the registry that turns shader property names into integers and back. Built-in names
 * answer with a table tag in the top two bits and an index below it, plain names are numbered
 * upwards from the empty name at 0, and -1 stands for no name. A static object asks for names
 * before main to show that registration does not wait for the runtime. Plain names stay registered
 * for the life of the process, so the numbering test works from a count taken as it runs.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Runtime/Foundation/Config/CRC32.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/ShaderPropertyNames.h"
#include "Runtime/GfxDevice/Tests/GfxDeviceTestSupport.h"

namespace
{
// Asked for from a static initialiser, before the runtime starts.
ShaderPropertyName s_EarlyA = -1;
ShaderPropertyName s_EarlyB = -1;
ShaderPropertyName s_EarlyLocal = -1;
// Its constructor runs during static initialisation, and the language leaves the order against
// statics in other source files open. The registry therefore has to be usable on first request.
struct EarlyRequests
{
    EarlyRequests()
    {
        ShaderPropertyNameInit(s_EarlyA, "_EarlyName");
        ShaderPropertyNameInit(s_EarlyB, "_EarlyName");
        // A caller's local is answered before the call returns; nothing keeps its address.
        ShaderPropertyName local = -1;
        ShaderPropertyNameInit(local, "_EarlyLocal");
        s_EarlyLocal = local;
    }
} s_EarlyRequests;

using gfxdevicetest::Name;

class ShaderPropertyNamesTest : public testing::Test
{
protected:
    void SetUp() override { ExecuteRuntimeInitializations(); }
};

TEST_F(ShaderPropertyNamesTest, BuiltinNamesCarryTheirTableAndIndex)
{
    // Tag 0x40000000 marks vectors, 0x80000000 matrices and 0xC0000000 textures. "_World2Shadow2"
    // is element 2 of the matrix array that begins at index 6, hence 0x80000008.
    const struct
    {
        const char* name;
        uint32_t id;
    } rows[] = {
        {"_Time", 0x40000000u + 73}, {"orvix_MatrixV", 0x80000001u}, {"white", 0xC0000000u}, {"orvix_LightColor", 0x40000000u}, {"_World2Shadow2", 0x80000008u},
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ(static_cast<uint32_t>(Name(row.name)), row.id) << row.name;
        // An alias reads back as the table's own name, since the identifier keeps the index and
        // not the spelling that was asked for.
        EXPECT_STREQ(ShaderPropertyNameGetName(static_cast<ShaderPropertyName>(row.id)), strcmp(row.name, "orvix_LightColor") == 0 ? "orvix_LightColor0" : strcmp(row.name, "_World2Shadow2") == 0 ? "orvix_WorldToShadow2" : row.name);
    }
    // The tag is valid but the index lies beyond its table, which has to give the placeholder.
    EXPECT_STREQ(ShaderPropertyNameGetName(static_cast<ShaderPropertyName>(0x40000000u + 200)), "<noninit>");
    EXPECT_STREQ(ShaderPropertyNameGetName(static_cast<ShaderPropertyName>(0xC0000000u + 23)), "<noninit>");
}

TEST_F(ShaderPropertyNamesTest, PlainNamesAreNumberedFromTheEmptyNameAndKeepTheirCase)
{
    EXPECT_EQ(Name(""), 0);
    EXPECT_EQ(Name("<noninit>"), -1);
    EXPECT_STREQ(ShaderPropertyNameGetName(-1), "<noninit>");
    // Names stay registered for the process, so each run of the test takes its own.
    static int run = 0;
    const std::string suffix = std::to_string(++run);
    const int32_t count = GetShaderPropertyNameCount();
    // Declarators are evaluated from left to right, so the lower-case name is registered first and
    // takes the number equal to the old count.
    const ShaderPropertyName lower = Name(("_names_color" + suffix).c_str()), upper = Name(("_names_Color" + suffix).c_str());
    EXPECT_EQ(lower, count);
    EXPECT_EQ(upper, count + 1);
    EXPECT_EQ(Name(("_names_color" + suffix).c_str()), lower);
    EXPECT_EQ(ShaderPropertyNameGetName(upper), "_names_Color" + suffix);
    EXPECT_STREQ(ShaderPropertyNameGetName(count + 2), "<noninit>");
    // Built-in names take no plain identifier.
    Name("_ShadowOffsets1");
    EXPECT_EQ(GetShaderPropertyNameCount(), count + 2);
}

TEST_F(ShaderPropertyNamesTest, RequestsBeforeStartUpAreAnsweredAtOnce)
{
    // At least 1 rules out both the initial -1 and the 0 of the empty name.
    EXPECT_GE(s_EarlyA, 1);
    EXPECT_EQ(s_EarlyA, s_EarlyB);
    EXPECT_STREQ(ShaderPropertyNameGetName(s_EarlyA), "_EarlyName");
    EXPECT_STREQ(ShaderPropertyNameGetName(s_EarlyLocal), "_EarlyLocal");
}

TEST_F(ShaderPropertyNamesTest, HashesAreTheCrcWithoutItsTopBitsAndFindTheirName)
{
    // The mask clears the top four bits of the CRC.
    EXPECT_EQ(ShaderPropertyNameHash("abc"), CRC32Compute("abc", 3) & 0x0FFFFFFFu);
    const ShaderPropertyName id = Name("_HashedName");
    ShaderPropertyName found = 5;
    ShaderPropertyNameFindByHash(found, ShaderPropertyNameHash("_HashedName"));
    EXPECT_EQ(found, id);
    // A miss writes -1 over the identifier left by the hit above, so callers cannot go on with a
    // stale result.
    ShaderPropertyNameFindByHash(found, ShaderPropertyNameHash("_NeverRegisteredName"));
    EXPECT_EQ(found, -1);
}
} // namespace
