/*
 * Fills in control contents and manages the shared ones, so that wrapping a plain string needs no
 * new object. The static constructor makes the shared contents, Scratch refills the text one on
 * each call, and ClearScratch lets go of what they hold. The blocks at the end register the
 * members by name.
 */
#include "Managed/UI/IMGUI/GUIContent.h"

namespace OrvixEngine
{
void GUIContent::cctor()
{
    s_ScratchText = mr::New<GUIContent>();
    s_ScratchImage = mr::New<GUIContent>();
    s_ScratchTextImage = mr::New<GUIContent>();
    s_Blank = mr::New<GUIContent>(mr::Str(""));
}

// The texts start as empty strings rather than null, while the image is left null.
void GUIContent::ctor()
{
    Super::ctor();
    m_Label = mr::Str("");
    m_HoverText = mr::Str("");
}

void GUIContent::ctor(Ref<String> text) { ctor(text, nullptr, mr::Str("")); }

void GUIContent::ctor(Ref<String> text, Ref<Texture> image, Ref<String> hoverText)
{
    Super::ctor();
    m_Label = text;
    m_Image = image;
    m_HoverText = hoverText;
}

// Copies references only: both contents share the strings and the texture, but setting a field on
// one later leaves the other as it was. GUIWrappedTextItem relies on this to keep a scratch text
// past the next Scratch call.
void GUIContent::ctor(Ref<GUIContent> source)
{
    Super::ctor();
    m_Label = source->m_Label;
    m_Image = source->m_Image;
    m_HoverText = source->m_HoverText;
}

Ref<GUIContent> GUIContent::get_blank()
{
    MR_STATICS();
    return s_Blank;
}

// Two calls return the same object: after Scratch("A") and then Scratch("B"), both results read
// "B". The hover text is reset so that none carries over from an earlier use.
Ref<GUIContent> GUIContent::Scratch(Ref<String> text)
{
    MR_STATICS();
    s_ScratchText->m_Label = text;
    s_ScratchText->m_HoverText = mr::Str("");
    return s_ScratchText;
}

// Nulls the labels and images so that the shared contents do not keep strings and textures alive
// between passes.
void GUIContent::ClearScratch()
{
    MR_STATICS();
    s_ScratchText->m_Label = nullptr;
    s_ScratchText->m_HoverText = mr::Str("");
    s_ScratchImage->m_Image = nullptr;
    s_ScratchImage->m_HoverText = mr::Str("");
    s_ScratchTextImage->m_Label = nullptr;
    s_ScratchTextImage->m_Image = nullptr;
}

MR_DESCRIBE(GUIContent, kIMGUIImage, "OrvixEngine")
{
    b.Attributes(mr::kTypeAttrSerializable);
    MR_FIELD(m_Label, mr::kFieldPrivate);
    MR_FIELD(m_Image, mr::kFieldPrivate);
    MR_FIELD(m_HoverText, mr::kFieldPrivate);
    MR_STATIC_FIELD(s_ScratchText, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(s_ScratchImage, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(s_ScratchTextImage, mr::kFieldPrivate | mr::kFieldStatic);
    MR_STATIC_FIELD(s_Blank, mr::kFieldPrivate | mr::kFieldStatic);
    MR_CCTOR();
    MR_CTOR();
    MR_CTOR_OVERLOAD(Ref<String>);
    MR_CTOR_OVERLOAD(Ref<String>, Ref<Texture>, Ref<String>);
    MR_CTOR_OVERLOAD(Ref<GUIContent>);
    MR_METHOD(get_text);
    MR_METHOD(set_text);
    MR_METHOD(set_image);
    MR_METHOD(set_hoverText);
    MR_METHOD(get_blank, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(Scratch, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(ClearScratch, mr::kMethodPublic | mr::kMethodStatic);
}

MR_DESCRIBE(GUIClip, kIMGUIImage, "OrvixEngine")
{
    MR_METHOD(Push, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(Pop, mr::kMethodPublic | mr::kMethodStatic);
    MR_METHOD(INTERNAL_CALL_Internal_Push, mr::kMethodPrivate | mr::kMethodStatic);
    MR_METHOD(Internal_Pop, mr::kMethodPrivate | mr::kMethodStatic);
}
} // namespace OrvixEngine
