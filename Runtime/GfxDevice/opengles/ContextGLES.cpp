#include "Runtime/GfxDevice/opengles/ContextGLES.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"

ContextEntryGLES::ContextEntryGLES(GLApi& api, TextureMapGLES& textures, FramebufferClientGLES* client, void* handle)
    : context(handle), framebuffers(api, textures, client), defaultVertexArray(kGLNoVertexArray)
{
    if (GetGraphicsCaps().gles.hasVertexArrayObjects && api.gl.glGenVertexArrays)
        defaultVertexArray = api.CreateVertexArray();
}

ContextRegistryGLES::ContextRegistryGLES(GLApi& api, TextureMapGLES& textures, FramebufferClientGLES* client)
    : m_Api(api), m_Textures(textures), m_Client(client)
{
}

ContextRegistryGLES::~ContextRegistryGLES()
{
    // Entries are freed with the registry; only the current context's objects can still be deleted.
    for (auto& entry : m_Entries)
    {
        if (entry.second != m_Current)
            entry.second->framebuffers.Release();
        else if (entry.second->defaultVertexArray.name && m_Api.gl.glDeleteVertexArrays)
            m_Api.gl.glDeleteVertexArrays(1, &entry.second->defaultVertexArray.name);
        OrvixDelete(entry.second, kMemGfxDevice);
    }
    m_Entries.clear();
}

namespace
{
// The reset asks the platform for its context; the entry's handle is what the GLApi keeps.
void ResetForEntry(GLApi& api, ContextEntryGLES& entry)
{
    // A context's vertex array deleted behind the back end's back is made again.
    // The entry's context is current: its vertex array is tested and made on it.
    void* const context = entry.context != kGLNoContext ? entry.context : GetGLCurrentContext();
    api.SetContext(context);
    if (GetGraphicsCaps().gles.hasVertexArrayObjects && api.gl.glGenVertexArrays && api.gl.glIsVertexArray)
    {
        if (entry.defaultVertexArray.name == 0 || (entry.vertexArrayBound && !api.IsVertexArray(entry.defaultVertexArray)))
            entry.defaultVertexArray = api.CreateVertexArray();
        entry.vertexArrayBound = entry.defaultVertexArray.name != 0;
    }
    api.SetDefaultVertexArray(entry.defaultVertexArray);
    api.ResetState(entry.context != kGLNoContext ? entry.context : nullptr);
}
} // namespace

ContextEntryGLES* ContextRegistryGLES::SetActiveContext(void* context)
{
    if (context == kGLMainContext)
    {
        if (m_Main)
        {
            m_Current = m_Main;
            ResetForEntry(m_Api, *m_Current);
            return m_Current;
        }
        context = GetGLCurrentContext();
    }
    if (context == nullptr)
        context = kGLNoContext;
    // An entry's vertex array is made on the context the reset will leave current.
    m_Api.SetContext(context != kGLNoContext ? context : GetGLCurrentContext());
    if (!m_Current || context != m_Current->context)
    {
        auto found = m_Entries.find(context);
        ContextEntryGLES* entry = nullptr;
        if (found == m_Entries.end())
        {
            entry = OrvixNew<ContextEntryGLES>(kMemGfxDevice, m_Api, m_Textures, m_Client, context);
            m_Entries[context] = entry;
            if (!m_Main)
                m_Main = entry;
        }
        else
            entry = found->second;
        m_Current = entry;
    }
    ResetForEntry(m_Api, *m_Current);
    return m_Current;
}

void ContextRegistryGLES::NotifyOtherContexts(const RenderSurfaceGLES* surface)
{
    for (auto& entry : m_Entries)
        if (entry.second != m_Current)
            entry.second->framebuffers.SurfaceDestroyedElsewhere(surface);
}

void ContextRegistryGLES::ReleaseAll()
{
    for (auto& entry : m_Entries)
    {
        entry.second->framebuffers.Release();
        m_Api.BindVertexArray(entry.second->defaultVertexArray);
    }
    m_Current = nullptr;
}
