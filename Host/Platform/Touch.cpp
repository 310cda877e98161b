/*
 * Turns raw finger input into Touch objects and delivers them to the views they began on. Post
 * stamps the input and queues it on the main run loop, where Deliver matches it by finger to an
 * entry in m_Live, updates the touch and calls Send. The hit view is chosen once, when the finger
 * goes down, and later phases go to that same view. The last ended touch is remembered as well,
 * which is how multi-taps are counted. CancelAll and Reset both empty the live list, but only
 * CancelAll tells the views.
 */
#include "Host/Platform/Touch.h"

#include <algorithm>
#include <cmath>

#include "Host/Platform/Application.h"
#include "Host/Platform/HostClock.h"
#include "Host/Platform/PlatformLog.h"
#include "Host/Platform/RunLoop.h"
#include "Host/Platform/View.h"

namespace host
{
namespace
{
// Taps closer than this in time and distance count as one multi-tap.
constexpr double kMultiTapInterval = 0.35;
constexpr double kMultiTapDistance = 45.0;
} // namespace

Point Touch::LocationInView(const View* view) const
{
    // Without a view or a window there is nothing to convert between, so the stored location is
    // returned as it is.
    if (!view || !m_Window)
        return m_Location;
    return view->ConvertPointFromView(m_Location, m_Window);
}

Point Touch::PreviousLocationInView(const View* view) const
{
    if (!view || !m_Window)
        return m_PreviousLocation;
    return view->ConvertPointFromView(m_PreviousLocation, m_Window);
}

TouchSet Event::TouchesForView(const View* view) const
{
    TouchSet set;
    for (const auto& t : m_AllTouches)
        if (t->GetView() == view)
            set.push_back(t);
    return set;
}

TouchRouter& TouchRouter::Get()
{
    static TouchRouter router;
    return router;
}

void TouchRouter::Post(const TouchInput& input)
{
    // The time is taken here rather than on delivery, so waiting in the run loop doesn't stretch
    // the gap between two taps. The lambda holds copies because it runs after the caller's input
    // may be gone.
    double timestamp = HostTimeSinceStartup();
    RunLoop::Main().PostInputEvent([input, timestamp] { TouchRouter::Get().Deliver(input, timestamp); });
}

Event TouchRouter::MakeEvent(double timestamp) const
{
    Event event;
    event.m_Timestamp = timestamp;
    // The event shares the live Touch objects, so a later change to a touch shows in an event
    // built earlier.
    for (const auto& live : m_Live)
        event.m_AllTouches.push_back(live.touch);
    return event;
}

void TouchRouter::Send(View* view, TouchPhase phase, const TouchSet& touches, const Event& event)
{
    if (!view)
        return;
    switch (phase)
    {
    case TouchPhase::Began:
        view->TouchesBegan(touches, event);
        break;
    case TouchPhase::Moved:
    case TouchPhase::Stationary:
        view->TouchesMoved(touches, event);
        break;
    case TouchPhase::Ended:
        view->TouchesEnded(touches, event);
        break;
    case TouchPhase::Cancelled:
        view->TouchesCancelled(touches, event);
        break;
    }
}

void TouchRouter::Deliver(const TouchInput& input, double timestamp)
{
    Application* app = Application::Shared();
    if (app && app->IsIgnoringInteractionEvents())
        return;
    auto live = std::find_if(m_Live.begin(), m_Live.end(), [&](const Live& l) { return l.finger == input.finger; });

    if (input.phase == TouchPhase::Began)
    {
        if (live != m_Live.end())
        {
            Log(LogLevel::Warning, "Touch %d is already down; the second touch down is ignored.", input.finger);
            return;
        }
        Window* window = Window::KeyWindow();
        if (!window || window->IsHidden())
            return;
        View* hit = window->HitTest(window->ConvertPointFromView(input.location, nullptr));
        if (!hit)
            return;
        // A view without multiple touch takes no second touch while it has one.
        if (!hit->IsMultipleTouchEnabled())
            for (const auto& l : m_Live)
                if (l.touch->GetView() == hit)
                    return;
        auto touch = std::make_shared<Touch>();
        // A view not owned by a shared pointer (a window the shell keeps by value) is referenced, not retained.
        touch->m_View = hit->weak_from_this().lock();
        // This pointer has an address but no owner, so it doesn't keep the view alive; such a view
        // must outlive its touches.
        if (!touch->m_View)
            touch->m_View = std::shared_ptr<View>(std::shared_ptr<View>(), hit);
        touch->m_Window = window;
        touch->m_Phase = TouchPhase::Began;
        touch->m_Location = touch->m_PreviousLocation = input.location;
        touch->m_Timestamp = timestamp;
        touch->m_Type = input.type;
        touch->m_Force = input.force;
        touch->m_MaximumForce = input.force > 0 ? 6.666666 : 0;
        bool near = std::hypot(input.location.x - m_LastTapLocation.x, input.location.y - m_LastTapLocation.y) <= kMultiTapDistance;
        // The interval runs from the end of the last touch to this touch down, and a negative
        // m_LastTapEnd means there was none. After a single tap ending at 10.0 at (100, 100), a
        // touch at 10.3 at (130, 130) is about 42 away and counts 2; at (130, 140) it is 50 away
        // and counts 1.
        touch->m_TapCount = (m_LastTapEnd >= 0 && timestamp - m_LastTapEnd <= kMultiTapInterval && near) ? m_LastTapCount + 1 : 1;
        bool held = false;
        // One delaying recognizer on the window is enough to hold the began. The touch is live all
        // the same, so it already blocks a second touch on a view without multiple touch.
        for (const auto& g : window->GestureRecognizers())
            held = held || g->DelaysTouchesBegan();
        for (auto& l : m_Live)
            l.touch->m_Phase = TouchPhase::Stationary;
        m_Live.push_back({input.finger, touch, held});
        if (!held)
            Send(hit, TouchPhase::Began, {touch}, MakeEvent(timestamp));
        return;
    }

    // No live entry means the touch down found no view or the touch was cancelled since, so its
    // remaining input is dropped.
    if (live == m_Live.end())
        return;
    // A copy of the pointer, because an ended touch leaves m_Live before its view is told.
    std::shared_ptr<Touch> touch = live->touch;
    if (live->beganHeld)
    {
        // The held began goes out first, just before the touch's next event.
        live->beganHeld = false;
        // Sent before the fields below change, so the view sees the began with its original
        // location and time.
        Send(touch->GetView(), TouchPhase::Began, {touch}, MakeEvent(touch->m_Timestamp));
    }
    for (auto& l : m_Live)
        if (l.touch != touch)
            l.touch->m_Phase = TouchPhase::Stationary;
    touch->m_PreviousLocation = touch->m_Location;
    touch->m_Location = input.location;
    touch->m_Timestamp = timestamp;
    touch->m_Force = input.force;
    touch->m_Phase = input.phase;
    // Built before the erase below, so that the event for an ended or cancelled touch still lists
    // it.
    Event event = MakeEvent(timestamp);
    if (input.phase == TouchPhase::Ended || input.phase == TouchPhase::Cancelled)
    {
        // A cancelled touch leaves the multi-tap record as it was.
        if (input.phase == TouchPhase::Ended)
        {
            m_LastTapEnd = timestamp;
            m_LastTapLocation = input.location;
            m_LastTapCount = touch->m_TapCount;
        }
        m_Live.erase(std::find_if(m_Live.begin(), m_Live.end(), [&](const Live& l) { return l.touch == touch; }));
    }
    Send(touch->GetView(), input.phase, {touch}, event);
}

void TouchRouter::CancelAll()
{
    double now = HostTimeSinceStartup();
    // The list is copied and emptied before any view is called, so handlers run with no live
    // touches and can't disturb the loop. The event is made before the clear, or it would list
    // none.
    auto live = m_Live;
    Event event = MakeEvent(now);
    m_Live.clear();
    for (auto& l : live)
    {
        l.touch->m_Phase = TouchPhase::Cancelled;
        l.touch->m_Timestamp = now;
        // A view whose began is still held has heard nothing of the touch, so it gets no cancel
        // either.
        if (!l.beganHeld)
            Send(l.touch->GetView(), TouchPhase::Cancelled, {l.touch}, event);
    }
}

void TouchRouter::Reset()
{
    m_Live.clear();
    // A negative time fails the test in Deliver, so the next touch down starts again at a tap
    // count of 1.
    m_LastTapEnd = -1;
    m_LastTapCount = 0;
}
} // namespace host
