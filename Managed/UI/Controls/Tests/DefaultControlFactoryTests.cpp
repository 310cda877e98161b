// The default controls: parentless roots whose children carry the layer they were attached under, and each
// control wired to its own children.
#include <gtest/gtest.h>

#include "Host/ManagedRuntime/Invoke.h"
#include "Managed/UI/Controls/DefaultControlFactory.h"
#include "Managed/UI/Controls/Dropdown.h"
#include "Managed/UI/Controls/InputField.h"
#include "Managed/UI/Controls/ScrollRect.h"
#include "Managed/UI/Controls/Slider.h"
#include "Managed/UI/Controls/Toggle.h"
#include "Managed/UI/EventSystem/Tests/ScriptedInput.h"
#include "Managed/UI/EventSystem/Tests/UIScene.h"
#include "Managed/UI/Graphics/Image.h"
#include "Managed/UI/Graphics/UIText.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/Sprites/Sprite.h"

namespace UITests
{
using namespace OrvixEngine::UI;
using OrvixEngine::RectTransform;

namespace
{
// Destroys what the factory made at the end of the test.
struct Built
{
    // A copy of this struct would destroy the same object a second time when it goes out of scope.
    // The array below is therefore filled from temporaries, which C++17 constructs in place, and
    // the loops read it by reference.
    explicit Built(Ref<GameObject> made) : go(made) {}
    // The check for a live object covers a root that is gone before its holder. In the wiring test
    // the scroll view ends up under an object of a scene declared after it, and locals are torn
    // down in reverse order, so that scene goes first.
    ~Built()
    {
        if (OrvixEngine::Object::op_Implicit(go))
            OrvixEngine::Object::DestroyImmediate(go);
    }
    Ref<GameObject> go;
};

// The index is the sibling order, so nested calls spell out a path: Child(Child(slider.go, 2), 0)
// is the first child of the third child. Reordering the children a builder makes changes which
// object these tests look at.
Ref<GameObject> Child(Ref<GameObject> go, int32_t index) { return go->get_transform()->GetChild(index)->get_gameObject(); }
} // namespace

TEST(DefaultControlFactory, BuildsEveryControlWithoutSprites)
{
    ScriptedClock clock; // built selectables fade to their state's colour
    const DefaultControlFactory::Resources none{};
    // The panel has to stay first, because the checks after the loop read it as made[0].
    Built made[] = {Built(DefaultControlFactory::BuildPanel(none)), Built(DefaultControlFactory::BuildButton(none)), Built(DefaultControlFactory::BuildText()),
        Built(DefaultControlFactory::BuildImage()), Built(DefaultControlFactory::BuildRawImage()), Built(DefaultControlFactory::BuildSlider(none)),
        Built(DefaultControlFactory::BuildScrollbar(none)), Built(DefaultControlFactory::BuildToggle(none)), Built(DefaultControlFactory::BuildInputField(none)),
        Built(DefaultControlFactory::BuildScrollView(none)), Built(DefaultControlFactory::BuildDropdown(none))};
    for (const Built& b : made)
    {
        ASSERT_TRUE(OrvixEngine::Object::op_Implicit(b.go));
        EXPECT_FALSE(OrvixEngine::Object::op_Implicit(b.go->get_transform()->get_parent())) << NameOf(b.go);
    }
    // The panel fills what it is later attached to.
    Ref<RectTransform> panel = mr::Cast<RectTransform>(made[0].go->get_transform());
    EXPECT_FLOAT_EQ(panel->get_anchorMax().x, 1);
    // A size delta of 0 makes the width equal to the span between the anchors, so the panel grows
    // with its parent instead of keeping a width of its own.
    EXPECT_FLOAT_EQ(panel->get_sizeDelta().x, 0);
    EXPECT_FLOAT_EQ(made[0].go->GetComponentOf<Image>()->get_tintColor().a, 0.392f);
}

TEST(DefaultControlFactory, ControlsAreWiredToTheirChildren)
{
    ScriptedClock clock;
    const DefaultControlFactory::Resources none{};
    Built toggle(DefaultControlFactory::BuildToggle(none));
    Ref<Toggle> t = toggle.go->GetComponentOf<Toggle>();
    EXPECT_TRUE(t->get_isOn());
    // The graphic must be the very component found two levels down, on the first child of the
    // first child. An equal looking image elsewhere would fail.
    EXPECT_TRUE(OrvixEngine::Object::op_Equality(t->get_graphic(), Child(Child(toggle.go, 0), 0)->GetComponentOf<Image>()));
    EXPECT_EQ(NameOf(Child(toggle.go, 1)), "Label");

    Built slider(DefaultControlFactory::BuildSlider(none));
    Ref<Slider> s = slider.go->GetComponentOf<Slider>();
    // Fill and handle each sit one level below a child of the slider: the fill under child 1, the
    // handle under child 2.
    EXPECT_TRUE(OrvixEngine::Object::op_Equality(s->get_fillRect(), Child(Child(slider.go, 1), 0)->get_transform()));
    EXPECT_TRUE(OrvixEngine::Object::op_Equality(s->get_handleRect(), Child(Child(slider.go, 2), 0)->get_transform()));

    Built field(DefaultControlFactory::BuildInputField(none));
    Ref<InputField> f = field.go->GetComponentOf<InputField>();
    ASSERT_TRUE(OrvixEngine::Object::op_Implicit(f->get_textDisplay()));
    // The placeholder is half as opaque as the typed text, whatever that text's own alpha is: an
    // alpha of 1 gives 0.5.
    EXPECT_FLOAT_EQ(f->get_placeholderGraphic()->get_tintColor().a, f->get_textDisplay()->get_tintColor().a * 0.5f);

    Built view(DefaultControlFactory::BuildScrollView(none));
    Ref<ScrollRect> v = view.go->GetComponentOf<ScrollRect>();
    EXPECT_TRUE(OrvixEngine::Object::op_Equality(v->get_content(), Child(Child(view.go, 0), 0)->get_transform()));
    EXPECT_EQ(v->get_verticalScrollbar()->get_direction(), ScrollbarDirection::BottomToTop);
    EXPECT_EQ(v->get_horizontalScrollbarVisibility(), ScrollbarVisibility::AutoHideAndExpandViewport);

    // The drop-down's template is an inactive model holding one row, wired to the drop-down.
    Built drop(DefaultControlFactory::BuildDropdown(none));
    Ref<Dropdown> d = drop.go->GetComponentOf<Dropdown>();
    // The template is reached through the dropdown's own reference, so a builder that made the
    // list but did not assign it fails here.
    Ref<GameObject> model = d->get_listTemplate()->get_gameObject();
    EXPECT_FALSE(model->get_activeSelf());
    Ref<GameObject> content = Child(Child(model, 0), 0);
    ASSERT_EQ(content->get_transform()->get_childCount(), 1);
    EXPECT_TRUE(Child(content, 0)->GetComponentOf<Toggle>());
    // The label must lie below the row that carries the toggle. A row label outside it makes the
    // dropdown log an entry and refuse to open, as the dropdown tests show.
    EXPECT_TRUE(d->get_rowLabel()->get_transform()->IsChildOf(Child(content, 0)->get_transform()));
    EXPECT_EQ(d->get_options()->get_Count(), 3);
    EXPECT_EQ(d->get_captionLabel()->get_text()->ToUtf8(), "Option A");
    EXPECT_EQ(mr::Cast<RectTransform>(model->get_transform())->get_sizeDelta().y, 150.0f);

    // Attached under an object of another layer, the whole control takes that layer.
    UIScene scene;
    Ref<GameObject> parent = scene.Make("Parent");
    // The parent needs its layer before the attach, since the control takes the layer over in that
    // call. The check then reads an object two levels down, which a change to the root alone would
    // not reach.
    parent->set_layer(5);
    DefaultControlFactory::AttachToParent(view.go, parent);
    EXPECT_EQ(Child(Child(view.go, 0), 0)->get_layer(), 5);
}
// A script reaches every builder by name; the sprites of the record it hands over end up on the controls.
TEST(DefaultControlFactory, ScriptsCallEveryBuilderWithTheirSprites)
{
    ScriptedClock clock;
    const mr::Class* factory = mr::ManagedClassOf<DefaultControlFactory>();
    const mr::Class* resourcesClass = mr::ManagedClassOf<DefaultControlFactory::Resources>();
    EXPECT_EQ(resourcesClass->declaringClass, factory);
    for (const char* field : {"standard", "backdrop", "textField", "handle", "tick", "arrow", "viewportMask"})
        EXPECT_NE(resourcesClass->FindField(field), nullptr) << field;

    // The sprite is produced on the native side first and then wrapped in its scripting object.
    // The static cast is unchecked and relies on the wrapper of a native sprite being a managed
    // one.
    auto makeSprite = [] { return Ref<OrvixEngine::Sprite>(static_cast<OrvixEngine::Sprite*>(ScriptingObjectForNative(ObjectProduce<::Sprite>()))); };
    // Two of the seven sprites are set and the other five stay null, so the builders also run with
    // a partly filled record.
    DefaultControlFactory::Resources sprites{};
    sprites.standard = makeSprite();
    sprites.backdrop = makeSprite();
    struct Case
    {
        const char* builder;
        // Null means that the root's sprite is not checked for this builder; it does not claim
        // that the root shows no image.
        Ref<OrvixEngine::Sprite> rootSprite;
    } cases[] = {{"BuildPanel", sprites.backdrop}, {"BuildButton", sprites.standard}, {"BuildSlider", nullptr}, {"BuildScrollbar", sprites.backdrop},
        {"BuildToggle", nullptr}, {"BuildInputField", nullptr}, {"BuildDropdown", sprites.standard}, {"BuildScrollView", sprites.backdrop},
        {"BuildText", nullptr}, {"BuildImage", nullptr}, {"BuildRawImage", nullptr}};
    for (const Case& c : cases)
    {
        // One flag decides both the parameter count of the lookup and whether arguments are
        // passed. The two must agree, or the method is not found or is called with the wrong
        // arguments.
        const bool takesSprites = std::string(c.builder) != "BuildText" && std::string(c.builder) != "BuildImage" && std::string(c.builder) != "BuildRawImage";
        const mr::Method* method = factory->FindMethod(c.builder, takesSprites ? 1 : 0);
        ASSERT_NE(method, nullptr) << c.builder;
        ASSERT_TRUE(method->IsStatic()) << c.builder;
        // The record is a value, so the array holds the address of the record itself.
        void* args[] = {&sprites};
        mr::Exception* exception = nullptr;
        // The result goes into its holder before the exception is looked at. A failed assertion
        // below then still destroys what was built, and each pass cleans up before the next
        // begins.
        Built made(mr::CastReference<GameObject>(mr::Invoke(method, nullptr, takesSprites ? args : nullptr, &exception)));
        ASSERT_EQ(exception, nullptr) << c.builder;
        ASSERT_TRUE(OrvixEngine::Object::op_Implicit(made.go)) << c.builder;
        if (c.rootSprite)
        {
            EXPECT_TRUE(OrvixEngine::Object::op_Equality(made.go->GetComponentOf<Image>()->get_sourceSprite(), c.rootSprite)) << c.builder;
        }
    }
    // The sprites go last, after the controls of the loop that used them have been destroyed at
    // the end of their passes.
    OrvixEngine::Object::DestroyImmediate(sprites.standard);
    OrvixEngine::Object::DestroyImmediate(sprites.backdrop);
}
} // namespace UITests
