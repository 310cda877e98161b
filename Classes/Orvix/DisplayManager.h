#pragma once
// One display connection per screen: the screen's window, the view the engine draws into and the display's
// rendering surface. The main display is bound to the application window and the game view at launch;
// other screens get their window, view and surface when the engine first asks for their size.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "Classes/Orvix/DisplaySurface.h"
#include "Host/Platform/Geometry.h"

namespace host
{
class EAGLContext;
class Screen;
class View;
class Window;
}

struct OrvixDisplaySurfaceMTL;

class DisplayConnection
{
public:
    explicit DisplayConnection(const std::shared_ptr<host::Screen>& screen);
    ~DisplayConnection();
    DisplayConnection(const DisplayConnection&) = delete;
    DisplayConnection& operator=(const DisplayConnection&) = delete;

    void CreateWithWindow(const std::shared_ptr<host::Window>& window, const std::shared_ptr<host::View>& view);
    void CreateView(bool renderingView, bool showRightAway = true);
    void ShouldShowWindow(bool show);
    void InitRendering();
    void RecreateSurface(const RenderingSurfaceParams& params);
    void RequestRenderingResolution(host::Size size);
    void Present();
    // The frame bracket of the Metal surface: a placeholder until the drawable is taken.
    void StartFrameRendering();
    void EndFrameRendering();

    const std::shared_ptr<host::Screen>& GetScreen() const { return m_Screen; }
    const std::shared_ptr<host::Window>& GetWindow() const { return m_Window; }
    const std::shared_ptr<host::View>& GetView() const { return m_View; }
    host::Size ScreenSize() const { return m_ScreenSize; }
    OrvixDisplaySurfaceBase* Surface() const { return m_Surface; }
    OrvixDisplaySurfaceGLES* SurfaceGLES() const;
    // Each accessor is for its own API's surface only (asking the other one is a programming error).
    OrvixDisplaySurfaceMTL* SurfaceMTL() const;
    // Whether the surface exists and renders with Metal.
    bool IsMetal() const;
    host::Size RequestedRenderingSize() const { return m_RequestedRenderingSize; }
    bool NeedsRecreateSurface() const { return m_NeedRecreateSurface; }
    // How many times each part of the surface was rebuilt (what a resize or option change costs).
    struct RebuildCounts
    {
        int system, target, depth, engineBuffers;
    };
    const RebuildCounts& Rebuilds() const { return m_Rebuilds; }

private:
    void RecreateSurfaceMTL(const RenderingSurfaceParams& params);
    struct SurfaceChanges
    {
        bool size = false, msaa = false, target = false, depth = false, cache = false;
    };
    SurfaceChanges TakeSurfaceParams(OrvixDisplaySurfaceBase& s, const RenderingSurfaceParams& params);
    bool m_NeedRecreateSurface = false;
    host::Size m_RequestedRenderingSize{-1, -1};
    std::shared_ptr<host::Screen> m_Screen;
    std::shared_ptr<host::Window> m_Window;
    std::shared_ptr<host::View> m_View;
    host::Size m_ScreenSize;
    OrvixDisplaySurfaceBase* m_Surface = nullptr;
    RebuildCounts m_Rebuilds = {};
};

class DisplayManager
{
public:
    // Made once at launch; a second call is a programming error and keeps the first instance.
    static void Initialize();
    static DisplayManager& Instance();
    // Drops the instance (tests; the process keeps it for its life).
    static void Destroy();

    DisplayManager();
    ~DisplayManager();

    size_t DisplayCount() const { return m_Connections.size(); }
    DisplayConnection* MainDisplay() const { return m_MainDisplay; }
    DisplayConnection* Display(const host::Screen* screen) const;
    bool DisplayAvailable(const host::Screen* screen) const { return Display(screen) != nullptr; }
    void RegisterScreen(const std::shared_ptr<host::Screen>& screen);
    void UpdateDisplayListInOrvix();
    template<class F>
    void EnumerateDisplays(F&& block) const
    {
        for (const auto& entry : m_Connections)
            if (entry.second->Surface())
                block(*entry.second);
    }
    void StartFrameRendering();
    void EndFrameRendering();
    void Present();

private:
    void ScreenDidConnect(const std::shared_ptr<host::Screen>& screen);
    void ScreenDidDisconnect(const host::Screen* screen);
    std::vector<std::pair<std::shared_ptr<host::Screen>, std::unique_ptr<DisplayConnection>>> m_Connections;
    DisplayConnection* m_MainDisplay = nullptr;
};

float ScreenScale(const host::Screen* screen);

// The engine's questions about displays.
int32_t GetDisplayCount();
void GetDisplaySystemSize(const void* screen, int32_t* width, int32_t* height);
void GetDisplayRenderingSize(const void* screen, int32_t* width, int32_t* height);
void EnsureDisplayIsInited(DisplayConnection* connection);
int32_t GetMainDisplayIndex();
std::shared_ptr<host::EAGLContext> GetMainDisplayGLContext();
void DisplayManagerStartFrameRendering();
// The engine renders into a display: its context made current (null or the main screen: the main
// display). False when the display has no surface to render to.
bool MakeDisplayCurrent(const void* screen);
void DestroyAllDisplayEngineBuffers();
