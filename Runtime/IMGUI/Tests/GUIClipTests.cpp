/*
 * Checks how the clip stack turns display coordinates into clip-local ones and back. BeginClip
 * adds the top-level entry, PushClip and SetGUIMatrix rewrite the event's mousePosition for the
 * new space, and PopClip and EndClip undo that in reverse order. The stack and the event therefore
 * travel together: every call gets the same pair, and the pointer is right again once the calls
 * balance. The last part covers the matrix that maps a clip rectangle into the clip texture, and
 * clips that cancel the GUI matrix.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/IMGUI/GUIClip.h"
#include "Runtime/IMGUI/Tests/IMGUITestSupport.h"
#include "Runtime/Objects/Core/Tests/LogCapture.h"

using imguitest::IMGUITest;
using imguitest::MakeEvent;

namespace
{
// Compares with a tolerance of a few float steps; the text in what tells which rectangle failed,
// since a failure is reported at these shared lines.
void ExpectRect(const Rectf& r, float x, float y, float w, float h, const char* what)
{
    EXPECT_FLOAT_EQ(r.x, x) << what;
    EXPECT_FLOAT_EQ(r.y, y) << what;
    EXPECT_FLOAT_EQ(r.width, w) << what;
    EXPECT_FLOAT_EQ(r.height, h) << what;
}
} // namespace

TEST(GUIClip, TopLevelCoordinatesAreDisplayCoordinates)
{
    GUIClipStack stack;
    NativeGUIEvent e = MakeEvent(kGUIPointerDown, 30, 40);
    BeginClip(stack, e);
    ASSERT_EQ(stack.entries.size(), 1u);
    EXPECT_EQ(e.mousePosition, Vector2f(30, 40));
    // The top-level clip runs from -10000 to 30000 on both axes, so it cuts nothing at ordinary
    // display positions.
    ExpectRect(stack.visibleRect, -10000, -10000, 40000, 40000, "visible");
    EXPECT_NE(stack.pointerInsideTop, 0);
    EndClip(stack, e);
    EXPECT_TRUE(stack.entries.empty());
}

TEST(GUIClip, PushedClipsMoveThePointerAndCutToTheirParent)
{
    GUIClipStack stack;
    NativeGUIEvent e = MakeEvent(kGUIPointerMove, 30, 40);
    e.delta = Vector2f(2, 3);
    BeginClip(stack, e);
    PushClip(stack, e, Rectf(10, 20, 100, 50), Vector2f(0, 0), Vector2f(0, 0), false);
    // 30 - 10 and 40 - 20. The delta below stays (2, 3), because moving the origin changes
    // positions but not differences between them.
    EXPECT_EQ(e.mousePosition, Vector2f(20, 20));
    EXPECT_EQ(e.delta, Vector2f(2, 3));
    // The visible rectangle is in the clip's own coordinates, so it starts at zero although the
    // clip sits at (10, 20).
    ExpectRect(stack.visibleRect, 0, 0, 100, 50, "visible");

    // Partly left of the parent: starts at its edge and the cut becomes scroll, so content stays put.
    PushClip(stack, e, Rectf(-5, 0, 20, 10), Vector2f(0, 0), Vector2f(0, 0), false);
    // A reference into the entries: read it before the next push or pop changes them.
    const GUIClipEntry& cut = stack.entries.back();
    // In the parent the clip spans x from -5 to 15. The part left of 0 goes, which leaves a width
    // of 15 starting at 10 + 0 in top-level coordinates.
    ExpectRect(cut.rect, 10, 20, 15, 10, "cut");
    EXPECT_EQ(cut.scrollOffset, Vector2f(-5, 0));
    // 30 - (10 - 5) = 25 and 40 - (20 + 0) = 20.
    EXPECT_EQ(e.mousePosition, Vector2f(25, 20)) << "local = top-level - (rect + scroll)";
    PopClip(stack, e);

    // Wholly outside: no size, and the pointer is never inside.
    PushClip(stack, e, Rectf(500, 0, 20, 10), Vector2f(0, 0), Vector2f(0, 0), false);
    EXPECT_EQ(stack.entries.back().rect.width, 0.0f);
    EXPECT_EQ(stack.pointerInsideTop, 0);
    PopClip(stack, e);
    PopClip(stack, e);
    EndClip(stack, e);
    EXPECT_EQ(e.mousePosition, Vector2f(30, 40)) << "the pointer comes back to top-level coordinates";
}

TEST(GUIClip, AWheelEventKeepsItsDeltaThroughPushesAndPops)
{
    GUIClipStack stack;
    NativeGUIEvent e = MakeEvent(kGUIWheelScroll, 5, 5);
    // For a wheel event the delta is an amount of scrolling, so the conversions on the way in and
    // out must leave it alone, even with a scrolled clip.
    e.delta = Vector2f(0, -3);
    BeginClip(stack, e);
    PushClip(stack, e, Rectf(1, 1, 10, 10), Vector2f(4, 4), Vector2f(0, 0), false);
    PopClip(stack, e);
    EXPECT_EQ(e.delta, Vector2f(0, -3));
    EndClip(stack, e);
}

TEST(GUIClip, UnbalancedAndInvalidUseIsLoggedAndRefused)
{
    LogCapture log;
    GUIClipStack stack;
    NativeGUIEvent e = MakeEvent(kGUIPointerDown, 7, 8);
    PushClip(stack, e, Rectf(0, 0, 1, 1), Vector2f(0, 0), Vector2f(0, 0), false);
    EXPECT_TRUE(log.Has("GUIClip pushing empty stack not allowed."));
    EndClip(stack, e);
    EXPECT_TRUE(log.Has("GUI Error: You are popping more GUIClips than you are pushing. Make sure they are balanced)"));

    BeginClip(stack, e);
    PopClip(stack, e);
    EXPECT_TRUE(log.Has("Invalid GUIClip stack popping"));
    EXPECT_EQ(stack.entries.size(), 1u) << "the top-level entry is never popped";
    PushClip(stack, e, Rectf(2, 2, 10, 10), Vector2f(0, 0), Vector2f(0, 0), false);
    // Two entries are on the stack here. EndClip removes one and logs the imbalance, so the pushed
    // clip's leftover does not keep the pointer in local coordinates.
    EndClip(stack, e);
    EXPECT_TRUE(log.Has("GUI Error: You are pushing more GUIClips than you are popping. Make sure they are balanced)"));
    EXPECT_EQ(stack.entries.size(), 1u) << "one entry goes";
    EXPECT_EQ(e.mousePosition, Vector2f(7, 8)) << "and the pointer is still given back";

    Matrix4x4f singular = Matrix4x4f::identity;
    // A zero on the diagonal makes the determinant zero, so no inverse exists to map the pointer
    // with; the previous matrix stays in force.
    singular.Get(2, 2) = 0.0f;
    SetGUIMatrix(stack, e, singular);
    EXPECT_TRUE(log.Has("Ignoring invalid matrix assinged to GUI.matrix - the matrix needs to be invertible. Did you scale by 0 on Z-axis?"));
    EXPECT_EQ(stack.guiMatrix.Get(2, 2), 1.0f);
}

TEST(GUIClip, AScaledGUIMatrixMapsThePointerIntoScaledCoordinates)
{
    GUIClipStack stack;
    NativeGUIEvent e = MakeEvent(kGUIPointerDown, 40, 60);
    BeginClip(stack, e);
    Matrix4x4f scale;
    Matrix4x4SetScale(scale, Vector3f(2, 2, 1));
    SetGUIMatrix(stack, e, scale);
    // The pointer goes through the inverse of the matrix: 40 / 2 and 60 / 2.
    EXPECT_EQ(e.mousePosition, Vector2f(20, 30));
    EXPECT_FLOAT_EQ(stack.entries.back().scale, 2.0f);
    EXPECT_FLOAT_EQ(TopClipScale(stack), 2.0f);
}

TEST(GUIClip, TheClipTextureMatrixMapsTheRectangleOntoTheInnerTexelsAndAnEmptyOneClipsAllFinitely)
{
    const Matrix4x4f m = ClipTextureMatrixForRect(Rectf(10, 20, 100, 50));
    auto map = [](const Matrix4x4f& m, float x, float y) { return m.MultiplyPoint3(Vector3f(x, y, 0)); };
    // The rectangle lands on 1/16 to 15/16 of the texture, which leaves a border around it; its
    // middle, (60, 45), would land on 0.5.
    EXPECT_FLOAT_EQ(map(m, 10, 20).x, 0.0625f);
    EXPECT_FLOAT_EQ(map(m, 110, 70).x, 0.9375f);
    EXPECT_FLOAT_EQ(map(m, 110, 70).y, 0.9375f);
    EXPECT_FLOAT_EQ(map(m, 10, 20).z, 1.0f);
    // Zero and negative sizes would divide by zero or flip the mapping. The last case has a valid
    // size but a NaN position, so testing the size alone would not catch it.
    for (const Rectf& empty : {Rectf(5, 5, 0, 10), Rectf(5, 5, 10, 0), Rectf(5, 5, -3, 4), Rectf(0, 0, NAN, 1)})
    {
        const Matrix4x4f z = ClipTextureMatrixForRect(empty);
        for (float value : z.m_Data)
            EXPECT_TRUE(std::isfinite(value));
        for (const Vector2f& p : {Vector2f(5, 5), Vector2f(-1000, 3000), Vector2f(1e6f, 0)})
        {
            const Vector3f t = map(z, p.x, p.y);
            // The centre of a border texel, which the clip texture keeps transparent.
            EXPECT_LT(t.x, 1.0f / 16.0f);
            EXPECT_LT(t.y, 1.0f / 16.0f);
        }
    }
}

TEST(GUIClip, AResetClipUndoesTheGUIMatrixScaleAndTranslation)
{
    GUIClipStack stack;
    NativeGUIEvent e = MakeEvent(kGUIPointerMove, 0, 0);
    BeginClip(stack, e);
    Matrix4x4f m;
    Matrix4x4SetTRS(m, Vector3f(10, 20, 0), Quaternionf::identity, Vector3f(2, 4, 1));
    SetGUIMatrix(stack, e, m);
    PushClip(stack, e, Rectf(100, 200, 40, 80), Vector2f(7, 7), Vector2f(1, 2), true);
    const GUIClipEntry& reset = stack.entries.back();
    // Scaled about the clip's centre by the inverse of the matrix's scale; the translation becomes scroll.
    const float expected[4] = {110, 230, 20, 20};
    // The clip's centre is (120, 240). Its size becomes 40 / 2 by 80 / 4, that is 20 by 20, and
    // half of that back from the centre gives (110, 230).
    const float actual[4] = {reset.rect.x, reset.rect.y, reset.rect.width, reset.rect.height};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-3f) << i;
    // The translation divided by the scale: 10 / 2 and 20 / 4 both give 5, not the 7 that was
    // pushed.
    EXPECT_NEAR(reset.scrollOffset.x, 5, 1e-4f);
    EXPECT_NEAR(reset.scrollOffset.y, 5, 1e-4f);
    EXPECT_NEAR(reset.accumulatedScroll.x, 5, 1e-4f) << "the top-level entry adds no scroll of its own";
    // The pushed render offset plus the new position and scroll: 1 + 110 + 5 = 116 across and 2 +
    // 230 + 5 = 237 down.
    EXPECT_NEAR(reset.renderOffset.x, 1 + reset.rect.x + 5, 1e-3f);
    EXPECT_NEAR(reset.renderOffset.y, 2 + reset.rect.y + 5, 1e-3f);
    EXPECT_EQ(reset.screenRect, Rectf(100, 200, 40, 80));
}
