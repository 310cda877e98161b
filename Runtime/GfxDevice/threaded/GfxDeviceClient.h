#pragma once
// The device the engine uses when rendering is not direct. It keeps its own base state on the main
// thread, answers queries from it, and records every other operation into the command stream that the
// worker replays on the real device, or forwards it to the real device when it does not record (no
// render thread, or the main thread owns the device). Main thread only.
#include <map>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceCommands.h"

class GfxDeviceWorker;
class ThreadedDynamicVBO;

// When an operation is recorded: while the client's recording flag is set (R), while it has a render thread
// and does not own the device itself (T), or either.
enum GfxRecordWhen : int32_t
{
    kGfxWhen_R = 1,
    kGfxWhen_T = 2,
    kGfxWhen_RT = 3,
};

// The main thread's blocked time on a full ring (host clock ticks), process-wide: the ring's writer calls
// the callback with true before it blocks and false once it wakes. A frame's main-thread time leaves it out.
void GfxClientWaitTimeCallback(bool beginWait);
uint64_t GetGfxClientWaitTicks();

// The one vertex declaration cache of all clients: the first client makes it, each further one adds a
// reference, and the last release destroys it.
ThreadedVertexDeclarationCache* GfxClientAcquireVertexDeclarationCache();
void GfxClientReleaseVertexDeclarationCache();

// Fence numbers wrap; a fence is done once the completed count is not behind it, measured from the fence, so
// that one exactly half the range away counts as passed.
inline bool GfxCPUFenceDone(uint32_t completed, uint32_t fence) { return static_cast<int32_t>(fence - completed) <= 0; }

class GfxDeviceClient : public GfxDevice
{
public:
    GfxDeviceClient(MemoryLabel label, uint32_t flags, uint32_t queueCapacity);
    ~GfxDeviceClient() override;

    // Every operation but those the client leaves to the base.
#define GFX_CLIENT_DECL_REC(Ret, Name, Params) Ret Name Params override;
#define GFX_CLIENT_DECL_FWD(Ret, Name, Params) Ret Name Params override;
#define GFX_CLIENT_DECL_IGNORE(Ret, Name, Params) Ret Name Params override;
#define GFX_CLIENT_DECL_SHARED(Ret, Name, Params)
#define GFX_CLIENT_DECL_LOCAL(Ret, Name, Params) GFX_CLIENT_DECL_LOCAL_BASE(Ret, Name, Params)
#define GFX_CLIENT_DECL_LOCAL_BASE(Ret, Name, Params) Ret Name Params override;
#define GFX_OP(Name, Ret, Params, Args, Base, Client, Id, When) GFX_CLIENT_DECL_##Client(Ret, Name, Params)
#include "Runtime/GfxDevice/GfxDeviceOps.def"
#undef GFX_OP

    // Connects the client to its real device (null: none).
    void AttachRealDevice(GfxDevice* real);
    GfxDevice* GetRealDevice() const { return m_RealDevice; }
    GfxDeviceWorker* GetWorker() const { return m_Worker; }
    bool IsThreaded() const { return m_Threaded; }
    uint32_t GetCreationFlags() const { return m_Flags; }
    bool StartWorkerThread();

    // Display lists: the operations between the two go into a list instead of the stream.
    bool BeginRecording();
    // The recorded commands run once at the end; a recording that holds a command that cannot repeat (an
    // upload, a destruction, a name, a missing texture) answers false and keeps no list.
    bool EndRecording(GfxDisplayList** list, const ShaderPropertySheet* sheet = nullptr);
    // Replays a list on the real device with the sheet's current values in its patches: through the stream
    // when threaded (or into the list being recorded), else at once.
    void CallDisplayList(GfxDisplayList* list, const ShaderPropertySheet* sheet = nullptr);

    // Writing into the current stream (the generated operations use these).
    template<class Payload>
    void Write(int32_t id, Payload& payload)
    {
        if (m_RecordingDepth > 0 && GfxCommandRunsOnce(id))
            m_ListNotCacheable = true;
        GfxStreamWriter writer(*m_CurrentStream);
        writer.Item(id);
        payload.Transfer(writer);
    }
    void Submit();
    // The publish after a publishing command: the render thread wakes for it.
    void Publish();
    bool Records(int32_t when) const;
    bool IsRecordingList() const { return m_RecordingDepth > 0; }
    void WaitForWorker();
    ThreadedStreamBuffer& CurrentStream() { return *m_CurrentStream; }

private:
    ClientDeviceRenderSurface* NewSurfaceRecord(bool color, MemoryLabel label = kMemGfxThread);
    void ResetMatrices();
    void NoteGeometryJobFences(const GeometryJobInstruction* jobs, int32_t count);
    void WriteShadersIntoList(const ShaderPrograms& programs, const ShaderPropertySheet* localProps, const ShaderPropertySheet* globalProps);

    uint32_t m_Flags;
    GfxDeviceWorker* m_Worker = nullptr;
    GfxDevice* m_RealDevice = nullptr;
    bool m_Threaded = false;
    bool m_RecordingFlag = false;
    int32_t m_RecordingDepth = 0;
    // The recording's patches and what the list remembers of its end.
    ParameterPatchList m_ListPatches;
    bool m_ListShadersSet = false;
    bool m_ListNotCacheable = false;
    int32_t m_ListStencilRef = 0;
    ThreadedStreamBuffer* m_Ring = nullptr;
    ThreadedStreamBuffer* m_ListBuffer = nullptr;
    ThreadedStreamBuffer* m_CurrentStream = nullptr;
    std::map<std::string, ClientBlendState> m_BlendStates;
    std::map<std::string, ClientDepthState> m_DepthStates;
    std::map<std::string, ClientStencilState> m_StencilStates;
    std::map<std::string, ClientRasterState> m_RasterStates;
    // The clients' shared cache; this client's reference outlives its worker, since commands still in the
    // ring name the cache's proxies.
    ThreadedVertexDeclarationCache* m_Declarations = nullptr;
    RectInt m_Viewport = {};
    RectInt m_Scissor = {};
    int32_t m_ScissorState = -1;
    RenderSurfaceBase* m_ActiveColor[kMaxSupportedRenderTargets] = {};
    RenderSurfaceBase* m_ActiveDepth = nullptr;
    int32_t m_ActiveColorCount = 1;
    bool m_RandomWriteTargets = false;
    int32_t m_OwnershipDepth = 0;
    uint32_t m_LastCPUFence = 0;
    int32_t m_BackendFrameValue = 0;
    uint32_t m_PresentCount = 0;
    bool m_PresentPending = false;
    bool m_Wireframe = false;
    bool m_SRGBWrite = false;
    bool m_ShaderStages[kShaderTypeCount] = {};
    // Geometry-job fences recorded and not yet put.
    std::vector<uint32_t> m_GeometryJobFences;
};
