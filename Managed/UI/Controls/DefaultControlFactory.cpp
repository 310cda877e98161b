#include "Managed/UI/Controls/DefaultControlFactory.h"

#include "Managed/UI/Controls/Button.h"
#include "Managed/UI/Controls/Dropdown.h"
#include "Managed/UI/Controls/InputField.h"
#include "Managed/UI/Controls/ScrollRect.h"
#include "Managed/UI/Controls/Slider.h"
#include "Managed/UI/Controls/Toggle.h"
#include "Managed/UI/Graphics/Image.h"
#include "Managed/UI/Graphics/RawImage.h"
#include "Managed/UI/Graphics/UIText.h"
#include "Managed/UI/Masking/Mask.h"

namespace OrvixEngine::UI
{
const Vector2 DefaultControlFactory::s_TallControlSize{160.0f, 30.0f};
const Vector2 DefaultControlFactory::s_ShortControlSize{160.0f, 20.0f};
const Vector2 DefaultControlFactory::s_ImageControlSize{100.0f, 100.0f};
const Color DefaultControlFactory::s_SelectableTint{1.0f, 1.0f, 1.0f, 1.0f};
const Color DefaultControlFactory::s_PanelTint{1.0f, 1.0f, 1.0f, 0.392f};
const Color DefaultControlFactory::s_TextTint{50.0f / 255.0f, 50.0f / 255.0f, 50.0f / 255.0f, 1.0f};

namespace
{

Ref<RectTransform> RectOf(Ref<GameObject> go) { return mr::Cast<RectTransform>(go->get_transform()); }

void Stretch(Ref<RectTransform> rect)
{
    rect->set_anchorMin(Vector2{0.0f, 0.0f});
    rect->set_anchorMax(Vector2{1.0f, 1.0f});
    rect->set_sizeDelta(Vector2{0.0f, 0.0f});
}

void Place(Ref<RectTransform> rect, Vector2 anchorMin, Vector2 anchorMax, Vector2 sizeDelta)
{
    rect->set_anchorMin(anchorMin);
    rect->set_anchorMax(anchorMax);
    rect->set_sizeDelta(sizeDelta);
}

Ref<Image> AddImage(Ref<GameObject> go, Ref<Sprite> sprite, bool sliced, const Color* tint)
{
    Ref<Image> image = go->AddComponentOf<Image>();
    image->set_sourceSprite(sprite);
    if (sliced)
        image->set_drawMode(ImageDrawMode::NineSliced);
    if (tint)
        image->set_tintColor(*tint);
    return image;
}

Ref<Text> AddLabel(Ref<GameObject> go, Ref<String> text)
{
    Ref<Text> label = go->AddComponentOf<Text>();
    label->set_text(text);
    DefaultControlFactory::ApplyDefaultTextStyle(label);
    return label;
}
} // namespace

Ref<GameObject> DefaultControlFactory::NewRootObject(const char* name, Vector2 size)
{
    Ref<GameObject> go = mr::New<GameObject>(mr::Str(name));
    go->AddComponentOf<RectTransform>();
    RectOf(go)->set_sizeDelta(size);
    return go;
}

Ref<GameObject> DefaultControlFactory::NewChildObject(const char* name, Ref<GameObject> parent)
{
    Ref<GameObject> go = mr::New<GameObject>(mr::Str(name));
    go->AddComponentOf<RectTransform>();
    AttachToParent(go, parent);
    return go;
}

void DefaultControlFactory::AttachToParent(Ref<GameObject> child, Ref<GameObject> parent)
{
    if (!Exists(parent))
        return;
    child->get_transform()->SetParent(parent->get_transform(), false);
    ApplyLayerRecursively(child, parent->get_layer());
}

void DefaultControlFactory::ApplyLayerRecursively(Ref<GameObject> go, int32_t layer)
{
    go->set_layer(layer);
    Ref<Transform> t = go->get_transform();
    for (int32_t i = 0; i < t->get_childCount(); ++i)
        ApplyLayerRecursively(t->GetChild(i)->get_gameObject(), layer);
}

void DefaultControlFactory::ApplyDefaultTextStyle(Ref<Text> text)
{
    text->set_tintColor(s_TextTint);
    text->AssignDefaultFont();
}

void DefaultControlFactory::PrepareTransitionColors(Ref<Selectable> selectable)
{
    // The greys of a lighter look are worked out beside the control's block but never stored: every built
    // control keeps the default colour block.
    [[maybe_unused]] const TransitionColors colors = selectable->get_colors();
    [[maybe_unused]] const Color greys[] = {Color{0.882f, 0.882f, 0.882f, 1.0f}, Color{0.698f, 0.698f, 0.698f, 1.0f}, Color{0.521f, 0.521f, 0.521f, 1.0f}};
}

Ref<GameObject> DefaultControlFactory::BuildPanel(Resources resources)
{
    Ref<GameObject> root = NewRootObject("Panel", s_TallControlSize);
    Stretch(RectOf(root));
    RectOf(root)->set_anchoredPosition(Vector2{0.0f, 0.0f});
    AddImage(root, resources.backdrop, true, &s_PanelTint);
    return root;
}

Ref<GameObject> DefaultControlFactory::BuildButton(Resources resources)
{
    Ref<GameObject> root = NewRootObject("Button", s_TallControlSize);
    Ref<GameObject> label = NewChildObject("Caption", root);
    AddImage(root, resources.standard, true, &s_SelectableTint);
    PrepareTransitionColors(root->AddComponentOf<Button>());
    Ref<Text> text = AddLabel(label, root->get_name());
    text->set_alignment(TextAnchor::MiddleCenter);
    Stretch(RectOf(label));
    return root;
}

Ref<GameObject> DefaultControlFactory::BuildText()
{
    Ref<GameObject> root = NewRootObject("Caption", s_TallControlSize);
    AddLabel(root, mr::Str("Sample text"));
    return root;
}

Ref<GameObject> DefaultControlFactory::BuildImage()
{
    Ref<GameObject> root = NewRootObject("Image", s_ImageControlSize);
    root->AddComponentOf<Image>();
    return root;
}

Ref<GameObject> DefaultControlFactory::BuildRawImage()
{
    Ref<GameObject> root = NewRootObject("Raw Image", s_ImageControlSize);
    root->AddComponentOf<RawImage>();
    return root;
}

Ref<GameObject> DefaultControlFactory::BuildSlider(Resources resources)
{
    Ref<GameObject> root = NewRootObject("Slider", s_ShortControlSize);
    Ref<GameObject> background = NewChildObject("Background", root);
    Ref<GameObject> fillArea = NewChildObject("Fill Area", root);
    Ref<GameObject> fill = NewChildObject("Fill", fillArea);
    Ref<GameObject> handleArea = NewChildObject("Handle Area", root);
    Ref<GameObject> handle = NewChildObject("Handle", handleArea);

    AddImage(background, resources.backdrop, true, &s_SelectableTint);
    Place(RectOf(background), {0.0f, 0.25f}, {1.0f, 0.75f}, {0.0f, 0.0f});
    Place(RectOf(fillArea), {0.0f, 0.25f}, {1.0f, 0.75f}, {-20.0f, 0.0f});
    RectOf(fillArea)->set_anchoredPosition(Vector2{-5.0f, 0.0f});
    AddImage(fill, resources.standard, true, &s_SelectableTint);
    RectOf(fill)->set_sizeDelta(Vector2{10.0f, 0.0f});
    Place(RectOf(handleArea), {0.0f, 0.0f}, {1.0f, 1.0f}, {-20.0f, 0.0f});
    Ref<Image> knob = AddImage(handle, resources.handle, false, &s_SelectableTint);
    RectOf(handle)->set_sizeDelta(Vector2{20.0f, 0.0f});

    Ref<Slider> slider = root->AddComponentOf<Slider>();
    slider->set_fillRect(RectOf(fill));
    slider->set_handleRect(RectOf(handle));
    slider->set_targetGraphic(knob);
    slider->SetDirection(Direction::LeftToRight, true);
    PrepareTransitionColors(slider);
    return root;
}

Ref<GameObject> DefaultControlFactory::BuildScrollbar(Resources resources)
{
    Ref<GameObject> root = NewRootObject("Scrollbar", s_ShortControlSize);
    Ref<GameObject> area = NewChildObject("Track", root);
    Ref<GameObject> handle = NewChildObject("Handle", area);
    AddImage(root, resources.backdrop, true, &s_SelectableTint);
    Ref<Image> knob = AddImage(handle, resources.standard, true, &s_SelectableTint);
    RectOf(handle)->set_sizeDelta(Vector2{20.0f, 20.0f});
    Place(RectOf(area), {0.0f, 0.0f}, {1.0f, 1.0f}, {-20.0f, -20.0f});
    Ref<Scrollbar> bar = root->AddComponentOf<Scrollbar>();
    bar->set_handleRect(RectOf(handle));
    bar->set_targetGraphic(knob);
    PrepareTransitionColors(bar);
    return root;
}

Ref<GameObject> DefaultControlFactory::BuildToggle(Resources resources)
{
    Ref<GameObject> root = NewRootObject("Toggle", s_ShortControlSize);
    Ref<GameObject> background = NewChildObject("Background", root);
    Ref<GameObject> check = NewChildObject("Check Mark", background);
    Ref<GameObject> label = NewChildObject("Label", root);
    // On before its graphics exist.
    Ref<Toggle> toggle = root->AddComponentOf<Toggle>();
    toggle->set_isOn(true);

    Ref<Image> box = AddImage(background, resources.standard, true, &s_SelectableTint);
    Place(RectOf(background), {0.0f, 1.0f}, {0.0f, 1.0f}, {20.0f, 20.0f});
    RectOf(background)->set_anchoredPosition(Vector2{10.0f, -10.0f});
    Ref<Image> mark = AddImage(check, resources.tick, false, nullptr);
    Place(RectOf(check), {0.5f, 0.5f}, {0.5f, 0.5f}, {20.0f, 20.0f});
    RectOf(check)->set_anchoredPosition(Vector2{0.0f, 0.0f});
    AddLabel(label, root->get_name());
    RectOf(label)->set_anchorMin(Vector2{0.0f, 0.0f});
    RectOf(label)->set_anchorMax(Vector2{1.0f, 1.0f});
    RectOf(label)->set_offsetMin(Vector2{23.0f, 1.0f});
    RectOf(label)->set_offsetMax(Vector2{-5.0f, -2.0f});

    toggle->set_graphic(mark);
    toggle->set_targetGraphic(box);
    PrepareTransitionColors(toggle);
    return root;
}

Ref<GameObject> DefaultControlFactory::BuildInputField(Resources resources)
{
    Ref<GameObject> root = NewRootObject("Input Field", s_TallControlSize);
    Ref<GameObject> prompt = NewChildObject("Prompt", root);
    Ref<GameObject> textObject = NewChildObject("Caption", root);
    AddImage(root, resources.textField, true, &s_SelectableTint);
    Ref<InputField> field = root->AddComponentOf<InputField>();
    PrepareTransitionColors(field);

    Ref<Text> text = AddLabel(textObject, mr::Str(""));
    text->set_richText(false);
    Ref<Text> promptText = prompt->AddComponentOf<Text>();
    promptText->set_text(mr::Str("Type here..."));
    promptText->set_fontStyle(FontStyle::Italic);
    Color faded = text->get_tintColor();
    faded.a *= 0.5f;
    promptText->set_tintColor(faded);
    for (Ref<RectTransform> rect : {RectOf(textObject), RectOf(prompt)})
    {
        Stretch(rect);
        rect->set_offsetMin(Vector2{10.0f, 6.0f});
        rect->set_offsetMax(Vector2{-10.0f, -7.0f});
    }
    field->m_TextDisplay = text;
    field->m_PlaceholderGraphic = promptText;
    return root;
}

Ref<GameObject> DefaultControlFactory::BuildDropdown(Resources resources)
{
    Ref<GameObject> root = NewRootObject("Dropdown", s_TallControlSize);
    Ref<GameObject> label = NewChildObject("Label", root);
    Ref<GameObject> arrow = NewChildObject("Arrow", root);
    Ref<GameObject> listTemplate = NewChildObject("Template", root);
    Ref<GameObject> viewport = NewChildObject("Viewport", listTemplate);
    Ref<GameObject> content = NewChildObject("Content", viewport);
    Ref<GameObject> item = NewChildObject("Item", content);
    Ref<GameObject> itemBackground = NewChildObject("Item Background", item);
    Ref<GameObject> itemCheck = NewChildObject("Item Check Mark", item);
    Ref<GameObject> itemLabel = NewChildObject("Item Label", item);

    Ref<GameObject> scrollbar = BuildScrollbar(resources);
    scrollbar->set_name(mr::Str("Scrollbar"));
    AttachToParent(scrollbar, listTemplate);
    scrollbar->GetComponentOf<Scrollbar>()->SetDirection(ScrollbarDirection::BottomToTop, true);
    Place(RectOf(scrollbar), {1.0f, 0.0f}, {1.0f, 1.0f}, {RectOf(scrollbar)->get_sizeDelta().x, 0.0f});
    RectOf(scrollbar)->set_pivot(Vector2{1.0f, 1.0f});

    Ref<Text> rowText = AddLabel(itemLabel, mr::Str("Option A"));
    rowText->set_alignment(TextAnchor::MiddleLeft);
    Ref<Image> rowBackground = AddImage(itemBackground, nullptr, false, nullptr);
    rowBackground->set_tintColor(Color{245.0f / 255.0f, 245.0f / 255.0f, 245.0f / 255.0f, 1.0f});
    Ref<Image> rowCheck = AddImage(itemCheck, resources.tick, false, nullptr);
    Ref<Toggle> rowToggle = item->AddComponentOf<Toggle>();
    rowToggle->set_targetGraphic(rowBackground);
    rowToggle->set_graphic(rowCheck);
    rowToggle->set_isOn(true);

    AddImage(listTemplate, resources.standard, true, nullptr);
    Ref<ScrollRect> view = listTemplate->AddComponentOf<ScrollRect>();
    view->set_content(RectOf(content));
    view->set_viewport(RectOf(viewport));
    view->set_horizontal(false);
    view->set_movementType(MovementType::Clamped);
    view->set_verticalScrollbar(scrollbar->GetComponentOf<Scrollbar>());
    view->set_verticalScrollbarVisibility(ScrollbarVisibility::AutoHideAndExpandViewport);
    view->set_verticalScrollbarSpacing(-3.0f);

    viewport->AddComponentOf<Mask>()->set_showMaskGraphic(false);
    AddImage(viewport, resources.viewportMask, true, nullptr);

    Ref<RectTransform> itemLabelRect = RectOf(itemLabel);
    itemLabelRect->set_anchorMin(Vector2{0.0f, 0.0f});
    itemLabelRect->set_anchorMax(Vector2{1.0f, 1.0f});
    itemLabelRect->set_offsetMin(Vector2{20.0f, 1.0f});
    itemLabelRect->set_offsetMax(Vector2{-10.0f, -2.0f});
    Stretch(RectOf(itemBackground));
    Place(RectOf(itemCheck), {0.0f, 0.5f}, {0.0f, 0.5f}, {20.0f, 20.0f});
    RectOf(itemCheck)->set_anchoredPosition(Vector2{10.0f, 0.0f});
    Place(RectOf(item), {0.0f, 0.5f}, {1.0f, 0.5f}, {0.0f, 20.0f});
    Place(RectOf(listTemplate), {0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 150.0f});
    RectOf(listTemplate)->set_pivot(Vector2{0.5f, 1.0f});
    RectOf(listTemplate)->set_anchoredPosition(Vector2{0.0f, 2.0f});
    Place(RectOf(viewport), {0.0f, 0.0f}, {1.0f, 1.0f}, {-18.0f, 0.0f});
    RectOf(viewport)->set_pivot(Vector2{0.0f, 1.0f});
    Place(RectOf(content), {0.0f, 1.0f}, {1.0f, 1.0f}, {0.0f, 28.0f});
    RectOf(content)->set_pivot(Vector2{0.5f, 1.0f});
    RectOf(content)->set_anchoredPosition(Vector2{0.0f, 0.0f});

    Ref<Text> caption = AddLabel(label, mr::Str("Option A"));
    caption->set_alignment(TextAnchor::MiddleLeft);
    Ref<RectTransform> labelRect = RectOf(label);
    labelRect->set_anchorMin(Vector2{0.0f, 0.0f});
    labelRect->set_anchorMax(Vector2{1.0f, 1.0f});
    labelRect->set_offsetMin(Vector2{10.0f, 6.0f});
    labelRect->set_offsetMax(Vector2{-25.0f, -7.0f});
    AddImage(arrow, resources.arrow, false, nullptr);
    Place(RectOf(arrow), {1.0f, 0.5f}, {1.0f, 0.5f}, {20.0f, 20.0f});
    RectOf(arrow)->set_anchoredPosition(Vector2{-15.0f, 0.0f});

    Ref<Image> face = AddImage(root, resources.standard, true, &s_SelectableTint);
    Ref<Dropdown> dropdown = root->AddComponentOf<Dropdown>();
    dropdown->set_targetGraphic(face);
    PrepareTransitionColors(dropdown);
    dropdown->set_listTemplate(RectOf(listTemplate));
    dropdown->set_captionLabel(caption);
    dropdown->set_rowLabel(rowText);
    Ref<System::Collections::Generic::List<String>> labels = mr::New<System::Collections::Generic::List<String>>();
    for (const char* text : {"Option A", "Option B", "Option C"})
        labels->Add(mr::Str(text));
    dropdown->AppendOptions(labels);
    dropdown->RefreshCaption();
    // Last, so that the template exists only as the model of the lists the drop-down opens.
    listTemplate->SetActive(false);
    return root;
}

Ref<GameObject> DefaultControlFactory::BuildScrollView(Resources resources)
{
    Ref<GameObject> root = NewRootObject("Scroll View", Vector2{200.0f, 200.0f});
    Ref<GameObject> viewport = NewChildObject("Viewport", root);
    Ref<GameObject> content = NewChildObject("Content", viewport);

    Ref<GameObject> horizontal = BuildScrollbar(resources);
    horizontal->set_name(mr::Str("Horizontal Scrollbar"));
    AttachToParent(horizontal, root);
    Place(RectOf(horizontal), {0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, RectOf(horizontal)->get_sizeDelta().y});
    RectOf(horizontal)->set_pivot(Vector2{0.0f, 0.0f});

    Ref<GameObject> vertical = BuildScrollbar(resources);
    vertical->set_name(mr::Str("Vertical Scrollbar"));
    AttachToParent(vertical, root);
    vertical->GetComponentOf<Scrollbar>()->SetDirection(ScrollbarDirection::BottomToTop, true);
    Place(RectOf(vertical), {1.0f, 0.0f}, {1.0f, 1.0f}, {RectOf(vertical)->get_sizeDelta().x, 0.0f});
    RectOf(vertical)->set_pivot(Vector2{1.0f, 1.0f});

    Stretch(RectOf(viewport));
    RectOf(viewport)->set_pivot(Vector2{0.0f, 1.0f});
    viewport->AddComponentOf<Mask>()->set_showMaskGraphic(false);
    AddImage(viewport, resources.viewportMask, true, nullptr);
    Place(RectOf(content), {0.0f, 1.0f}, {1.0f, 1.0f}, {0.0f, 300.0f});
    RectOf(content)->set_pivot(Vector2{0.0f, 1.0f});

    Ref<ScrollRect> view = root->AddComponentOf<ScrollRect>();
    view->set_content(RectOf(content));
    view->set_viewport(RectOf(viewport));
    view->set_horizontalScrollbar(horizontal->GetComponentOf<Scrollbar>());
    view->set_verticalScrollbar(vertical->GetComponentOf<Scrollbar>());
    view->set_horizontalScrollbarVisibility(ScrollbarVisibility::AutoHideAndExpandViewport);
    view->set_verticalScrollbarVisibility(ScrollbarVisibility::AutoHideAndExpandViewport);
    view->set_horizontalScrollbarSpacing(-3.0f);
    view->set_verticalScrollbarSpacing(-3.0f);
    AddImage(root, resources.backdrop, true, &s_PanelTint);
    return root;
}

MR_DESCRIBE(DefaultControlFactory, kUIImage, kUINamespace)
{
    b.Attributes(mr::kTypeAttrAbstract);
    MR_METHOD(BuildPanel, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(BuildButton, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(BuildText, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(BuildImage, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(BuildRawImage, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(BuildSlider, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(BuildScrollbar, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(BuildToggle, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(BuildInputField, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(BuildDropdown, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(BuildScrollView, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(ApplyDefaultTextStyle, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(PrepareTransitionColors, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(ApplyLayerRecursively, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(AttachToParent, mr::kMethodPrivate | mr::kMethodStatic);
}
} // namespace OrvixEngine::UI

// "OrvixEngine.UI.DefaultControlFactory/Resources".
static mr::ClassRegistration s_ResourcesRegistration{&mr::ClassOf<OrvixEngine::UI::DefaultControlFactory::Resources>::Get};
void mr::Describer<OrvixEngine::UI::DefaultControlFactory::Resources>::Describe(mr::ClassBuilder<OrvixEngine::UI::DefaultControlFactory::Resources>& b)
{
    b.NestedIn(mr::ClassOf<OrvixEngine::UI::DefaultControlFactory>::Get(), "Resources");
    DescribeMembers(b);
}
void mr::Describer<OrvixEngine::UI::DefaultControlFactory::Resources>::DescribeMembers(
    mr::ClassBuilder<OrvixEngine::UI::DefaultControlFactory::Resources>& b)
{
    MR_FIELD(standard);
    MR_FIELD(backdrop);
    MR_FIELD(textField);
    MR_FIELD(handle);
    MR_FIELD(tick);
    MR_FIELD(arrow);
    MR_FIELD(viewportMask);
}
