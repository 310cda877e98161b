#include "Managed/UI/Graphics/FontSettings.h"

#include "Managed/Engine/Core/EngineAttributes.h"
#include "Managed/UI/EventSystem/LoadedValues.h"
#include "Managed/UI/EventSystem/UIComponent.h"

// A name a stored field was written under before; read, never written.
#ifndef MR_FORMERLY
#define MR_FORMERLY(text) \
    Attr<OrvixEngine::Serialization::FormerlySerializedAsAttribute>( \
        [](OrvixEngine::Serialization::FormerlySerializedAsAttribute* a) { a->m_oldName = mr::Lit<text>(); })
#endif

namespace OrvixEngine::UI
{
void FontSettings::ctor()
{
    Super::ctor();
    m_FontAsset = nullptr;
    m_PixelSize = 14;
    m_Style = FontStyle::Normal;
    m_AutoFit = false;
    m_AutoFitMin = 10;
    m_AutoFitMax = 40;
    m_Anchor = TextAnchor::UpperLeft;
    m_AlignToGlyphBounds = false;
    m_Markup = true;
    m_HorizontalMode = 0;
    m_VerticalMode = 0;
    m_LineHeightScale = 1.0f;
}

void FontSettings::OnAfterDeserialize()
{
    // Style, alignment and the overflow modes are kept as read: the text generator answers any value (style
    // bits it has no face for fall back to the plain face, an unknown anchor offsets nothing, a mode other
    // than 1 keeps the limit), so only a line spacing that is not a number is refused.
    RefuseNonFinite(m_LineHeightScale, 1.0f, "line spacing", nullptr);
    m_PixelSize = Mathf::Clamp(m_PixelSize, 0, kMaxPixelSize);
    m_AutoFitMin = Mathf::Clamp(m_AutoFitMin, 0, m_PixelSize);
    m_AutoFitMax = Mathf::Clamp(m_AutoFitMax, m_PixelSize, kMaxPixelSize);
}

MR_DESCRIBE(FontSettings, kUIImage, kUINamespace)
{
    b.Attributes(mr::kTypeAttrSerializable);
    b.Implements<ISerializationCallbackReceiver>();
    MR_FIELD(m_FontAsset, mr::kFieldPrivate).Attr<SerializeField>().MR_FORMERLY("font");
    MR_FIELD(m_PixelSize, mr::kFieldPrivate).Attr<SerializeField>().MR_FORMERLY("fontSize");
    MR_FIELD(m_Style, mr::kFieldPrivate).Attr<SerializeField>().MR_FORMERLY("fontStyle");
    MR_FIELD(m_AutoFit, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_AutoFitMin, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_AutoFitMax, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_Anchor, mr::kFieldPrivate).Attr<SerializeField>().MR_FORMERLY("alignment");
    MR_FIELD(m_AlignToGlyphBounds, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_Markup, mr::kFieldPrivate).Attr<SerializeField>().MR_FORMERLY("richText");
    MR_FIELD(m_HorizontalMode, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_VerticalMode, mr::kFieldPrivate).Attr<SerializeField>();
    MR_FIELD(m_LineHeightScale, mr::kFieldPrivate).Attr<SerializeField>();
    MR_CTOR();
    MR_METHOD(get_defaultSettings);
    MR_METHOD(get_font);
    MR_METHOD(set_font);
    MR_METHOD(get_fontSize);
    MR_METHOD(set_fontSize);
    MR_METHOD(get_fontStyle);
    MR_METHOD(set_fontStyle);
    MR_METHOD(get_autoFit);
    MR_METHOD(set_autoFit);
    MR_METHOD(get_autoFitMin);
    MR_METHOD(set_autoFitMin);
    MR_METHOD(get_autoFitMax);
    MR_METHOD(set_autoFitMax);
    MR_METHOD(get_alignment);
    MR_METHOD(set_alignment);
    MR_METHOD(get_alignToGlyphBounds);
    MR_METHOD(set_alignToGlyphBounds);
    MR_METHOD(get_richText);
    MR_METHOD(set_richText);
    MR_METHOD(get_horizontalMode);
    MR_METHOD(set_horizontalMode);
    MR_METHOD(get_verticalMode);
    MR_METHOD(set_verticalMode);
    MR_METHOD(get_lineHeightScale);
    MR_METHOD(set_lineHeightScale);
    MR_VIRTUAL(OnBeforeSerialize);
    MR_VIRTUAL(OnAfterDeserialize);
}
} // namespace OrvixEngine::UI
