/*
 * Each frame SimulateMouseWithTouches turns the platform's touch records into mouse keys and a
 * pointer position on the InputManager, and into mouse events on a GUI queue. It compares the
 * frame with s_Touch, the memory of the previous one, so presses, drags and releases come out as
 * differences. The GUIEventQueue functions let a consumer pop, inspect or remove those events, and
 * without a queue they do nothing or answer as if it were empty. The cursor functions at the end
 * are separate and only record cursor settings and a changed flag.
 */
#include "Runtime/Objects/Managers/TouchInput.h"

#include <cfloat>
#include <cstring>
#include <new>
#include <vector>

#include "Runtime/Foundation/Modules/RuntimeStatic.h"
#include "Runtime/Objects/Core/BaseObject.h"
#include "Runtime/Objects/Core/LabelledAllocator.h"
#include "Runtime/Objects/Managers/InputManager.h"
#include "Runtime/Platform/PlatformInput.h"

// Assignment frees whatever name the target holds, so commandName must already be null when this
// body runs.
InputEvent::InputEvent(const InputEvent& other) { *this = other; }

InputEvent& InputEvent::operator=(const InputEvent& other)
{
    // Without this check a self-assignment would free the name and then read from the freed
    // memory.
    if (this == &other)
        return *this;
    type = other.type;
    mousePosition = other.mousePosition;
    delta = other.delta;
    button = other.button;
    modifiers = other.modifiers;
    pressure = other.pressure;
    clickCount = other.clickCount;
    character = other.character;
    keyCode = other.keyCode;
    displayIndex = other.displayIndex;
    SetCommandName(other.commandName);
    return *this;
}

InputEvent::~InputEvent() { SetCommandName(nullptr); }

// The event owns a copy of the name. The old copy is freed first, so name must not point into it;
// if the allocation fails, the event is left without a name.
void InputEvent::SetCommandName(const char* name)
{
    if (commandName)
        FreeWithLabel(commandName, kMemUtility);
    commandName = nullptr;
    if (name == nullptr)
        return;
    const size_t length = strlen(name);
    commandName = static_cast<char*>(AllocateWithLabel(length + 1, 1, kMemUtility, kAllocateOptionNone, __FILE__, __LINE__));
    if (commandName)
        memcpy(commandName, name, length + 1);
}

namespace
{
// A FIFO of events held inline in blocks of 64: the ends grow and shrink without moving other events,
// and a frame's handful of events stays in one block.
class GUIEventQueue
{
public:
    static constexpr size_t kBlockEvents = 64;

    ~GUIEventQueue() { clear(); }

    size_t size() const { return m_Count; }
    bool empty() const { return m_Count == 0; }
    InputEvent& operator[](size_t i)
    {
        // m_Head stays below 64 because a spent front block is dropped. With a head of 6, event 60
        // is at 66: block 1, slot 2.
        const size_t at = m_Head + i;
        return m_Blocks[at / kBlockEvents][at % kBlockEvents];
    }
    InputEvent& front() { return (*this)[0]; }

    void push_back(const InputEvent& event)
    {
        const size_t at = m_Head + m_Count;
        // True for the very first push (0 == 0) and whenever the last block is full. If no block
        // can be allocated, the event is dropped.
        if (at == m_Blocks.size() * kBlockEvents)
        {
            void* block = AllocateWithLabel(sizeof(InputEvent) * kBlockEvents, alignof(InputEvent), kMemUtility, kAllocateOptionNone, __FILE__, __LINE__);
            if (block == nullptr)
                return;
            m_Blocks.push_back(static_cast<InputEvent*>(block));
        }
        // The block is raw memory, so the event is constructed in place, and pop_front, erase and
        // clear have to destroy events by hand.
        new (&m_Blocks[at / kBlockEvents][at % kBlockEvents]) InputEvent(event);
        ++m_Count;
    }
    void pop_front()
    {
        front().~InputEvent();
        --m_Count;
        // After 200 pushes and 70 pops, the 64th pop has freed the first block and the head stands
        // at 6.
        if (++m_Head == kBlockEvents || m_Count == 0)
            ReleaseFrontBlock();
    }
    // Closes the gap by shifting the later events forward, so the order of the others is kept.
    void erase(size_t i)
    {
        for (size_t j = i; j + 1 < m_Count; ++j)
            (*this)[j] = (*this)[j + 1];
        (*this)[m_Count - 1].~InputEvent();
        --m_Count;
        if (m_Count == 0)
            ReleaseFrontBlock();
        else if ((m_Head + m_Count) % kBlockEvents == 0 && m_Blocks.size() * kBlockEvents > m_Head + m_Count)
        {
            // The last block has just become empty: 65 events from head 0 use two blocks, and
            // removing one leaves 64 in the first.
            FreeWithLabel(m_Blocks.back(), kMemUtility);
            m_Blocks.pop_back();
        }
    }
    void clear()
    {
        // Events are destroyed before the blocks are freed and the head is reset, since indexing
        // needs both.
        for (size_t i = 0; i < m_Count; ++i)
            (*this)[i].~InputEvent();
        for (InputEvent* block : m_Blocks)
            FreeWithLabel(block, kMemUtility);
        m_Blocks.clear();
        m_Head = 0;
        m_Count = 0;
    }

private:
    // The front block is spent (or the queue is empty): drop it and start the next block at its first event.
    void ReleaseFrontBlock()
    {
        if (m_Count == 0)
        {
            clear();
            return;
        }
        FreeWithLabel(m_Blocks.front(), kMemUtility);
        m_Blocks.erase(m_Blocks.begin());
        m_Head = 0;
    }

    // Owns the blocks through plain pointers. Growing the vector moves only those pointers, so
    // queued events keep their addresses.
    std::vector<InputEvent*, LabelledAllocator<InputEvent*, kMemUtility>> m_Blocks;
    size_t m_Head = 0;
    size_t m_Count = 0;
};
RuntimeStatic<GUIEventQueue> s_Queue(kMemUtility, "GUIEventManager", nullptr, kRuntimeStaticCreateOnInitialize);

// The touch layer's memory of the previous frame.
struct TouchMouseState
{
    int32_t touchCount = 0;
    Vector2f averagePosition;
    bool buttonDown[2] = {false, false};
};
TouchMouseState s_Touch;

struct CursorState
{
    CursorSettings defaultCursor;
    CursorSettings currentCursor;
    bool changed = false;
};
RuntimeStatic<CursorState> s_Cursor(kMemUtility, nullptr, nullptr, kRuntimeStaticCreateOnFirstUse);

InputEvent EventFromState(const InputManager& input, int32_t display, int32_t downTouches)
{
    InputEvent event(display);
    event.mousePosition = Vector2f(input.GetMouseX(), static_cast<float>(GetScreenHeightForInput()) - input.GetMouseY());
    event.delta = Vector2f(input.GetMouseDelta()[0], input.GetMouseDelta()[1]);
    event.pressure = 1.0f;
    event.clickCount = 1;
    PlatformTouchRecord record;
    // Takes the highest tap count found, never less than 1. When the last finger lifts,
    // downTouches is 0 and the count stays 1.
    for (int32_t i = 0; i < downTouches; ++i)
        if (CopyTouchRecord(i, record) && record.tapCount > event.clickCount)
            event.clickCount = record.tapCount;
    return event;
}

void QueueButtonEvent(const InputManager& input, int32_t display, int32_t downTouches, int32_t button, bool down)
{
    InputEvent event = EventFromState(input, display, downTouches);
    event.button = button;
    event.type = down ? kInputEventMouseDown : kInputEventMouseUp;
    GUIEventQueuePush(event);
    if (!down)
    {
        // Moves the GUI's hover state off every control once the finger is gone.
        InputEvent away(display);
        away.type = kInputEventMouseUp;
        // Button 0 is used whichever button was released. The event goes in after the real up
        // event, which still carries the pointer's position.
        away.button = 0;
        away.mousePosition = Vector2f(FLT_MAX, FLT_MAX);
        GUIEventQueuePush(away);
    }
}
} // namespace

void SimulateMouseWithTouches(int32_t displayIndex)
{
    InputManager* input = GetInputManagerPtr();
    if (input == nullptr)
        return;
    const int32_t n = GetDownTouchCount();
    for (int32_t i = 0; i < 3; ++i)
    {
        // The setting governs only the key states; the pointer and the events below carry on
        // without it.
        if (!input->GetSimulateMouseWithTouches())
            break;
        // Going from 3 touches to 1 holds key 0 and releases keys 1 and 2. Keys beyond both counts
        // are not written, so a state set elsewhere survives.
        if (i < n)
            input->SetKeyState(kMouseButtonKeyCode0 + i, true);
        else if (i < s_Touch.touchCount)
            input->SetKeyState(kMouseButtonKeyCode0 + i, false);
    }
    s_Touch.touchCount = n;

    // The average is over the records that drive the mouse; with none of those the mouse stays put.
    const int32_t records = GetActiveTouchCount();
    Vector2f sum;
    int32_t counted = 0;
    PlatformTouchRecord record;
    for (int32_t i = 0; i < records; ++i)
    {
        // The phase is not looked at, so a finger that has just lifted still places the pointer
        // while its record is in the table.
        if (!CopyTouchRecord(i, record) || record.kind == 1)
            continue;
        sum.x += record.positionX;
        sum.y += record.positionY;
        ++counted;
    }
    if (counted > 0)
    {
        const Vector2f average(sum.x / static_cast<float>(counted), sum.y / static_cast<float>(counted));
        input->SetMousePosition(average.x, average.y);
        // Measured from the last average, which outlives the touch, so a new finger far from the
        // old one reports a jump.
        input->SetMouseDelta(average.x - s_Touch.averagePosition.x, average.y - s_Touch.averagePosition.y, 0.0f, 0.0f);
        s_Touch.averagePosition = average;
    }

    const bool down[2] = {n > 0, n > 1};
    const float* d = input->GetMouseDelta();
    // Compares the squared length, so movement up to about 0.001 is ignored. The move is queued
    // before any button event and buttonDown still describes the previous frame, so a landing
    // finger gives a move and then a down, and drags start on a later frame.
    if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + d[3] * d[3] > 1e-6f)
    {
        InputEvent move = EventFromState(*input, displayIndex, n);
        move.type = kInputEventMouseMove;
        move.button = 0;
        if (down[0] && s_Touch.buttonDown[0])
            move.type = kInputEventMouseDrag;
        if (down[1] && s_Touch.buttonDown[1])
        {
            move.type = kInputEventMouseDrag;
            move.button = 1;
        }
        GUIEventQueuePush(move);
    }
    for (int32_t b = 0; b < 2; ++b)
    {
        if (down[b] == s_Touch.buttonDown[b])
            continue;
        QueueButtonEvent(*input, displayIndex, n, b, down[b]);
        s_Touch.buttonDown[b] = down[b];
    }
}

// No up events are queued for buttons that were held, and the next delta is measured from (0, 0).
void ResetTouchMouseState() { s_Touch = TouchMouseState(); }

void GUIEventQueuePush(const InputEvent& event)
{
    if (GUIEventQueue* queue = s_Queue.Get())
        queue->push_back(event);
}

bool GUIEventQueuePop(InputEvent& event)
{
    GUIEventQueue* queue = s_Queue.Get();
    if (queue == nullptr || queue->empty())
        return false;
    event = queue->front();
    queue->pop_front();
    return true;
}

int32_t GUIEventQueueCount()
{
    GUIEventQueue* queue = s_Queue.Get();
    return queue ? static_cast<int32_t>(queue->size()) : 0;
}

// The pointer leads into the queue itself. Pushes leave it valid, but popping that event or
// clearing the queue ends it, and removing an earlier event shifts another one into its place.
const InputEvent* GUIEventQueueGet(int32_t index)
{
    GUIEventQueue* queue = s_Queue.Get();
    if (queue == nullptr || index < 0 || static_cast<size_t>(index) >= queue->size())
        return nullptr;
    return &(*queue)[static_cast<size_t>(index)];
}

void GUIEventQueueRemoveAt(int32_t index)
{
    GUIEventQueue* queue = s_Queue.Get();
    if (queue == nullptr || index < 0 || static_cast<size_t>(index) >= queue->size())
        return;
    queue->erase(static_cast<size_t>(index));
}

const InputEvent* GUIEventQueueFindLastForDisplay(int32_t displayIndex)
{
    GUIEventQueue* queue = s_Queue.Get();
    if (queue == nullptr)
        return nullptr;
    // Walks from the newest event to the oldest; the test comes before the decrement, so index 0
    // is still visited.
    for (size_t i = queue->size(); i-- > 0;)
        if ((*queue)[i].displayIndex == displayIndex)
            return &(*queue)[i];
    return nullptr;
}

void GUIEventQueueClear()
{
    if (GUIEventQueue* queue = s_Queue.Get())
        queue->clear();
}

void SetDefaultCursor(Object* texture, const Vector2f& hotspot)
{
    CursorState& cursor = *s_Cursor;
    if (texture == nullptr)
        return;
    cursor.defaultCursor.mode = 0;
    // Keeps the texture's ID rather than the pointer. Default and current cursor change together,
    // and the flag stays set until ClearCursorChanged.
    cursor.defaultCursor.textureInstanceID = texture->GetInstanceID();
    cursor.defaultCursor.hotspot = hotspot;
    cursor.currentCursor = cursor.defaultCursor;
    cursor.changed = true;
}

const CursorSettings& GetDefaultCursor() { return s_Cursor->defaultCursor; }
const CursorSettings& GetCurrentCursor() { return s_Cursor->currentCursor; }
bool GetCursorChanged() { return s_Cursor->changed; }
void ClearCursorChanged() { s_Cursor->changed = false; }
