/*
 * Connects the game view to the engine: layout, rotation, safe area changes and touches come in as
 * host callbacks and go out as engine calls. LayoutSubviews pushes the pixel size at once but only
 * raises m_ShouldRecreateView; the surface rebuild waits for RecreateRenderingSurfaceIfNeeded or
 * DidRotate, and RecreateRenderingSurface lowers the flag. The orientation kept here is the
 * content's: rotations change it by relative turns, and the engine's answer replaces it whenever a
 * size is reported.
 */
#include "Classes/UI/OrvixView.h"

#include <cmath>

#include "Classes/Orvix/DisplayManager.h"
#include "Classes/Orvix/OrvixAppController.h"
#include "Classes/UI/OrientationSupport.h"
#include "Host/GL/EAGL.h"
#include "Host/Metal/MetalViewLayer.h"
#include "Host/Platform/Device.h"
#include "Host/Platform/Screen.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Player/PlayerEntryPoints.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"
#include "Runtime/Platform/Services/TouchInput.h"

namespace
{
// Read when a layer is made, so InitializeForAPI has to run before the first rendering view needs
// one. A value CreateLayer does not list gives the host's default layer.
int s_LayerAPI = 0;

// The four touch callbacks all end here; the engine receives the touches of the callback together
// with the full set from the event.
void ForwardTouches(const host::TouchSet& touches, const host::Event& event) { ProcessTouchEvents(touches, event.AllTouches()); }
} // namespace

void OrvixRenderingView::InitializeForAPI(int api) { s_LayerAPI = api; }
int OrvixRenderingView::LayerAPI() { return s_LayerAPI; }

std::shared_ptr<host::Layer> OrvixRenderingView::CreateLayer()
{
    if (s_LayerAPI == apiOpenGLES2 || s_LayerAPI == apiOpenGLES3)
        return std::make_shared<host::EAGLLayer>();
    if (s_LayerAPI == apiMetal)
        return std::make_shared<host::MetalViewLayer>();
    return host::View::CreateLayer();
}

std::shared_ptr<OrvixView> OrvixView::CreateFromMainScreen()
{
    std::shared_ptr<host::Screen> main = host::Screen::Main();
    return std::make_shared<OrvixView>(main->Bounds(), ScreenScale(main.get()));
}

OrvixView::OrvixView(const host::Rect& frame, double scale) : OrvixRenderingView(frame)
{
    SetMultipleTouchEnabled(true);
    SetExclusiveTouch(true);
    // Has to come before OnUpdateSurfaceSize below, which multiplies by the scale.
    SetContentScaleFactor(scale);
    SetIsAccessibilityElement(true);
    SetAccessibilityTraits(host::kAccessibilityTraitAllowsDirectInteraction);
    // Captures and blits read the Metal drawables back.
    if (auto* metal = dynamic_cast<host::MetalViewLayer*>(&GetLayer()))
        metal->GetMetalLayer()->framebufferOnly = false;
    // Records the starting size, so a first layout pass with the same bounds does not ask for a
    // rebuild.
    OnUpdateSurfaceSize(frame.size);
}

void OrvixView::OnUpdateSurfaceSize(host::Size size)
{
    m_SurfaceSize = size;
    const double scale = ContentScaleFactor();
    // Points become pixels with any fraction cut off: 375x667 at scale 2 gives 750x1334.
    const uint32_t width = static_cast<uint32_t>(size.width * scale), height = static_cast<uint32_t>(size.height * scale);
    m_CurOrientation = EngineSetScreenSize(static_cast<int32_t>(width), static_cast<int32_t>(height), m_CurOrientation);
    ReportSafeArea(this);
    if (auto* metal = dynamic_cast<host::MetalViewLayer*>(&GetLayer()))
    {
        metal->GetMetalLayer()->SetDrawableSize(width, height);
    }
}

void OrvixView::LayoutSubviews()
{
    // Compared before OnUpdateSurfaceSize overwrites m_SurfaceSize; after that call the sizes
    // would match and no rebuild would be requested.
    if (Bounds().size != m_SurfaceSize)
        m_ShouldRecreateView = true;
    OnUpdateSurfaceSize(Bounds().size);
    // A copy: a follower may change the view's subviews.
    const std::vector<std::shared_ptr<host::View>> subviews = Subviews();
    for (const std::shared_ptr<host::View>& subview : subviews)
        if (auto* follower = dynamic_cast<OrvixViewLayoutFollower*>(subview.get()))
            follower->OnOrvixUpdateViewLayout();
    host::View::LayoutSubviews();
}

void OrvixView::SafeAreaInsetsDidChange() { ReportSafeArea(this); }

void OrvixView::RecreateRenderingSurfaceIfNeeded()
{
    DisplayConnection* main = DisplayManager::Instance().MainDisplay();
    OrvixDisplaySurfaceBase* surface = main ? main->Surface() : nullptr;
    int32_t width = 0, height = 0;
    EngineRequestedRenderingSize(&width, &height);
    const RenderingSurfaceParams wanted = CurrentRenderingSurfaceParams();
    // Any difference between the live surface and the wanted settings leads to a rebuild, as does
    // having no surface. The sample count is compared only where multisampling is supported, since
    // elsewhere a requested count that the surface cannot match could cause a rebuild on every
    // call.
    const bool unchanged = surface && !m_ShouldRecreateView && surface->targetWidth == static_cast<uint32_t>(width)
        && surface->targetHeight == static_cast<uint32_t>(height) && surface->disableDepthAndStencil == wanted.disableDepthAndStencil
        && surface->srgb == wanted.srgb && surface->wideColor == wanted.wideColor
        && (!GetSurfaceCapabilities().multisampling || surface->msaaSamples == wanted.msaaSampleCount);
    if (!unchanged)
        RecreateRenderingSurface();
}

void OrvixView::RecreateRenderingSurface()
{
    // Before graphics are initialized there is nothing to rebuild, and only the flag is cleared.
    if (GetShellFlags().graphicsInitialized)
    {
        RenderingSurfaceParams params = CurrentRenderingSurfaceParams();
        OrvixAppController* controller = AppControllerInstance;
        if (controller)
            controller->RenderDelegateBeforeMainSurfaceRecreate(params);
        DisplayConnection* main = DisplayManager::Instance().MainDisplay();
        main->RecreateSurface(params);
        // Hands over the buffers of the new surface, so it has to follow RecreateSurface and
        // precede the frame run below.
        EngineMainSurfaceRecreated(main->Surface()->engineColorBuffer, main->Surface()->engineDepthBuffer);
        if (controller)
            controller->RenderDelegateAfterMainSurfaceRecreate();
        ShellFlags& flags = GetShellFlags();
        if (flags.engineInitialized)
        {
            // Raised around this one frame only, so later frames, such as the one DidRotate runs,
            // see it lowered again.
            flags.suppressPresent = true;
            if (!EngineIsPaused())
                ShellFrame();
            flags.suppressPresent = false;
        }
    }
    m_ShouldRecreateView = false;
}

void OrvixView::WillRotateToOrientation(int to, int from)
{
    to = ClampOrientation(to);
    from = ClampOrientation(from);
    // Without a known starting orientation there is no turn to measure, so the target is taken as
    // it is. Otherwise the content turns by the same amount as the interface: with content at 3
    // and the interface going from 1 to 4, the turn is -90 and the content becomes 1.
    if (from == 0)
        m_CurOrientation = to;
    else
        m_CurOrientation = OrientationAfterTransform(m_CurOrientation, TransformBetweenOrientations(from, to));
}

void OrvixView::DidRotate()
{
    // A rotation that left the size alone, such as a half turn, needs no new surface.
    if (!m_ShouldRecreateView)
        return;
    RecreateRenderingSurface();
    if (GetShellFlags().engineInitialized && !EngineIsPaused())
        ShellFrame();
}

void OrvixView::TouchesBegan(const host::TouchSet& touches, const host::Event& event) { ForwardTouches(touches, event); }
void OrvixView::TouchesMoved(const host::TouchSet& touches, const host::Event& event) { ForwardTouches(touches, event); }
void OrvixView::TouchesEnded(const host::TouchSet& touches, const host::Event& event) { ForwardTouches(touches, event); }
void OrvixView::TouchesCancelled(const host::TouchSet& touches, const host::Event& event) { ForwardTouches(touches, event); }

// Insets shrink the bounds in points, and the result is scaled to pixels. For 375x812 at scale 3
// with 44 on top and 34 at the bottom, y is 102, the width 1125 and the height 734 * 3 = 2202.
// Before 11.0 the insets keep their default values.
SafeAreaRect ComputeSafeArea(const host::View* view)
{
    const host::Rect bounds = view->Bounds();
    host::EdgeInsets insets;
    if (host::Device::Current().SystemVersionAtLeast("11.0"))
        insets = view->SafeAreaInsets();
    const float s = static_cast<float>(view->ContentScaleFactor());
    return {static_cast<float>(insets.left * s), static_cast<float>(insets.bottom * s),
            static_cast<float>((bounds.size.width - insets.left - insets.right) * s),
            static_cast<float>((bounds.size.height - insets.top - insets.bottom) * s)};
}

void ReportSafeArea(const host::View* view)
{
    const SafeAreaRect r = ComputeSafeArea(view);
    EngineSetSafeArea(r.x, r.y, r.width, r.height);
}
