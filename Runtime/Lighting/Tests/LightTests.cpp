#include <cmath>

#include "Runtime/Cameras/LightHalos.h"
#include "Runtime/Foundation/Math/ColorSpace.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Lighting/LightHelpers.h"
#include "Runtime/Lighting/Tests/LightingTestSupport.h"
#include "Runtime/Meshes/CommandBuffers/CommandBufferEventLists.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GenericPropertyBinding.h"
#include "Runtime/Objects/Managers/GameManager.h"
#include "Runtime/Objects/Managers/PlayerSettings.h"
#include "Runtime/Objects/Managers/Tests/ManagerTestSupport.h"
#include "Runtime/Textures/Cubemap.h"
#include "Testing/TestFixtures.h"

namespace
{
// Older stored forms, as the fields of each version name them.
struct LightVersion
{
    static const char* GetTypeString() { return "Light"; }
    // The test loop overrides only the version, so each converted result can be traced back to
    // these numbers: intensity 0.75, angle 40, cookie size 3.
    int16_t version = 8;
    int32_t type = kLightSpot;
    float intensity = 0.75f;
    float spotAngle = 40.0f;
    float cookieSize = 3.0f;
    bool actuallyLightmapped = true;
    float temperature = 3000.0f;
    bool useTemperature = true;

    template<class T>
    void Transfer(T& transfer)
    {
        // The version goes first because the conditions below, and the upgrades on the reading
        // side, depend on it.
        transfer.SetVersion(version);
        uint8_t enabled = 1;
        transfer.Transfer(enabled, "m_Enabled");
        // The enabled flag takes one byte, so padding is needed before the four-byte type that
        // follows.
        transfer.Align();
        transfer.Transfer(type, "m_Type");
        transfer.Transfer(intensity, "m_Intensity");
        transfer.Transfer(spotAngle, "m_SpotAngle");
        // Version 2 has no cookie size. The reader derives it from the angle instead, which is why
        // that case expects 80, twice the 40 degrees written here.
        if (version > 2)
            transfer.Transfer(cookieSize, "m_CookieSize");
        // Up to version 6 lightmapping is a plain flag; the upgrade turns a true value into the
        // baking mask 0x20002.
        if (version <= 6)
            transfer.Transfer(actuallyLightmapped, "m_ActuallyLightmapped");
        // Versions without these two fields must end up with 6570 and the switch off, not with the
        // 3000 and true set above.
        if (version >= 8)
        {
            transfer.Transfer(temperature, "m_ColorTemperature");
            transfer.Transfer(useTemperature, "m_UseColorTemperature");
        }
    }
};

// Resolves the path to a binding, ties it to the light, writes the value if one is given, and
// reads it back through the same binding. The result is therefore what the light kept after
// clamping, not what was passed in. The checks are EXPECT because fatal gtest assertions can't be
// used in a function that returns a value.
float AnimatedValue(Light& light, const char* path, float* set = nullptr)
{
    const GenericPropertyBinding& binding = *GetLightPropertyBinding();
    BoundCurve bound;
    EXPECT_TRUE(binding.GenerateBinding(path, false, bound)) << path;
    // The path lookup knows nothing of the light, so the target has to be filled in before
    // binding.
    bound.targetObject = &light;
    EXPECT_NE(binding.BindValue(bound), nullptr) << path;
    if (set)
        binding.SetFloatValue(bound, *set);
    return binding.GetFloatValue(bound);
}
} // namespace

TEST_F(LightingTest, ChangingAHeldRecordGivesTheLightACopy)
{
    Light* light = MakeLight("lamp", kLightPoint);
    const SharedLightData* held = &light->GetLightData();
    // With this second reference the record counts as shared, so the next setter must leave it
    // alone and work on a copy.
    held->AddRef();
    light->SetColor(ColorRGBA(1, 0, 0, 1));
    EXPECT_NE(&light->GetLightData(), held);
    EXPECT_EQ(held->m_Color.g, 1.0f); // the holder keeps its view
    EXPECT_EQ(light->GetLightData().m_Color.g, 0.0f);
    // The light dropped its own reference when it moved to the copy, which leaves just the one
    // taken above.
    EXPECT_EQ(held->GetRefCount(), 1);
    held->Release();
    // An unshared record is changed in place.
    const SharedLightData* own = &light->GetLightData();
    // The light is the sole owner of its new record, so the address must stay the same; a copy
    // here would be wasted work.
    light->SetIntensity(2.0f);
    EXPECT_EQ(&light->GetLightData(), own);
}

// The record carries the light's six event lists: a copy made for a change gets buffers of its own, and a
// destroyed light gives its attached buffers back while a frame's holder keeps its view.
TEST_F(LightingTest, CommandBufferListsTravelWithTheRecord)
{
    // Built part by part because the test destroys the light, transform and object itself, while
    // the held record has to outlive them.
    GameObject* go = ObjectProduce<GameObject>();
    go->AddComponentAtFront(ObjectProduce<Transform>());
    Light* light = ObjectProduce<Light>();
    light->Reset();
    go->AddComponentInternal(light);
    go->Activate();
    ASSERT_NE(light->GetLightData().m_CommandBuffers, nullptr);
    EXPECT_EQ(light->GetLightData().m_CommandBuffers->eventCount, 6);
    RenderingCommandBuffer* buffer = OrvixNew<RenderingCommandBuffer>(kMemRenderer, kMemRenderer);
    // Adding takes a reference, so the buffer now has two: the one from its creation and the one
    // in the list.
    ASSERT_TRUE(CommandBufferEventListsAdd(*light->GetWritableLightData().m_CommandBuffers, 1, *buffer, 0xFFFFFFFFu));
    const SharedLightData* held = &light->GetLightData();
    // Sharing the record forces the colour change below to copy it, event lists included.
    held->AddRef();
    light->SetColor(ColorRGBA(0, 1, 0, 1));
    const CommandBufferEventLists& copied = *light->GetLightData().m_CommandBuffers;
    ASSERT_NE(&copied, held->m_CommandBuffers);
    EXPECT_EQ(CommandBufferEventListsTotalCount(copied), 1);
    // The copy holds a duplicate buffer rather than another reference to this one, so recording
    // into one record's buffer can't show up in the other's.
    EXPECT_NE(copied.buffers[1][0], buffer);
    EXPECT_EQ(buffer->GetRefCount(), 2); // the test's and the held record's
    // This releases the copied record and its duplicate buffer. The held record still has a
    // reference, so its list and the original buffer must survive.
    DestroyObjectAndFree(light);
    DestroyObjectAndFree(go->QueryComponent<Transform>());
    DestroyObjectAndFree(go);
    EXPECT_EQ(CommandBufferEventListsTotalCount(*held->m_CommandBuffers), 1);
    EXPECT_EQ(buffer->GetRefCount(), 2);
    // This is the last reference to the record; freeing it also empties its lists, which takes the
    // buffer from two references back to the test's own.
    held->Release();
    EXPECT_EQ(buffer->GetRefCount(), 1);
    buffer->Release();
}

TEST_F(LightingTest, ValidationClampsEveryRange)
{
    struct Case
    {
        int32_t type, lightmapping;
        float range, nearPlane;
        int32_t expectedType, expectedLightmapping;
        float expectedNear;
    };
    // The smallest near plane fits a hundredth of the range, held to at most 0.1: range 5 gives
    // 0.05, while range 50 would give 0.5 and stops at 0.1. At the top it is cut to 10.
    // Lightmapping depends on the clamped type: an invalid 3 becomes 2 for an area light but 4 for
    // a point light.
    const Case cases[] = {
        {7, 3, 5.0f, 0.001f, kLightArea, 2, 0.05f},
        {-1, 1, 5.0f, 0.001f, kLightSpot, 1, 0.05f},
        {kLightPoint, 3, 50.0f, 0.001f, kLightPoint, 4, 0.1f},
        {kLightPoint, 2, 50.0f, 20.0f, kLightPoint, 2, 10.0f},
    };
    for (const Case& c : cases)
    {
        SharedLightData d(kMemTempAlloc);
        d.m_Type = c.type;
        d.m_Lightmapping = c.lightmapping;
        d.m_Range = c.range;
        d.m_Shadows.m_NearPlane = c.nearPlane;
        // The same out-of-range values go into each case, which shows that their limits hold
        // whatever the type and range.
        d.m_SpotAngle = 200.0f;
        d.m_Intensity = -1.0f;
        d.m_Shadows.m_Bias = 11.0f;
        d.m_Shadows.m_NormalBias = -1.0f;
        ValidateLightValues(d);
        EXPECT_EQ(d.m_Type, c.expectedType) << c.type;
        EXPECT_EQ(d.m_Lightmapping, c.expectedLightmapping) << c.type;
        EXPECT_FLOAT_EQ(d.m_Shadows.m_NearPlane, c.expectedNear) << c.nearPlane;
        EXPECT_EQ(d.m_SpotAngle, 179.0f);
        EXPECT_EQ(d.m_Intensity, 0.0f);
        EXPECT_EQ(d.m_Shadows.m_Bias, 10.0f);
        EXPECT_EQ(d.m_Shadows.m_NormalBias, 0.0f);
    }
}

TEST_F(LightingTest, CookiesMustFitTheLightType)
{
    Texture2D* flat = ObjectProduce<Texture2D>();
    flat->InitTexture(256, 128, 4, 0, 1, 1);
    Texture2D* square = ObjectProduce<Texture2D>();
    square->InitTexture(64, 64, 4, 0, 1, 1);
    Light* spot = MakeLight("spot", kLightSpot);
    Light* point = MakeLight("point", kLightPoint);
    {
        // The capture has its own scope, so it covers just this one assignment.
        LogCapture log;
        spot->SetCookie(flat);
        ASSERT_EQ(log.Messages().size(), 1u);
        EXPECT_EQ(log.Messages()[0].message, "Spotlight cookies must be square (width and height must be equal)");
        EXPECT_EQ(log.Messages()[0].instanceID, spot->GetInstanceID());
    }
    // A refused cookie must not stay on the light, even though the caller gets no return value to
    // tell it so.
    EXPECT_TRUE(spot->GetLightData().m_Cookie.IsNull());
    // The binding decodes the cookie's own encoding (kind 2: scale 5 in a gamma project).
    square->SetLightmapFormat(2);
    // Nothing else is called before the checks, so assigning the cookie must itself fill in the
    // binding's size and decode values.
    spot->SetCookie(square);
    EXPECT_TRUE(spot->GetLightData().m_HasCookie);
    EXPECT_EQ(spot->GetLightData().m_CookieBinding.width, 64.0f);
    EXPECT_EQ(spot->GetLightData().m_CookieBinding.hdrDecode[0], 5.0f);
    EXPECT_EQ(spot->GetLightData().m_CookieBinding.hdrDecode[1], 1.0f);
    {
        LogCapture log;
        point->SetCookie(square); // a point light takes only cube maps, silently
        EXPECT_TRUE(log.Messages().empty());
    }
    EXPECT_TRUE(point->GetLightData().m_Cookie.IsNull());
    // A refusal leaves the binding empty as well, so no texture id of the rejected cookie lingers
    // there.
    EXPECT_EQ(point->GetLightData().m_CookieBinding.textureID, 0u);
    DestroyObjectAndFree(flat);
    DestroyObjectAndFree(square);
}

TEST_F(LightingTest, DerivedValuesFollowTheSwitches)
{
    SharedLightData d(kMemTempAlloc);
    d.m_Color = ColorRGBA(0.5f, 0.25f, 1.0f, 1.0f);
    d.m_Intensity = 2.0f;
    d.m_SpotAngle = 60.0f;
    // By default intensity is multiplied in before the conversion to linear: green is 0.25 x 2 =
    // 0.5, then converted.
    ComputeLightDerivedValues(d);
    EXPECT_FLOAT_EQ(d.m_LinearColor.r, 1.0f); // linear of 2 x 0.5
    EXPECT_FLOAT_EQ(d.m_LinearColor.g, GammaToLinearSpace(0.5f));
    EXPECT_FLOAT_EQ(d.m_LinearColor.b, GammaToLinearSpace(2.0f));
    // Both spot values use half the angle: for 60 degrees, cot 30 is 1.7320508 and 1 / cos 30 is
    // 1.1547005.
    EXPECT_NEAR(d.m_SpotCotangent, 1.7320508f, 1e-5f);
    EXPECT_NEAR(d.m_SpotInverseCosine, 1.1547005f, 1e-5f);
    // With intensity 2 this is sqrt(400 - 1) x 0.5, or about 9.99.
    EXPECT_NEAR(d.m_AreaRange, std::sqrt(2.0f / 0.005f - 1.0f) * 0.5f, 1e-4f);

    LightGraphicsSwitches linear;
    linear.lightsUseLinearIntensity = true;
    SetLightGraphicsSwitches(linear);
    ComputeLightDerivedValues(d);
    // With the switch on, the order reverses: the colour is converted first and then scaled. Green
    // is about 0.05 x 2 = 0.10, against about 0.21 before.
    EXPECT_FLOAT_EQ(d.m_LinearColor.g, GammaToLinearSpace(0.25f) * 2.0f);
    // The switches are global, so the defaults go back before anything else computes a light.
    SetLightGraphicsSwitches(LightGraphicsSwitches());

    // Too dim for a real root: the area light reaches nothing instead of a NaN range.
    d.m_Intensity = 0.001f;
    // 0.001 / 0.005 - 1 is -0.8, whose square root would be NaN.
    ComputeLightDerivedValues(d);
    EXPECT_EQ(d.m_AreaRange, 0.0f);
}

TEST_F(LightingTest, StoredFormRoundTripsAndOlderVersionsUpgrade)
{
    Light* light = ObjectProduce<Light>();
    light->Reset();
    light->SetLightType(kLightSpot);
    light->SetSpotAngle(45.0f);
    light->SetShadowType(kLightShadowsHard);
    light->SetCullingMask(0x5u);
    StoredRecord stored = StoreRecord(*light, "Light");
    EXPECT_EQ(stored.tree.Root().Version(), 8);
    // The order counts as well as the names, since the lists are compared element by element.
    const std::vector<std::string> expected = {"m_GameObject", "m_Enabled", "m_Type", "m_Color", "m_Intensity", "m_Range", "m_SpotAngle",
        "m_CookieSize", "m_Shadows", "m_Cookie", "m_DrawHalo", "m_BakingOutput", "m_Flare", "m_RenderMode", "m_CullingMask",
        "m_Lightmapping", "m_AreaSize", "m_BounceIntensity", "m_ColorTemperature", "m_UseColorTemperature"};
    EXPECT_EQ(TopLevelFieldNames(stored.tree), expected);
    // The mask is stored as a struct with one inner field, not as a bare integer, so both levels
    // are checked.
    const TypeTreeIterator mask = FindChild(stored.tree.Root(), "m_CullingMask");
    EXPECT_STREQ(mask.Type(), "BitField");
    ASSERT_TRUE(mask.FirstChild());
    EXPECT_STREQ(mask.FirstChild().Name(), "m_Bits");
    EXPECT_STREQ(mask.FirstChild().Type(), "unsigned int");
    Light* copy = ObjectProduce<Light>();
    ASSERT_TRUE(ConvertRecord(*copy, "Light", stored));
    EXPECT_EQ(copy->GetLightData().m_SpotAngle, 45.0f);
    EXPECT_EQ(copy->GetLightData().m_Shadows.m_Type, kLightShadowsHard);
    EXPECT_EQ(copy->GetLightData().m_CullingMask, 0x5u);

    struct Case
    {
        int16_t version;
        float intensity, cookieSize;
        int32_t lightmappingMask;
        float temperature;
        bool useTemperature;
    };
    // No player settings: gamma, so version 5 only doubles.
    const Case cases[] = {
        {8, 0.75f, 3.0f, 0, 3000.0f, true},
        {7, 0.75f, 3.0f, 0x20002, 6570.0f, false},
        {5, 1.5f, 3.0f, 0x20002, 6570.0f, false},
        {2, 1.5f, 80.0f, 0x20002, 6570.0f, false},
    };
    for (const Case& c : cases)
    {
        LightVersion old;
        old.version = c.version;
        Light* read = ObjectProduce<Light>();
        // A record leaves out the fields its version lacks, so the light gets defaults before the
        // conversion fills in the rest.
        read->Reset();
        ASSERT_TRUE(ConvertRecord(*read, "Light", StoreRecord(old, "Light"))) << c.version;
        const SharedLightData& d = read->GetLightData();
        EXPECT_FLOAT_EQ(d.m_Intensity, c.intensity) << c.version;
        EXPECT_FLOAT_EQ(d.m_CookieSize, c.cookieSize) << c.version;
        // Only versions up to 6 store the lightmapped flag, so the mask column counts just for
        // those rows. For 7 and 8 the mask must stay 0, whatever the row says.
        EXPECT_EQ(d.m_BakingOutput.lightmappingMask, c.version <= 6 ? c.lightmappingMask : 0) << c.version;
        EXPECT_EQ(d.m_ColorTemperature, c.temperature) << c.version;
        EXPECT_EQ(d.m_UseColorTemperature, c.useTemperature) << c.version;
        DestroyObjectAndFree(read);
    }
    DestroyObjectAndFree(light);
    DestroyObjectAndFree(copy);
}

TEST_F(LightingTest, AnimatedPropertiesClampAndRefresh)
{
    Light* light = MakeLight("lamp", kLightPoint);
    float v = -3.0f;
    EXPECT_EQ(AnimatedValue(*light, "m_Range", &v), 0.0f);
    v = -1.0f;
    EXPECT_EQ(AnimatedValue(*light, "m_Intensity", &v), 0.0f);
    v = 0.5f;
    // Intensity is still 0 from the clamp above, so the linear colour can only become right once
    // the next write sets intensity to 1 and recomputes it.
    AnimatedValue(*light, "m_Color.g", &v);
    v = 1.0f;
    AnimatedValue(*light, "m_Intensity", &v);
    EXPECT_FLOAT_EQ(light->GetLightData().m_LinearColor.g, GammaToLinearSpace(0.5f)); // refreshed
    v = 1.0f;
    // Despite its name, this path drives the on/off switch: 1 turns the use of temperature on and
    // leaves the stored 6570 untouched.
    AnimatedValue(*light, "m_ColorTemperature", &v);
    EXPECT_TRUE(light->GetLightData().m_UseColorTemperature);
    EXPECT_EQ(light->GetLightData().m_ColorTemperature, 6570.0f); // the switch, not kelvin
    v = 0.0f;
    EXPECT_EQ(AnimatedValue(*light, "m_ColorTemperature", &v), 0.0f);
}

TEST_F(LightingTest, VertexRecordPerType)
{
    SharedLightData d(kMemTempAlloc);
    Matrix4x4SetTR(d.m_LightToWorld, Vector3f(1, 2, 3), LookDown());
    d.m_Range = 5.0f;
    d.m_SpotAngle = 30.0f;
    d.m_Type = kLightSpot;
    ComputeLightDerivedValues(d);
    // The pointer looks into the record itself, so it also shows the values of each later
    // recomputation.
    const float* v = d.m_VertexRecord.data;
    EXPECT_EQ(v[0], 1.0f);
    // Position lights put their position in the first three floats with a 1 after it; the
    // directional case below puts its direction there with a 0.
    EXPECT_EQ(v[3], 1.0f);
    EXPECT_NEAR(v[5], -1.0f, 1e-6f); // forward points down
    EXPECT_FLOAT_EQ(v[13], 1.0f);    // 25 / range²
    EXPECT_EQ(v[14], 30.0f);
    d.m_Type = kLightDirectional;
    ComputeLightDerivedValues(d);
    EXPECT_NEAR(v[1], -1.0f, 1e-6f);
    // Floats 3 to 7: the 0 that marks a direction, then the fixed 1, 0, 0, 0 where the spot had
    // its forward vector.
    const std::vector<float> tail(v + 3, v + 8);
    EXPECT_EQ(tail, (std::vector<float>{0, 1, 0, 0, 0}));
    EXPECT_EQ(v[13], 0.0f);
    EXPECT_EQ(v[14], -1.0f);
    EXPECT_EQ(v[15], 1.0f);
    {
        LogCapture log;
        d.m_Type = 9;
        // Called directly, because validation would have clamped the type before it got here.
        FillLightVertexRecord(d);
        ASSERT_EQ(log.Messages().size(), 1u);
        EXPECT_EQ(log.Messages()[0].message, "Unsupported light type");
    }
}

// The record's colour is the light's linear colour, its red, green and blue encoded to sRGB only under
// the gamma colour space; without player settings it stays linear.
TEST_F(LightingTest, VertexRecordColourFollowsTheColourSpace)
{
    SharedLightData d(kMemTempAlloc);
    d.m_Type = kLightPoint;
    d.m_Range = 5.0f;
    d.m_LinearColor = ColorRGBA(0.002f, 0.5f, 2.0f, 0.25f);
    const float* c = d.m_VertexRecord.data + 8;
    PlayerSettings* previous = GetPlayerSettingsPtr();
    // The slot is emptied to test the case without settings, so the previous pointer must be kept
    // for the end of the test.
    SetGameManager(kPlayerSettingsSlot, nullptr);
    FillLightVertexRecord(d);
    EXPECT_EQ(std::vector<float>(c, c + 4), (std::vector<float>{0.002f, 0.5f, 2.0f, 0.25f}));
    PlayerSettings* player = ObjectProduce<PlayerSettings>();
    SetGameManager(kPlayerSettingsSlot, player);
    player->m_ActiveColorSpace = 0;
    FillLightVertexRecord(d);
    // The three inputs hit different parts of the curve: 0.002 lies on the straight part (x
    // 12.92), 0.5 on the sRGB power part, and 2 lies above 1, where the result is 2 to the power 1
    // / 2.2 and is not cut off at 1.
    EXPECT_NEAR(c[0], 0.02584f, 1e-6f);
    EXPECT_NEAR(c[1], 0.735357f, 1e-5f);
    EXPECT_NEAR(c[2], 1.370351f, 1e-5f);
    EXPECT_EQ(c[3], 0.25f);
    player->m_ActiveColorSpace = 1;
    FillLightVertexRecord(d);
    EXPECT_EQ(std::vector<float>(c, c + 4), (std::vector<float>{0.002f, 0.5f, 2.0f, 0.25f}));
    // Restored before the temporary settings are destroyed, so the slot does not point at a freed
    // object.
    SetGameManager(kPlayerSettingsSlot, previous);
    DestroyObjectAndFree(player);
}

TEST_F(LightingTest, LightHelpersFollowTheirTables)
{
    EXPECT_EQ(LightRenderModeBias(0), 0.0f);
    EXPECT_EQ(LightRenderModeBias(1), 1000.0f);
    EXPECT_EQ(LightRenderModeBias(2), -1000.0f);
    EXPECT_FLOAT_EQ(LightFalloff(0.0f), 1.0f);
    // The falloff is 1 / (1 + 25x): 0.5 gives 1 / 13.5. Near the end a fade comes on top, so 0.82
    // gives 1 / 21.5 times one half, and beyond 1 nothing is left.
    EXPECT_FLOAT_EQ(LightFalloff(0.5f), 1.0f / 13.5f);
    EXPECT_FLOAT_EQ(LightFalloff(0.82f), (1.0f / 21.5f) * 0.5f);
    EXPECT_EQ(LightFalloff(1.01f), 0.0f);
    SharedLightData d(kMemTempAlloc);
    struct Bake
    {
        int32_t type, mask, category;
    };
    // An area light is category 2 even with an empty mask. Mask 3 contains the bit of mask 2 but
    // still gives 0, so having that bit set is not enough.
    const Bake bakes[] = {{kLightArea, 0, 2}, {kLightPoint, 0, 0}, {kLightPoint, 2, 2}, {kLightPoint, 4, 1}, {kLightPoint, 8, 0}, {kLightPoint, 3, 0}};
    for (const Bake& b : bakes)
    {
        d.m_Type = b.type;
        d.m_BakingOutput.lightmappingMask = b.mask;
        EXPECT_EQ(GetLightBakeCategory(d), b.category) << b.type << " " << b.mask;
    }
    d.m_Type = kLightSpot;
    d.m_Range = 10.0f;
    d.m_SpotAngle = 0.0005f;
    EXPECT_FALSE(LightHasEffect(d));
    d.m_Type = kLightPoint;
    d.m_Range = 1e-9f;
    EXPECT_FALSE(LightHasEffect(d));
    // The tiny range and angle from the cases above are still set; a directional light has an
    // effect regardless of them.
    d.m_Type = kLightDirectional;
    EXPECT_TRUE(LightHasEffect(d));
}

// Stored lights spelled byte by byte from the format tables, one per version the upgrades tell apart.
TEST_F(LightingTest, HandSpelledRecordsOfEachVersionLoad)
{
    struct Case
    {
        const char* file;
        int32_t type;
        float intensity, spotAngle, cookieSize, temperature;
        bool useTemperature;
    };
    const Case cases[] = {
        {"LightVersion8.hex", kLightSpot, 2.0f, 40.0f, 3.0f, 4000.0f, true},
        {"LightVersion7.hex", kLightPoint, 1.5f, 30.0f, 10.0f, 6570.0f, false},
        {"LightVersion5.hex", kLightDirectional, 1.5f, 30.0f, 10.0f, 6570.0f, false}, // twice the stored 0.75
        {"LightVersion2.hex", kLightSpot, 2.0f, 50.0f, 100.0f, 6570.0f, false},       // twice the angle; the default intensity doubled too
    };
    for (const Case& c : cases)
    {
        // Names the fixture in each failure message, since most checks in the loop would not say
        // which file they were reading.
        SCOPED_TRACE(c.file);
        Light* light = MakeLight("stored", kLightPoint);
        StoredRecord stored;
        ASSERT_TRUE(ReadStoredRecordFixture(TestFixturePath(ORVIX_TEST_FIXTURES, c.file), stored));
        ASSERT_TRUE(ConvertRecord(*light, "Light", stored));
        const SharedLightData& d = light->GetLightData();
        EXPECT_EQ(d.m_Type, c.type);
        EXPECT_FLOAT_EQ(d.m_Intensity, c.intensity);
        EXPECT_FLOAT_EQ(d.m_SpotAngle, c.spotAngle);
        EXPECT_FLOAT_EQ(d.m_CookieSize, c.cookieSize);
        EXPECT_FLOAT_EQ(d.m_ColorTemperature, c.temperature);
        EXPECT_EQ(d.m_UseColorTemperature, c.useTemperature);
    }
    // The version-8 record's colour and shadows as stored; the version-5 one marked lightmapped.
    Light* v8 = MakeLight("v8", kLightPoint);
    StoredRecord stored;
    ASSERT_TRUE(ReadStoredRecordFixture(TestFixturePath(ORVIX_TEST_FIXTURES, "LightVersion8.hex"), stored));
    ASSERT_TRUE(ConvertRecord(*v8, "Light", stored));
    const SharedLightData& d = v8->GetLightData();
    // The numbers differ from one another, so a field read from the wrong place would show up.
    EXPECT_FLOAT_EQ(d.m_Color.g, 0.25f);
    EXPECT_FLOAT_EQ(d.m_Range, 7.0f);
    EXPECT_EQ(d.m_Shadows.m_Type, kLightShadowsHard);
    EXPECT_FLOAT_EQ(d.m_Shadows.m_Strength, 0.5f);
    EXPECT_FLOAT_EQ(d.m_Shadows.m_Bias, 0.125f);
    EXPECT_FLOAT_EQ(d.m_Shadows.m_NormalBias, 0.25f);
    EXPECT_FLOAT_EQ(d.m_Shadows.m_NearPlane, 0.375f);
    Light* v5 = MakeLight("v5", kLightPoint);
    ASSERT_TRUE(ReadStoredRecordFixture(TestFixturePath(ORVIX_TEST_FIXTURES, "LightVersion5.hex"), stored));
    ASSERT_TRUE(ConvertRecord(*v5, "Light", stored));
    EXPECT_EQ(v5->GetLightData().m_BakingOutput.lightmappingMask, 0x20002);
}

namespace
{
// Searches the list by handle and returns null if there is no such halo. The pointer leads into
// the list itself, so the test looks the handle up again after a change instead of keeping an old
// pointer.
const Halo* FindHalo(int32_t handle)
{
    for (size_t i = 0; i < GetHaloList().Size(); ++i)
        if (GetHaloList().At(i).handle == handle)
            return &GetHaloList().At(i);
    return nullptr;
}
} // namespace

TEST_F(LightingTest, AHaloLightIsKeptInTheCamerasHaloList)
{
    Light* light = MakeLight("lamp", kLightPoint, Vector3f(1, 2, 3));
    light->SetRange(6.0f);
    // Zero stands for having no halo.
    EXPECT_EQ(light->GetHaloHandle(), 0);
    light->SetDrawHalo(true);
    const int32_t handle = light->GetHaloHandle();
    ASSERT_NE(handle, 0);
    const Halo* halo = FindHalo(handle);
    ASSERT_NE(halo, nullptr);
    // Without render settings the halo strength is 0.5: half the range, and the colour scaled by its gamma.
    EXPECT_FLOAT_EQ(halo->size, 3.0f);
    EXPECT_EQ(halo->transform, light->GetGameObject().QueryComponent<Transform>());
    EXPECT_EQ(halo->layerMask, 1u);
    // Linear 0.5 is about 0.735 in gamma space; times 255 plus the 0.5 for rounding gives 188.
    const uint8_t expected = static_cast<uint8_t>(LinearToGammaSpace(0.5f) * 255.0f + 0.5f);
    EXPECT_EQ(halo->color.r, expected);

    light->SetRange(2.0f);
    // A new range updates the existing entry: the old handle still finds it, with half of 2 as its
    // size.
    ASSERT_NE(FindHalo(handle), nullptr);
    EXPECT_FLOAT_EQ(FindHalo(handle)->size, 1.0f);

    // Disabled, the light leaves the list; enabled with the halo still on, it comes back.
    light->SetEnabled(false);
    EXPECT_EQ(FindHalo(handle), nullptr);
    EXPECT_EQ(light->GetHaloHandle(), 0);
    light->SetEnabled(true);
    ASSERT_NE(light->GetHaloHandle(), 0);
    // Read anew, because the first handle went away with the removed entry and need not come back.
    const int32_t again = light->GetHaloHandle();
    EXPECT_NE(FindHalo(again), nullptr);

    light->SetDrawHalo(false);
    EXPECT_EQ(FindHalo(again), nullptr);
    const size_t before = GetHaloList().Size();
    light->SetDrawHalo(true);
    EXPECT_EQ(GetHaloList().Size(), before + 1);
    // The halo is still on here, so destroying the light has to take its entry out of the list.
    DestroyGameObjectHierarchy(light->GetGameObject());
    // The lamp is already gone, so the fixture's list must not keep it.
    made.clear();
    EXPECT_EQ(GetHaloList().Size(), before);
}

namespace
{
// A minimal animation module that notes the last registration and counts the calls; its other
// methods do nothing useful and exist because the interface requires them.
class RecordingAnimation final : public IAnimation
{
public:
    bool BindSkinnedMeshBonesToAvatar(Object&, const uint32_t*, int32_t, int16_t*) override { return false; }
    void RegisterCustomBinding(const Type* type, int32_t kind, const IAnimationBinding* binding) override
    {
        lastType = type, lastKind = kind, lastBinding = binding, ++calls;
    }
    IAnimatedPropertyEvaluator* CreateAnimatedPropertyEvaluator(const FloatCurveList*, System::Object*) override { return nullptr; }
    void DestroyAnimatedPropertyEvaluator(IAnimatedPropertyEvaluator*& evaluator) override { evaluator = nullptr; }
    const Type* lastType = nullptr;
    int32_t lastKind = 0;
    const IAnimationBinding* lastBinding = nullptr;
    int calls = 0;
};
} // namespace

// The animatable properties reach an animation module for the Light class under kind 25.
TEST(LightAnimation, ThePropertiesAreRegisteredWithTheAnimationModule)
{
    // Without a module the call must simply do nothing. It comes first, and the count below covers
    // only the call with a real one.
    RegisterLightAnimationBinding(nullptr);
    RecordingAnimation animation;
    RegisterLightAnimationBinding(&animation);
    ASSERT_EQ(animation.calls, 1);
    EXPECT_EQ(animation.lastType, TypeOf(Light));
    EXPECT_EQ(animation.lastKind, 25);
    // The module must get the same shared binding object that the getter returns, not a copy of
    // it.
    EXPECT_EQ(animation.lastBinding, GetLightPropertyBinding());
}
