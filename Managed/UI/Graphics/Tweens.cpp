/*
 * Turns a progress between 0 and 1 into a colour or a number and hands it to the record's
 * listeners. The event behind a record is created by the first AddValueListener call; until then
 * ApplyProgress does nothing. The rest describes the records, their events and the channel choice
 * to the managed runtime, so a field or method added in the header needs its entry here too.
 */
#include "Managed/UI/Graphics/Tweens.h"

namespace OrvixEngine::UI
{
// Defined outside the TweenDriver template, so every instantiation calls this one body.
void LogUnboundTweenDriver() { Debug::LogWarning(mr::Lit<"A tween driver has no host behaviour to play on: Bind it first.">()); }

void ColorTween::ApplyProgress(float progress)
{
    if (!m_Target)
        return;
    // All four channels are blended first, then those the fade must leave alone are put back to
    // the start colour.
    Color c = Color::Lerp(m_FromColor, m_ToColor, progress);
    // With ColorOnly, a fade from alpha 0.2 to alpha 1 reports 0.2 at every step, the last one
    // included. AlphaOnly likewise ends on the start colour's red, green and blue, not on those of
    // m_ToColor.
    if (m_Channels == ColorTweenChannels::ColorOnly)
        c.a = m_FromColor.a;
    else if (m_Channels == ColorTweenChannels::AlphaOnly)
    {
        c.r = m_FromColor.r;
        c.g = m_FromColor.g;
        c.b = m_FromColor.b;
    }
    m_Target->Invoke(c);
}

// Creates the event on first use, which also makes HasTarget() true; the driver ends a fade at
// once without it.
void ColorTween::AddValueListener(Ref<Events::OrvixAction<Color>> callback)
{
    if (!m_Target)
        m_Target = mr::New<ColorTweenEvent>();
    m_Target->AddListener(callback);
}

void FloatTween::ApplyProgress(float progress)
{
    if (m_Target)
        m_Target->Invoke(Mathf::Lerp(m_FromValue, m_ToValue, progress));
}

void FloatTween::AddValueListener(Ref<Events::OrvixAction<float>> callback)
{
    if (!m_Target)
        m_Target = mr::New<FloatTweenEvent>();
    m_Target->AddListener(callback);
}

MR_DESCRIBE(ColorTweenEvent, kUIImage, "OrvixEngine.UI.Tweens") { MR_CTOR(); }
MR_DESCRIBE(FloatTweenEvent, kUIImage, "OrvixEngine.UI.Tweens") { MR_CTOR(); }
} // namespace OrvixEngine::UI

MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::ColorTweenChannels, OrvixEngine::UI::kUIImage, "OrvixEngine.UI.Tweens")
{
    // These numbers repeat those of the enum in the header and must change together with them.
    b.EnumValues({{"AllChannels", 0}, {"ColorOnly", 1}, {"AlphaOnly", 2}});
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::ColorTween, OrvixEngine::UI::kUIImage, "OrvixEngine.UI.Tweens")
{
    MR_FIELD(m_Target, mr::kFieldPrivate);
    MR_FIELD(m_FromColor, mr::kFieldPrivate);
    MR_FIELD(m_ToColor, mr::kFieldPrivate);
    MR_FIELD(m_Channels, mr::kFieldPrivate);
    MR_FIELD(m_Duration, mr::kFieldPrivate);
    MR_FIELD(m_UseUnscaledTime, mr::kFieldPrivate);
    MR_METHOD(get_fromColor);
    MR_METHOD(set_fromColor);
    MR_METHOD(get_toColor);
    MR_METHOD(set_toColor);
    MR_METHOD(get_channels);
    MR_METHOD(set_channels);
    MR_METHOD(get_duration);
    MR_METHOD(set_duration);
    MR_METHOD(get_useUnscaledTime);
    MR_METHOD(set_useUnscaledTime);
    MR_METHOD(ApplyProgress);
    MR_METHOD(AddValueListener);
    MR_METHOD(ReadDuration);
    MR_METHOD(ReadUseUnscaledTime);
    MR_METHOD(HasTarget);
}
MR_DESCRIBE_VALUE_TYPE(OrvixEngine::UI::FloatTween, OrvixEngine::UI::kUIImage, "OrvixEngine.UI.Tweens")
{
    MR_FIELD(m_Target, mr::kFieldPrivate);
    MR_FIELD(m_FromValue, mr::kFieldPrivate);
    MR_FIELD(m_ToValue, mr::kFieldPrivate);
    MR_FIELD(m_Duration, mr::kFieldPrivate);
    MR_FIELD(m_UseUnscaledTime, mr::kFieldPrivate);
    MR_METHOD(get_fromValue);
    MR_METHOD(set_fromValue);
    MR_METHOD(get_toValue);
    MR_METHOD(set_toValue);
    MR_METHOD(get_duration);
    MR_METHOD(set_duration);
    MR_METHOD(get_useUnscaledTime);
    MR_METHOD(set_useUnscaledTime);
    MR_METHOD(ApplyProgress);
    MR_METHOD(AddValueListener);
    MR_METHOD(ReadDuration);
    MR_METHOD(ReadUseUnscaledTime);
    MR_METHOD(HasTarget);
}
MR_REGISTER_GENERIC_DEFINITION(OrvixEngine::UI::TweenDriver)
