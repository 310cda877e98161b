/*
 * Keeps one connection per screen, each owning a window, a view and a surface record for Metal or
 * OpenGL ES, and drives them through the frame. A surface request goes through RecreateSurface,
 * which makes the record on first use, compares the request with what the record stores and
 * rebuilds only the affected parts. The manager follows screens as they come and go and sends the
 * engine the display list with the main screen first. The free functions at the end take engine
 * screen pointers and set up a secondary display when it is first needed.
 */
#include "Classes/Orvix/DisplayManager.h"

#include <cmath>
#include <cstring>
#include <new>

#include "Classes/Orvix/GLESHelper.h"
#include "Classes/Orvix/MetalHelper.h"
#include "Classes/Orvix/OrvixAppController.h"
#include "Classes/UI/OrvixView.h"
#include "Host/GL/GL.h"
#include "Host/Metal/MetalViewLayer.h"
#include "Host/Platform/Exceptions.h"
#include "Host/Platform/NotificationCenter.h"
#include "Host/Platform/Screen.h"
#include "Host/Platform/View.h"
#include "Runtime/Cameras/Camera.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Player/PlayerEntryPoints.h"
#include "Runtime/Platform/Services/GfxDeviceGLES.h"
#include "Runtime/Platform/Services/RenderSurfaceSettings.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"

namespace
{
// Owned here: made by Initialize or by the first Instance call, and freed by Destroy.
DisplayManager* s_Instance = nullptr;

// Surface records are engine records of the global allocation: NewDelete, 16-byte aligned.
template<class Record>
Record* NewSurfaceRecord()
{
    // The constructor runs in place on the aligned block. The matching release is OrvixDelete with
    // the same label, as in DestroySurface.
    void* memory = ORVIX_MALLOC_ALIGNED(kMemNewDelete, sizeof(Record), 16);
    return memory ? new (memory) Record() : nullptr;
}

// Takes the pointer by reference and nulls it, so a second call does nothing. The record's own
// api, not the current selection, picks the concrete type, and the record must be deleted as that
// type. The GPU objects go first, because their destroy calls still need the record.
void DestroySurface(OrvixDisplaySurfaceBase*& base)
{
    if (!base)
        return;
    if (base->api == apiMetal)
    {
        OrvixDisplaySurfaceMTL* metal = static_cast<OrvixDisplaySurfaceMTL*>(base);
        DestroySystemSurfaceMTL(metal);
        DestroyTargetSurfaceMTL(metal);
        DestroyDepthSurfaceMTL(metal);
        DestroyEngineBuffersMTL(metal);
        ReleaseSurfaceMTL(metal);
        OrvixDelete(metal, kMemNewDelete);
        base = nullptr;
        return;
    }
    OrvixDisplaySurfaceGLES* surface = static_cast<OrvixDisplaySurfaceGLES*>(base);
    DestroySystemSurfaceGLES(surface);
    DestroyTargetSurfaceGLES(surface);
    DestroyDepthSurfaceGLES(surface);
    DestroyEngineBuffersGLES(surface);
    OrvixDelete(surface, kMemNewDelete);
    base = nullptr;
}
} // namespace

// Pixels per point of a screen. A null screen and a native scale of zero or NaN all give 1, so
// sizes multiplied by the result never collapse to zero or turn into NaN because of it.
float ScreenScale(const host::Screen* screen)
{
    if (!screen)
        return 1.0f;
    if (!host::Screen::RespondsToNativeScale())
        return static_cast<float>(screen->Scale());
    const double native = screen->NativeScale();
    if (std::isnan(native) || native == 0.0)
        return 1.0f;
    return static_cast<float>(native);
}

DisplayConnection::DisplayConnection(const std::shared_ptr<host::Screen>& screen) : m_Screen(screen)
{
    // The mode is set before its size is read, so m_ScreenSize starts as the preferred mode's
    // size. CreateWithWindow and TakeSurfaceParams later replace it with the view's size in
    // pixels.
    screen->SetCurrentMode(screen->PreferredMode());
    screen->SetOverscanCompensation(2);
    m_ScreenSize = screen->CurrentMode().size;
}

DisplayConnection::~DisplayConnection()
{
    // The surface goes before the view, because its record holds a plain pointer to the view's
    // layer.
    DestroySurface(m_Surface);
    m_View.reset();
    m_Window.reset();
}

void DisplayConnection::CreateWithWindow(const std::shared_ptr<host::Window>& window, const std::shared_ptr<host::View>& view)
{
    m_Window = window;
    m_View = view;
    const host::Rect bounds = view->GetLayer().Bounds();
    const double scale = view->ContentScaleFactor();
    // Points are rounded before scaling, so the result is a whole number of points times the
    // scale: a width of 320.4 at scale 3 gives 320 * 3 = 960, not 961.2.
    m_ScreenSize = {scale * std::round(static_cast<float>(bounds.size.width)), scale * std::round(static_cast<float>(bounds.size.height))};
}

// Builds the window and view of a secondary screen; the main screen's are handed in through
// CreateWithWindow. An existing view is kept, whatever the arguments. Without showRightAway the
// window exists but the view is not yet in it and nothing is shown.
void DisplayConnection::CreateView(bool renderingView, bool showRightAway)
{
    if (m_Screen == host::Screen::Main())
        host::RaiseAssertion("DisplayConnection for mainScreen should be created with createWithWindow:andView:");
    if (m_View)
        return;
    const host::Rect bounds = m_Screen->Bounds();
    auto window = std::make_shared<host::Window>(bounds);
    window->SetScreen(m_Screen);
    std::shared_ptr<host::View> view = renderingView ? std::shared_ptr<host::View>(std::make_shared<OrvixRenderingView>(bounds)) : std::make_shared<host::View>(bounds);
    // The scale has to be set before CreateWithWindow, which reads it back to work out the size in
    // pixels.
    view->SetContentScaleFactor(ScreenScale(m_Screen.get()));
    CreateWithWindow(window, view);
    if (showRightAway)
    {
        window->AddSubview(view);
        window->MakeKeyAndVisible();
    }
}

void DisplayConnection::ShouldShowWindow(bool show)
{
    if (!m_Window)
        return;
    // Hiding also takes the window off its screen, and showing puts it back on this connection's
    // screen.
    m_Window->SetHidden(!show);
    m_Window->SetScreen(show ? m_Screen : nullptr);
}

// Makes the surface record once, for the API selected at that moment; later calls keep it. No
// render buffers are made here, only the record with its device and queues or its context. The
// back end's RecreateSurface part builds the rest.
void DisplayConnection::InitRendering()
{
    if (m_Surface)
        return;
    if (OrvixSelectedRenderingAPI() == apiMetal)
    {
        OrvixDisplaySurfaceMTL* metal = NewSurfaceRecord<OrvixDisplaySurfaceMTL>();
        // The record holds plain values and pointers, so clearing it gives a known empty state:
        // the zero sizes make the first request count as a size change, and a zero colour format
        // means no format was chosen yet.
        memset(static_cast<void*>(metal), 0, sizeof(*metal));
        // Without a view, or with a layer of another type, this stays null. RecreateSurfaceMTL
        // then returns early, and EnsureDisplayIsInited does not take the display as ready.
        metal->layer = m_View ? dynamic_cast<host::MetalViewLayer*>(&m_View->GetLayer()) : nullptr;
        if ((metal->device = ShellMetalDevice()) != nullptr)
        {
            // The record stores plain pointers, so it takes its own reference to the device and to
            // each queue. The local Strong handles give theirs up at the end of this block, and
            // without the extra retain the queues could go with them.
            metal->device->retain();
            host::Strong<host::MTLCommandQueue> queue = metal->device->newCommandQueue(), drawableQueue = metal->device->newCommandQueue();
            if ((metal->commandQueue = queue.get()) != nullptr)
                metal->commandQueue->retain();
            if ((metal->drawableCommandQueue = drawableQueue.get()) != nullptr)
                metal->drawableCommandQueue->retain();
        }
        metal->api = apiMetal;
        m_Surface = metal;
        return;
    }
    OrvixDisplaySurfaceGLES* surface = NewSurfaceRecord<OrvixDisplaySurfaceGLES>();
    *static_cast<OrvixDisplaySurfaceBase*>(surface) = OrvixDisplaySurfaceBase();
    surface->layer = m_View ? dynamic_cast<host::EAGLLayer*>(&m_View->GetLayer()) : nullptr;
    // The context is made from the shell's selection context as its share partner, so that
    // displays can use each other's GL objects.
    surface->context = CreateSharedEAGLContext(ShellSelectionEAGLContext(), OrvixSelectedRenderingAPI());
    surface->systemFramebuffer = surface->systemColorRenderbuffer = surface->targetFramebuffer = surface->targetColorTexture = 0;
    surface->msaaFramebuffer = surface->msaaColorRenderbuffer = surface->depthRenderbuffer = 0;
    surface->resolvedColorBuffer = nullptr;
    surface->colorFormat = surface->depthFormat = 0;
    surface->api = OrvixSelectedRenderingAPI();
    m_Surface = surface;
}

// Reading a Metal record as a GLES one raises an assertion. No surface at all is allowed and gives
// null, so callers still have to check.
OrvixDisplaySurfaceGLES* DisplayConnection::SurfaceGLES() const
{
    if (m_Surface && m_Surface->api == apiMetal)
        host::RaiseAssertion("_surface->api != apiMetal");
    return static_cast<OrvixDisplaySurfaceGLES*>(m_Surface);
}

// Also false while there is no surface, so false alone does not mean that a GLES record exists.
bool DisplayConnection::IsMetal() const { return m_Surface && m_Surface->api == apiMetal; }

OrvixDisplaySurfaceMTL* DisplayConnection::SurfaceMTL() const
{
    if (m_Surface && m_Surface->api != apiMetal)
        host::RaiseAssertion("_surface->api == apiMetal");
    return static_cast<OrvixDisplaySurfaceMTL*>(m_Surface);
}

// Both back ends rebuild only what a request changes: the view's pixel size, the target size, the sample
// count, depth and stencil, the texture cache. Stores the request in the surface.
DisplayConnection::SurfaceChanges DisplayConnection::TakeSurfaceParams(OrvixDisplaySurfaceBase& s, const RenderingSurfaceParams& params)
{
    // Needs a view, as both the scale and the bounds are read from it.
    const float scale = static_cast<float>(m_View->ContentScaleFactor());
    const host::Rect bounds = m_View->GetLayer().Bounds();
    const double w = bounds.size.width * scale, h = bounds.size.height * scale;
    m_ScreenSize = {w, h};

    const bool multisampling = GetSurfaceCapabilities().multisampling;
    SurfaceChanges changes;
    // All comparisons come before the assignments below, since they need the values of the
    // previous request.
    changes.size = w != s.systemWidth || h != s.systemHeight;
    // Where multisampling is not supported, a requested sample count never counts as a change and
    // 0 is stored.
    changes.msaa = multisampling && s.msaaSamples != params.msaaSampleCount;
    // A render size of zero or less means "follow the view". With a stored system width of 1920
    // and target width of 1280, a request for 1280 changes nothing, while a request for -1 is a
    // change, because the target must go back to 1920. Width and height are judged separately.
    changes.target = (params.renderWidth > 0 && static_cast<uint32_t>(params.renderWidth) != s.targetWidth)
        || (params.renderHeight > 0 && static_cast<uint32_t>(params.renderHeight) != s.targetHeight)
        || (params.renderWidth <= 0 && s.targetWidth != s.systemWidth) || (params.renderHeight <= 0 && s.targetHeight != s.systemHeight);
    changes.depth = (params.disableDepthAndStencil != 0) != (s.disableDepthAndStencil != 0);
    changes.cache = (params.useCVTextureCache != 0) != (s.useCVTextureCache != 0);

    s.disableDepthAndStencil = params.disableDepthAndStencil;
    s.systemWidth = static_cast<uint32_t>(w);
    s.systemHeight = static_cast<uint32_t>(h);
    // The fallback reads the system size stored just above, so a target that follows the view gets
    // its new size and not the old one.
    s.targetWidth = params.renderWidth > 0 ? static_cast<uint32_t>(params.renderWidth) : s.systemWidth;
    s.targetHeight = params.renderHeight > 0 ? static_cast<uint32_t>(params.renderHeight) : s.systemHeight;
    s.msaaSamples = multisampling ? params.msaaSampleCount : 0;
    s.srgb = params.srgb;
    s.wideColor = params.wideColor;
    s.useCVTextureCache = params.useCVTextureCache;
    return changes;
}

// Called by RecreateSurface, which has made the record and taken the device if it could. Works in
// the order system surface, target, depth, engine buffers, and tells the engine at the end. The
// rebuild counters go up only for the parts that were really made again.
void DisplayConnection::RecreateSurfaceMTL(const RenderingSurfaceParams& params)
{
    OrvixDisplaySurfaceMTL* s = SurfaceMTL();
    if (!s->layer)
        return;
    // Another colour space or range is another pixel format: the layer and every colour texture change.
    const bool formatChanged = s->colorFormat != 0 && SurfaceColorFormatMTL(params.wideColor != 0, params.srgb != 0) != s->colorFormat;
    const SurfaceChanges changes = TakeSurfaceParams(*s, params);
    const bool sizeChanged = changes.size, msaaChanged = changes.msaa, targetChanged = changes.target, depthChanged = changes.depth,
               cacheChanged = changes.cache;
    s->framebufferOnly = params.framebufferOnly;
    if (host::CAMetalLayer* layer = s->layer->GetMetalLayer())
        layer->framebufferOnly = s->framebufferOnly != 0;

    // A missing frame texture forces a rebuild even when size and format are unchanged.
    const bool systemRebuilt = sizeChanged || formatChanged || !HasFrameTextureMTL(s);
    if (systemRebuilt)
    {
        CreateSystemSurfaceMTL(s);
        ++m_Rebuilds.system;
    }
    // A new format reaches the target but not the depth surface below, which depends on size,
    // sample count and the depth setting.
    const bool targetRebuilt = msaaChanged || cacheChanged || sizeChanged || targetChanged || formatChanged;
    if (targetRebuilt)
    {
        CreateTargetSurfaceMTL(s);
        ++m_Rebuilds.target;
    }
    if (msaaChanged || depthChanged || sizeChanged || targetChanged || s->depthTexture == nullptr)
    {
        CreateDepthSurfaceMTL(s);
        ++m_Rebuilds.depth;
    }
    // The engine's buffers come last because they stand for the surfaces built above, and they are
    // made anew whenever the system or target surface was.
    if (targetRebuilt || systemRebuilt)
    {
        CreateEngineBuffersMTL(s);
        ++m_Rebuilds.engineBuffers;
    }
    // No frame starts here: the frame texture comes with the device's next frame start, and a request
    // made before it finds none and builds the system surface again.
    EngineDisplaySurfaceRecreated(m_Screen.get());
}

// Only Metal has work at the start and end of a frame; GLES displays and displays without a
// surface are passed over.
void DisplayConnection::StartFrameRendering()
{
    if (IsMetal())
        StartFrameRenderingMTL(SurfaceMTL());
}

void DisplayConnection::EndFrameRendering()
{
    if (IsMetal())
        EndFrameRenderingMTL(SurfaceMTL());
}

void DisplayConnection::RecreateSurface(const RenderingSurfaceParams& params)
{
    // An existing record keeps its API. The selected API counts only when there is no record yet,
    // and InitRendering then uses the same selection.
    if (m_Surface ? m_Surface->api == apiMetal : OrvixSelectedRenderingAPI() == apiMetal)
    {
        // A threaded device's frame end presents, ends and starts every display that has a record, and its
        // acquire touches the same record and layer: a record comes and changes only while this thread
        // holds the device.
        const bool taken = EngineTakeGraphicsDevice();
        InitRendering();
        RecreateSurfaceMTL(params);
        // Given back only if the call above took it, so a device that was not taken here is left
        // alone.
        if (taken)
            EngineReturnGraphicsDevice();
        return;
    }
    InitRendering();
    OrvixDisplaySurfaceGLES* s = SurfaceGLES();
    // Without a layer or context nothing is stored or rebuilt, and the engine is not told of a new
    // surface.
    if (!s->layer || !s->context)
        return;
    const SurfaceChanges changes = TakeSurfaceParams(*s, params);
    const bool sizeChanged = changes.size, msaaChanged = changes.msaa, targetChanged = changes.target, depthChanged = changes.depth,
               cacheChanged = changes.cache;

    // A zero framebuffer name covers both the first request and a system surface that was
    // destroyed since, where the size alone would show no change.
    const bool systemRebuilt = sizeChanged || s->systemFramebuffer == 0;
    if (systemRebuilt)
    {
        CreateSystemSurfaceGLES(s);
        ++m_Rebuilds.system;
    }
    const bool targetRebuilt = msaaChanged || cacheChanged || sizeChanged || targetChanged;
    if (targetRebuilt)
    {
        CreateTargetSurfaceGLES(s);
        ++m_Rebuilds.target;
    }
    // The last condition covers a system surface rebuilt at an unchanged size: if no depth buffer
    // exists but depth is wanted, it is made now.
    if (msaaChanged || depthChanged || sizeChanged || targetChanged || (systemRebuilt && !s->depthRenderbuffer && !s->disableDepthAndStencil))
    {
        CreateDepthSurfaceGLES(s);
        ++m_Rebuilds.depth;
    }
    if (targetRebuilt || systemRebuilt)
    {
        CreateEngineBuffersGLES(s);
        ++m_Rebuilds.engineBuffers;
    }
    EngineDisplaySurfaceRecreated(m_Screen.get());
}

// Only notes the request; Present applies it after showing the finished frame. Of several requests
// made before that, the last one wins.
void DisplayConnection::RequestRenderingResolution(host::Size size)
{
    m_RequestedRenderingSize = size;
    m_NeedRecreateSurface = true;
}

void DisplayConnection::Present()
{
    OrvixDisplaySurfaceBase* s = m_Surface;
    if (!s)
        return;
    if (IsMetal())
    {
        // Preparation has to come before the present call in both back ends.
        PreparePresentMTL(SurfaceMTL());
        PresentMTL(SurfaceMTL());
    }
    else
    {
        PreparePresentGLES(SurfaceGLES());
        PresentGLES(SurfaceGLES());
    }
    if (m_NeedRecreateSurface)
    {
        // The request repeats the surface's present settings, so in effect only the render size
        // changes. The fraction of a size is dropped: 1280.7 asks for 1280.
        RenderingSurfaceParams params = {};
        params.msaaSampleCount = s->msaaSamples;
        params.renderWidth = static_cast<int32_t>(m_RequestedRenderingSize.width);
        params.renderHeight = static_cast<int32_t>(m_RequestedRenderingSize.height);
        params.srgb = s->srgb;
        params.wideColor = s->wideColor;
        params.framebufferOnly = 0;
        params.disableDepthAndStencil = s->disableDepthAndStencil;
        params.useCVTextureCache = s->cvTextureCache ? 1 : 0;
        RecreateSurface(params);
        m_NeedRecreateSurface = false;
        // Keeps the size really in use. A request of -1 by -1 on a 1920 by 1080 view ends up
        // stored as 1920 by 1080. The pointer s is still good here, because RecreateSurface
        // changes the existing record and does not replace it.
        m_RequestedRenderingSize = {static_cast<double>(s->targetWidth), static_cast<double>(s->targetHeight)};
    }
}

// Has to run before the first Instance call, which makes the manager by itself and would turn this
// call into an assertion.
void DisplayManager::Initialize()
{
    if (s_Instance)
    {
        host::RaiseAssertion("[DisplayManager Initialize] called after creating handler");
        return;
    }
    s_Instance = new DisplayManager();
}

DisplayManager& DisplayManager::Instance()
{
    if (!s_Instance)
        s_Instance = new DisplayManager();
    return *s_Instance;
}

void DisplayManager::Destroy()
{
    delete s_Instance;
    s_Instance = nullptr;
}

// Registers the screens already present and listens for later ones. s_Instance is set only once
// this constructor has returned, so nothing called from here may use Instance(), which would start
// a second manager.
DisplayManager::DisplayManager()
{
    host::NotificationCenter& center = host::NotificationCenter::Default();
    // The notification carries a plain pointer. It is looked up in the screen list to get the
    // shared pointer that the connection keeps.
    center.AddObserver(this, host::kScreenDidConnectNotification, nullptr, [this](const host::Notification& n) {
        for (const std::shared_ptr<host::Screen>& screen : host::Screen::Screens())
            if (screen.get() == n.object)
                ScreenDidConnect(screen);
    });
    center.AddObserver(this, host::kScreenDidDisconnectNotification, nullptr, [this](const host::Notification& n) {
        ScreenDidDisconnect(static_cast<const host::Screen*>(n.object));
    });
    for (const std::shared_ptr<host::Screen>& screen : host::Screen::Screens())
        RegisterScreen(screen);
    m_MainDisplay = Display(host::Screen::Main().get());
}

DisplayManager::~DisplayManager()
{
    // The observers capture this, so they are removed before any member goes. The main display is
    // a plain pointer into m_Connections and is cleared before its owner is.
    host::NotificationCenter::Default().RemoveObserver(this);
    m_MainDisplay = nullptr;
    m_Connections.clear();
}

DisplayConnection* DisplayManager::Display(const host::Screen* screen) const
{
    for (const auto& entry : m_Connections)
        if (entry.first.get() == screen)
            return entry.second.get();
    return nullptr;
}

// A screen already in the list keeps its place but gets a new connection, and the old one is
// destroyed with its surface, view and window.
void DisplayManager::RegisterScreen(const std::shared_ptr<host::Screen>& screen)
{
    for (auto& entry : m_Connections)
        if (entry.first == screen)
        {
            entry.second = std::make_unique<DisplayConnection>(screen);
            return;
        }
    m_Connections.emplace_back(screen, std::make_unique<DisplayConnection>(screen));
}

// The main screen always takes index 0, which is what GetMainDisplayIndex relies on; the others
// follow in the order they were registered. Connections A, main, B are sent as main, A, B. Screens
// beyond kMaxEngineDisplays are left out.
void DisplayManager::UpdateDisplayListInOrvix()
{
    const void* displays[kMaxEngineDisplays];
    int32_t count = 0;
    const host::Screen* main = host::Screen::Main().get();
    displays[count++] = main;
    for (const auto& entry : m_Connections)
        if (entry.first.get() != main && count < kMaxEngineDisplays)
            displays[count++] = entry.first.get();
    EngineUpdateDisplayList(displays, count);
}

void DisplayManager::StartFrameRendering()
{
    EnumerateDisplays([](DisplayConnection& connection) { connection.StartFrameRendering(); });
}

void DisplayManager::EndFrameRendering()
{
    EnumerateDisplays([](DisplayConnection& connection) { connection.EndFrameRendering(); });
}

void DisplayManager::Present()
{
    EnumerateDisplays([](DisplayConnection& connection) { connection.Present(); });
}

// A threaded Metal device walks the display list at each frame end (present, frame end, frame start): a
// screen comes or goes only while this thread holds the device.
void DisplayManager::ScreenDidConnect(const std::shared_ptr<host::Screen>& screen)
{
    const bool taken = EngineTakeGraphicsDevice();
    RegisterScreen(screen);
    if (taken)
        EngineReturnGraphicsDevice();
    UpdateDisplayListInOrvix();
}

// The screen pointer is only compared, never followed. An unknown screen removes nothing, but the
// list is sent all the same.
void DisplayManager::ScreenDidDisconnect(const host::Screen* screen)
{
    for (auto it = m_Connections.begin(); it != m_Connections.end(); ++it)
        if (it->first.get() == screen)
        {
            // Cameras a script pointed at the display's buffers go back to the screen before the buffers go.
            if (const OrvixDisplaySurfaceBase* surface = it->second->Surface())
                DetachRenderBuffersFromCameras(surface->engineColorBuffer, surface->engineDepthBuffer);
            const bool taken = EngineTakeGraphicsDevice();
            // Cleared before the erase, which destroys the connection it points to.
            if (it->second.get() == m_MainDisplay)
                m_MainDisplay = nullptr;
            m_Connections.erase(it);
            if (taken)
                EngineReturnGraphicsDevice();
            // The erase made the iterator invalid, so the loop must not go on.
            break;
        }
    UpdateDisplayListInOrvix();
}

int32_t GetDisplayCount() { return static_cast<int32_t>(DisplayManager::Instance().DisplayCount()); }

// Gives a display its view and surface if they are missing; the connection must not be null. Since
// this may happen in the middle of a frame, the main display's rendering state is set up again
// afterwards.
void EnsureDisplayIsInited(DisplayConnection* connection)
{
    if (!connection->GetView())
        connection->CreateView(true);
    // Ready once the surface was made for the view: its buffers may be gone (graphics shut down) and are
    // not made again by a size query.
    if (connection->IsMetal())
    {
        if (connection->SurfaceMTL()->layer)
            return;
    }
    else if (OrvixDisplaySurfaceGLES* s = connection->SurfaceGLES(); s && s->systemFramebuffer)
        return;
    // The two -1 values are the render size, so the target takes the view's size in pixels. Depth
    // and stencil follow the player setting.
    RenderingSurfaceParams params = {0, -1, -1, 0, 0, 0, GetDisableDepthAndStencilSetting() ? 1 : 0, 0};
    connection->RecreateSurface(params);
    // The frame goes on with the main display: its context current again, or (Metal) its frame set up anew.
    DisplayConnection* main = DisplayManager::Instance().MainDisplay();
    if (!main || !main->Surface())
        return;
    if (main->IsMetal())
        StartFrameRenderingMTL(main->SurfaceMTL());
    else
        SetCurrentEAGLContext(main->SurfaceGLES()->context);
}

// Null for a null screen and for one that has no connection, for example after it was
// disconnected.
static DisplayConnection* ConnectionOf(const void* screen)
{
    return screen ? DisplayManager::Instance().Display(static_cast<const host::Screen*>(screen)) : nullptr;
}

// Leaves width and height untouched when the screen is unknown or has no surface, so callers
// should set them beforehand. The first query for a display may create its view and surface.
void GetDisplaySystemSize(const void* screen, int32_t* width, int32_t* height)
{
    DisplayConnection* connection = ConnectionOf(screen);
    if (!connection)
        return;
    EnsureDisplayIsInited(connection);
    if (OrvixDisplaySurfaceBase* s = connection->Surface())
    {
        *width = static_cast<int32_t>(s->systemWidth);
        *height = static_cast<int32_t>(s->systemHeight);
    }
}

// Gives the size rendered at, which can differ from the system size: a 1920 by 1080 view with a
// 1280 by 720 request reports 1280 by 720.
void GetDisplayRenderingSize(const void* screen, int32_t* width, int32_t* height)
{
    DisplayConnection* connection = ConnectionOf(screen);
    if (!connection)
        return;
    EnsureDisplayIsInited(connection);
    if (OrvixDisplaySurfaceBase* s = connection->Surface())
    {
        *width = static_cast<int32_t>(s->targetWidth);
        *height = static_cast<int32_t>(s->targetHeight);
    }
}

int32_t GetMainDisplayIndex() { return 0; }

// Null under Metal and until the main display has a surface.
std::shared_ptr<host::EAGLContext> GetMainDisplayGLContext()
{
    DisplayConnection* main = DisplayManager::Instance().MainDisplay();
    return main && main->Surface() && !main->IsMetal() ? main->SurfaceGLES()->context : nullptr;
}

void DisplayManagerStartFrameRendering() { DisplayManager::Instance().StartFrameRendering(); }

// Null names the main display, so display 0 renders even before the display list was sent.
static DisplayConnection* RenderingConnectionOf(const void* screen)
{
    return screen ? ConnectionOf(screen) : DisplayManager::Instance().MainDisplay();
}

// Returns true only if the display's GLES context is current on return. A secondary display is set
// up on demand, but the main one is not and gives false while it has no surface.
bool MakeDisplayCurrent(const void* screen)
{
    DisplayConnection* connection = RenderingConnectionOf(screen);
    if (!connection)
        return false;
    if (connection != DisplayManager::Instance().MainDisplay())
        EnsureDisplayIsInited(connection);
    // Checked before SurfaceGLES, which raises an assertion for a Metal record.
    if (!connection->Surface() || connection->Surface()->api == apiMetal)
        return false;
    OrvixDisplaySurfaceGLES* surface = connection->SurfaceGLES();
    if (!surface || !surface->context)
        return false;
    // Compared after EnsureDisplayIsInited, which can itself leave the main display's context
    // current. The GLES device is told only of a real switch.
    if (GetCurrentEAGLContext() != surface->context)
    {
        SetCurrentEAGLContext(surface->context);
        GfxDeviceGLESContextChanged(surface->context.get());
    }
    return true;
}

// Reads s_Instance directly, so that shutting down does not create a manager. Only the engine
// buffers go: the records, layers and system surfaces stay, and EnsureDisplayIsInited still takes
// such displays as ready.
void DestroyAllDisplayEngineBuffers()
{
    if (!s_Instance)
        return;
    s_Instance->EnumerateDisplays([](DisplayConnection& connection) {
        if (connection.IsMetal())
        {
            DestroyEngineBuffersMTL(connection.SurfaceMTL());
            return;
        }
        // GL names are deleted in the current context, so the scope has to last until the destroy
        // call is done.
        EAGLContextScope scope(connection.Surface());
        DestroyEngineBuffersGLES(connection.SurfaceGLES());
    });
}
