/*
 * Drives the renderer bindings as an animation clip would, against a real MeshRenderer.
 * GenerateBinding parses an attribute path into a BoundCurve, BindValue puts that into its
 * run-time form, and set and get calls then go through to the renderer's slots, property sheet or
 * flags. The fixture's Bind runs the first two steps and keeps the last accepted result in
 * m_Bound, which the value checks use. The environment hooks at the top set up message handling
 * before a test creates a GameObject.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/Foundation/Modules/ModuleInterfaces.h"
#include "Runtime/Foundation/Strings/CoreString.h"

#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Meshes/Animation/RendererAnimationBindings.h"
#include "Runtime/Meshes/MeshRenderer.h"
#include "Runtime/Objects/Core/Tests/ObjectTestEnvironment.h"
#include "Runtime/Objects/GameObjects/ComponentUtility.h"
#include "Runtime/Objects/GameObjects/GameObject.h"
#include "Runtime/Objects/GameObjects/MessageIdentifier.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Tests/ShaderTestSupport.h"

using namespace shadertest;

namespace
{
// The handler is initialised once the runtime types are registered, since it takes the type
// registry and the Object type. Resolving waits for the class initialisers, in the hook below.
void AfterRuntimeTypes() { MessageHandlerInitialize(GetMessageHandler(), GetTypeRegistry(), TypeOf(Object)); }
void AfterClassInitializers() { MessageHandlerResolve(GetMessageHandler()); }
ObjectTestEnvironmentHooks MakeHooks()
{
    ObjectTestEnvironmentHooks hooks;
    hooks.afterRuntimeTypes = &AfterRuntimeTypes;
    hooks.afterClassInitializers = &AfterClassInitializers;
    return hooks;
}
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new ObjectTestEnvironment(MakeHooks()));

// Gives each test its own GameObject with a two-slot renderer, so nothing written to slots, sheet
// or flags carries over to the next test.
class RendererBindingTest : public ShaderTest
{
protected:
    void SetUp() override
    {
        ShaderTest::SetUp();
        MakeErrorShader();
        const char* const classes[] = {"Transform", "MeshFilter", "MeshRenderer", nullptr};
        m_GameObject = CreateGameObjectWithComponents("Animated", classes);
        m_Renderer = m_GameObject->QueryComponent<MeshRenderer>();
        // With two slots, index 1 is the last valid one and index 2 the first past the count.
        m_Renderer->SetMaterialCount(2);
        m_Bound.targetObject = m_Renderer;
    }
    void TearDown() override
    {
        // Runs before the base fixture's teardown, the reverse of the order in SetUp.
        DestroyGameObjectHierarchy(*m_GameObject);
        ShaderTest::TearDown();
    }
    // The four default channels of _Color are not all alike: green is 0.5 and blue 0.25, so a read
    // of the wrong one of these shows up as a wrong value.
    Material& ColorMaterial()
    {
        PassSpec pass;
        Shader* shader = MakeShader(MakeForm("Test/Tinted", {{pass}}, {{"_Color", kSerializedPropColor, {1, 0.5f, 0.25f, 1}}}));
        return *Track(MaterialCreate(shader));
    }
    // Generates and binds; false when refused.
    bool Bind(const IAnimationBinding& binding, const char* attribute, bool pptr)
    {
        // Works on a local curve, so a refused attribute leaves m_Bound on the last accepted
        // binding.
        BoundCurve bound;
        if (!binding.GenerateBinding(attribute, pptr, bound))
            return false;
        // Binding may rewrite the custom index in place, as the material binding does when it
        // swaps a name hash for an identifier, so the copy to m_Bound comes afterwards.
        binding.BindValue(bound);
        bound.targetObject = m_Renderer;
        m_Bound = bound;
        return true;
    }
    // Unsigned, because kinds 2 and 3 set the top bit: shifting a negative int32_t right by 30
    // would give -2 for kind 2 instead of 2.
    static uint32_t Data(const BoundCurve& bound) { return static_cast<uint32_t>(bound.customIndex); }

    GameObject* m_GameObject = nullptr;
    MeshRenderer* m_Renderer = nullptr;
    BoundCurve m_Bound;
};

TEST_F(RendererBindingTest, MaterialSlotsBindOnObjectCurvesOnly)
{
    RendererAnimationBinding binding;
    // A negative index, a missing closing bracket and a wrong array name: the whole path has to
    // match, even on an object reference curve.
    for (const char* refused : {"m_Materials.Array.data[-1]", "m_Materials.Array.data[1", "m_Material.Array.data[1]"})
        EXPECT_FALSE(Bind(binding, refused, true)) << refused;
    // The same path is accepted on the next line, so only the curve type causes this refusal.
    EXPECT_FALSE(Bind(binding, "m_Materials.Array.data[2]", false));
    ASSERT_TRUE(Bind(binding, "m_Materials.Array.data[2]", true));
    EXPECT_EQ(m_Bound.customIndex, 2);
    EXPECT_EQ(m_Bound.attribute, 2u) << "a clip stores the slot as its attribute";
    EXPECT_EQ(binding.BindValue(m_Bound), &kAnimationMaterialValue);
    // Two slots: the third is ignored on set and reads as 0.
    Material& material = ColorMaterial();
    // Binding does not check the slot against the renderer's count; the index is tested when the
    // value is set or read.
    binding.SetObjectReferenceValue(m_Bound, material.GetInstanceID());
    EXPECT_EQ(binding.GetObjectReferenceValue(m_Bound), 0);
    ASSERT_TRUE(Bind(binding, "m_Materials.Array.data[1]", true));
    binding.SetObjectReferenceValue(m_Bound, material.GetInstanceID());
    EXPECT_EQ(binding.GetObjectReferenceValue(m_Bound), material.GetInstanceID());
    EXPECT_EQ(m_Renderer->GetMaterial(1).GetInstanceID(), material.GetInstanceID());
    // The slot takes the id the clip names as it is, whether or not that object is loaded now.
    const int32_t notLoaded = 987654;
    ASSERT_EQ(PPtrGetObject(notLoaded), nullptr);
    binding.SetObjectReferenceValue(m_Bound, notLoaded);
    EXPECT_EQ(binding.GetObjectReferenceValue(m_Bound), notLoaded);
}

TEST_F(RendererBindingTest, MaterialAttributesNameAKindAComponentAndAProperty)
{
    RendererMaterialAnimationBinding binding;
    struct Case
    {
        const char* attribute;
        bool accepted;
        uint32_t kind, component;
    };
    // The word is kind << 30, component << 28, then 28 bits of hash. "_Color.a" is kind 1,
    // component 3, so its top digit is 0x7; "_MainTex_ST.z" is kind 0, component 2, giving 0x2; a
    // bare "_Color" is kind 2, giving 0x8. A suffix must be exactly one known letter.
    const Case cases[] = {
        {"material._Color.a", true, kMaterialBindingColor, 3},
        {"material._Color.rgb", false, 0, 0},
        {"material._Color", true, kMaterialBindingFloat, 0},
        {"material._MainTex_ST.z", true, kMaterialBindingVector, 2},
        {"material._Color.q", false, 0, 0},
        {"material._Color.", false, 0, 0},
        {"materials._Color", false, 0, 0},
    };
    for (const Case& c : cases)
    {
        BoundCurve bound;
        ASSERT_EQ(binding.GenerateBinding(c.attribute, false, bound), c.accepted) << c.attribute;
        if (!c.accepted)
            continue;
        // Taken before BindValue below replaces the hash in the low 28 bits with the property's
        // identifier.
        uint32_t data = Data(bound);
        EXPECT_EQ(bound.attribute, data) << "a clip stores the generated word as its attribute: " << c.attribute;
        EXPECT_EQ(data >> 30, c.kind) << c.attribute;
        EXPECT_EQ((data >> 28) & 3u, c.component) << c.attribute;
        // Skips the nine characters of "material." and cuts at the next dot. Without a component
        // find returns npos and the whole rest is the name: "_Color.a" and "_Color" both give
        // "_Color".
        const std::string property = std::string(c.attribute + 9).substr(0, std::string(c.attribute + 9).find('.'));
        // The top four bits of the hash make way for kind and component, so both sides are masked
        // before they are compared.
        EXPECT_EQ(data & kMaterialBindingPropertyMask, ShaderPropertyNameHash(property.c_str()) & kMaterialBindingPropertyMask);
        EXPECT_EQ(binding.BindValue(bound), &kAnimationFloatValue);
        EXPECT_EQ(static_cast<ShaderPropertyName>(Data(bound) & kMaterialBindingPropertyMask), Name(property.c_str())) << c.attribute;
    }
    // Material values are float curves, so an otherwise valid path is refused for object
    // references.
    EXPECT_FALSE(Bind(binding, "material._Color", true));
    // A hash no registered name has binds to the "none" identifier.
    BoundCurve unknown;
    // Gives 0x80ABCDEF. After binding, the low 28 bits are all ones, which stands for no property.
    unknown.customIndex = static_cast<int32_t>((kMaterialBindingFloat << 30) | 0x0ABCDEFu);
    binding.BindValue(unknown);
    EXPECT_EQ(Data(unknown) & kMaterialBindingPropertyMask, kMaterialBindingPropertyMask);
}

TEST_F(RendererBindingTest, ValuesGoToTheRenderersSheetAndReadBackFromItOrItsMaterials)
{
    Material& tinted = ColorMaterial();
    // The tinted material goes in slot 1, so the read below has to look past slot 0 to find
    // _Color.
    m_Renderer->SetMaterial(1, PPtr<Material>(tinted.GetInstanceID()));
    RendererMaterialAnimationBinding binding;

    // Not in the renderer's sheet: the first material that has it answers.
    ASSERT_TRUE(Bind(binding, "material._Color.g", false));
    EXPECT_FLOAT_EQ(binding.GetFloatValue(m_Bound), 0.5f);

    // No material here declares _Offset, so the write itself has to add the vector to the sheet.
    // Only y is written, and x is expected to start at 0.
    ASSERT_TRUE(Bind(binding, "material._Offset.y", false));
    binding.SetFloatValue(m_Bound, 3.0f);
    const ShaderPropertySheet* sheet = m_Renderer->GetPropertySheet();
    ASSERT_NE(sheet, nullptr);
    const int32_t index = sheet->Find(Name("_Offset"), kShaderPropVector);
    ASSERT_GE(index, 0);
    EXPECT_EQ(sheet->GetVector(index).y, 3.0f);
    EXPECT_EQ(sheet->GetVector(index).x, 0.0f);
    EXPECT_EQ(binding.GetFloatValue(m_Bound), 3.0f);

    // Without a component suffix the value is stored as a float rather than as part of a vector.
    ASSERT_TRUE(Bind(binding, "material._Glow", false));
    binding.SetFloatValue(m_Bound, 0.75f);
    EXPECT_EQ(binding.GetFloatValue(m_Bound), 0.75f);
}

namespace
{
// Records the emission colours realtime GI is handed.
class EmissionRecorder final : public IEnlighten
{
public:
    bool UpdateSystemMaterials(int32_t) override { return false; }
    void SceneLoaded(int32_t, int32_t) override {}
    void LoadSystemsForScene(int32_t, bool, const CoreString&, bool) override {}
    bool IntegrateSceneGIData(int32_t, int32_t, Object&, int32_t) override { return true; }
    void UpdateAllMaterials() override {}
    void UpdateEnvironment() override {}
    void BeginSceneLoad() override {}
    bool HasRealtimeLightmaps() override { return false; }
    void RebuildSystemsAfterLoad() override {}
    void ResetSelectionAfterLoad() override {}
    // The one override that records; the others only satisfy the interface. Both lists grow
    // together, so equal positions belong to the same call.
    bool SetRendererEmission(int32_t renderer, const ColorRGBA& colour) override
    {
        renderers.push_back(renderer);
        reds.push_back(colour.r);
        return true;
    }
    std::vector<int32_t> renderers;
    std::vector<float> reds;
};
} // namespace

// The blue component of an animated "_EmissionColor" on a renderer with a realtime lightmap hands the
// colour to realtime GI; its red or green, other properties, and renderers without a realtime lightmap do not.
TEST_F(RendererBindingTest, AnimatedEmissionReachesRealtimeGI)
{
    EmissionRecorder gi;
    // The interface is global, so the installed one is kept here and put back after the last
    // write.
    IEnlighten* installed = GetEnlightenInterface();
    SetEnlightenInterface(&gi);
    RendererMaterialAnimationBinding binding;
    ASSERT_TRUE(Bind(binding, "material._EmissionColor.b", false));
    // This index must count as having no realtime lightmap, although it differs from the field's
    // default of 0xFFFF.
    m_Renderer->m_DynamicLightmapIndex = 0xFFFE;
    binding.SetFloatValue(m_Bound, 0.5f);
    EXPECT_TRUE(gi.renderers.empty()); // no realtime lightmap
    m_Renderer->m_DynamicLightmapIndex = 3;
    // These writes must not notify, but they still land in the sheet: the red of 0.75 stored here
    // is what the final check reads.
    for (const char* other : {"material._EmissionColor.r", "material._EmissionColor.g", "material._Color.b"})
    {
        ASSERT_TRUE(Bind(binding, other, false));
        binding.SetFloatValue(m_Bound, 0.75f);
    }
    EXPECT_TRUE(gi.renderers.empty());
    ASSERT_TRUE(Bind(binding, "material._EmissionColor.b", false));
    binding.SetFloatValue(m_Bound, 0.25f);
    SetEnlightenInterface(installed);
    // One entry in all: of the writes above, only the last blue one met every condition.
    EXPECT_EQ(gi.renderers, std::vector<int32_t>{m_Renderer->GetInstanceID()});
    // The curve wrote 0.25 to blue, yet red arrives as 0.75, so the full stored colour is passed
    // on and not just the animated component.
    EXPECT_EQ(gi.reds, std::vector<float>{0.75f}) << "the colour as the sheet holds it";
}

TEST_F(RendererBindingTest, ReceiveShadowsSwitchesAroundZero)
{
    GenericPropertyBinding binding;
    AddRendererGenericProperties(binding);
    ASSERT_TRUE(Bind(binding, "m_ReceiveShadows", false));
    // The refusal leaves m_Bound on m_ReceiveShadows, which the loop below goes on using.
    EXPECT_FALSE(Bind(binding, "m_CastShadows", false));
    // Distance from zero decides, not sign: 0.0005 is off while -1 is on. Each case after the
    // first flips the flag, so an ignored write would fail.
    const struct
    {
        float value;
        bool on;
    } cases[] = {{0.0005f, false}, {-1.0f, true}, {0.0f, false}, {0.5f, true}};
    for (const auto& c : cases)
    {
        binding.SetFloatValue(m_Bound, c.value);
        EXPECT_EQ(m_Renderer->GetRendererFlags().receiveShadows != 0, c.on) << c.value;
        // Reading gives the state of the switch, not the number written: 0.5 reads back as 1.
        EXPECT_EQ(binding.GetFloatValue(m_Bound), c.on ? 1.0f : 0.0f);
    }
}
} // namespace
