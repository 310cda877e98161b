#pragma once
// Views as a retained tree: frames, bounds, transforms, scale, layout passes, safe-area insets, hit
// testing and touch delivery. Windows are views at the root; each has a root view controller.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Host/Platform/Geometry.h"
#include "Host/Platform/Touch.h"

namespace host
{
class Screen;
class View;
class ViewController;
class Window;

// The backing of a view's content; drawable layers (the GL one) derive from it.
class Layer
{
public:
    virtual ~Layer() = default;
    Rect Bounds() const { return m_Bounds; }
    double ContentsScale() const { return m_ContentsScale; }
    bool IsOpaque() const { return m_Opaque; }
    void SetOpaque(bool opaque) { m_Opaque = opaque; }
    // Bounds × contents scale, truncated: the pixel size a drawable of this layer gets.
    Size PixelSize() const;
    View* Delegate() const { return m_View; }

private:
    friend class View;
    Rect m_Bounds;
    double m_ContentsScale = 1.0;
    bool m_Opaque = false;
    View* m_View = nullptr;
};

enum AutoresizingMask : uint32_t
{
    kAutoresizingNone = 0,
    kAutoresizingFlexibleLeftMargin = 1,
    kAutoresizingFlexibleWidth = 2,
    kAutoresizingFlexibleRightMargin = 4,
    kAutoresizingFlexibleTopMargin = 8,
    kAutoresizingFlexibleHeight = 16,
    kAutoresizingFlexibleBottomMargin = 32
};

constexpr uint64_t kAccessibilityTraitAllowsDirectInteraction = 1ull << 13;

// A fixed width for a view (the one kind of layout constraint the shell uses).
class LayoutConstraint
{
public:
    explicit LayoutConstraint(double constant) : constant(constant) {}
    double constant;
};

class GestureRecognizer
{
public:
    bool DelaysTouchesBegan() const { return m_DelaysTouchesBegan; }
    void SetDelaysTouchesBegan(bool delays) { m_DelaysTouchesBegan = delays; }

private:
    bool m_DelaysTouchesBegan = true;
};

class View : public std::enable_shared_from_this<View>
{
public:
    explicit View(const Rect& frame = Rect());
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    Rect Frame() const;
    void SetFrame(const Rect& frame);
    Rect Bounds() const { return m_Bounds; }
    void SetBounds(const Rect& bounds);
    Point Center() const { return m_Center; }
    void SetCenter(Point center) { m_Center = center; }
    AffineTransform Transform() const { return m_Transform; }
    void SetTransform(const AffineTransform& transform) { m_Transform = transform; }
    double ContentScaleFactor() const { return m_ContentScale; }
    void SetContentScaleFactor(double scale);
    uint32_t GetAutoresizingMask() const { return m_AutoresizingMask; }
    void SetAutoresizingMask(uint32_t mask) { m_AutoresizingMask = mask; }

    bool IsHidden() const { return m_Hidden; }
    void SetHidden(bool hidden) { m_Hidden = hidden; }
    bool IsMultipleTouchEnabled() const { return m_MultipleTouch; }
    void SetMultipleTouchEnabled(bool enabled) { m_MultipleTouch = enabled; }
    bool IsExclusiveTouch() const { return m_ExclusiveTouch; }
    void SetExclusiveTouch(bool exclusive) { m_ExclusiveTouch = exclusive; }
    bool IsUserInteractionEnabled() const { return m_UserInteraction; }
    void SetUserInteractionEnabled(bool enabled) { m_UserInteraction = enabled; }
    uint64_t AccessibilityTraits() const { return m_AccessibilityTraits; }
    void SetAccessibilityTraits(uint64_t traits) { m_AccessibilityTraits = traits; }
    bool IsAccessibilityElement() const { return m_AccessibilityElement; }
    void SetIsAccessibilityElement(bool element) { m_AccessibilityElement = element; }

    View* Superview() const { return m_Superview; }
    const std::vector<std::shared_ptr<View>>& Subviews() const { return m_Subviews; }
    // Adding a view that has another superview moves it.
    void AddSubview(const std::shared_ptr<View>& view);
    void InsertSubviewAt(const std::shared_ptr<View>& view, size_t index);
    void RemoveFromSuperview();
    void BringSubviewToFront(View* view);
    void SendSubviewToBack(View* view);
    bool IsDescendantOf(const View* view) const;
    Window* GetWindow() const;

    // Made on first use with CreateLayer.
    Layer& GetLayer();
    std::shared_ptr<Layer> LayerPointer();

    void SetNeedsLayout() { m_NeedsLayout = true; }
    bool NeedsLayout() const { return m_NeedsLayout; }
    // Lays out this view when needed, then its subviews; reports safe-area changes on the way.
    void LayoutIfNeeded();
    virtual void LayoutSubviews() {}

    // Systems before 11.0 have no safe-area query on views: there the query answers what a method added
    // with AddSafeAreaInsetsMethod gives, and without one it raises the unrecognised-selector exception.
    EdgeInsets SafeAreaInsets() const;
    static bool RespondsToSafeAreaInsets();
    using SafeAreaInsetsMethod = EdgeInsets (*)(const View&);
    static void AddSafeAreaInsetsMethod(SafeAreaInsetsMethod method);
    virtual void SafeAreaInsetsDidChange() {}

    Point ConvertPointToView(Point point, const View* view) const;
    Point ConvertPointFromView(Point point, const View* view) const;
    Rect ConvertRectToView(const Rect& rect, const View* view) const;
    Rect ConvertRectFromView(const Rect& rect, const View* view) const;

    // Deepest visible, interaction-enabled view containing the point (own coordinates), front first.
    virtual View* HitTest(Point point);
    virtual bool PointInside(Point point) const { return m_Bounds.Contains(point); }

    virtual void TouchesBegan(const TouchSet&, const Event&) {}
    virtual void TouchesMoved(const TouchSet&, const Event&) {}
    virtual void TouchesEnded(const TouchSet&, const Event&) {}
    virtual void TouchesCancelled(const TouchSet&, const Event&) {}

    virtual bool CanBecomeFirstResponder() const { return false; }
    bool BecomeFirstResponder();
    bool ResignFirstResponder();
    bool IsFirstResponder() const;
    static View* FirstResponder();

    virtual void DidMoveToWindow() {}
    virtual void DidMoveToSuperview() {}

    ViewController* GetViewController() const { return m_ViewController; }

    // The newest constraint sets the width when added and at each layout.
    void AddConstraint(const std::shared_ptr<LayoutConstraint>& constraint);
    void RemoveConstraint(const std::shared_ptr<LayoutConstraint>& constraint);
    const std::vector<std::shared_ptr<LayoutConstraint>>& Constraints() const { return m_Constraints; }

    static void SetAnimationsEnabled(bool enabled);
    static bool AreAnimationsEnabled();
    // Changes between Begin and the outermost Commit are laid out together at the commit.
    static void BeginTransaction();
    static void CommitTransaction();

protected:
    virtual std::shared_ptr<Layer> CreateLayer();

private:
    friend class ViewController;
    friend class Window;
    void SyncLayer();
    void ResizeSubviews(Size oldSize);
    void MovedToWindow(Window* oldWindow);
    void LayoutPass();

    Point m_Center;
    Rect m_Bounds;
    AffineTransform m_Transform;
    double m_ContentScale = 1.0;
    uint32_t m_AutoresizingMask = 0;
    bool m_Hidden = false;
    bool m_MultipleTouch = false;
    bool m_ExclusiveTouch = false;
    bool m_UserInteraction = true;
    bool m_AccessibilityElement = false;
    uint64_t m_AccessibilityTraits = 0;
    bool m_NeedsLayout = true;
    EdgeInsets m_ReportedSafeArea;
    View* m_Superview = nullptr;
    ViewController* m_ViewController = nullptr;
    std::vector<std::shared_ptr<View>> m_Subviews;
    std::shared_ptr<Layer> m_Layer;
    std::vector<std::shared_ptr<LayoutConstraint>> m_Constraints;
    void ApplyConstraints();

protected:
    // The system's own answer: the part of the view under the window's unsafe edges.
    virtual EdgeInsets SystemSafeAreaInsets() const;
};

class Window : public View
{
public:
    explicit Window(const Rect& frame);
    ~Window() override;

    void MakeKeyAndVisible();
    bool IsKeyWindow() const;
    static Window* KeyWindow();
    static std::vector<Window*> AllWindows();

    const std::shared_ptr<ViewController>& RootViewController() const { return m_RootViewController; }
    // Puts the controller's view in as the window's content; when the controller does not support the
    // current interface orientation, the interface turns to one it does.
    void SetRootViewController(const std::shared_ptr<ViewController>& controller);
    std::shared_ptr<Screen> GetScreen() const { return m_Screen; }
    void SetScreen(const std::shared_ptr<Screen>& screen) { m_Screen = screen; }
    const std::vector<std::shared_ptr<GestureRecognizer>>& GestureRecognizers() const { return m_GestureRecognizers; }
    void AddGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer) { m_GestureRecognizers.push_back(std::move(recognizer)); }

    void LayoutSubviews() override;
    // Gives the window (and its root view) the screen's bounds after a rotation.
    void FitToScreen();

protected:
    EdgeInsets SystemSafeAreaInsets() const override;

private:
    std::shared_ptr<ViewController> m_RootViewController;
    std::shared_ptr<Screen> m_Screen;
    std::vector<std::shared_ptr<GestureRecognizer>> m_GestureRecognizers;
};
} // namespace host
