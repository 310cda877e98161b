/*
 * Keeps a tree in which each view owns its subviews and points back to its superview with a raw
 * pointer. Geometry is stored as center, bounds and transform; the frame is worked out from them,
 * and conversion between two views goes through the root. A layout pass runs from a view
 * downwards: constraint, safe-area report, layout hooks, then the subviews. A view finds its
 * window by climbing to its root and looking that up among the live windows. The window list, key
 * window, first responder and transaction depth are process-wide and unlocked, so use has to stay
 * on one thread.
 */
#include "Host/Platform/View.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cmath>

#include "Host/Platform/Device.h"
#include "Host/Platform/Exceptions.h"
#include "Host/Platform/Screen.h"
#include "Host/Platform/ViewController.h"

namespace host
{
namespace
{
bool g_AnimationsEnabled = true;
// Not owned: the view's destructor and its removal from the tree have to clear it.
View* g_FirstResponder = nullptr;
// Raw pointers, entered by the Window constructor and taken out by its destructor. The
// function-local static exists from the first call, whatever the order of static initialisation.
std::vector<Window*>& LiveWindows()
{
    static std::vector<Window*> windows;
    return windows;
}
Window* g_KeyWindow = nullptr;

// Path from the view up to its root, the view first.
std::vector<const View*> Ancestry(const View* view)
{
    std::vector<const View*> chain;
    for (const View* v = view; v; v = v->Superview())
        chain.push_back(v);
    return chain;
}

// Own coordinates → superview coordinates.
Point ToSuperview(const View* v, Point p)
{
    Rect b = v->Bounds();
    // The middle of the bounds is the pivot. With bounds (0, 10, 100, 50), center (200, 100) and
    // no transform, point (0, 10) becomes (-50, -25) and then (150, 75).
    Point local{p.x - (b.origin.x + b.size.width / 2), p.y - (b.origin.y + b.size.height / 2)};
    Point t = v->Transform().Apply(local);
    Point c = v->Center();
    return {c.x + t.x, c.y + t.y};
}

// Undoes ToSuperview step by step in reverse, so (150, 75) in its example gives (0, 10) again.
// This needs a transform that can be inverted.
Point FromSuperview(const View* v, Point p)
{
    Point c = v->Center();
    Point t = v->Transform().Invert().Apply({p.x - c.x, p.y - c.y});
    Rect b = v->Bounds();
    return {t.x + b.origin.x + b.size.width / 2, t.y + b.origin.y + b.size.height / 2};
}

// To the coordinates of the root of the view's tree (the window's, when it is in one).
Point ToRoot(const View* view, Point p)
{
    // Stops before the root, whose own center and transform are therefore not applied.
    for (const View* v = view; v && v->Superview(); v = v->Superview())
        p = ToSuperview(v, p);
    return p;
}

Point FromRoot(const View* view, Point p)
{
    // For the chain leaf, middle, root the loop converts into middle and then into leaf. A null
    // view gives an empty chain and the point comes back unchanged.
    auto chain = Ancestry(view);
    // Root is last; walk down skipping it.
    for (size_t i = chain.size(); i-- > 1;)
        p = FromSuperview(chain[i - 1], p);
    return p;
}
} // namespace

Size Layer::PixelSize() const
{
    // Each side is rounded down on its own: 333.5 points at scale 3 are 1000.5, so 1000 pixels.
    return {std::floor(m_Bounds.size.width * m_ContentsScale), std::floor(m_Bounds.size.height * m_ContentsScale)};
}

View::View(const Rect& frame)
{
    // Frame (10, 20, 100, 50) is stored as bounds (0, 0, 100, 50) and center (60, 45).
    m_Bounds = Rect(0, 0, frame.size.width, frame.size.height);
    m_Center = {frame.MidX(), frame.MidY()};
}

View::~View()
{
    if (g_FirstResponder == this)
        g_FirstResponder = nullptr;
    // Subviews held elsewhere outlive this view, and their back pointers would dangle.
    for (auto& sub : m_Subviews)
        sub->m_Superview = nullptr;
}

Rect View::Frame() const
{
    // The box is transformed about the origin and only then moved to the center. Bounds of 100 ×
    // 50 with center (60, 45) and a quarter turn give the frame (35, -5, 50, 100).
    Rect local(-m_Bounds.size.width / 2, -m_Bounds.size.height / 2, m_Bounds.size.width, m_Bounds.size.height);
    Rect r = ApplyToRect(m_Transform, local);
    r.origin.x += m_Center.x;
    r.origin.y += m_Center.y;
    return r;
}

void View::SetFrame(const Rect& frame)
{
    // Under a transform the frame is the transformed box: the bounds take its untransformed size.
    Size size = frame.size;
    if (!m_Transform.IsIdentity())
    {
        // The inverse of a rotation can yield negative sides: 50 × 100 under a quarter turn comes
        // back as 100 and 50 with one sign flipped, hence the absolute values.
        Size s = m_Transform.Invert().ApplyToSize(size);
        size = {std::fabs(s.width), std::fabs(s.height)};
    }
    m_Center = {frame.MidX(), frame.MidY()};
    // The bounds origin is kept, so setting a frame does not scroll the content. Going through
    // SetBounds also resizes subviews and updates the layer.
    SetBounds(Rect(m_Bounds.origin.x, m_Bounds.origin.y, size.width, size.height));
}

void View::SetBounds(const Rect& bounds)
{
    Size old = m_Bounds.size;
    m_Bounds = bounds;
    // A change of origin alone needs no new layout; a change of size does, and subviews are
    // resized at once against the old size.
    if (old != bounds.size)
    {
        SetNeedsLayout();
        ResizeSubviews(old);
    }
    SyncLayer();
}

void View::SetContentScaleFactor(double scale)
{
    m_ContentScale = scale;
    SyncLayer();
}

void View::SyncLayer()
{
    // Without a layer there is nothing to update; LayerPointer calls this again when it makes one.
    if (m_Layer)
    {
        m_Layer->m_Bounds = m_Bounds;
        m_Layer->m_ContentsScale = m_ContentScale;
    }
}

void View::ResizeSubviews(Size oldSize)
{
    double dw = m_Bounds.size.width - oldSize.width, dh = m_Bounds.size.height - oldSize.height;
    for (auto& sub : m_Subviews)
    {
        uint32_t mask = sub->m_AutoresizingMask;
        // Subviews without a mask keep their frame.
        if (!mask)
            continue;
        Rect f = sub->Frame();
        // The change is shared among the flexible parts in proportion to their sizes, as the platform does.
        auto share = [](double change, bool lead, bool size, bool trail, double leadLen, double sizeLen, double trailLen, double& outLead,
                        double& outSize) {
            // Worked case: old width 200, subview at 50 with width 100, left margin and width
            // flexible, growth 60. The total is 150, so the margin gains 20 and the width 40; the
            // right margin stays 50.
            double total = (lead ? leadLen : 0) + (size ? sizeLen : 0) + (trail ? trailLen : 0);
            int parts = (lead ? 1 : 0) + (size ? 1 : 0) + (trail ? 1 : 0);
            outLead = outSize = 0;
            // Nothing flexible on this axis: position and size stay, and the trailing margin takes
            // the change.
            if (!parts)
                return;
            // Flexible lengths that add up to zero cannot be divided by, so the parts get equal
            // shares: a change of 30 over three parts gives 10 each.
            if (total <= 0)
            {
                outLead = lead ? change / parts : 0;
                outSize = size ? change / parts : 0;
                return;
            }
            outLead = lead ? change * leadLen / total : 0;
            outSize = size ? change * sizeLen / total : 0;
        };
        double leadX, sizeX, leadY, sizeY;
        share(dw, mask & kAutoresizingFlexibleLeftMargin, mask & kAutoresizingFlexibleWidth, mask & kAutoresizingFlexibleRightMargin, f.origin.x,
              f.size.width, oldSize.width - f.MaxX(), leadX, sizeX);
        share(dh, mask & kAutoresizingFlexibleTopMargin, mask & kAutoresizingFlexibleHeight, mask & kAutoresizingFlexibleBottomMargin, f.origin.y,
              f.size.height, oldSize.height - f.MaxY(), leadY, sizeY);
        // Setting the frame carries a size change on into the subview's own subviews.
        sub->SetFrame(Rect(f.origin.x + leadX, f.origin.y + leadY, f.size.width + sizeX, f.size.height + sizeY));
    }
}

void View::AddSubview(const std::shared_ptr<View>& view)
{
    // The end of the list is the front, which HitTest tries first.
    InsertSubviewAt(view, m_Subviews.size());
}

void View::InsertSubviewAt(const std::shared_ptr<View>& view, size_t index)
{
    // Inserting the view itself or one of its ancestors would close a loop, and each climb to the
    // root would then run forever.
    if (!view || view.get() == this || IsDescendantOf(view.get()))
        return;
    std::shared_ptr<View> keep = view;
    // Has to be read before the links change, since MovedToWindow compares it with the new window.
    Window* oldWindow = view->GetWindow();
    if (view->m_Superview)
    {
        auto& siblings = view->m_Superview->m_Subviews;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), view), siblings.end());
    }
    view->m_Superview = this;
    // The index is clamped and counts the list after the view was taken out: moving A to index 2
    // in A, B, C gives B, C, A.
    m_Subviews.insert(m_Subviews.begin() + static_cast<std::ptrdiff_t>(std::min(index, m_Subviews.size())), keep);
    view->DidMoveToSuperview();
    view->MovedToWindow(oldWindow);
    SetNeedsLayout();
    view->SetNeedsLayout();
}

void View::RemoveFromSuperview()
{
    if (!m_Superview)
        return;
    // The superview's list may hold the last reference; without this one the erase below would
    // destroy the view in mid-call.
    std::shared_ptr<View> keep = shared_from_this();
    Window* oldWindow = GetWindow();
    auto& siblings = m_Superview->m_Subviews;
    m_Superview->SetNeedsLayout();
    siblings.erase(std::remove(siblings.begin(), siblings.end(), keep), siblings.end());
    m_Superview = nullptr;
    // Focus anywhere in the removed subtree is dropped. The test still works after the cut because
    // it climbs from the responder up to this view.
    if (g_FirstResponder && (g_FirstResponder == this || g_FirstResponder->IsDescendantOf(this)))
        g_FirstResponder = nullptr;
    DidMoveToSuperview();
    MovedToWindow(oldWindow);
}

void View::MovedToWindow(Window* oldWindow)
{
    Window* now = GetWindow();
    // A move within one window, or between two trees without a window, calls no hook. Otherwise
    // the view is told before its subviews.
    if (now == oldWindow)
        return;
    DidMoveToWindow();
    for (auto& sub : m_Subviews)
        sub->MovedToWindow(oldWindow);
}

void View::BringSubviewToFront(View* view)
{
    auto it = std::find_if(m_Subviews.begin(), m_Subviews.end(), [&](const auto& s) { return s.get() == view; });
    if (it == m_Subviews.end())
        return;
    // Holds the view while it is out of the list. A view that is not a direct subview is ignored.
    std::shared_ptr<View> keep = *it;
    m_Subviews.erase(it);
    m_Subviews.push_back(keep);
}

void View::SendSubviewToBack(View* view)
{
    auto it = std::find_if(m_Subviews.begin(), m_Subviews.end(), [&](const auto& s) { return s.get() == view; });
    if (it == m_Subviews.end())
        return;
    std::shared_ptr<View> keep = *it;
    m_Subviews.erase(it);
    m_Subviews.insert(m_Subviews.begin(), keep);
}

bool View::IsDescendantOf(const View* view) const
{
    // The climb starts at the view itself, so a view counts as its own descendant; null gives
    // false.
    for (const View* v = this; v; v = v->m_Superview)
        if (v == view)
            return true;
    return false;
}

Window* View::GetWindow() const
{
    const View* root = this;
    while (root->m_Superview)
        root = root->m_Superview;
    // The root counts as a window only while it is listed, so a detached tree gives null, and a
    // window gives itself.
    auto& windows = LiveWindows();
    for (Window* w : windows)
        if (static_cast<const View*>(w) == root)
            return w;
    return nullptr;
}

Layer& View::GetLayer()
{
    return *LayerPointer();
}

std::shared_ptr<Layer> View::LayerPointer()
{
    if (!m_Layer)
    {
        m_Layer = CreateLayer();
        // An override of CreateLayer may return null; a plain layer then takes its place, so
        // callers get a layer in any case.
        if (!m_Layer)
            m_Layer = std::make_shared<Layer>();
        m_Layer->m_View = this;
        SyncLayer();
    }
    return m_Layer;
}

std::shared_ptr<Layer> View::CreateLayer()
{
    return std::make_shared<Layer>();
}

void View::LayoutIfNeeded()
{
    // Layout code may drop the last other reference to this view.
    std::shared_ptr<View> keep = weak_from_this().lock();
    // For a view not held by a shared_ptr the lock above gives null instead of throwing, and the
    // pass still runs.
    LayoutPass();
}

void View::AddConstraint(const std::shared_ptr<LayoutConstraint>& constraint)
{
    if (!constraint)
        return;
    m_Constraints.push_back(constraint);
    ApplyConstraints();
}

void View::RemoveConstraint(const std::shared_ptr<LayoutConstraint>& constraint)
{
    // The width stays as it is; an earlier constraint, if there is one, takes over at the next
    // layout pass.
    m_Constraints.erase(std::remove(m_Constraints.begin(), m_Constraints.end(), constraint), m_Constraints.end());
}

void View::ApplyConstraints()
{
    if (m_Constraints.empty())
        return;
    Rect f = Frame();
    // Only the newest constraint counts. The left edge stays and the center moves: frame (10, 0,
    // 100, 40) with constant 60 becomes (10, 0, 60, 40), center x going from 60 to 40.
    if (f.size.width != m_Constraints.back()->constant)
    {
        f.size.width = m_Constraints.back()->constant;
        SetFrame(f);
    }
}

void View::LayoutPass()
{
    // Comes first because a new width can both request layout and change the safe area worked out
    // below.
    ApplyConstraints();
    // Older systems know no safe area, so they never report a change of it.
    EdgeInsets safe = RespondsToSafeAreaInsets() ? SafeAreaInsets() : EdgeInsets();
    if (safe != m_ReportedSafeArea)
    {
        // Stored before the hook, so the same insets are not reported twice.
        m_ReportedSafeArea = safe;
        SafeAreaInsetsDidChange();
        m_NeedsLayout = true;
    }
    if (m_NeedsLayout)
    {
        // Cleared before the hooks, so that a layout request made inside them survives to the next
        // pass.
        m_NeedsLayout = false;
        ViewController* controller = m_ViewController;
        if (controller)
            controller->ViewWillLayoutSubviews();
        LayoutSubviews();
        if (controller)
            controller->ViewDidLayoutSubviews();
    }
    // Walks a copy, because layout code may add or remove subviews; the copy also keeps them
    // alive. Subviews are visited even when this view needed no layout.
    auto subviews = m_Subviews;
    for (auto& sub : subviews)
        sub->LayoutPass();
}

namespace
{
// One method for all views; a later call replaces it, and null takes it away.
std::atomic<View::SafeAreaInsetsMethod> s_AddedSafeAreaInsets{nullptr};
}

bool View::RespondsToSafeAreaInsets() { return Device::Current().SystemVersionAtLeast("11.0") || s_AddedSafeAreaInsets.load() != nullptr; }

void View::AddSafeAreaInsetsMethod(SafeAreaInsetsMethod method) { s_AddedSafeAreaInsets.store(method); }

EdgeInsets View::SafeAreaInsets() const
{
    // From 11.0 on an added method is ignored.
    if (Device::Current().SystemVersionAtLeast("11.0"))
        return SystemSafeAreaInsets();
    if (SafeAreaInsetsMethod added = s_AddedSafeAreaInsets.load())
        return added(*this);
    char reason[96];
    snprintf(reason, sizeof(reason), "-[UIView safeAreaInsets]: unrecognized selector sent to instance %p", static_cast<const void*>(this));
    RaiseException("NSInvalidArgumentException", reason);
}

EdgeInsets View::SystemSafeAreaInsets() const
{
    Window* window = GetWindow();
    if (!window)
        return {};
    // The call goes through View because the override is protected in Window; virtual dispatch
    // still reaches it.
    EdgeInsets w = static_cast<const View*>(window)->SystemSafeAreaInsets();
    if (static_cast<const View*>(window) == this)
        return w;
    Rect r = ConvertRectToView(m_Bounds, window);
    Rect wb = window->Bounds();
    EdgeInsets e;
    // Each inset is the overlap with the unsafe strip, between zero and the view's own size. With
    // a top inset of 44, a view at y 20 gets 24, one at y 60 gets 0, and one at y 0 that is 10
    // high gets 10.
    e.top = std::fmax(0.0, std::fmin(r.size.height, w.top - (r.MinY() - wb.MinY())));
    e.left = std::fmax(0.0, std::fmin(r.size.width, w.left - (r.MinX() - wb.MinX())));
    e.bottom = std::fmax(0.0, std::fmin(r.size.height, r.MaxY() - (wb.MaxY() - w.bottom)));
    e.right = std::fmax(0.0, std::fmin(r.size.width, r.MaxX() - (wb.MaxX() - w.right)));
    return e;
}

Point View::ConvertPointToView(Point point, const View* view) const
{
    // Null asks for root coordinates. Both views have to share a root, as the two halves meet in
    // its coordinates.
    Point root = ToRoot(this, point);
    return view ? FromRoot(view, root) : root;
}

Point View::ConvertPointFromView(Point point, const View* view) const
{
    Point root = view ? ToRoot(view, point) : point;
    return FromRoot(this, root);
}

Rect View::ConvertRectToView(const Rect& rect, const View* view) const
{
    // All four corners are needed because a rotation can make any of them the outermost; the
    // result is the upright box around them. A 10 × 10 square turned by 45 degrees gives about
    // 14.1 × 14.1.
    Point p[4] = {ConvertPointToView({rect.MinX(), rect.MinY()}, view), ConvertPointToView({rect.MaxX(), rect.MinY()}, view),
                  ConvertPointToView({rect.MinX(), rect.MaxY()}, view), ConvertPointToView({rect.MaxX(), rect.MaxY()}, view)};
    double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (const Point& q : p)
    {
        x0 = std::fmin(x0, q.x);
        x1 = std::fmax(x1, q.x);
        y0 = std::fmin(y0, q.y);
        y1 = std::fmax(y1, q.y);
    }
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

Rect View::ConvertRectFromView(const Rect& rect, const View* view) const
{
    Point p[4] = {ConvertPointFromView({rect.MinX(), rect.MinY()}, view), ConvertPointFromView({rect.MaxX(), rect.MinY()}, view),
                  ConvertPointFromView({rect.MinX(), rect.MaxY()}, view), ConvertPointFromView({rect.MaxX(), rect.MaxY()}, view)};
    double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (const Point& q : p)
    {
        x0 = std::fmin(x0, q.x);
        x1 = std::fmax(x1, q.x);
        y0 = std::fmin(y0, q.y);
        y1 = std::fmax(y1, q.y);
    }
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

View* View::HitTest(Point point)
{
    // Failing here rules out the whole subtree, so a subview sticking out of its superview gets no
    // touch there.
    if (m_Hidden || !m_UserInteraction || !PointInside(point))
        return nullptr;
    for (size_t i = m_Subviews.size(); i-- > 0;)
    {
        View* sub = m_Subviews[i].get();
        if (View* hit = sub->HitTest(FromSuperview(sub, point)))
            return hit;
    }
    return this;
}

bool View::BecomeFirstResponder()
{
    if (!CanBecomeFirstResponder())
        return false;
    // The old responder resigns first. A view that refuses the role has already returned and
    // leaves it in place.
    if (g_FirstResponder && g_FirstResponder != this)
        g_FirstResponder->ResignFirstResponder();
    g_FirstResponder = this;
    return true;
}

bool View::ResignFirstResponder()
{
    if (g_FirstResponder == this)
        g_FirstResponder = nullptr;
    return true;
}

bool View::IsFirstResponder() const
{
    return g_FirstResponder == this;
}

View* View::FirstResponder()
{
    return g_FirstResponder;
}

void View::SetAnimationsEnabled(bool enabled)
{
    g_AnimationsEnabled = enabled;
}

bool View::AreAnimationsEnabled()
{
    return g_AnimationsEnabled;
}

namespace
{
int g_TransactionDepth = 0;
}

void View::BeginTransaction()
{
    ++g_TransactionDepth;
}

void View::CommitTransaction()
{
    // After two Begins the first Commit only lowers the depth to 1 and the second lays out the
    // windows. A Commit without a Begin does nothing.
    if (g_TransactionDepth == 0 || --g_TransactionDepth > 0)
        return;
    for (Window* window : LiveWindows())
        window->LayoutIfNeeded();
}

Window::Window(const Rect& frame) : View(frame), m_Screen(Screen::Main())
{
    LiveWindows().push_back(this);
    // The system's edge gesture gate, which holds touchesBegan back until the shell says otherwise.
    AddGestureRecognizer(std::make_shared<GestureRecognizer>());
}

Window::~Window()
{
    auto& windows = LiveWindows();
    // Unlisted first, so the removal of the root view below finds no window before or after, and
    // DidMoveToWindow is not called for it.
    windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
    if (g_KeyWindow == this)
        g_KeyWindow = nullptr;
    if (m_RootViewController && m_RootViewController->IsViewLoaded())
        m_RootViewController->GetView()->RemoveFromSuperview();
}

void Window::MakeKeyAndVisible()
{
    SetHidden(false);
    g_KeyWindow = this;
}

bool Window::IsKeyWindow() const
{
    return g_KeyWindow == this;
}

Window* Window::KeyWindow()
{
    return g_KeyWindow;
}

std::vector<Window*> Window::AllWindows()
{
    return LiveWindows();
}

void Window::LayoutSubviews()
{
    // Checking IsViewLoaded keeps layout from loading the view, and a view that now sits under
    // another superview is left alone.
    if (m_RootViewController && m_RootViewController->IsViewLoaded())
    {
        View* root = m_RootViewController->GetView().get();
        if (root->Superview() == this)
            root->SetFrame(Bounds());
    }
}

EdgeInsets Window::SystemSafeAreaInsets() const
{
    if (!m_Screen)
        return {};
    Rect sb = m_Screen->Bounds();
    Rect f = Frame();
    // Only a window that covers the screen's unsafe edges gets insets.
    EdgeInsets s = m_Screen->SafeAreaInsets();
    EdgeInsets e;
    // Each edge is judged alone: a window over the upper half of the screen gets the top inset but
    // 0 at the bottom.
    e.top = f.MinY() <= sb.MinY() ? s.top : 0;
    e.left = f.MinX() <= sb.MinX() ? s.left : 0;
    e.bottom = f.MaxY() >= sb.MaxY() ? s.bottom : 0;
    e.right = f.MaxX() >= sb.MaxX() ? s.right : 0;
    return e;
}

void Window::FitToScreen()
{
    if (m_Screen)
        SetFrame(m_Screen->Bounds());
    // SetFrame requests no layout when the size is unchanged, so it is asked for here; that layout
    // then fits the root view.
    SetNeedsLayout();
}
} // namespace host
