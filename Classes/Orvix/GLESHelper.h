#pragma once
// The OpenGL ES rendering surfaces of the displays: the presentable renderbuffer on the layer, an optional
// off-screen target, an optional multisampled buffer, the depth buffer, and the engine handles over them;
// and the context helpers.
#include <memory>

#include "Classes/Orvix/DisplaySurface.h"

namespace host
{
class EAGLContext;
}

std::shared_ptr<host::EAGLContext> CreateSharedEAGLContext(const std::shared_ptr<host::EAGLContext>& parent, int api);
bool SetCurrentEAGLContext(const std::shared_ptr<host::EAGLContext>& context);
std::shared_ptr<host::EAGLContext> GetCurrentEAGLContext();

// Makes the context current for the scope and restores the previous one; a Metal or absent surface does nothing.
class EAGLContextScope
{
public:
    explicit EAGLContextScope(const std::shared_ptr<host::EAGLContext>& context);
    explicit EAGLContextScope(const OrvixDisplaySurfaceBase* surface);
    ~EAGLContextScope();
    EAGLContextScope(const EAGLContextScope&) = delete;
    EAGLContextScope& operator=(const EAGLContextScope&) = delete;

private:
    void Enter(const std::shared_ptr<host::EAGLContext>& context);
    std::shared_ptr<host::EAGLContext> m_Previous;
    std::shared_ptr<host::EAGLContext> m_Current;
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
