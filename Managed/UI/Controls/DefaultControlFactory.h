#pragma once
// Ready-made controls built in code: each builder returns the root of a new control with its children,
// components, sprites, colours, sizes and anchors set, and no parent yet. Children carry the layer of the
// object they are attached to. Built selectables keep the default colour block.
#include "Managed/Engine/Core/RectTransform.h"
#include "Managed/Engine/Sprites/Sprites.h"
#include "Managed/UI/EventSystem/UIComponent.h"

namespace OrvixEngine::UI
{
class Text;
class Selectable;

class DefaultControlFactory : public System::Object
{
    MR_CLASS(DefaultControlFactory, System::Object)

    // The sprites the controls show; any may be absent.
    struct Resources
    {
        typedef Resources Self;
        Ref<Sprite> standard;
        Ref<Sprite> backdrop;
        Ref<Sprite> textField;
        Ref<Sprite> handle;
        Ref<Sprite> tick;
        Ref<Sprite> arrow;
        Ref<Sprite> viewportMask;
    };

    static Ref<GameObject> BuildPanel(Resources resources);
    static Ref<GameObject> BuildButton(Resources resources);
    static Ref<GameObject> BuildText();
    static Ref<GameObject> BuildImage();
    static Ref<GameObject> BuildRawImage();
    static Ref<GameObject> BuildSlider(Resources resources);
    static Ref<GameObject> BuildScrollbar(Resources resources);
    static Ref<GameObject> BuildToggle(Resources resources);
    static Ref<GameObject> BuildInputField(Resources resources);
    static Ref<GameObject> BuildDropdown(Resources resources);
    static Ref<GameObject> BuildScrollView(Resources resources);

    static const Vector2 s_TallControlSize;
    static const Vector2 s_ShortControlSize;
    static const Vector2 s_ImageControlSize;
    static const Color s_SelectableTint;
    static const Color s_PanelTint;
    static const Color s_TextTint;

    static Ref<GameObject> NewRootObject(const char* name, Vector2 size);
    static Ref<GameObject> NewChildObject(const char* name, Ref<GameObject> parent);
    static void AttachToParent(Ref<GameObject> child, Ref<GameObject> parent);
    static void ApplyLayerRecursively(Ref<GameObject> go, int32_t layer);
    static void ApplyDefaultTextStyle(Ref<Text> text);
    static void PrepareTransitionColors(Ref<Selectable> selectable);
};
} // namespace OrvixEngine::UI

MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::DefaultControlFactory::Resources)
