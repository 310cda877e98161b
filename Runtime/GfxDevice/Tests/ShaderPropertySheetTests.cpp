/*
 * Exercises the sheet that stores shader property values, and the dynamic sheet that gathers
 * additions and merges them on Flush. Entries are grouped by kind in index order, and each has a
 * descriptor that holds the offset of its value in a separate byte buffer. Adding an entry can
 * therefore change the index of others but not where their values lie, so tests look an index up
 * again after an insert. A colour space query installed by the fixture decides whether values
 * marked as colours are converted. Further tests cover size limits, texture companions, flat
 * blocks and lookups that must agree with a plain scan.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/GfxDevice/DynamicPropertySheet.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/Tests/GfxDeviceTestSupport.h"
#include "Testing/LogCapture.h"

namespace
{
using gfxdevicetest::Name;
// Answer of the installed query. Tests set it to 1 for linear, and SetUp returns it to 0 so that
// one test's choice does not reach the next.
int32_t s_ColorSpace = 0;
int32_t ColorSpace() { return s_ColorSpace; }

class ShaderPropertySheetTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ExecuteRuntimeInitializations();
        SetActiveColorSpaceQuery(&ColorSpace);
        s_ColorSpace = 0;
    }
    void TearDown() override { SetActiveColorSpaceQuery(nullptr); }
};

TEST_F(ShaderPropertySheetTest, GroupsByKindWithoutMovingValues)
{
    ShaderPropertySheet sheet;
    const ShaderPropertyName a = Name("_A"), b = Name("_B"), f = Name("_F");
    sheet.SetVector(a, Vector4f(1, 2, 3, 4), 0);
    sheet.SetVector(b, Vector4f(5, 6, 7, 8), 0);
    const uint32_t offsetB = sheet.GetDescriptor(sheet.Find(b, kShaderPropVector)) & kSheetOffsetMask;
    // Floats come before vectors, so this insert moves _A from index 0 to 1 and _B from 1 to 2.
    // The offset saved above must still be right for _B.
    sheet.SetFloat(f, 0, 9.0f);
    EXPECT_EQ(sheet.Find(f, kShaderPropFloat), 0);
    EXPECT_EQ(sheet.Find(a, kShaderPropVector), 1);
    EXPECT_EQ(sheet.Find(b, kShaderPropVector), 2);
    EXPECT_EQ(sheet.GetDescriptor(2) & kSheetOffsetMask, offsetB);
    EXPECT_EQ(sheet.GetVector(2).z, 7.0f);
    // Lookup goes by name and kind together: a float's name is not found among the vectors, while
    // HasProperty asks for any kind.
    EXPECT_EQ(sheet.Find(f, kShaderPropVector), -1);
    EXPECT_TRUE(sheet.HasProperty(f));
    EXPECT_EQ(sheet.GetKind(1), kShaderPropVector);
}

TEST_F(ShaderPropertySheetTest, ColoursAreKeptLinearInLinearColourSpace)
{
    s_ColorSpace = 1;
    ShaderPropertySheet sheet;
    const ShaderPropertyName f = Name("_Gamma"), one = Name("_One"), two = Name("_Two"), c = Name("_Col");
    sheet.SetFloat(f, kSheetOptionColor, 0.5f);
    float stored;
    // Reads the raw bytes, because GetFloat converts back and would hide what is stored.
    memcpy(&stored, sheet.GetValueData(sheet.Find(f, kShaderPropFloat)), 4);
    // The sRGB curve: ((0.5 + 0.055) / 1.055) to the power 2.4 is about 0.2140.
    EXPECT_NEAR(stored, 0.2140f, 1e-4f);
    EXPECT_NEAR(sheet.GetFloat(sheet.Find(f, kShaderPropFloat)), 0.5f, 1e-5f);
    sheet.SetFloat(one, kSheetOptionColor, 1.0f);
    // 1.0 has to survive the way there and back exactly, hence no tolerance.
    EXPECT_EQ(sheet.GetFloat(sheet.Find(one, kShaderPropFloat)), 1.0f);
    sheet.SetFloat(two, kSheetOptionColor, 2.0f);
    memcpy(&stored, sheet.GetValueData(sheet.Find(two, kShaderPropFloat)), 4);
    // Above 1 a plain power of 2.2 takes over from the sRGB curve, so 2.0 is stored as about
    // 4.595.
    EXPECT_NEAR(stored, std::pow(2.0f, 2.2f), 1e-5f);
    sheet.SetVector(c, Vector4f(0.5f, 0.5f, 0.5f, 0.5f), kSheetOptionColor);
    Vector4f raw;
    memcpy(&raw, sheet.GetValueData(sheet.Find(c, kShaderPropVector)), 16);
    EXPECT_NEAR(raw.x, 0.2140f, 1e-4f);
    EXPECT_EQ(raw.w, 0.5f); // alpha is never converted
    // The flag stays: a later set without the option still converts.
    sheet.SetVector(c, Vector4f(0.5f, 0, 0, 1), 0);
    memcpy(&raw, sheet.GetValueData(sheet.Find(c, kShaderPropVector)), 16);
    EXPECT_NEAR(raw.x, 0.2140f, 1e-4f);
    // Component 3 is alpha, so 0.25 is stored and read unconverted although the property is marked
    // as a colour. The default vector plays no part, as the property exists.
    sheet.SetVectorComponent(c, 3, Vector4f(), 0, 0.25f);
    EXPECT_EQ(sheet.GetVector(sheet.Find(c, kShaderPropVector)).w, 0.25f);
    // A colour made by one component starts from the default, brought into linear space like the new value.
    const ShaderPropertyName tint = Name("_Tint");
    sheet.SetVectorComponent(tint, 1, Vector4f(0.5f, 0.5f, 0.5f, 0.5f), kSheetOptionColor, 1.0f);
    memcpy(&raw, sheet.GetValueData(sheet.Find(tint, kShaderPropVector)), 16);
    EXPECT_NEAR(raw.x, 0.2140f, 1e-4f);
    EXPECT_EQ(raw.y, 1.0f);
    EXPECT_EQ(raw.w, 0.5f);
    // The getter undoes the conversion, so z, stored as about 0.2140, reads as the 0.5 it was
    // given.
    const Vector4f read = sheet.GetVector(sheet.Find(tint, kShaderPropVector));
    EXPECT_NEAR(read.z, 0.5f, 1e-5f);
}

TEST_F(ShaderPropertySheetTest, ArraysAreCappedWithWarnings)
{
    ShaderPropertySheet sheet;
    const ShaderPropertyName big = Name("_Big"), small = Name("_Small"), none = Name("_None");
    LogCapture log;
    std::vector<float> values(2000, 1.0f);
    const int32_t index = sheet.SetArray(big, kShaderPropFloat, values.data(), 2000);
    EXPECT_EQ(sheet.GetElementCount(index), 1023);
    EXPECT_TRUE(log.Has("Property (_Big) exceeds maximum allowed array size (2000). Cap to (1023)."));
    // A null source is allowed and still creates the entry with room for 16 vectors, which fixes
    // its size from here on.
    sheet.SetArray(small, kShaderPropVector, nullptr, 16);
    std::vector<Vector4f> vectors(1023, Vector4f(1, 1, 1, 1));
    // 1023 is within the overall cap, but an existing array does not grow, so only the first 16
    // vectors are taken.
    const int32_t s = sheet.SetArray(small, kShaderPropVector, vectors.data(), 1023);
    EXPECT_EQ(sheet.GetElementCount(s), 16);
    EXPECT_TRUE(log.Has("Property (_Small) exceeds previous array size (1023 vs 16). Cap to previous size."));
    const int32_t count = sheet.GetCount();
    // A count of zero adds no entry and returns -1, which the unchanged count confirms.
    EXPECT_EQ(sheet.SetArray(none, kShaderPropFloat, values.data(), 0), -1);
    EXPECT_EQ(sheet.GetCount(), count);
    // An empty array would hold no value bytes for a later set to write into.
    EXPECT_EQ(sheet.AddArray(none, kShaderPropFloat, 0), -1);
    EXPECT_EQ(sheet.AddArray(none, kShaderPropFloat, -3), -1);
    EXPECT_EQ(sheet.GetCount(), count);
    // The refused calls must leave no trace of the name: this set creates an ordinary entry with
    // one element.
    sheet.SetFloat(none, 0, 2.0f);
    const int32_t set = sheet.Find(none, kShaderPropFloat);
    ASSERT_GE(set, 0);
    EXPECT_EQ(sheet.GetElementCount(set), 1);
}

TEST_F(ShaderPropertySheetTest, GrowthPastTheAddressableValuesIsRefused)
{
    ShaderPropertySheet sheet;
    LogCapture log;
    // A matrix takes 64 bytes, so 16 arrays of 1023 use 1047552 of 1048576 bytes and the remaining
    // four attempts are refused.
    int32_t added = 0;
    // Arrays of 1023 matrices (65472 bytes): 16 of them stay below the 1 MiB the offsets reach.
    for (int32_t i = 0; i < 20; ++i)
    {
        char name[16];
        snprintf(name, sizeof(name), "_M%d", i);
        added += sheet.AddArray(Name(name), kShaderPropMatrix, 1023) >= 0;
    }
    EXPECT_EQ(added, 16);
    EXPECT_LE(sheet.GetValueBytes(), kSheetMaxValueBytes);
    // 1024 bytes remain: 16 more matrices fit, 17 do not.
    EXPECT_EQ(sheet.AddArray(Name("_Tail"), kShaderPropMatrix, 17), -1);
    EXPECT_GE(sheet.AddArray(Name("_Fits"), kShaderPropMatrix, 16), 0);
    // The limit itself may be reached; only going beyond it is refused.
    EXPECT_EQ(sheet.GetValueBytes(), kSheetMaxValueBytes);
    // Set on a full sheet, a new property is dropped and logged, so a later Find answers -1.
    sheet.SetFloat(Name("_AfterFull"), 0, 1.0f);
    EXPECT_EQ(sheet.Find(Name("_AfterFull"), kShaderPropFloat), -1);
    // Four refusals from the loop, one for _Tail and one for _AfterFull.
    EXPECT_EQ(log.Count(), 6u);
}

TEST_F(ShaderPropertySheetTest, TexturesHaveCompanionsAndCheckTheirDimension)
{
    ShaderPropertySheet sheet;
    const ShaderPropertyName tex = Name("_MainTex");
    TextureNameRecord name = MakeTextureNameRecord(tex);
    // A 2D texture, with -1 for no default texture name.
    const TextureDefaultDesc defaults{kTexDim2D, -1};
    sheet.AddTexture(name, &defaults);
    // The scale and offset, texel size and HDR companions are ordinary vector entries, told apart
    // by a flag in the descriptor. This index stays good for the rest of the test because no later
    // call adds an entry to this sheet.
    const int32_t st = sheet.Find(Name("_MainTex_ST"), kShaderPropVector);
    ASSERT_GE(st, 0);
    EXPECT_TRUE(sheet.GetDescriptor(st) & kSheetCompanionFlag);
    EXPECT_EQ(sheet.GetVector(st).x, 1.0f);
    EXPECT_GE(sheet.Find(Name("_MainTex_TexelSize"), kShaderPropVector), 0);
    EXPECT_GE(sheet.Find(Name("_MainTex_HDR"), kShaderPropVector), 0);

    LogCapture log;
    // Texture 5 is a cube of size 2: its texel size vector holds 1/2, 1/2, 2, 2, and the last
    // vector is for the HDR companion.
    TextureValueRecord cube{5, kTexDimCube, 0, Vector4f(0.5f, 0.5f, 2, 2), Vector4f(1, 1, 0, 0)};
    sheet.SetTextureFromValues(name, &cube);
    EXPECT_TRUE(log.Has("Error assigning cubemap texture to 2D texture property '_MainTex': Dimensions must match"));
    const SheetTexture& record = sheet.GetTexture(sheet.Find(tex, kShaderPropTexture));
    EXPECT_EQ(record.textureID, 5); // the binding stands
    EXPECT_EQ(sheet.GetVector(sheet.Find(Name("_MainTex_TexelSize"), kShaderPropVector)).z, 2.0f);

    sheet.SetTextureScaleOffset(name, Vector2f(2, 3), Vector2f(0.5f, 0));
    sheet.SetTextureFromValues(name, nullptr); // unbinding keeps the scale
    EXPECT_EQ(sheet.GetVector(st).x, 2.0f);
    // Unbinding resets the texel size, here from 0.5 to 1, while the scale set just before stays
    // at 2.
    EXPECT_EQ(sheet.GetVector(sheet.Find(Name("_MainTex_TexelSize"), kShaderPropVector)).x, 1.0f);
    // A scale and offset that is identity but for a tiny error is stored as exact identity.
    sheet.SetTextureScaleOffset(name, Vector2f(1.0000005f, 1), Vector2f(0, 0));
    EXPECT_EQ(sheet.GetVector(st).x, 1.0f);
    // The rounding takes the transform as a whole: with y at 1.5 it is no identity, so x keeps its
    // tiny difference.
    sheet.SetTextureScaleOffset(name, Vector2f(1.0000005f, 1.5f), Vector2f(0, 0));
    EXPECT_EQ(sheet.GetVector(st).x, 1.0000005f);

    sheet.SetTextureId(tex, 9, kTexDim2D, 0);
    // Clears by texture and not by property: the entry bound to 9 falls back to 0, while the
    // property itself stays.
    sheet.ClearTextureId(9);
    EXPECT_EQ(sheet.GetTexture(sheet.Find(tex, kShaderPropTexture)).textureID, 0);

    ShaderPropertySheet copy;
    sheet.SetTextureId(tex, 4, kTexDim2D, 0);
    copy.CopyTextureFrom(sheet, tex);
    const int32_t copied = copy.Find(tex, kShaderPropTexture);
    ASSERT_GE(copied, 0);
    EXPECT_EQ(copy.GetTexture(copied).textureID, 4);
    // The copy brings the companions along, with the 1.5 from the last scale set on the source.
    EXPECT_EQ(copy.GetVector(copy.Find(Name("_MainTex_ST"), kShaderPropVector)).y, 1.5f);
}

TEST_F(ShaderPropertySheetTest, ACopiedTextureLeavesItsCompanionsToBeResolvedByName)
{
    ShaderPropertySheet source;
    const ShaderPropertyName tex = Name("_MainTex");
    const TextureNameRecord name = MakeTextureNameRecord(tex);
    const TextureDefaultDesc defaults{kTexDim2D, Name("white")};
    source.AddTexture(name, &defaults);
    source.SetTextureId(tex, 7, kTexDim2D, 3);
    source.SetTextureScaleOffset(name, Vector2f(2, 3), Vector2f(0.25f, 0.5f));

    // Vectors ahead of the companions here, so a cached source index would point elsewhere.
    ShaderPropertySheet copy;
    copy.SetVector(Name("_Other"), Vector4f(9, 9, 9, 9), 0);
    copy.CopyTextureFrom(source, tex);
    const SheetTexture& record = copy.GetTexture(copy.Find(tex, kShaderPropTexture));
    EXPECT_EQ(record.textureID, 7);
    EXPECT_EQ(record.declaredDimension, kTexDim2D);
    EXPECT_EQ(record.bindValue, 3);
    EXPECT_EQ(record.defaultTextureName, Name("white"));
    // The record remembers where its companions sit, and -1 means not looked up yet. The source's
    // positions mean nothing in another sheet, so the copy must start without them.
    EXPECT_EQ(record.stIndex, -1);
    EXPECT_EQ(record.texelSizeIndex, -1);
    EXPECT_EQ(record.hdrIndex, -1);
    const int32_t st = copy.Find(Name("_MainTex_ST"), kShaderPropVector);
    ASSERT_GE(st, 0);
    EXPECT_TRUE(copy.GetDescriptor(st) & kSheetCompanionFlag);
    EXPECT_EQ(copy.GetVector(st).z, 0.25f);

    // The next write finds the copied companion by name and caches it.
    const int32_t vectors = copy.GetGroupEnd(kShaderPropVector) - copy.GetGroupStart(kShaderPropVector);
    copy.SetTextureScaleOffset(name, Vector2f(4, 5), Vector2f(0, 0));
    // An unchanged vector count shows that the write used the copied companion and did not add a
    // second one.
    EXPECT_EQ(copy.GetGroupEnd(kShaderPropVector) - copy.GetGroupStart(kShaderPropVector), vectors);
    EXPECT_EQ(copy.GetVector(st).x, 4.0f);
    // The remembered position counts from the start of the vector group and not of the sheet, so
    // entries of earlier kinds can be inserted without spoiling it.
    EXPECT_EQ(copy.GetTexture(copy.Find(tex, kShaderPropTexture)).stIndex, st - copy.GetGroupStart(kShaderPropVector));
    // A position carried over from the source could have sent the write into this neighbour.
    EXPECT_EQ(copy.GetVector(copy.Find(Name("_Other"), kShaderPropVector)).x, 9.0f);
}

TEST_F(ShaderPropertySheetTest, HashesAndFlatCopies)
{
    ShaderPropertySheet sheet;
    // An empty sheet hashes to 0 for both values and layout.
    EXPECT_EQ(sheet.ComputeHash(), 0u);
    EXPECT_EQ(sheet.GetLayoutHash(), 0u);
    sheet.SetVector(Name("_V1"), Vector4f(1, 2, 3, 4), 0);
    sheet.SetVector(Name("_V2"), Vector4f(5, 6, 7, 8), 0);
    sheet.SetArray(Name("_F"), kShaderPropFloat, nullptr, 2);
    // Two vectors of 16 bytes and two floats of 4 make 40; the null source still reserves the
    // floats' room.
    EXPECT_EQ(sheet.GetValueBytes(), 40u);
    EXPECT_EQ(sheet.FlatSize(), 96u);
    const uint32_t hash = sheet.ComputeHash();
    const uint32_t layout = sheet.GetLayoutHash();
    EXPECT_NE(hash, 0u);

    std::vector<uint8_t> flat(sheet.FlatSize());
    sheet.WriteFlat(flat.data());
    ShaderPropertySheet view;
    // The sheet goes on reading out of the block until its first write, so flat has to outlive
    // view. Being declared earlier, it is destroyed later.
    ASSERT_TRUE(view.ReadFlat(flat.data(), static_cast<uint32_t>(flat.size())));
    // The hash travels in the block: ComputeHash was never called on view.
    EXPECT_EQ(view.GetHash(), hash);
    EXPECT_EQ(view.GetVector(view.Find(Name("_V2"), kShaderPropVector)).w, 8.0f);
    // A write takes copies: the block stays as it was.
    view.SetVector(Name("_V2"), Vector4f(0, 0, 0, 0), 0);
    ShaderPropertySheet again;
    ASSERT_TRUE(again.ReadFlat(flat.data(), static_cast<uint32_t>(flat.size())));
    EXPECT_EQ(again.GetVector(again.Find(Name("_V2"), kShaderPropVector)).w, 8.0f);
    sheet.SetVector(Name("_V1"), Vector4f(9, 2, 3, 4), 0);
    // A changed value alters the value hash, while the layout hash depends on which properties
    // there are and stays the same.
    EXPECT_NE(sheet.ComputeHash(), hash);
    EXPECT_EQ(sheet.GetLayoutHash(), layout);

    // Blocks that do not hold a sheet.
    EXPECT_FALSE(again.ReadFlat(flat.data(), 31));
    std::vector<uint8_t> bad = flat;
    // The low 20 bits are the offset, so this points at byte 1048575, far beyond the 40 bytes of
    // values.
    const uint32_t farOffset = 0xFFFFF | (1u << 20);
    // 24 bytes of head and three 4-byte names come first, so byte 36 is the first descriptor.
    memcpy(bad.data() + 24 + 4 * 3, &farOffset, 4);
    EXPECT_FALSE(again.ReadFlat(bad.data(), static_cast<uint32_t>(bad.size())));
}

// What Find must answer, from the arrays alone.
int32_t ScanFor(const ShaderPropertySheet& sheet, ShaderPropertyName name, int32_t kind)
{
    for (int32_t i = sheet.GetGroupStart(kind); i < sheet.GetGroupEnd(kind); ++i)
        if (sheet.GetName(i) == name)
            return i;
    return -1;
}
void ExpectFindsAsScan(const ShaderPropertySheet& sheet, const std::vector<ShaderPropertyName>& names, const char* step)
{
    // Names that are not in the sheet are asked for too, so a remembered place that answers for a
    // missing name is caught. A failed ASSERT returns from this helper only, and the calling test
    // goes on.
    for (ShaderPropertyName name : names)
        for (int32_t kind = 0; kind < kShaderPropKindCount; ++kind)
            ASSERT_EQ(sheet.Find(name, kind), ScanFor(sheet, name, kind)) << step << ": " << ShaderPropertyNameGetName(name) << " kind " << kind;
}

// Large sheets answer from remembered places: every change that moves names must keep them right.
TEST_F(ShaderPropertySheetTest, LargeSheetsFindAsAScanThroughEveryLayoutChange)
{
    // The names are shared out by range: 0 to 19 become vectors, 20 to 29 floats, 30 and 31 go in
    // through the pending list, and 32 to 39 are never in this sheet.
    std::vector<ShaderPropertyName> names;
    for (int32_t i = 0; i < 40; ++i)
        names.push_back(Name(("_Cached" + std::to_string(i)).c_str()));
    DynamicPropertySheet sheet;
    for (int32_t i = 0; i < 20; ++i)
        sheet.SetVector(names[i], Vector4f(static_cast<float>(i), 0, 0, 0), 0);
    sheet.SetFloat(names[20], 0, 1.0f);
    ExpectFindsAsScan(sheet, names, "filled");
    // Each float lands before every remembered vector; a name held by two kinds stays apart.
    for (int32_t i = 21; i < 30; ++i)
    {
        sheet.SetFloat(names[i], 0, static_cast<float>(i));
        ExpectFindsAsScan(sheet, names, "float inserted");
    }
    // names[3] is now both a float and a vector, so a place remembered by name alone would return
    // the wrong kind.
    sheet.SetFloat(names[3], 0, 7.0f);
    ExpectFindsAsScan(sheet, names, "same name as float");
    EXPECT_EQ(sheet.GetVector(sheet.Find(names[5], kShaderPropVector)).x, 5.0f);

    // Both wait in the pending list until Flush. The merged float then pushes the whole vector
    // group up by one.
    sheet.AddFloat(names[30], 2.0f);
    sheet.AddVector(names[31], Vector4f(3, 0, 0, 0));
    sheet.Flush();
    ExpectFindsAsScan(sheet, names, "flushed");
    EXPECT_EQ(sheet.GetVector(sheet.Find(names[31], kShaderPropVector)).x, 3.0f);

    // Taken before the later writes, so the block can show at the end that they did not reach it.
    std::vector<uint8_t> flat(sheet.FlatSize());
    sheet.WriteFlat(flat.data());
    ShaderPropertySheet other;
    // Fills the other sheet with other names, in reverse and as another kind, so places it
    // remembers are wrong for the content that Assign brings in.
    for (int32_t i = 0; i < 20; ++i)
        other.SetMatrix(names[39 - i], Matrix4x4f::identity, 0);
    ExpectFindsAsScan(other, names, "matrices");
    other.Assign(sheet);
    ExpectFindsAsScan(other, names, "assigned");
    // Adds buffers so that ReadFlat too has a changed layout to replace, with names the block does
    // not hold.
    for (int32_t i = 32; i < 40; ++i)
        other.SetBuffer(names[i], i, 0);
    ASSERT_TRUE(other.ReadFlat(flat.data(), static_cast<uint32_t>(flat.size())));
    ExpectFindsAsScan(other, names, "read flat");
    // A float found while the sheet reads the block is written to a copy, and then in place.
    other.SetFloat(names[21], 0, 50.0f);
    other.SetFloat(names[21], 0, 51.0f);
    EXPECT_EQ(other.GetFloat(other.Find(names[21], kShaderPropFloat)), 51.0f);
    ShaderPropertySheet again;
    // The block still gives 21, so neither of the two writes went through to it.
    ASSERT_TRUE(again.ReadFlat(flat.data(), static_cast<uint32_t>(flat.size())));
    EXPECT_EQ(again.GetFloat(again.Find(names[21], kShaderPropFloat)), 21.0f);

    // A float found as plain, then marked a colour, is converted on every later set.
    s_ColorSpace = 1;
    // names[22] was stored as a plain float. The option marks it as a colour now, and the next
    // set, without the option, has to convert as well.
    other.SetFloat(names[22], kSheetOptionColor, 0.5f);
    other.SetFloat(names[22], 0, 0.5f);
    float stored;
    memcpy(&stored, other.GetValueData(other.Find(names[22], kShaderPropFloat)), 4);
    EXPECT_NEAR(stored, 0.2140f, 1e-4f);
    sheet.Clear(true);
    ExpectFindsAsScan(sheet, names, "cleared");
    // names[0] was a vector before the clear. As the only entry it has to be found at index 0, not
    // at its old place.
    sheet.SetFloat(names[0], 0, 1.0f);
    EXPECT_EQ(sheet.Find(names[0], kShaderPropFloat), 0);
}

// A vector set again before the flush, pending or merged, keeps one entry with the last value.
TEST_F(ShaderPropertySheetTest, DynamicSheetSetsAVectorWhereItAlreadyIs)
{
    DynamicPropertySheet sheet;
    sheet.SetVector(Name("_Merged"), Vector4f(1, 1, 1, 1), 0);
    // The name is new, so the value waits in the pending list. The second call has to overwrite
    // that pending value and not queue another, since a merge of both would leave the name twice.
    EXPECT_TRUE(sheet.SetOrAddVector(Name("_Pending"), Vector4f(2, 2, 2, 2)));
    EXPECT_TRUE(sheet.SetOrAddVector(Name("_Pending"), Vector4f(3, 3, 3, 3)));
    EXPECT_TRUE(sheet.SetOrAddVector(Name("_Merged"), Vector4f(4, 4, 4, 4)));
    // Pending values are not counted: _Merged is the only entry so far.
    EXPECT_EQ(sheet.GetCount(), 1);
    sheet.Flush();
    ASSERT_EQ(sheet.GetCount(), 2);
    EXPECT_EQ(sheet.GetVector(sheet.Find(Name("_Pending"), kShaderPropVector)).x, 3.0f);
    EXPECT_EQ(sheet.GetVector(sheet.Find(Name("_Merged"), kShaderPropVector)).x, 4.0f);
    // 32 bytes, one vector for each name: the overwritten 2 and 1 left no unused room behind.
    EXPECT_EQ(sheet.GetValueBytes(), 2 * sizeof(Vector4f));
}

TEST_F(ShaderPropertySheetTest, DynamicSheetMergesPendingValuesBehindEachGroupInOrder)
{
    DynamicPropertySheet sheet;
    sheet.SetFloat(Name("_F0"), 0, 1.0f);
    sheet.SetVector(Name("_V0"), Vector4f(1, 1, 1, 1), 0);
    sheet.SetTextureId(Name("_T0"), 7, kTexDim2D, 0);
    // Kept to compare after the merge. The descriptor holds the value's offset, so an equal one
    // means the texture's bytes stayed in place.
    const uint32_t textureDescriptor = sheet.GetDescriptor(sheet.Find(Name("_T0"), kShaderPropTexture));

    sheet.Flush(); // nothing pending: nothing moves
    EXPECT_EQ(sheet.GetCount(), 3);
    EXPECT_FALSE(sheet.HasPendingProperties());

    // Added out of kind order on purpose, with a float between two vectors, so the merge has to
    // sort by kind and keep the order of adding within each.
    EXPECT_TRUE(sheet.AddVector(Name("_V1"), Vector4f(2, 2, 2, 2)));
    EXPECT_TRUE(sheet.AddFloat(Name("_F1"), 3.0f));
    EXPECT_TRUE(sheet.AddVector(Name("_V2"), Vector4f(4, 4, 4, 4)));
    EXPECT_TRUE(sheet.HasPendingProperties());
    EXPECT_EQ(sheet.Find(Name("_V1"), kShaderPropVector), -1); // not merged yet
    DynamicPropertySheetFlush(sheet);
    EXPECT_FALSE(sheet.HasPendingProperties());

    // Within each kind the merged entries come first and the pending ones follow in the order they
    // were added.
    const char* expected[] = {"_F0", "_F1", "_V0", "_V1", "_V2", "_T0"};
    ASSERT_EQ(sheet.GetCount(), 6);
    for (int32_t i = 0; i < 6; ++i)
        EXPECT_STREQ(ShaderPropertyNameGetName(sheet.GetName(i)), expected[i]) << i;
    // Floats take 0 and 1, vectors 2 to 4 and the texture 5. The buffer group is empty and ends at
    // the total of 6.
    EXPECT_EQ(sheet.GetGroupStart(kShaderPropVector), 2);
    EXPECT_EQ(sheet.GetGroupStart(kShaderPropTexture), 5);
    EXPECT_EQ(sheet.GetGroupEnd(kShaderPropBuffer), 6);
    EXPECT_EQ(sheet.GetFloat(sheet.Find(Name("_F1"), kShaderPropFloat)), 3.0f);
    EXPECT_EQ(sheet.GetVector(sheet.Find(Name("_V2"), kShaderPropVector)).y, 4.0f);
    EXPECT_EQ(sheet.GetVector(sheet.Find(Name("_V0"), kShaderPropVector)).x, 1.0f);
    // The texture moved from index 2 to 5, yet its descriptor is unchanged: the merge shifts
    // entries, not values.
    EXPECT_EQ(sheet.GetDescriptor(sheet.Find(Name("_T0"), kShaderPropTexture)), textureDescriptor);
    EXPECT_EQ(sheet.GetTexture(5).textureID, 7);

    // Cleared with values pending: none of them survive into the next fill.
    sheet.AddMatrix(Name("_M0"), Matrix4x4f::identity);
    // Clear has to empty the pending list too, or the Flush below would bring _M0 back.
    sheet.Clear(true);
    sheet.Flush();
    EXPECT_EQ(sheet.GetCount(), 0);
}
} // namespace
