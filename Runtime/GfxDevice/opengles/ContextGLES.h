#pragma once
// The contexts one OpenGL ES device renders into. Framebuffer and vertex array objects are not shared
// between contexts, so each context has its own framebuffer manager and default vertex array; the first
// context ever made current is the main one. Entries live until the registry goes, which frees them.
//
// Threads: the thread that owns the GL contexts.
#include <map>

#include "Runtime/GfxDevice/opengles/FramebufferGLES.h"

struct ContextEntryGLES
{
    ContextEntryGLES(GLApi& api, TextureMapGLES& textures, FramebufferClientGLES* client, void* context);
    void* context;
    FramebufferManagerGLES framebuffers;
    GLVertexArrayGLES defaultVertexArray; // kGLNoVertexArray without vertex array objects
    // A generated name is a vertex array to GL only once bound, so only a bound one can be found missing.
    bool vertexArrayBound = false;
};

// What SetActiveContext takes for "the main context".
void* const kGLMainContext = reinterpret_cast<void*>(static_cast<uintptr_t>(1));

class ContextRegistryGLES
{
public:
    ContextRegistryGLES(GLApi& api, TextureMapGLES& textures, FramebufferClientGLES* client);
    ~ContextRegistryGLES();
    ContextRegistryGLES(const ContextRegistryGLES&) = delete;
    ContextRegistryGLES& operator=(const ContextRegistryGLES&) = delete;

    // Makes the context's entry current (made on first use) and resets the GL state. kGLMainContext
    // returns to the main entry once there is one; no-context takes the platform's current one.
    ContextEntryGLES* SetActiveContext(void* context);
    ContextEntryGLES* GetCurrent() { return m_Current; }
    ContextEntryGLES* GetMain() { return m_Main; }
    FramebufferManagerGLES& GetFramebuffers() { return m_Current->framebuffers; }
    int32_t GetContextCount() const { return static_cast<int32_t>(m_Entries.size()); }
    // A surface goes: every context but the current one forgets it (their framebuffers go later).
    void NotifyOtherContexts(const RenderSurfaceGLES* surface);
    // The contexts are gone: caches are dropped without GL calls.
    void ReleaseAll();

private:
    GLApi& m_Api;
    TextureMapGLES& m_Textures;
    FramebufferClientGLES* m_Client;
    std::map<void*, ContextEntryGLES*> m_Entries;
    ContextEntryGLES* m_Current = nullptr;
    ContextEntryGLES* m_Main = nullptr;
};
