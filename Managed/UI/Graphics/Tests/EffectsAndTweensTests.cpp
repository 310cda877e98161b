// Mesh effects on a quad's triangle stream, and the colour and float tweens on their driver.
#include <gtest/gtest.h>

#include "Managed/UI/Effects/MeshEffects.h"
#include "Managed/UI/Graphics/Image.h"
#include "Managed/UI/Graphics/Tests/GraphicsScene.h"
#include "Testing/LogCapture.h"

namespace GraphicsTests
{
namespace
{
using OrvixEngine::Color32;
using OrvixEngine::UIVertex;
typedef System::Collections::Generic::List<UIVertex> VertexList;

// A quad of the given vertex alpha, built in a helper.
Ref<VertexHelper> QuadHelper(uint8_t alpha)
{
    Ref<VertexHelper> vh = mr::New<VertexHelper>();
    const Color32 c{255, 255, 255, alpha};
    // The corners run lower left, upper left, upper right, lower right on a 10 by 10 square. The
    // tests rely on this order: vertex 0 is at the origin and vertex 2 at (10, 10).
    vh->AddVert(Vector3{0, 0, 0}, c, Vector2{0, 0});
    vh->AddVert(Vector3{0, 10, 0}, c, Vector2{0, 1});
    vh->AddVert(Vector3{10, 10, 0}, c, Vector2{1, 1});
    vh->AddVert(Vector3{10, 0, 0}, c, Vector2{1, 0});
    // Two triangles share the edge from corner 0 to corner 2, so the quad is four vertices in the
    // helper but six in a triangle stream.
    vh->AddTriangle(0, 1, 2);
    vh->AddTriangle(2, 3, 0);
    return vh;
}

Ref<VertexList> StreamOf(const Ref<VertexHelper>& vh)
{
    // The stream writes one entry per triangle index, so shared corners appear twice and the count
    // is a multiple of six per quad. The helper itself is left as it was.
    Ref<VertexList> stream = mr::New<VertexList>();
    vh->GetUIVertexStream(stream);
    return stream;
}

TEST(MeshEffects, ShadowAndOutlineDrawOffsetCopiesBeneathTheGeometry)
{
    GraphicsScene scene;
    Ref<Box> box = scene.MakeBox("box", scene.MakeCanvas("canvas"));
    Ref<Shadow> shadow = box->get_gameObject()->AddComponentOf<Shadow>();
    Ref<VertexHelper> vh = QuadHelper(128);
    // The effect is called directly on a hand-built helper, so the result does not depend on a
    // canvas rebuild.
    shadow->ModifyMesh(vh);
    Ref<VertexList> shadowed = StreamOf(vh);
    // Six entries for the shadow copy and six for the original quad.
    ASSERT_EQ(shadowed->get_Count(), 12);
    // The first six are the shadow: moved by (1, -1), black, alpha 127 x 128 / 255.
    EXPECT_EQ(shadowed->get_Item(0).position.x, 1.0f);
    EXPECT_EQ(shadowed->get_Item(0).position.y, -1.0f);
    EXPECT_EQ(shadowed->get_Item(0).color.r, 0);
    // The product is 63.75, and the fraction is cut off, not rounded up to 64.
    EXPECT_EQ(shadowed->get_Item(0).color.a, 63);
    // Entry 6 is the first of the original quad, still in place and with its own alpha.
    EXPECT_EQ(shadowed->get_Item(6).position.x, 0.0f);
    EXPECT_EQ(shadowed->get_Item(6).color.a, 128);

    shadow->set_effectDistance(Vector2{1000, -1000});
    // Both axes are limited to 600 in size and keep their sign.
    EXPECT_EQ(shadow->get_effectDistance().x, 600.0f);
    EXPECT_EQ(shadow->get_effectDistance().y, -600.0f);
    shadow->set_enabled(false);
    vh->Dispose();
    // A fresh quad is needed because the previous helper already holds the shadow.
    vh = QuadHelper(255);
    shadow->ModifyMesh(vh);
    EXPECT_EQ(vh->get_currentVertCount(), 4) << "a disabled effect leaves the mesh";

    Ref<Outline> outline = box->get_gameObject()->AddComponentOf<Outline>();
    // Works on the four vertices the disabled shadow left alone, so the stream holds the outline's
    // output with no shadow copy mixed in.
    outline->ModifyMesh(vh);
    Ref<VertexList> outlined = StreamOf(vh);
    // Four shifted copies and the original, six entries apiece.
    ASSERT_EQ(outlined->get_Count(), 30);
    // The order in which the copies lie in the stream: the default distance (1, -1) with its signs
    // varied, y changing first.
    const float offsets[4][2] = {{1, -1}, {1, 1}, {-1, -1}, {-1, 1}};
    for (int32_t k = 0; k < 4; ++k)
    {
        SCOPED_TRACE(k);
        // The first entry of a copy comes from the corner at the origin, so its position equals
        // the offset.
        EXPECT_EQ(outlined->get_Item(k * 6).position.x, offsets[k][0]);
        EXPECT_EQ(outlined->get_Item(k * 6).position.y, offsets[k][1]);
    }
    EXPECT_EQ(outlined->get_Item(24).position.x, 0.0f) << "the unshifted quad comes last";
    EXPECT_EQ(outlined->get_Item(24).color.r, 255);
    vh->Dispose();
}

TEST(MeshEffects, ShadowSettersRebuildTheGraphicAndTheAlphaFollowsTheFlag)
{
    GraphicsScene scene;
    Ref<Box> box = scene.MakeBox("box", scene.MakeCanvas("canvas"));
    Ref<Shadow> shadow = box->get_gameObject()->AddComponentOf<Shadow>();
    // Colour and alpha flag mark on every write; the distance only when the clamped value differs.
    struct Case
    {
        const char* what;
        void (*set)(Shadow&);
        // Whether the setter is expected to leave the geometry marked stale.
        bool rebuilds;
    } cases[] = {
        {"the same colour", [](Shadow& s) { s.set_effectColor(s.get_effectColor()); }, true},
        {"the same alpha flag", [](Shadow& s) { s.set_useGraphicAlpha(s.get_useGraphicAlpha()); }, true},
        {"the same distance", [](Shadow& s) { s.set_effectDistance(Vector2{1, -1}); }, false},
        {"another distance", [](Shadow& s) { s.set_effectDistance(Vector2{600, 0}); }, true},
        {"a distance that clamps to the stored one", [](Shadow& s) { s.set_effectDistance(Vector2{900, 0}); }, false},
    };
    // The cases run in order on one shadow and build on each other: "another distance" stores
    // (600, 0), and the next case asks for (900, 0), which clamps to that same value.
    for (const Case& c : cases)
    {
        // The frame uses up earlier marks. The assertion makes sure of it, so a mark seen after
        // the setter was made by the setter.
        Frame();
        ASSERT_FALSE(box->get_geometryStale());
        c.set(*shadow);
        EXPECT_EQ(box->get_geometryStale(), c.rebuilds) << c.what;
    }

    // Without the graphic's alpha the shadow keeps its own.
    shadow->set_useGraphicAlpha(false);
    // The same vertex alpha as in the first test, where the flag was on and the shadow came out at
    // 63 instead of 127.
    Ref<VertexHelper> vh = QuadHelper(128);
    shadow->ModifyMesh(vh);
    Ref<VertexList> shadowed = StreamOf(vh);
    EXPECT_EQ(shadowed->get_Item(0).color.a, 127);
    EXPECT_EQ(shadowed->get_Item(6).color.a, 128) << "the unshadowed copy keeps the vertex alpha";
    vh->Dispose();
}

TEST(MeshEffects, PositionAsUV1CopiesPositionsIntoTheSecondCoordinates)
{
    GraphicsScene scene;
    Ref<Box> box = scene.MakeBox("box", scene.MakeCanvas("canvas"));
    Ref<PositionAsUV1> effect = box->get_gameObject()->AddComponentOf<PositionAsUV1>();
    Ref<VertexHelper> vh = QuadHelper(255);
    effect->ModifyMesh(vh);
    UIVertex v{};
    // Corner 2 is the telling one: its position is (10, 10) and its texture coordinate (1, 1), so
    // a mix-up of the two would show.
    vh->PopulateUIVertex(v, 2);
    EXPECT_EQ(v.uv1.x, 10.0f);
    EXPECT_EQ(v.uv1.y, 10.0f);
    EXPECT_EQ(v.uv0.x, 1.0f);
    vh->Dispose();

    // The legacy mesh form goes through a helper and back into the mesh.
    Ref<OrvixEngine::Mesh> mesh = mr::New<OrvixEngine::Mesh>();
    QuadHelper(255)->FillMesh(mesh);
    effect->ModifyMesh(mesh);
    // The mesh counts its coordinate sets from one, so its uv2 is the vertex's uv1.
    EXPECT_EQ(mesh->get_uv2()->operator[](2).x, 10.0f);
}

// At namespace scope so that the listener lambda can reach it without a capture. It is shared
// state, hence the clearing between steps.
std::vector<float> s_Values;

TEST(TweenDriver, PlaysOneFadeAtATimeAndEndsAtOnceWhereItCannotRun)
{
    GraphicsScene scene;
    Ref<Box> host = scene.MakeBox("host", scene.MakeCanvas("canvas"));
    Ref<TweenDriver<FloatTween>> driver = mr::New<TweenDriver<FloatTween>>();
    FloatTween tween{};
    tween.m_FromValue = 2;
    tween.m_ToValue = 4;
    tween.m_Duration = 0;
    tween.AddValueListener(OrvixEngine::Events::OrvixAction<float>::Create([](float v) { s_Values.push_back(v); }));
    {
        LogCapture log;
        // Played before Bind on purpose: one log entry is expected and the listener must stay
        // silent.
        driver->Play(tween);
        EXPECT_EQ(log.Count(), 1u) << "an unbound driver warns and plays nothing";
    }
    EXPECT_TRUE(s_Values.empty());
    driver->Bind(host);
    driver->Play(tween);
    // A single value, the end value 4; the start value 2 is not reported.
    EXPECT_EQ(s_Values, (std::vector<float>{4})) << "a zero duration ends inside the call";

    // On an inactive host the fade jumps to its end without a coroutine.
    s_Values.clear();
    // A real duration, so the immediate end that follows is due to the inactive host and not to a
    // zero length.
    tween.m_Duration = 5;
    // Done after Bind, so the driver has a host but one on which a coroutine cannot run.
    host->get_gameObject()->SetActive(false);
    driver->Play(tween);
    EXPECT_EQ(s_Values, (std::vector<float>{4}));
    s_Values.clear();
}

TEST(ColorTween, ChannelsKeepTheFromColoursOtherChannels)
{
    // Static for the same reason as a capture-free listener needs; cleared first because it keeps
    // its contents if the test is repeated.
    static std::vector<Color> s_Colors;
    s_Colors.clear();
    ColorTween tween{};
    tween.m_FromColor = Color{0, 0, 0, 0.5f};
    tween.m_ToColor = Color{1, 1, 1, 1};
    // Applied before a listener exists: this must neither fail nor record anything, which the
    // count of three below confirms.
    tween.ApplyProgress(0.5f);
    tween.AddValueListener(OrvixEngine::Events::OrvixAction<Color>::Create([](Color c) { s_Colors.push_back(c); }));
    for (ColorTweenChannels channels : {ColorTweenChannels::AllChannels, ColorTweenChannels::ColorOnly, ColorTweenChannels::AlphaOnly})
    {
        tween.m_Channels = channels;
        // Progress 2 is held at 1; otherwise red would come out as 2.
        tween.ApplyProgress(2.0f);
    }
    ASSERT_EQ(s_Colors.size(), 3u);
    EXPECT_EQ(s_Colors[0].r, 1.0f);
    EXPECT_EQ(s_Colors[0].a, 1.0f);
    // Colour only gives (1, 1, 1, 0.5) and alpha only gives (0, 0, 0, 1): the channel left out
    // comes from the from colour, not from the previous call.
    EXPECT_EQ(s_Colors[1].r, 1.0f);
    EXPECT_EQ(s_Colors[1].a, 0.5f) << "colour only: alpha stays";
    EXPECT_EQ(s_Colors[2].r, 0.0f) << "alpha only: colour stays";
    EXPECT_EQ(s_Colors[2].a, 1.0f);
}
} // namespace
} // namespace GraphicsTests

namespace GraphicsTests
{
namespace
{
// Looks up one overload by name and by its single parameter type; a null parameter asks for the
// form without parameters. Types are compared by class pointer. The result points into the class's
// own method table, and null means that no overload fits.
const mr::Method* MethodTaking(const mr::Class* klass, const char* name, const mr::Class* parameter)
{
    for (const mr::Method& m : klass->methods)
        if (m.name == name && (parameter ? m.parameters.size() == 1 && m.parameters[0].typeGetter && m.parameters[0].typeGetter() == parameter
                                         : m.parameters.empty()))
            return &m;
    return nullptr;
}

// The text of the method's obsolete mark; null without one.
const char* ObsoleteText(const mr::Method& method, std::string& text)
{
    // The returned pointer refers to the caller's string, so it is valid only while that string
    // lives and stays unchanged.
    for (const mr::CustomAttribute& a : method.attributes)
        if (a.classGetter && a.classGetter() == mr::ManagedClassOf<System::ObsoleteAttribute>())
        {
            // The static cast relies on the exact class comparison just above it.
            text = static_cast<System::ObsoleteAttribute*>(a.GetInstance())->get_Message()->ToUtf8();
            return text.c_str();
        }
    return nullptr;
}
} // namespace

// Legacy mesh forms, the never-called vertex-list hook, the complement form of the image's alpha threshold
// and the first vertex-effect base carry obsolete marks naming what replaced them; the mesh-effect base's
// helper form is abstract and comes after the mesh form.
TEST(MeshEffects, TheLegacyFormsAreMarkedObsoleteAndTheHelperFormIsAbstract)
{
    const mr::Class* obsolete = mr::ManagedClassOf<System::ObsoleteAttribute>();
    const mr::Class* mesh = mr::ManagedClassOf<OrvixEngine::Mesh>();
    const mr::Class* helper = mr::ManagedClassOf<VertexHelper>();
    const mr::Class* vertices = mr::ManagedClassOf<VertexList>();
    // One expected mark per overload. Forms with and without a mark stand side by side, so a mark
    // placed on the wrong overload fails the test.
    struct Mark
    {
        const mr::Class* klass;
        const char* name;
        const mr::Class* parameter;
        const char* text; // null: no mark
    } marks[] = {
        {mr::ManagedClassOf<OrvixEngine::UI::IMeshModifier>(), "ModifyMesh", mesh, "Use ModifyMesh(VertexHelper) instead"},
        {mr::ManagedClassOf<OrvixEngine::UI::IMeshModifier>(), "ModifyMesh", helper, nullptr},
        {mr::ManagedClassOf<OrvixEngine::UI::Graphic>(), "FillVertexList", vertices, "Use OnPopulateMesh instead."},
        {mr::ManagedClassOf<OrvixEngine::UI::Graphic>(), "OnPopulateMesh", mesh, "Use OnPopulateMesh(VertexHelper vh) instead."},
        {mr::ManagedClassOf<OrvixEngine::UI::Graphic>(), "OnPopulateMesh", helper, nullptr},
        {mr::ManagedClassOf<OrvixEngine::UI::Image>(), "get_eventAlphaThreshold", nullptr, "Use alphaHitTestMinimumThreshold instead."},
        {mr::ManagedClassOf<OrvixEngine::UI::Image>(), "set_eventAlphaThreshold", mr::ManagedClassOf<float>(), "Use alphaHitTestMinimumThreshold instead."},
        {mr::ManagedClassOf<OrvixEngine::UI::Image>(), "get_alphaHitTestMinimumThreshold", nullptr, nullptr},
    };
    for (const Mark& m : marks)
    {
        const mr::Method* method = MethodTaking(m.klass, m.name, m.parameter);
        // An assertion, because the method is dereferenced right after it.
        ASSERT_NE(method, nullptr) << m.klass->name << "::" << m.name;
        std::string text;
        const char* found = ObsoleteText(*method, text);
        // Presence is checked on its own, so a missing or unexpected mark is reported even though
        // the text comparison below is then skipped.
        EXPECT_EQ(method->HasAttribute(obsolete), m.text != nullptr) << m.klass->name << "::" << m.name;
        if (m.text && found)
        {
            EXPECT_STREQ(found, m.text) << m.klass->name << "::" << m.name;
        }
    }

    const mr::Class* vertexEffect = mr::ManagedClassOf<OrvixEngine::UI::BaseVertexEffect>();
    EXPECT_TRUE(vertexEffect->IsAbstract());
    ASSERT_TRUE(vertexEffect->HasAttribute(obsolete));
    // Asks through the type object, the way scripts do; false leaves out attributes inherited from
    // base classes.
    Ref<System::Array<System::Object>> classMarks =
        mr::TypeObjectOf<OrvixEngine::UI::BaseVertexEffect>()->GetCustomAttributes(mr::TypeObjectOf<System::ObsoleteAttribute>(), false);
    // Guards the access to element 0 below.
    ASSERT_EQ(classMarks->get_Length(), 1);
    Ref<System::ObsoleteAttribute> mark = mr::As<System::ObsoleteAttribute>(Ref<System::Object>((*classMarks)[0]));
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->get_Message()->ToUtf8(), "Use BaseMeshEffect instead");

    const mr::Class* base = mr::ManagedClassOf<OrvixEngine::UI::BaseMeshEffect>();
    const mr::Method* legacy = MethodTaking(base, "ModifyMesh", mesh);
    const mr::Method* current = MethodTaking(base, "ModifyMesh", helper);
    ASSERT_NE(legacy, nullptr);
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(legacy->flags & mr::kMethodAbstract, 0);
    EXPECT_NE(current->flags & mr::kMethodAbstract, 0);
    // Both pointers lie in the same method table, so subtracting its start gives their positions,
    // and the mesh form must have the lower one.
    EXPECT_LT(legacy - base->methods.data(), current - base->methods.data());
}

// Scripts reach every field of the fade records but the event through plain properties.
TEST(TweenRecords, OfferPropertiesForEveryFieldButTheTarget)
{
    const mr::Class* color = mr::ManagedClassOf<OrvixEngine::UI::ColorTween>();
    const mr::Class* value = mr::ManagedClassOf<OrvixEngine::UI::FloatTween>();
    const mr::Class* colour = mr::ManagedClassOf<Color>();
    const mr::Class* single = mr::ManagedClassOf<float>();
    const mr::Class* flag = mr::ManagedClassOf<bool>();
    // A property counts as present when a parameterless "get_" method and a "set_" method taking
    // exactly the listed type both exist; for "duration" these are get_duration and
    // set_duration(float).
    struct Property
    {
        const mr::Class* record;
        const char* name;
        const mr::Class* type;
    } properties[] = {
        {color, "fromColor", colour}, {color, "toColor", colour}, {color, "channels", mr::ManagedClassOf<OrvixEngine::UI::ColorTweenChannels>()},
        {color, "duration", single}, {color, "useUnscaledTime", flag}, {value, "fromValue", single}, {value, "toValue", single},
        {value, "duration", single}, {value, "useUnscaledTime", flag},
    };
    for (const Property& p : properties)
    {
        EXPECT_NE(MethodTaking(p.record, (std::string("get_") + p.name).c_str(), nullptr), nullptr) << p.record->name << "." << p.name;
        EXPECT_NE(MethodTaking(p.record, (std::string("set_") + p.name).c_str(), p.type), nullptr) << p.record->name << "." << p.name;
    }
    // The lookups above prove that the methods exist; this checks that a written value comes back
    // and that the two ends are not swapped.
    FloatTween tween{};
    tween.set_fromValue(2.0f);
    tween.set_toValue(4.0f);
    EXPECT_EQ(tween.get_fromValue(), 2.0f);
    EXPECT_EQ(tween.get_toValue(), 4.0f);
}

// The graphic's two mesh paths and the alpha fade's target colour are private members of its class.
TEST(MeshEffects, TheGraphicsMeshPathsArePrivateMembers)
{
    const mr::Class* graphic = mr::ManagedClassOf<OrvixEngine::UI::Graphic>();
    // The flags are the complete expected access and static bits, so leaving out the static flag
    // states that the method is an instance method.
    struct Member
    {
        const char* name;
        const mr::Class* parameter;
        uint16_t flags;
    } members[] = {
        {"BuildMeshWithHelper", nullptr, mr::kMethodPrivate},
        {"BuildMeshDirect", nullptr, mr::kMethodPrivate},
        {"BlackWithAlpha", mr::ManagedClassOf<float>(), mr::kMethodPrivate | mr::kMethodStatic},
    };
    for (const Member& m : members)
    {
        const mr::Method* method = MethodTaking(graphic, m.name, m.parameter);
        ASSERT_NE(method, nullptr) << m.name;
        // The mask drops unrelated flags before the comparison, so the test fails only on a change
        // of access or of static.
        EXPECT_EQ(method->flags & (mr::kMethodAccessMask | mr::kMethodStatic), m.flags) << m.name;
    }
}
} // namespace GraphicsTests
