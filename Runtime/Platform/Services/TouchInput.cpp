/*
 * Turns the system's touch events into one record per touch and frame. ProcessTouchEvents folds
 * events into working slots; EndTouchFrame settles the phases, publishes a copy of the used slots
 * and frees the finished ones. Readers, including the input source given to the input manager, see
 * only the published copy, so it stays the same while new events arrive. ResetTouches has to run
 * before the first event, because it numbers the slots and installs that source.
 */
#include "Runtime/Platform/Services/TouchInput.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "Host/Platform/Device.h"
#include "Host/Platform/Screen.h"
#include "Host/Platform/View.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Objects/Managers/TouchInput.h"
#include "Runtime/Platform/Services/EngineSystemFacts.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Platform/Services/SensorInput.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"

namespace
{
// One tracked touch. An empty touch pointer marks the slot as free, frameStamp is the frame that
// last wrote the record, and a deferredPhase of 0 means that no end is waiting.
struct TouchSlot
{
    Touch record;
    std::shared_ptr<host::Touch> touch;
    uint32_t frameStamp;
    double eventTime;
    int32_t deferredPhase;
};

// A view with a touch policy is kept alive by the policy, so a view freed by its owner can never leave
// its address behind for a new view to inherit.
typedef dynamic_array<std::shared_ptr<host::View>> ViewSet;

// The slots array is the working table and active is the list published by the last EndTouchFrame.
// Both hold references to their touches, so a touch's address cannot be reused while it is
// tracked.
struct TouchState
{
    TouchSlot slots[kMaxTouchSlots];
    // One past the highest used slot, not the number of touches: slots below it may be free.
    int32_t slotCount = 0;
    // Starts at 1 so that a cleared slot, stamped 0, counts as older than the current frame.
    uint32_t frame = 1;
    TouchSlot active[kMaxTouchSlots];
    uint32_t activeCount = 0;
    ViewSet ignored{kMemNewDelete};
    ViewSet measuredInGameView{kMemNewDelete};
    host::View* gameView = nullptr;
};

// Fixed tables: no allocation per event or per frame.
TouchState& State()
{
    // Allocated once and never deleted, so it stays usable while other static objects are being
    // destroyed.
    static TouchState* state = new TouchState();
    return *state;
}

bool Contains(const ViewSet& set, const host::View* view)
{
    for (const std::shared_ptr<host::View>& v : set)
        if (v.get() == view)
            return true;
    return false;
}

void Remove(ViewSet& set, const host::View* view)
{
    // Runs backwards so that an erase does not shift an unvisited entry past the index.
    for (size_t i = set.size(); i-- > 0;)
        if (set[i].get() == view)
            set.erase(set.begin() + i);
}

void Add(ViewSet& set, host::View* view)
{
    // The lock is empty for a view that no shared_ptr owns. The entry then has an empty owner and
    // a plain pointer: get() still matches the view, but nothing keeps it alive.
    std::shared_ptr<host::View> strong = view->weak_from_this().lock();
    // A view that nothing shares cannot be held; it is still named by its address.
    set.push_back(strong ? strong : std::shared_ptr<host::View>(std::shared_ptr<host::View>(), view));
}

bool SystemAtLeast(const char* version) { return host::Device::Current().SystemVersionAtLeast(version); }

// Points in the view to screen pixels, origin bottom-left, y up.
void ConvertTouchLocation(host::Point p, const host::View* view, float out[2])
{
    // A point (25, 50) in a 100 by 200 view on a 200 by 400 screen gives x = 200 * 0.25 = 50 and y
    // = 400 * (1 - 0.25) = 300. A missing or empty view gives 0 instead of a division by zero.
    const host::Rect bounds = view ? view->Bounds() : host::Rect();
    ScreenManager* screen = GetScreenManagerPtr();
    const double w = bounds.size.width, h = bounds.size.height;
    const double W = screen ? screen->GetWidth() : 0, H = screen ? screen->GetHeight() : 0;
    out[0] = static_cast<float>(w > 0 ? W * (p.x / w) : 0.0);
    out[1] = static_cast<float>(h > 0 ? H * (1.0 - p.y / h) : 0.0);
}

// Starts a record for a new touch or a new frame. Id, position, type and radius are left as they
// were, and a waiting end is dropped.
void ResetRecord(TouchSlot& slot, int32_t phase)
{
    Touch& r = slot.record;
    r.delta[0] = r.delta[1] = 0.0f;
    r.deltaTime = 0.0f;
    r.tapCount = 0;
    r.phase = phase;
    slot.deferredPhase = 0;
    r.pressure = r.maximumPressure = 1.0f;
    r.altitudeAngle = r.azimuthAngle = 0.0f;
}

bool IsFinished(int32_t phase) { return phase == kTouchEnded || phase == kTouchCanceled; }

// Finds the slot that can still take events of this touch, or -1. The same touch object may come
// back after its end, so the pointer alone is not enough.
int32_t FindSlot(TouchState& s, const host::Touch* touch, uint32_t frame)
{
    for (int32_t i = 0; i < s.slotCount; ++i)
    {
        const TouchSlot& slot = s.slots[i];
        if (slot.touch.get() != touch)
            continue;
        // A slot with a waiting end takes no more events, nor does one whose touch finished in
        // this frame. A touch that ends and begins again within one frame therefore gets a second
        // slot, and both strokes are reported.
        if (slot.frameStamp < frame ? slot.deferredPhase == 0 : (!IsFinished(slot.record.phase) && slot.deferredPhase == 0))
            return i;
    }
    return -1;
}
} // namespace

void SetTouchGameView(host::View* view) { State().gameView = view; }

void ProcessTouchEvents(const host::TouchSet& touches, const host::TouchSet& allTouches)
{
    TouchState& s = State();
    const uint32_t F = s.frame;
    const bool ios8 = SystemAtLeast("8.0"), ios9 = SystemAtLeast("9.0");
    for (const std::shared_ptr<host::Touch>& t : touches)
    {
        if (!t || Contains(s.ignored, t->GetView()))
            continue;
        int32_t index = FindSlot(s, t.get(), F);
        if (index < 0)
        {
            for (int32_t i = 0; i < kMaxTouchSlots && index < 0; ++i)
                if (!s.slots[i].touch)
                    index = i;
            if (index < 0)
            {
                // With every slot taken, the event is logged and dropped; the touches already
                // tracked are not disturbed.
                ErrorString("Out of free touches!");
                continue;
            }
            s.slots[index].touch = t;
            s.slotCount = std::max(s.slotCount, index + 1);
        }
        TouchSlot& slot = s.slots[index];
        Touch& r = slot.record;
        // The host's phase number is used as a kTouch value without translation, so the two
        // numberings must agree.
        const int32_t N = static_cast<int32_t>(t->Phase());
        if (N == kTouchBegan)
        {
            slot.eventTime = t->Timestamp();
            ResetRecord(slot, kTouchBegan);
        }
        else if (slot.frameStamp < F)
            ResetRecord(slot, N);
        else if (IsFinished(N))
        {
            // A record shows one phase per frame, so a tap that begins and ends in frame 7 is
            // published as begun in 7. The end waits in deferredPhase and is published by the
            // EndTouchFrame of frame 8; written at once, it would hide the begin.
            if (r.phase == kTouchBegan)
                slot.deferredPhase = N;
            else
                r.phase = N;
        }
        else if (N == kTouchMoved && r.phase == kTouchStationary)
            r.phase = kTouchMoved;

        host::View* view = t->GetView();
        // Views under policy 1 are measured in the game view's coordinates, provided one is set;
        // otherwise the touch's own view is used.
        host::View* coordinateView = Contains(s.measuredInGameView, view) && s.gameView ? s.gameView : view;
        if (ios9)
            r.type = static_cast<int32_t>(t->Type());
        const host::Point p = t->LocationInView(coordinateView);
        const host::Point q = t->PreviousLocationInView(coordinateView);
        float previous[2];
        ConvertTouchLocation(p, coordinateView, r.position);
        ConvertTouchLocation(q, coordinateView, previous);
        r.rawPosition[0] = static_cast<float>(p.x);
        r.rawPosition[1] = static_cast<float>(p.y);
        // Adds up over the events of a frame, since ResetRecord zeroed it at the first: moves from
        // 10 to 14 and from 14 to 17 give 7.
        r.delta[0] += r.position[0] - previous[0];
        r.delta[1] += r.position[1] - previous[1];
        if (ios8)
        {
            r.radius = static_cast<float>(t->MajorRadius());
            r.radiusVariance = static_cast<float>(t->MajorRadiusTolerance());
        }
        r.tapCount = t->TapCount();
        // Sums the time between events in the same way. For a begin, eventTime was set just above,
        // so it adds 0; a timestamp that runs backwards adds 0 too.
        r.deltaTime += static_cast<float>(std::max(0.0, t->Timestamp() - slot.eventTime));
        slot.eventTime = t->Timestamp();
        slot.frameStamp = F;
        // Otherwise both values keep the 1.0 from ResetRecord, so pressure reads as equal to its
        // maximum.
        if (r.type == 2 || IsForceTouchAvailable())
        {
            r.pressure = static_cast<float>(t->Force());
            r.maximumPressure = static_cast<float>(t->MaximumPossibleForce());
        }
        if (r.deltaTime < 0.0f)
            r.deltaTime = 0.0f;
        if (slot.eventTime < 0.0)
            slot.eventTime = 0.0;
    }

    // Touches the system stopped reporting without an end are cancelled.
    for (int32_t i = 0; i < s.slotCount; ++i)
    {
        TouchSlot& slot = s.slots[i];
        // A touch that has ended, or whose end is waiting, may rightly be absent from the full
        // set; without this test its end would turn into a cancel.
        if (!slot.touch || IsFinished(slot.record.phase) || IsFinished(slot.deferredPhase))
            continue;
        const bool present = std::any_of(allTouches.begin(), allTouches.end(), [&](const std::shared_ptr<host::Touch>& a) { return a == slot.touch; });
        if (!present)
            slot.record.phase = kTouchCanceled;
    }
}

// The order of the passes matters. Waiting ends go first, because the stationary pass stamps the
// slot with this frame and would hold them back each time. Publishing comes before freeing, so a
// finished touch is still seen for one frame.
void EndTouchFrame()
{
    TouchState& s = State();
    const uint32_t F = s.frame;
    const int32_t C = s.slotCount;
    for (int32_t i = 0; i < C; ++i)
    {
        TouchSlot& slot = s.slots[i];
        if (slot.touch && slot.frameStamp < F && !IsFinished(slot.record.phase) && IsFinished(slot.deferredPhase))
        {
            slot.record.phase = slot.deferredPhase;
            slot.deferredPhase = 0;
            slot.record.delta[0] = slot.record.delta[1] = 0.0f;
            slot.frameStamp = F;
        }
    }
    for (int32_t i = 0; i < C; ++i)
    {
        TouchSlot& slot = s.slots[i];
        // A live touch without an event in this frame is resting: it keeps its position but must
        // not repeat the last frame's movement.
        if (slot.touch && slot.frameStamp < F && !IsFinished(slot.record.phase))
        {
            slot.record.phase = kTouchStationary;
            slot.record.delta[0] = slot.record.delta[1] = 0.0f;
            slot.frameStamp = F;
        }
    }
    uint32_t count = 0;
    for (int32_t i = 0; i < C; ++i)
        if (s.slots[i].touch)
            s.active[count++] = s.slots[i];
    // Entries left over from a longer list let go of their touches, which would otherwise stay
    // alive until the entry was overwritten.
    for (uint32_t i = count; i < s.activeCount; ++i)
        s.active[i].touch.reset();
    s.activeCount = count;
    // Events from here on belong to the next frame, so their first one resets the record's delta
    // and time.
    s.frame = F + 1;
    int32_t highest = -1;
    for (int32_t i = 0; i < C; ++i)
    {
        TouchSlot& slot = s.slots[i];
        if (slot.touch && IsFinished(slot.record.phase))
            slot.touch.reset();
        if (slot.touch)
            highest = i;
    }
    // Shrinks only past the highest used slot. Live touches never move between slots, which keeps
    // their ids steady.
    s.slotCount = highest + 1;
    // The input manager's per-frame touch update reads the list just published (no game controllers here).
    SimulateMouseWithTouches(0);
}

uint32_t TouchTableActiveCount() { return State().activeCount; }

bool TouchTableCopyRecord(uint32_t index, Touch* out)
{
    TouchState& s = State();
    // The index counts published entries, not slots; out is left untouched on failure.
    if (index >= s.activeCount || !out)
        return false;
    memcpy(out, &s.active[index].record, sizeof(Touch));
    return true;
}

uint32_t CountPressedTouches()
{
    TouchState& s = State();
    uint32_t count = 0;
    for (uint32_t i = 0; i < s.activeCount; ++i)
    {
        const TouchSlot& a = s.active[i];
        // Finished touches are still in the published list but no longer count as pressed, and
        // type 1, the one CopyForEngine marks with kind 1, is left out.
        if (a.touch && !IsFinished(a.record.phase) && a.record.type != 1)
            ++count;
    }
    return count;
}

void SetViewTouchPolicy(host::View* view, int32_t policy)
{
    TouchState& s = State();
    if (!view)
        return;
    // Leaving both sets first keeps a view in at most one of them and held once, however often it
    // is registered. A policy other than 0 or 1 thus only drops the hold.
    Remove(s.ignored, view);
    Remove(s.measuredInGameView, view);
    if (policy == 0)
        Add(s.ignored, view);
    else if (policy == 1)
        Add(s.measuredInGameView, view);
}

void ClearTouchSlots()
{
    TouchState& s = State();
    s.activeCount = 0;
    s.slotCount = 0;
    for (int32_t i = 0; i < kMaxTouchSlots; ++i)
    {
        TouchSlot& slot = s.slots[i];
        // The id is the slot's index and is written only here; ResetRecord leaves it alone. A
        // later touch in the same slot gets the same id.
        slot.record.id = i;
        slot.touch.reset();
        slot.frameStamp = 0;
        slot.record.phase = kTouchCanceled;
        slot.deferredPhase = 0;
        s.active[i].touch.reset();
    }
}

namespace
{
bool CopyForEngine(int32_t index, PlatformTouchRecord& out)
{
    Touch record;
    // The sign is checked before the cast, which would turn -1 into a huge index.
    if (index < 0 || !TouchTableCopyRecord(static_cast<uint32_t>(index), &record))
        return false;
    out.positionX = record.position[0];
    out.positionY = record.position[1];
    out.tapCount = record.tapCount;
    out.kind = record.type == 1 ? 1 : 0;
    out.phase = record.phase;
    return true;
}

// The table through which the input manager reads touches, controllers and the screen height. Its
// lambdas capture nothing, so they convert to plain function pointers.
const PlatformInputSource kTouchSource = {
    [] { return static_cast<int32_t>(TouchTableActiveCount()); },
    [] { return static_cast<int32_t>(CountPressedTouches()); },
    &CopyForEngine,
    // Controllers are the shell's.
    [] { return GetShellCallbacks().joystickCount ? GetShellCallbacks().joystickCount() : 0; },
    [](int32_t index, char* buffer, int32_t size) {
        // Emptied first, so the caller reads an empty name when the shell has no callback for it.
        if (buffer && size > 0)
            buffer[0] = '\0';
        if (GetShellCallbacks().joystickName && buffer && size > 0)
            GetShellCallbacks().joystickName(index, buffer, size);
    },
    [] {
        ScreenManager* screen = GetScreenManagerPtr();
        return screen ? screen->GetHeight() : 0;
    },
};
} // namespace

// The full restart: it also installs the input source and sets the frame number back to 1, which
// ResetInputState leaves alone.
void ResetTouches()
{
    SetPlatformInputSource(&kTouchSource);
    State().frame = 1;
    ClearTouchSlots();
    ClearAccelerationEvents();
}

void StopDeviceOrientationNotifications()
{
    host::Device& device = host::Device::Current();
    // Asked first, so an end is sent only while notifications are running.
    if (device.IsGeneratingDeviceOrientationNotifications())
        device.EndGeneratingDeviceOrientationNotifications();
}

void ResetInputState()
{
    ClearTouchSlots();
    ClearAccelerationEvents();
    StopDeviceOrientationNotifications();
}

uint32_t GetTouchFrameNumber() { return State().frame; }

bool IsForceTouchAvailable()
{
    // Worked out at the first call and kept for the process, so a later change of device profile
    // does not move it. The screen is tested for null before its traits are read.
    static const bool available = SystemAtLeast("9.0") && host::Screen::Main() && host::Screen::Main()->GetTraitCollection().forceTouchCapability == 2;
    return available;
}

bool IsStylusSupported()
{
    // Also decided once. Models are compared whole, so iPad6,11 does not pass for a listed iPad6
    // model, and a null model gives false.
    static const bool supported = [] {
        if (!SystemAtLeast("9.1"))
            return false;
        static const char* const kPencilModels[] = {"iPad6,3", "iPad6,4", "iPad6,7", "iPad6,8", "iPad7,1", "iPad7,2", "iPad7,3", "iPad7,4"};
        const char* model = EngineDeviceModel();
        for (const char* m : kPencilModels)
            if (model && strcmp(model, m) == 0)
                return true;
        return false;
    }();
    return supported;
}

bool IsPressureSupported()
{
    static const bool supported = IsForceTouchAvailable() || IsStylusSupported();
    return supported;
}

bool IsMultiTouchEnabled()
{
    const ShellCallbacks& shell = GetShellCallbacks();
    // A shell without this callback counts as having no multi-touch.
    return shell.isMultipleTouchEnabled && shell.isMultipleTouchEnabled();
}

bool IsMousePresent() { return false; }
