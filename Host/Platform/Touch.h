#pragma once
// Touches and touch events as the views receive them. A touch object lasts from its first event to its
// end; its location is kept in window coordinates and converted for the view asked about.
#include <memory>
#include <vector>

#include "Host/Platform/Geometry.h"

namespace host
{
class View;
class Window;

enum class TouchPhase : int
{
    Began = 0,
    Moved = 1,
    Stationary = 2,
    Ended = 3,
    Cancelled = 4
};

enum class TouchType : int
{
    Direct = 0,
    Indirect = 1,
    Stylus = 2
};

class Touch
{
public:
    View* GetView() const { return m_View.get(); }
    Window* GetWindow() const { return m_Window; }
    TouchPhase Phase() const { return m_Phase; }
    // Points in the view (null: the window).
    Point LocationInView(const View* view) const;
    Point PreviousLocationInView(const View* view) const;
    int TapCount() const { return m_TapCount; }
    // Host-clock seconds of the latest event.
    double Timestamp() const { return m_Timestamp; }
    TouchType Type() const { return m_Type; }
    double Force() const { return m_Force; }
    double MaximumPossibleForce() const { return m_MaximumForce; }
    double MajorRadius() const { return m_MajorRadius; }
    double MajorRadiusTolerance() const { return m_MajorRadiusTolerance; }

private:
    friend class TouchRouter;
    std::shared_ptr<View> m_View;
    Window* m_Window = nullptr;
    TouchPhase m_Phase = TouchPhase::Began;
    Point m_Location, m_PreviousLocation; // window coordinates
    int m_TapCount = 1;
    double m_Timestamp = 0;
    TouchType m_Type = TouchType::Direct;
    double m_Force = 0, m_MaximumForce = 0;
    double m_MajorRadius = 20, m_MajorRadiusTolerance = 5;
};

using TouchSet = std::vector<std::shared_ptr<Touch>>;

class Event
{
public:
    const TouchSet& AllTouches() const { return m_AllTouches; }
    TouchSet TouchesForView(const View* view) const;
    double Timestamp() const { return m_Timestamp; }

private:
    friend class TouchRouter;
    TouchSet m_AllTouches;
    double m_Timestamp = 0;
};

// What the script or the mouse asks for; a finger is any number that names one touch while it lasts.
struct TouchInput
{
    int finger = 0;
    TouchPhase phase = TouchPhase::Began;
    Point location; // points in the key window
    double force = 0;
    TouchType type = TouchType::Direct;
};

// Turns inputs into touch objects and delivers them to the hit views of the key window.
class TouchRouter
{
public:
    static TouchRouter& Get();
    // Queues the input on the main run loop (any thread); it is delivered at the next pass or by
    // AcceptInput, stamped with the host-clock time of the call.
    void Post(const TouchInput& input);
    // Delivers at once (main thread).
    void Deliver(const TouchInput& input, double timestamp);
    // Cancels every live touch (interruptions, window changes).
    void CancelAll();
    size_t LiveTouchCount() const { return m_Live.size(); }
    void Reset();

private:
    struct Live
    {
        int finger;
        std::shared_ptr<Touch> touch;
        bool beganHeld; // a window gesture recognizer delays touchesBegan
    };
    void Send(View* view, TouchPhase phase, const TouchSet& touches, const Event& event);
    Event MakeEvent(double timestamp) const;
    std::vector<Live> m_Live;
    double m_LastTapEnd = -1;
    Point m_LastTapLocation;
    int m_LastTapCount = 0;
};
} // namespace host
