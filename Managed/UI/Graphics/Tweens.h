/*
 * TweenDriver asks four things of its record type: HasTarget, ReadDuration, ReadUseUnscaledTime
 * and ApplyProgress. ColorTween and FloatTween both offer them, so one template plays either. A
 * caller fills a record, adds its listeners, binds the driver to a host and then calls Play, which
 * takes its own copy of the record. Listeners come before Play because the coroutine looks for a
 * target in its first step and ends if there is none.
 */
#pragma once
// Colour and float fades: a value record says from where to where and for how long, a driver plays it as
// a coroutine of its host behaviour, one fade at a time (a new one stops the one in progress). Each step
// reports its value through the record's engine event.
#include "Host/ManagedRuntime/Enumerator.h"
#include "Managed/Engine/Core/Debug.h"
#include "Managed/Engine/Core/EngineServices.h"
#include "Managed/Engine/Core/MonoBehaviour.h"
#include "Managed/Engine/Core/OrvixEvent.h"
#include "Managed/UI/EventSystem/UIComponent.h"

namespace OrvixEngine::UI
{
class ColorTweenEvent : public Events::OrvixEvent<Color>
{
    MR_CLASS(ColorTweenEvent, Events::OrvixEvent<Color>)
};
class FloatTweenEvent : public Events::OrvixEvent<float>
{
    MR_CLASS(FloatTweenEvent, Events::OrvixEvent<float>)
};

enum class ColorTweenChannels : int32_t
{
    AllChannels = 0,
    ColorOnly = 1,
    AlphaOnly = 2,
};

// The plain fields have no initialisers, so a record has to be value-initialised or have each of
// them set before it is played.
struct ColorTween
{
    // Null until the first listener is added. Copies of a record made after that refer to the same
    // event.
    Ref<ColorTweenEvent> m_Target;
    Color m_FromColor;
    Color m_ToColor;
    ColorTweenChannels m_Channels;
    // Zero or less means no fade: the driver reports the end value in its first step.
    float m_Duration;
    bool m_UseUnscaledTime;

    Color get_fromColor() const { return m_FromColor; }
    void set_fromColor(Color value) { m_FromColor = value; }
    Color get_toColor() const { return m_ToColor; }
    void set_toColor(Color value) { m_ToColor = value; }
    ColorTweenChannels get_channels() const { return m_Channels; }
    void set_channels(ColorTweenChannels value) { m_Channels = value; }
    float get_duration() const { return m_Duration; }
    void set_duration(float value) { m_Duration = value; }
    bool get_useUnscaledTime() const { return m_UseUnscaledTime; }
    void set_useUnscaledTime(bool value) { m_UseUnscaledTime = value; }

    void ApplyProgress(float progress);
    void AddValueListener(Ref<Events::OrvixAction<Color>> callback);
    float ReadDuration() const { return m_Duration; }
    bool ReadUseUnscaledTime() const { return m_UseUnscaledTime; }
    bool HasTarget() const { return bool(m_Target); }
};

struct FloatTween
{
    Ref<FloatTweenEvent> m_Target;
    float m_FromValue;
    float m_ToValue;
    float m_Duration;
    bool m_UseUnscaledTime;

    float get_fromValue() const { return m_FromValue; }
    void set_fromValue(float value) { m_FromValue = value; }
    float get_toValue() const { return m_ToValue; }
    void set_toValue(float value) { m_ToValue = value; }
    float get_duration() const { return m_Duration; }
    void set_duration(float value) { m_Duration = value; }
    bool get_useUnscaledTime() const { return m_UseUnscaledTime; }
    void set_useUnscaledTime(bool value) { m_UseUnscaledTime = value; }

    void ApplyProgress(float progress);
    void AddValueListener(Ref<Events::OrvixAction<float>> callback);
    float ReadDuration() const { return m_Duration; }
    bool ReadUseUnscaledTime() const { return m_UseUnscaledTime; }
    bool HasTarget() const { return bool(m_Target); }
};

// Declared ahead of the template because the call in Play does not depend on T and is looked up
// where the template is defined.
void LogUnboundTweenDriver();

// Plays one record of T at a time on its host's coroutines.
template<class T>
class TweenDriver : public System::Object
{
public:
    typedef TweenDriver Self;
    typedef System::Object Super;
    static mr::Class* StaticClass() { return mr::ClassOf<TweenDriver>::Get(); }
    static void Describe(mr::ClassBuilder<TweenDriver>& b)
    {
        b.template GenericInstanceOf<TweenDriver, T>();
        b.Field("m_Host", &TweenDriver::m_Host, mr::kFieldFamily);
        b.Field("m_Running", &TweenDriver::m_Running, mr::kFieldPrivate);
        MR_CTOR();
        MR_METHOD(Bind);
        MR_METHOD(Play);
        MR_METHOD(Stop);
    }

    Ref<MonoBehaviour> m_Host;
    // Stays set after a fade has run to its end, so a non-null value does not mean that one is
    // still in progress.
    Ref<System::Collections::IEnumerator> m_Running;

    void ctor() { Super::ctor(); }
    void Bind(Ref<MonoBehaviour> host) { m_Host = host; }
    void Play(T record)
    {
        if (!Exists(m_Host))
        {
            LogUnboundTweenDriver();
            return;
        }
        // Comes before the check for an inactive host, so that an older fade cannot go on and
        // overwrite the end value reported there.
        Stop();
        // An inactive object cannot run coroutines, so the listeners get the end value at once.
        if (!m_Host->get_gameObject()->get_activeInHierarchy())
        {
            record.ApplyProgress(1.0f);
            return;
        }
        // Stored before the start because the first step already runs inside StartCoroutine; a
        // listener that calls Stop from there finds this enumerator.
        m_Running = Steps(record);
        m_Host->StartCoroutine(m_Running);
    }
    // Leaves the listeners at the last value reported; it does not jump to the end value.
    void Stop()
    {
        if (!m_Running)
            return;
        m_Host->StopCoroutine(m_Running);
        m_Running = nullptr;
    }

    // One step a frame; the first runs inside the call that starts the coroutine.
    MR_ITERATOR static Ref<System::Collections::IEnumerator> Steps(T record)
    {
        if (!record.HasTarget())
            co_return;
        float elapsed = 0.0f;
        // With a duration of 0.5 and frames of 0.2, the steps report 0.4, 0.8 and 1 (1.2 clamped),
        // and the line after the loop reports 1 once more a frame later. A duration of zero skips
        // the loop, so the division below is not reached with it.
        while (elapsed < record.ReadDuration())
        {
            elapsed += record.ReadUseUnscaledTime() ? Time::get_unscaledDeltaTime() : Time::get_deltaTime();
            record.ApplyProgress(Mathf::Clamp01(elapsed / record.ReadDuration()));
            co_yield nullptr;
        }
        record.ApplyProgress(1.0f);
    }
};
} // namespace OrvixEngine::UI

MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::ColorTweenChannels)
MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::ColorTween)
MR_DECLARE_VALUE_TYPE(OrvixEngine::UI::FloatTween)
MR_DECLARE_GENERIC_DEFINITION(OrvixEngine::UI::TweenDriver, "OrvixEngine.UI.dll", "OrvixEngine.UI.Tweens", "TweenDriver`1")
