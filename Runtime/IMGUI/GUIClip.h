#pragma once
// The clip stack of one display's GUI: group and scroll-view nesting as coordinate systems. The top entry
// decides where the event's pointer lies in local coordinates and whether it is inside the visible part;
// during Paint it also sets the projection everything is drawn with and the clip texture's matrix.
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Objects/Managers/TouchInput.h"

// The GUI works on the input queue's own event record.
typedef InputEvent NativeGUIEvent;

struct GUIClipEntry
{
    Rectf rect;        // top-level coordinates (before the GUI matrix), cut to the parent
    Rectf screenRect;  // as pushed, relative to the parent's local origin
    Vector2f scrollOffset;
    Vector2f accumulatedScroll;
    Vector2f renderOffset;
    float scale = 1.0f;
};

struct GUIClipStack
{
    GUIClipStack();

    dynamic_array<GUIClipEntry> entries;
    Matrix4x4f guiMatrix;
    Matrix4x4f inverseGuiMatrix;
    Matrix4x4f appliedMatrix;
    Matrix4x4f inverseAppliedMatrix;
    Vector2f absolutePointer;
    Vector2f lastAbsolutePointer;
    Rectf visibleRect;
    Rectf topLevelRect;
    int32_t pointerInsideTop = 0;
};

// The rectangle everything starts in, far larger than any display.
constexpr Rectf kGUITopLevelRect(-10000.0f, -10000.0f, 40000.0f, 40000.0f);

void BeginClip(GUIClipStack& stack, NativeGUIEvent& event);
void EndClip(GUIClipStack& stack, NativeGUIEvent& event);
// scroll and renderOffset are the caller's copies; reset drops the GUI matrix's scale and translation.
void PushClip(GUIClipStack& stack, NativeGUIEvent& event, const Rectf& screenRect, Vector2f scroll, Vector2f renderOffset, bool reset);
void PopClip(GUIClipStack& stack, NativeGUIEvent& event);
// A matrix that cannot be inverted is refused with an error and the previous one stays.
void SetGUIMatrix(GUIClipStack& stack, NativeGUIEvent& event, const Matrix4x4f& matrix);
// A top-level point in the top entry's local coordinates; (0, 0) with an empty stack.
Vector2f ScreenToClipLocal(const GUIClipStack& stack, const Vector2f& point);
// The top entry's scale, 1 with an empty stack.
float TopClipScale(const GUIClipStack& stack);
// Forgets every entry without touching the event (after an exception in a GUI function).
void ClearClipStack(GUIClipStack& stack);

// Stores the matrix that maps local points inside rect onto the clip texture's inner texels. An empty or
// negative rectangle clips everything, with a finite matrix that samples the transparent border.
void SetClipTextureRect(const Rectf& rect);
Matrix4x4f ClipTextureMatrixForRect(const Rectf& rect);
