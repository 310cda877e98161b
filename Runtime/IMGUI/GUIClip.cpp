#include "Runtime/IMGUI/GUIClip.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/IMGUI/GUIState.h"
#include "Runtime/Platform/Services/ScreenManager.h"
#include "Runtime/Textures/RenderTexture.h"

namespace
{
// The built-in matrix parameter the clip shaders read.
constexpr int32_t kBuiltinMatrixGUIClipTexture = 14;

// (x, y, 0, 1) through m, divided by w; (0, 0) when w is about zero.
Vector2f Project(const Matrix4x4f& m, const Vector2f& p)
{
    const Vector4f r = m.MultiplyVector4(Vector4f(p.x, p.y, 0.0f, 1.0f));
    if (std::fabs(r.w) <= 0.0000001f)
        return Vector2f(0.0f, 0.0f);
    return Vector2f(r.x / r.w, r.y / r.w);
}

float ColumnLength(const Matrix4x4f& m, int c)
{
    const float x = m.Get(0, c), y = m.Get(1, c), z = m.Get(2, c);
    return std::sqrt(x * x + y * y + z * z);
}

void ApplyClip(GUIClipStack& stack, NativeGUIEvent& event, GUIClipEntry& e)
{
    stack.appliedMatrix = stack.guiMatrix;
    e.scale = (ColumnLength(stack.appliedMatrix, 0) + ColumnLength(stack.appliedMatrix, 1)) * 0.5f;
    InvertMatrixFull(stack.appliedMatrix, stack.inverseAppliedMatrix);

    const Vector2f local = ScreenToClipLocal(stack, stack.absolutePointer);
    event.mousePosition = local;
    const Vector2f p = Project(stack.inverseAppliedMatrix, stack.absolutePointer);
    stack.pointerInsideTop = e.rect.x <= p.x && p.x < e.rect.x + e.rect.width && e.rect.y <= p.y && p.y < e.rect.y + e.rect.height ? -1 : 0;
    if (event.type != kGUIWheelScroll)
    {
        const Vector2f last = ScreenToClipLocal(stack, stack.lastAbsolutePointer);
        event.delta = Vector2f(local.x - last.x, local.y - last.y);
    }

    // The visible part: the entry's own extent, cut by the top-level rectangle seen through the matrix.
    const Rectf& t = stack.topLevelRect;
    const Vector2f corners[4] = {{t.x, t.y}, {t.x + t.width, t.y}, {t.x, t.y + t.height}, {t.x + t.width, t.y + t.height}};
    float minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (const Vector2f& c : corners)
    {
        const Vector3f q = stack.inverseAppliedMatrix.MultiplyPoint3(Vector3f(c.x, c.y, 0.0f));
        minX = std::min(minX, q.x);
        minY = std::min(minY, q.y);
        maxX = std::max(maxX, q.x);
        maxY = std::max(maxY, q.y);
    }
    const float ox = e.rect.x + e.scrollOffset.x, oy = e.rect.y + e.scrollOffset.y;
    const float left = std::max(-e.scrollOffset.x, minX - ox), top = std::max(-e.scrollOffset.y, minY - oy);
    const float right = std::min(-e.scrollOffset.x + e.rect.width, maxX - ox), bottom = std::min(-e.scrollOffset.y + e.rect.height, maxY - oy);
    stack.visibleRect = Rectf(left, top, right - left, bottom - top);

    if (event.type != kGUIPaint)
        return;
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    float width = 0.0f, height = 0.0f;
    if (RenderTexture* target = RenderTextureGetActive(0))
    {
        width = static_cast<float>(target->GetWidth());
        height = static_cast<float>(target->GetHeight());
    }
    else if (ScreenManager* screen = GetScreenManagerPtr())
    {
        const ScreenRect display = screen->GetDisplayRect(event.displayIndex);
        width = display.width;
        height = display.height;
    }
    if (!(width > 0.0f) || !(height > 0.0f))
        return;
    const float a = std::max(e.rect.width, 0.0f) / width, b = std::max(e.rect.height, 0.0f) / height;
    const Vector2f q = Project(stack.appliedMatrix, Vector2f(e.rect.x - e.renderOffset.x, e.rect.y - e.renderOffset.y));
    Matrix4x4f placement;
    Matrix4x4SetTRS(placement, Vector3f(a * q.x, b * q.y, 0.0f), Quaternionf::identity, Vector3f(a, b, 1.0f));
    device->SetViewport(RectInt{0, 0, static_cast<int32_t>(width + 0.5f), static_cast<int32_t>(height + 0.5f)});
    const Vector2f u = Project(stack.appliedMatrix, Vector2f(-e.scrollOffset.x, -e.scrollOffset.y));
    const float l = a * u.x, tp = b * u.y;
    const float ppp = CurrentDisplayGUIState().pixelsPerPoint;
    Matrix4x4f projection;
    Matrix4x4SetOrtho(projection, l, l + e.rect.width / ppp, tp + e.rect.height / ppp, tp, -1.0f, 100.0f);
    Matrix4x4MultiplyInPlace(projection, placement);
    Matrix4x4MultiplyInPlace(projection, stack.appliedMatrix);
    device->SetProjectionMatrix(projection);
    device->SetViewMatrix(Matrix4x4f::identity);
    SetClipTextureRect(stack.visibleRect);
}
} // namespace

GUIClipStack::GUIClipStack()
    : guiMatrix(Matrix4x4f::identity), inverseGuiMatrix(Matrix4x4f::identity), appliedMatrix(Matrix4x4f::identity),
      inverseAppliedMatrix(Matrix4x4f::identity), visibleRect(kGUITopLevelRect), topLevelRect(kGUITopLevelRect)
{
}

void BeginClip(GUIClipStack& stack, NativeGUIEvent& event)
{
    stack.absolutePointer = event.mousePosition;
    stack.lastAbsolutePointer = Vector2f(event.mousePosition.x - event.delta.x, event.mousePosition.y - event.delta.y);
    stack.guiMatrix = stack.inverseGuiMatrix = stack.appliedMatrix = stack.inverseAppliedMatrix = Matrix4x4f::identity;
    stack.entries.clear();
    GUIClipEntry top;
    top.rect = top.screenRect = kGUITopLevelRect;
    top.scrollOffset = Vector2f(10000.0f, 10000.0f);
    stack.entries.push_back(top);
    stack.topLevelRect = kGUITopLevelRect;
    ApplyClip(stack, event, stack.entries.back());
}

void EndClip(GUIClipStack& stack, NativeGUIEvent& event)
{
    if (event.type != kGUIIgnored && event.type != kGUIConsumed)
    {
        if (stack.entries.empty())
        {
            ErrorString("GUI Error: You are popping more GUIClips than you are pushing. Make sure they are balanced)");
            return;
        }
        if (stack.entries.size() > 1)
            ErrorString("GUI Error: You are pushing more GUIClips than you are popping. Make sure they are balanced)");
    }
    if (!stack.entries.empty())
        stack.entries.resize_uninitialized(stack.entries.size() - 1);
    event.mousePosition = stack.absolutePointer;
    event.delta = Vector2f(stack.absolutePointer.x - stack.lastAbsolutePointer.x, stack.absolutePointer.y - stack.lastAbsolutePointer.y);
}

void PushClip(GUIClipStack& stack, NativeGUIEvent& event, const Rectf& r, Vector2f s, Vector2f o, bool reset)
{
    if (stack.entries.empty())
    {
        ErrorString("GUIClip pushing empty stack not allowed.");
        return;
    }
    const GUIClipEntry parent = stack.entries.back();
    float x0 = r.x + parent.rect.x + parent.scrollOffset.x, y0 = r.y + parent.rect.y + parent.scrollOffset.y;
    float xMax = x0 + r.width, yMax = y0 + r.height;
    // The part hidden left of or above the parent becomes scroll, so the content does not move.
    if (x0 < parent.rect.x)
    {
        s.x += x0 - parent.rect.x;
        x0 = parent.rect.x;
    }
    if (y0 < parent.rect.y)
    {
        s.y += y0 - parent.rect.y;
        y0 = parent.rect.y;
    }
    xMax = std::max(std::min(xMax, parent.rect.x + parent.rect.width), x0);
    yMax = std::max(std::min(yMax, parent.rect.y + parent.rect.height), y0);
    const float w = xMax - x0, h = yMax - y0;
    GUIClipEntry e;
    e.screenRect = r;
    if (!reset)
    {
        e.rect = Rectf(x0, y0, w, h);
        e.scrollOffset = s;
        e.accumulatedScroll = Vector2f(parent.accumulatedScroll.x + s.x, parent.accumulatedScroll.y + s.y);
        e.renderOffset = Vector2f(parent.renderOffset.x + o.x, parent.renderOffset.y + o.y);
    }
    else
    {
        const float sx = 1.0f / (stack.guiMatrix.Get(0, 0) + 0.000001f), sy = 1.0f / (stack.guiMatrix.Get(1, 1) + 0.000001f);
        e.rect = Rectf(x0 + w * (1.0f - sx) * 0.5f, y0 + h * (1.0f - sy) * 0.5f, w * sx, h * sy);
        e.scrollOffset = Vector2f(stack.guiMatrix.Get(0, 3) * sx, stack.guiMatrix.Get(1, 3) * sy);
        e.accumulatedScroll = Vector2f(parent.accumulatedScroll.x + e.scrollOffset.x, parent.accumulatedScroll.y + e.scrollOffset.y);
        e.renderOffset = Vector2f(o.x + e.rect.x + e.scrollOffset.x, o.y + e.rect.y + e.scrollOffset.y);
    }
    e.scale = 1.0f;
    stack.entries.push_back(e);
    ApplyClip(stack, event, stack.entries.back());
}

void PopClip(GUIClipStack& stack, NativeGUIEvent& event)
{
    if (stack.entries.size() < 2)
    {
        ErrorString("Invalid GUIClip stack popping");
        return;
    }
    stack.entries.resize_uninitialized(stack.entries.size() - 1);
    ApplyClip(stack, event, stack.entries.back());
}

void SetGUIMatrix(GUIClipStack& stack, NativeGUIEvent& event, const Matrix4x4f& m)
{
    Matrix4x4f inverse;
    if (!InvertMatrixFull(m, inverse))
    {
        ErrorString("Ignoring invalid matrix assinged to GUI.matrix - the matrix needs to be invertible. Did you scale by 0 on Z-axis?");
        return;
    }
    stack.guiMatrix = m;
    stack.inverseGuiMatrix = inverse;
    if (!stack.entries.empty())
        ApplyClip(stack, event, stack.entries.back());
}

Vector2f ScreenToClipLocal(const GUIClipStack& stack, const Vector2f& point)
{
    if (stack.entries.empty())
        return Vector2f(0.0f, 0.0f);
    const Vector4f r = stack.inverseGuiMatrix.MultiplyVector4(Vector4f(point.x, point.y, 0.0f, 1.0f));
    if (std::fabs(r.w) <= 0.0000001f)
        return Vector2f(0.0f, 0.0f);
    const GUIClipEntry& top = stack.entries.back();
    return Vector2f(r.x / r.w - top.rect.x - top.scrollOffset.x, r.y / r.w - top.rect.y - top.scrollOffset.y);
}

float TopClipScale(const GUIClipStack& stack) { return stack.entries.empty() ? 1.0f : stack.entries.back().scale; }

void ClearClipStack(GUIClipStack& stack) { stack.entries.clear(); }

Matrix4x4f ClipTextureMatrixForRect(const Rectf& r)
{
    Matrix4x4f m = Matrix4x4f::zero;
    m.Get(2, 3) = 1.0f;
    m.Get(3, 3) = 1.0f;
    if (!(r.width > 0.0f) || !(r.height > 0.0f))
    {
        // Every point lands on the centre of the transparent corner texel.
        m.Get(0, 3) = 0.5f / 16.0f;
        m.Get(1, 3) = 0.5f / 16.0f;
        return m;
    }
    m.Get(0, 0) = 0.875f / r.width;
    m.Get(1, 1) = 0.875f / r.height;
    m.Get(0, 3) = 0.0625f - r.x * m.Get(0, 0);
    m.Get(1, 3) = 0.0625f - r.y * m.Get(1, 1);
    return m;
}

void SetClipTextureRect(const Rectf& rect)
{
    if (GfxDevice* device = GetGfxDevicePtr())
        device->SetBuiltinMatrix(kBuiltinMatrixGUIClipTexture, ClipTextureMatrixForRect(rect));
}
