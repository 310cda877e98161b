#pragma once
// The views the engine draws into. A rendering view's layer follows the rendering API chosen at launch;
// the game view reports its pixel size, content orientation and safe area to the engine, rebuilds the main
// surface when its size changed, and forwards touches.
#include "Host/Platform/View.h"

class OrvixRenderingView : public host::View
{
public:
    using host::View::View;
    // Chooses the layer every rendering view makes (once, at launch).
    static void InitializeForAPI(int api);
    static int LayerAPI();

protected:
    std::shared_ptr<host::Layer> CreateLayer() override;
};

// A subview that follows the game view's layout: told after each layout pass of the view it sits in.
class OrvixViewLayoutFollower
{
public:
    virtual ~OrvixViewLayoutFollower() = default;
    virtual void OnOrvixUpdateViewLayout() = 0;
};

class OrvixView : public OrvixRenderingView
{
public:
    // Main screen bounds at the main screen's scale.
    static std::shared_ptr<OrvixView> CreateFromMainScreen();
    explicit OrvixView(const host::Rect& frame, double scale = 1.0);

    int ContentOrientation() const { return m_CurOrientation; }
    void SetContentOrientation(int orientation) { m_CurOrientation = orientation; }
    bool ShouldRecreateView() const { return m_ShouldRecreateView; }
    host::Size SurfaceSize() const { return m_SurfaceSize; }

    void OnUpdateSurfaceSize(host::Size size);
    void LayoutSubviews() override;
    void SafeAreaInsetsDidChange() override;
    void RecreateRenderingSurfaceIfNeeded();
    void RecreateRenderingSurface();
    // The older names, kept for plug-ins that still call them.
    void RecreateGLESSurfaceIfNeeded() { RecreateRenderingSurfaceIfNeeded(); }
    void RecreateGLESSurface() { RecreateRenderingSurface(); }
    void WillRotateToOrientation(int to, int from);
    void DidRotate();

    void TouchesBegan(const host::TouchSet& touches, const host::Event& event) override;
    void TouchesMoved(const host::TouchSet& touches, const host::Event& event) override;
    void TouchesEnded(const host::TouchSet& touches, const host::Event& event) override;
    void TouchesCancelled(const host::TouchSet& touches, const host::Event& event) override;

private:
    int m_CurOrientation = 0;
    bool m_ShouldRecreateView = false;
    host::Size m_SurfaceSize;
};

// The safe area in pixels, origin bottom-left, and its report to the engine.
struct SafeAreaRect
{
    float x, y, width, height;
};
SafeAreaRect ComputeSafeArea(const host::View* view);
void ReportSafeArea(const host::View* view);
