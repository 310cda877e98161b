#pragma once
// The OpenGL ES rendering surfaces of the displays: the presentable renderbuffer on the layer, an optional
// off-screen target, an optional multisampled buffer, the depth buffer, and the engine handles over them;
// and the context helpers.
#include <memory>

#include "Classes/Orvix/DisplaySurface.h"
#include "Host/GL/GLThreadCheck.h"

namespace host
{
class EAGLContext;
}

std::shared_ptr<host::EAGLContext> CreateSharedEAGLContext(const std::shared_ptr<host::EAGLContext>& parent, int api);
bool SetCurrentEAGLContext(const std::shared_ptr<host::EAGLContext>& context);
std::shared_ptr<host::EAGLContext> GetCurrentEAGLContext();

// Makes the context current for the scope and restores the previous one; a Metal or absent surface does nothing.
// The scope's GL calls are checked as the caller's (see GLThreadCheck.h).
class EAGLContextScope
{
public:
    explicit EAGLContextScope(const std::shared_ptr<host::EAGLContext>& context, const char* caller = __builtin_FUNCTION());
    explicit EAGLContextScope(const OrvixDisplaySurfaceBase* surface, const char* caller = __builtin_FUNCTION());
    ~EAGLContextScope();
    EAGLContextScope(const EAGLContextScope&) = delete;
    EAGLContextScope& operator=(const EAGLContextScope&) = delete;

private:
    void Enter(const std::shared_ptr<host::EAGLContext>& context, const char* caller);
    std::shared_ptr<host::EAGLContext> m_Previous;
    std::shared_ptr<host::EAGLContext> m_Current;
    // Left after the previous context is back, so the restore is inside the check too.
    host::GLCallScope m_Calls;
};

void InitRenderingGLES();
void CreateSystemSurfaceGLES(OrvixDisplaySurfaceGLES* surface);
void DestroySystemSurfaceGLES(OrvixDisplaySurfaceGLES* surface);
void CreateTargetSurfaceGLES(OrvixDisplaySurfaceGLES* surface);
void DestroyTargetSurfaceGLES(OrvixDisplaySurfaceGLES* surface);
void CreateDepthSurfaceGLES(OrvixDisplaySurfaceGLES* surface);
void DestroyDepthSurfaceGLES(OrvixDisplaySurfaceGLES* surface);
void CreateEngineBuffersGLES(OrvixDisplaySurfaceGLES* surface);
void DestroyEngineBuffersGLES(OrvixDisplaySurfaceGLES* surface);
void PreparePresentGLES(OrvixDisplaySurfaceGLES* surface);
void PresentGLES(OrvixDisplaySurfaceGLES* surface);
void StartFrameRenderingGLES(OrvixDisplaySurfaceGLES* surface);
void EndFrameRenderingGLES(OrvixDisplaySurfaceGLES* surface);
