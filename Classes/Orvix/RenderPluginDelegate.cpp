#include "Classes/Orvix/RenderPluginDelegate.h"

namespace
{
// Sends a message to every element that answers it, in order. A copy: an element may change the list.
template<class Answers, class Send>
void Forward(const std::vector<std::shared_ptr<RenderPluginDelegate>>& delegates, Answers answers, Send send)
{
    const std::vector<std::shared_ptr<RenderPluginDelegate>> elements = delegates;
    for (const std::shared_ptr<RenderPluginDelegate>& d : elements)
        if (d && answers(*d))
            send(*d);
}

template<class Send>
void ForwardRender(const std::vector<std::shared_ptr<RenderPluginDelegate>>& delegates, RenderPluginMessage message, Send send)
{
    Forward(delegates, [message](const RenderPluginDelegate& d) { return d.Answers(message); }, send);
}

template<class Send>
void ForwardLifeCycle(const std::vector<std::shared_ptr<RenderPluginDelegate>>& delegates, bool (LifeCycleListener::*answers)() const, Send send)
{
    Forward(delegates, [answers](const RenderPluginDelegate& d) { return (d.*answers)(); }, send);
}
} // namespace

RenderPluginDelegate::~RenderPluginDelegate()
{
    if (m_Listening)
        UnregisterLifeCycleListener(this);
}

void RenderPluginDelegate::MainDisplayInited(OrvixDisplaySurfaceBase* surface)
{
    m_MainDisplaySurface = surface;
    if (!m_Listening)
    {
        RegisterLifeCycleListener(this);
        m_Listening = true;
    }
}

void RenderPluginArrayDelegate::MainDisplayInited(OrvixDisplaySurfaceBase* surface)
{
    RenderPluginDelegate::MainDisplayInited(surface);
    ForwardRender(delegateArray, RenderPluginMessage::MainDisplayInited, [surface](RenderPluginDelegate& d) { d.MainDisplayInited(surface); });
}

void RenderPluginArrayDelegate::OnBeforeMainDisplaySurfaceRecreate(RenderingSurfaceParams* params)
{
    ForwardRender(delegateArray, RenderPluginMessage::BeforeMainDisplaySurfaceRecreate, [params](RenderPluginDelegate& d) { d.OnBeforeMainDisplaySurfaceRecreate(params); });
}

void RenderPluginArrayDelegate::OnAfterMainDisplaySurfaceRecreate()
{
    ForwardRender(delegateArray, RenderPluginMessage::AfterMainDisplaySurfaceRecreate, [](RenderPluginDelegate& d) { d.OnAfterMainDisplaySurfaceRecreate(); });
}

void RenderPluginArrayDelegate::OnFrameResolved()
{
    ForwardRender(delegateArray, RenderPluginMessage::FrameResolved, [](RenderPluginDelegate& d) { d.OnFrameResolved(); });
}

void RenderPluginArrayDelegate::DidBecomeActive(const host::Notification& notification)
{
    ForwardLifeCycle(delegateArray, &LifeCycleListener::AnswersDidBecomeActive, [&notification](RenderPluginDelegate& d) { d.DidBecomeActive(notification); });
}

void RenderPluginArrayDelegate::WillResignActive(const host::Notification& notification)
{
    ForwardLifeCycle(delegateArray, &LifeCycleListener::AnswersWillResignActive, [&notification](RenderPluginDelegate& d) { d.WillResignActive(notification); });
}

void RenderPluginArrayDelegate::DidEnterBackground(const host::Notification& notification)
{
    ForwardLifeCycle(delegateArray, &LifeCycleListener::AnswersDidEnterBackground, [&notification](RenderPluginDelegate& d) { d.DidEnterBackground(notification); });
}

void RenderPluginArrayDelegate::WillEnterForeground(const host::Notification& notification)
{
    ForwardLifeCycle(delegateArray, &LifeCycleListener::AnswersWillEnterForeground, [&notification](RenderPluginDelegate& d) { d.WillEnterForeground(notification); });
}

void RenderPluginArrayDelegate::WillTerminate(const host::Notification& notification)
{
    ForwardLifeCycle(delegateArray, &LifeCycleListener::AnswersWillTerminate, [&notification](RenderPluginDelegate& d) { d.WillTerminate(notification); });
}
