#pragma once
// What a control shows (a text, an image and a hover text), with shared scratch contents for wrapping a
// plain string without allocating, and the script side of the native clip stack.
#include "Managed/Engine/Core/EngineServices.h"
#include "Managed/Engine/Core/ValueTypes.h"
#include "Managed/Engine/Textures/Textures.h"
#include "Managed/UI/IMGUI/Event.h"

namespace OrvixEngine
{
class GUIContent : public System::Object
{
    MR_CLASS(GUIContent, System::Object)
    // The native drawing reads these three fields by name.
    Ref<String> m_Label;
    Ref<Texture> m_Image;
    Ref<String> m_HoverText;

    static inline Ref<GUIContent> s_ScratchText;
    static inline Ref<GUIContent> s_ScratchImage;
    static inline Ref<GUIContent> s_ScratchTextImage;
    static inline Ref<GUIContent> s_Blank;
    static void cctor();

    void ctor();
    void ctor(Ref<String> text);
    void ctor(Ref<String> text, Ref<Texture> image, Ref<String> hoverText);
    void ctor(Ref<GUIContent> source);

    Ref<String> get_text() { return m_Label; }
    void set_text(Ref<String> value) { m_Label = value; }
    void set_image(Ref<Texture> value) { m_Image = value; }
    void set_hoverText(Ref<String> value) { m_HoverText = value; }
    static Ref<GUIContent> get_blank();

    // The shared text-only content holding the text; valid until the next call or the end of the pass.
    static Ref<GUIContent> Scratch(Ref<String> text);
    static void ClearScratch();
};

class GUIClip : public System::Object
{
    MR_CLASS(GUIClip, System::Object)
    static void Push(Rect rect, Vector2 scrollOffset, Vector2 renderOffset, bool resetOffset)
    {
        INTERNAL_CALL_Internal_Push(rect, scrollOffset, renderOffset, resetOffset);
    }
    static void Pop() { Internal_Pop(); }

    static void INTERNAL_CALL_Internal_Push(Rect& rect, Vector2& scrollOffset, Vector2& renderOffset, bool resetOffset)
    {
        MR_INTERNAL_CALL(INTERNAL_CALL_Internal_Push, rect, scrollOffset, renderOffset, resetOffset);
    }
    static void Internal_Pop() { MR_INTERNAL_CALL(Internal_Pop); }
};
} // namespace OrvixEngine
