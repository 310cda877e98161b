#pragma once
// Textures whose pixels lie in a resource file hand an upload request to the one AsyncUploadManager:
// it reads the bytes through the asynchronous read manager into one circular staging buffer and makes
// the device textures from them within a time budget per frame, strictly in read order. A caller that
// needs one texture now blocks until exactly that request has finished. Requests are queued from any
// thread; the passes and waits run through the device's upload operations, on the thread that owns the
// real device.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "Runtime/Foundation/Threads/AtomicQueue.h"
#include "Runtime/Foundation/Threads/JobQueue.h"
#include "Runtime/GfxDevice/AsyncUploadManagerInterface.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Serialization/Transfer/AsyncReadCommand.h"
#include "Runtime/Textures/Texture.h"

// A ring of bytes handed out oldest-first and given back in the same order.
class UploadRingBuffer
{
public:
    UploadRingBuffer(uint8_t* data, uint32_t capacity) : m_Data(data), m_Capacity(capacity) {}
    // Null when n bytes do not fit now.
    uint8_t* Reserve(uint32_t n);
    // Gives back the oldest n bytes.
    void Release(uint32_t n);
    uint32_t GetCapacity() const { return m_Capacity; }
    uint32_t GetReadOffset() const { return m_Read.load(); }
    uint32_t GetWriteOffset() const { return m_Write.load(); }
    bool HasWrapped() const { return m_Wrapped.load() != 0; }

private:
    uint8_t* m_Data;
    uint32_t m_Capacity;
    std::atomic<uint32_t> m_Read{0};
    std::atomic<uint32_t> m_Write{0};
    std::atomic<uint32_t> m_Wrapped{0};
    uint32_t m_EndMark = 0;
};

struct AsyncUploadRequest
{
    // Its place in the manager's request pool; carries the request itself.
    AtomicNode poolNode = {};
    std::atomic<uint32_t> generation{1};
    TextureID texture = 0;
    int32_t dimension = 2;
    int32_t format = 0;
    int32_t width = 0, height = 0, depth = 1;
    int32_t mipCount = 1;
    uint64_t dataSize = 0;   // bytes of one image with all its levels
    int32_t imageCount = 1;
    uint64_t faceSize = 0;   // cube maps: one face
    GLTextureSettings settings;
    int32_t lightmapFormat = 0;
    int32_t colorSpace = 0;
    int32_t shadowSamplingMode = kShadowSamplingLeaveUnchanged;
    CoreString path{kMemGfxDevice};
    uint64_t offset = 0;
    CoreString name{kMemGfxDevice};
    // Set while queued or read: the owner went away, nothing is uploaded.
    std::atomic<bool> cancelled{false};
    bool readFailed = false;
    uint8_t* bytes = nullptr;
    uint32_t reserved = 0;
    // Textures the device cannot take as stored: width and height above are the upload size, the read
    // pixels have the data size. After the read a job fills the converted chain (the upload format at the
    // upload size) and the own-format chain (padded to the upload size), both behind the raw bytes.
    bool needsConversion = false;
    bool hasSecondTexture = false;
    TextureID secondTexture = 0;
    int32_t dataWidth = 0, dataHeight = 0;
    int32_t convertedFormat = 0;
    int32_t convertedMipCount = 1;
    uint8_t* converted = nullptr;
    uint8_t* own = nullptr;
    JobCompletionFence fence;
    bool jobScheduled = false;
};

struct PendingUpload
{
    AsyncUploadRequest* request = nullptr;
    uint32_t generation = 0;
};

class AsyncUploadManager final : public IAsyncUploadManager
{
public:
    static constexpr int32_t kReadSlots = 32;
    // Requests and nodes of each queue made up front; more are made when these run out.
    static constexpr int32_t kPooledCount = 32;

    AsyncUploadManager();
    ~AsyncUploadManager();
    AsyncUploadManager(const AsyncUploadManager&) = delete;
    AsyncUploadManager& operator=(const AsyncUploadManager&) = delete;

    // A cleared request; the caller fills it and queues it.
    AsyncUploadRequest* AcquireRequest();
    // Back to the pool unqueued (the caller found nothing to read).
    void ReturnRequest(AsyncUploadRequest* request);
    // The generation the caller remembers: the request is done once it changes.
    uint32_t QueueUploadTexture(AsyncUploadRequest* request);
    static bool IsRequestDone(const AsyncUploadRequest* request, uint32_t generation) { return request->generation.load() != generation; }
    // What a texture object queued and the generation it remembers; none for other objects and for
    // textures without a request. Loading waits on it before an object counts as integrated.
    static PendingUpload GetPendingUploadOfObject(Object& object);
    // The owner is gone: the request still finishes, without an upload.
    void Cancel(AsyncUploadRequest* request, uint32_t generation);

    // One pass: finished reads to the ready queue, uploads onto device (none without one) within the slice,
    // then new reads. Stops after the upload of stopAfter when it is not 0.
    void TimeSlicedUpdate(GfxDevice* device, int32_t timeSliceMs, int32_t bufferSizeMB, TextureID stopAfter) override;
    // Blocks until the request is done.
    void WaitForRequest(GfxDevice* device, AsyncUploadRequest* request, uint32_t generation, int32_t bufferSizeMB, TextureID stopAfter) override;
    void WaitForCurrentRead();
    // False (reported) while a read of the file is in flight; the file then stays open.
    bool CloseFile(const CoreString& path);

    uint32_t GetBufferSize() const { return m_BufferSize; }
    uint32_t GetPeakSize() const { return m_PeakSize; }
    int32_t GetQueuedCount() const { return m_Queued.load(); }
    int32_t GetIssuedCount() const { return m_Issued; }
    int32_t GetCompletedCount() const { return m_Completed; }

private:
    void ProcessCompletedReads();
    void IssueReads();
    void ResizeStagingBuffer(int32_t bufferSizeMB);
    void Upload(GfxDevice* device, AsyncUploadRequest& request);
    void Finish(AsyncUploadRequest* request);
    void FreeSlot(int32_t slot);
    AsyncUploadRequest* NewRequest();
    AtomicNode* TakeNode(AtomicStack* pool);
    static void FreeNodes(AtomicStack* pool);
    // Pending and ready queues hand over requests through nodes of their pools.
    bool Enqueue(AtomicQueue* queue, AtomicStack* pool, AsyncUploadRequest* request);
    static AsyncUploadRequest* Dequeue(AtomicQueue* queue, AtomicStack* pool);

    int32_t m_Issued = 0;
    int32_t m_Completed = 0;
    std::atomic<int32_t> m_Queued{0};
    uint32_t m_BufferSize = 0;
    uint32_t m_RequestedSize = 0;
    uint32_t m_PeakSize = 0;
    int32_t m_CompletionIndex = 0;
    int32_t m_IssueIndex = 0;
    // Producers on any thread, no lock: lock-free queues whose nodes come from lock-free pools.
    AtomicQueue* m_Pending = nullptr;
    AtomicQueue* m_Ready = nullptr;
    AtomicStack* m_PendingNodes = nullptr;
    AtomicStack* m_ReadyNodes = nullptr;
    // The dummies the queues were made with, traded for pool nodes while the queues live: each node is
    // freed under the label it was made with.
    AtomicNode* m_QueueDummies[2] = {};
    AsyncUploadRequest* m_Held = nullptr;
    std::recursive_mutex m_SlotLock;
    AsyncReadCommand m_Slots[kReadSlots];
    AsyncUploadRequest* m_SlotOwners[kReadSlots] = {};
    uint8_t* m_Staging = nullptr;
    UploadRingBuffer* m_Ring = nullptr;
    AtomicStack* m_Pool = nullptr;
};

AsyncUploadManager* GetAsyncUploadManagerPtr();
void CreateAsyncUploadManager();
void DestroyAsyncUploadManager();
// The per-frame pass through the current device (without one, a pass that uploads nothing), with the
// current quality level's slice and buffer size.
void AsyncUploadTimeSlicedUpdateHook();
// A texture's wait for what it queued, through the current device with the quality level's buffer size;
// the texture then forgets the request. Nothing to wait for without a manager or once the request is done.
// Behind a render thread the wait is a command: what follows it in the stream sees the texture uploaded.
void WaitForTextureUpload(AsyncUploadRequest*& request, uint32_t generation);
// The current quality level's upload time slice and buffer size: the quality settings sit above the
// textures and install the source when the cameras start. False (and the values untouched) without one
// or without quality settings.
typedef bool (*AsyncUploadSettingsSource)(int32_t* timeSlice, int32_t* bufferSize);
void SetAsyncUploadSettingsSource(AsyncUploadSettingsSource source);
bool GetAsyncUploadSettings(int32_t* timeSlice, int32_t* bufferSize);
