/*
 * Streams texture pixels from files to the graphics device through a ring of staging memory,
 * spread over time-sliced passes. A request goes from the pool to the pending queue, takes a ring
 * block and a read slot, is converted by a job if needed, then moves to the ready queue and is
 * uploaded before it returns to the pool. TimeSlicedUpdate drives these stages in first-in,
 * first-out order, because the ring can only give back its oldest block. Requests may be queued
 * beside a running pass, but passes must not overlap, since m_Held is taken and put back without a
 * lock. Requests are reused, so a caller holds one together with a generation number that changes
 * when its work ends.
 */
#include "Runtime/Textures/AsyncUploadManager.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/JobSystem.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/utilities/ImageBlit.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Platform/PlatformTime.h"
#include "Runtime/Textures/Image.h"
#include "Runtime/Textures/TextureDecompression.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/Texture3D.h"

namespace
{
// While this is null, GetAsyncUploadSettings returns false and leaves the caller's values as they
// were.
AsyncUploadSettingsSource s_SettingsSource = nullptr;
// A wait runs passes of this slice, whatever the quality level gives the frame.
constexpr int32_t kWaitSliceMs = 2;

// Rounds up to a power of two, with 16 as the least: 5,000,000 gives 8,388,608, and a value that
// is already a power of two stays as it is.
uint32_t RingCapacityFor(uint32_t v)
{
    uint32_t p = 16;
    // The second condition ends the loop at 2^31. One more shift would turn p into 0, which stays
    // below v for ever.
    while (p < v && p < (1u << 31))
        p <<= 1;
    return p;
}

// The slack an uncompressed format reads past its last pixel.
uint64_t ExtraBytes(int32_t format) { return IsCompressedTextureFormat(format) ? 0 : static_cast<uint64_t>(TextureFormatBytesPerPixel(format)); }

// The size of the first part of a request's block, and so also the offset of the converted chain.
// A single 64x64 image at 4 bytes per pixel takes 16384 + 4 = 16388 bytes.
uint64_t RawBytes(const AsyncUploadRequest& request) { return request.dataSize * static_cast<uint64_t>(request.imageCount) + ExtraBytes(request.format); }
// The slack is counted in here, so the own-format chain that IssueReads places behind this one
// starts after it.
uint64_t ConvertedBytes(const AsyncUploadRequest& request)
{
    return CalculateMipChainByteSize(request.width, request.height, request.convertedFormat, request.convertedMipCount) + ExtraBytes(request.convertedFormat);
}
// Leaves the slack out, unlike the two sizes above. NeededBytes adds it separately, as this chain
// is the last in the block.
uint64_t OwnChainBytes(const AsyncUploadRequest& request)
{
    return CalculateMipChainByteSize(request.width, request.height, request.format, request.convertedMipCount);
}

// Raw bytes and, for a conversion, the two derived chains behind them, rounded up to 4.
uint32_t NeededBytes(const AsyncUploadRequest& request)
{
    uint64_t bytes = RawBytes(request);
    if (request.needsConversion)
        bytes += ConvertedBytes(request) + OwnChainBytes(request) + ExtraBytes(request.format);
    // Keeps the next block's offset a multiple of 4: 10 bytes become 12, and 12 stay 12.
    bytes = (bytes + 3) & ~uint64_t(3);
    // Without the clamp the cast would wrap, and a sum of 2^32 + 8 would reserve a block of just 8
    // bytes.
    return bytes > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<uint32_t>(bytes);
}

// Returns null when the allocation fails, and callers have to check for that. The memory comes
// back through FreeNodes under the same label.
AtomicNode* NewNode()
{
    AtomicNode* node = static_cast<AtomicNode*>(ORVIX_MALLOC_ALIGNED(kMemGfxDevice, sizeof(AtomicNode), 16));
    if (node)
        *node = AtomicNode();
    return node;
}

// Halves the size once per level and stops at 1, so a 8x2 image has sides 2 and 1 at level 2,
// where the plain shift would give 2 and 0.
int32_t Side(int32_t size, int32_t mip) { return std::max(size >> mip, 1); }

// Fills the derived chains of a read request, level by level: the converted level from the read level
// nearest its size (block formats decoded first), the own-format level as the read level padded out.
void ConvertUploadRequest(void* userData)
{
    // Runs on a job worker or directly inside ProcessCompletedReads. It writes only into the
    // request's own ring block, so that block must not be released before the fence is done.
    AsyncUploadRequest& request = *static_cast<AsyncUploadRequest*>(userData);
    const bool compressed = IsCompressedTextureFormat(request.format);
    const int32_t block = compressed ? GetTextureFormatBlockSize(request.format) : 1;
    const bool decodeBC6HToHalf = GetGraphicsCaps().textureFormatSupport[kTexFormatRGBAHalf] != 0;
    for (int32_t mip = 0; mip < request.convertedMipCount; ++mip)
    {
        const int32_t dw = Side(request.width, mip), dh = Side(request.height, mip);
        // For this lightmap format Upload sends only the own-format chain, so the converted chain
        // is neither filled nor read.
        if (request.lightmapFormat != 6)
        {
            // The read image may differ in size from the texture and may hold fewer levels than
            // the chain being built. With 3 read levels the highest usable index is 2, and smaller
            // targets are scaled down from that one.
            const int32_t level = std::min(ChooseMipLevelForSize(request.dataWidth, request.dataHeight, dw, dh), request.mipCount - 1);
            const int32_t sw = Side(request.dataWidth, level), sh = Side(request.dataHeight, level);
            const uint8_t* source = request.bytes + CalculateMipChainByteSize(request.dataWidth, request.dataHeight, request.format, level);
            ImageReference to;
            ImageReferenceInit(to, dw, dh, TextureFormatBytesForPixels(dw, request.convertedFormat), request.convertedFormat,
                request.converted + CalculateMipChainByteSize(request.width, request.height, request.convertedFormat, mip));
            if (compressed)
            {
                // BC6H keeps its range in half floats where the device samples them; the 8-bit decoders
                // cannot take it. A level that does not decode is left black, not with whatever the ring
                // held before.
                const int32_t decodedFormat = decodeBC6HToHalf && request.format == kTexFormatBC6H ? kTexFormatRGBAHalf : kTexFormatRGBA32;
                // Block decoders write whole blocks, so the decoded image is rounded up: a width
                // of 10 with 4-pixel blocks needs 12. The sub-image below cuts the padding off
                // again, so it is not blended into the scaled result.
                const int32_t rw = (sw + block - 1) / block * block, rh = (sh + block - 1) / block * block;
                Image decoded(rw, rh, decodedFormat);
                const size_t size = static_cast<size_t>(CalculateMipLevelByteSize(request.dataWidth, request.dataHeight, request.format, level));
                if (ImageHasData(decoded) && DecompressNativeTextureFormat(request.format, decodedFormat, sw, sh, source, size, rw, rh, decoded.pixels))
                    ImageBlit(to, ImageSubImage(decoded, 0, 0, sw, sh), kImageScaleBilinear);
                else if (to.pixels)
                    memset(to.pixels, 0, static_cast<size_t>(to.rowBytes) * static_cast<size_t>(to.height));
            }
            else
            {
                ImageReference from;
                ImageReferenceInit(from, sw, sh, TextureFormatBytesForPixels(sw, request.format), request.format, const_cast<uint8_t*>(source));
                ImageBlit(to, from, kImageScaleBilinear);
            }
        }
        uint8_t* target = request.own + CalculateMipChainByteSize(request.width, request.height, request.format, mip);
        if (mip >= request.mipCount)
            continue;
        // The own-format chain takes the read level with the same index and does not scale it. Its
        // pixels stay as they were read, and only the area beyond them is made up.
        const int32_t sw = Side(request.dataWidth, mip), sh = Side(request.dataHeight, mip);
        const uint8_t* source = request.bytes + CalculateMipChainByteSize(request.dataWidth, request.dataHeight, request.format, mip);
        if (compressed)
            CopyBlockRows(request.format, source, sw, sh, target, dw, dh, true);
        else
        {
            ImageReference from, to;
            ImageReferenceInit(from, sw, sh, TextureFormatBytesForPixels(sw, request.format), request.format, const_cast<uint8_t*>(source));
            ImageReferenceInit(to, dw, dh, TextureFormatBytesForPixels(dw, request.format), request.format, target);
            ImageBlitAt(to, 0, 0, from);
            // The minimum keeps the starting point inside the target when the read level is the
            // larger of the two.
            ImageExtendEdges(to, std::min(sw, dw), std::min(sh, dh));
        }
    }
}
} // namespace

// ---------------------------------------------------------------------------------------------------------
// Ring

uint8_t* UploadRingBuffer::Reserve(uint32_t n)
{
    // Not wrapped, the used bytes lie between read and write, and the space is split into the tail
    // and the part before read. Wrapped, the used bytes run from read to m_EndMark and from 0 to
    // write. Equal offsets mean an empty ring when not wrapped and no space when wrapped, so
    // m_Wrapped is needed to tell them apart.
    const uint32_t read = m_Read.load(), write = m_Write.load();
    uint32_t at = write, space;
    if (m_Wrapped.load())
        space = read > write ? read - write - 1 : 0;
    else
    {
        // An empty ring can offer its full capacity from offset 0, wherever its two offsets happen
        // to stand.
        const uint32_t before = read == write ? m_Capacity : read;
        const uint32_t atEnd = m_Capacity - write;
        // A block is never split, so one that does not fit the tail goes to the start if there is
        // room. With capacity 64, read 40, write 56 and n 16, the tail has 8 bytes and the front
        // 40: m_EndMark becomes 56, the block starts at 0 and write ends at 16.
        if (atEnd < n && before >= n)
        {
            if (write != 0)
            {
                m_EndMark = write;
                m_Write.store(0);
                m_Wrapped.fetch_add(1);
            }
            at = 0;
            space = before;
        }
        else
            space = atEnd;
    }
    // Nothing has been changed when this fails, so the caller can try again with the same size
    // after a release.
    if (space < n)
        return nullptr;
    m_Write.store(at + n);
    return m_Data + at;
}

// Takes no pointer: it frees the n oldest bytes, so blocks must be released in the order they were
// reserved and with the same sizes. The minimums keep read from passing the data in use.
void UploadRingBuffer::Release(uint32_t n)
{
    const uint32_t write = m_Write.load();
    // The blocks before the end mark are all released, so reading goes on from offset 0.
    // Continuing the example in Reserve, releasing 16 moves read from 40 to 56, the end mark.
    // Releasing the next 16 sets read to 0, clears the wrap and ends at 16, equal to write, which
    // is an empty ring.
    if (m_Wrapped.load() && write != 0 && m_Read.load() >= m_EndMark)
    {
        if (m_Read.load() != 0)
        {
            m_Read.store(0);
            m_Wrapped.fetch_sub(1);
        }
        m_Read.fetch_add(std::min(n, write));
        return;
    }
    const uint32_t read = m_Read.load();
    const uint32_t left = m_Wrapped.load() ? m_EndMark - read : write - read;
    m_Read.fetch_add(std::min(n, left));
}

// ---------------------------------------------------------------------------------------------------------
// Manager

AsyncUploadManager::AsyncUploadManager()
{
    m_Pool = CreateAtomicStack();
    m_PendingNodes = CreateAtomicStack();
    m_ReadyNodes = CreateAtomicStack();
    m_Pending = CreateAtomicQueue(kMemThread);
    m_Ready = CreateAtomicQueue(kMemThread);
    for (int32_t i = 0; i < kPooledCount; ++i)
    {
        // These are only a starting stock. When a pool runs dry, AcquireRequest and TakeNode
        // allocate more, and the extras join the pools after use.
        AtomicStackPush(m_Pool, &NewRequest()->poolNode);
        for (AtomicStack* pool : {m_PendingNodes, m_ReadyNodes})
            if (AtomicNode* node = NewNode())
                AtomicStackPush(pool, node);
    }
    // A queue frees its last dummy under its own label: its first one is kept aside, and traded back at the end.
    AtomicQueue* queues[2] = {m_Pending, m_Ready};
    AtomicStack* pools[2] = {m_PendingNodes, m_ReadyNodes};
    for (int32_t i = 0; i < 2; ++i)
    {
        // Dequeuing hands out the queue's old dummy and leaves the pool's node in its place. From
        // here on the nodes that circulate come from kMemGfxDevice, which is what FreeNodes frees
        // them under.
        AtomicQueueEnqueue(queues[i], TakeNode(pools[i]));
        m_QueueDummies[i] = AtomicQueueDequeue(queues[i]);
    }
}

// The order matters: reads still in progress write into the staging memory, and so do conversion
// jobs. Both are waited for before the ring and the staging memory go at the end.
AsyncUploadManager::~AsyncUploadManager()
{
    for (AsyncReadCommand& slot : m_Slots)
        if (slot.status.load() == kAsyncReadInProgress)
            AsyncReadWaitForCompletion(slot);
    // A request sits in just one place at a time: the pool, a queue, a read slot or m_Held.
    // Emptying each of these below therefore destroys it once.
    auto destroy = [](AsyncUploadRequest* request) {
        if (request->jobScheduled)
            SyncFence(request->fence);
        OrvixDelete(request, kMemGfxDevice);
    };
    while (AtomicNode* node = AtomicStackPop(m_Pool))
        destroy(static_cast<AsyncUploadRequest*>(node->data[0]));
    while (AsyncUploadRequest* request = Dequeue(m_Pending, m_PendingNodes))
        destroy(request);
    while (AsyncUploadRequest* request = Dequeue(m_Ready, m_ReadyNodes))
        destroy(request);
    for (AsyncUploadRequest* owner : m_SlotOwners)
        if (owner)
            destroy(owner);
    if (m_Held)
        destroy(m_Held);
    AtomicQueue* queues[2] = {m_Pending, m_Ready};
    AtomicStack* pools[2] = {m_PendingNodes, m_ReadyNodes};
    for (int32_t i = 0; i < 2; ++i)
    {
        // Reverses the trade made in the constructor. The queues must be empty by now, so that the
        // dequeue returns the dummy that came from the pool and the queue is left with its own.
        AtomicQueueEnqueue(queues[i], m_QueueDummies[i]);
        AtomicStackPush(pools[i], AtomicQueueDequeue(queues[i]));
        AtomicQueueDestroy(queues[i], kMemThread);
        FreeNodes(pools[i]);
        DestroyAtomicStack(pools[i]);
    }
    DestroyAtomicStack(m_Pool);
    if (m_Ring)
        OrvixDelete(m_Ring, kMemGfxDevice);
    if (m_Staging)
        ORVIX_FREE(kMemGfxDevice, m_Staging);
}

AsyncUploadRequest* AsyncUploadManager::NewRequest()
{
    AsyncUploadRequest* request = OrvixNew<AsyncUploadRequest>(kMemGfxDevice);
    // Lets a node popped from the pool lead back to the request that contains it. As the node is
    // part of the request, returning a request needs no allocation.
    request->poolNode.data[0] = request;
    return request;
}

// May return null, when the pool is empty and the allocation fails as well.
AtomicNode* AsyncUploadManager::TakeNode(AtomicStack* pool)
{
    AtomicNode* node = AtomicStackPop(pool);
    return node ? node : NewNode();
}

void AsyncUploadManager::FreeNodes(AtomicStack* pool)
{
    while (AtomicNode* node = AtomicStackPop(pool))
        ORVIX_FREE(kMemGfxDevice, node);
}

// On false the request is in no queue and still belongs to the caller, who has to finish it or
// keep it.
bool AsyncUploadManager::Enqueue(AtomicQueue* queue, AtomicStack* pool, AsyncUploadRequest* request)
{
    AtomicNode* node = TakeNode(pool);
    if (!node)
        return false;
    node->SetData(0, request);
    AtomicQueueEnqueue(queue, node);
    return true;
}

AsyncUploadRequest* AsyncUploadManager::Dequeue(AtomicQueue* queue, AtomicStack* pool)
{
    AtomicNode* node = AtomicQueueDequeue(queue);
    if (!node)
        return nullptr;
    // The request is read before the node goes back, because another thread may take the node from
    // the pool and overwrite it at once.
    AsyncUploadRequest* request = static_cast<AsyncUploadRequest*>(node->GetData(0));
    AtomicStackPush(pool, node);
    return request;
}

// Returns a request with its fields reset, except for the generation, which goes on counting
// across uses. That is how a caller with a number from an earlier use can tell that its upload is
// over.
AsyncUploadRequest* AsyncUploadManager::AcquireRequest()
{
    AtomicNode* node = AtomicStackPop(m_Pool);
    AsyncUploadRequest* request = node ? static_cast<AsyncUploadRequest*>(node->data[0]) : NewRequest();
    const uint32_t generation = request->generation.load();
    request->texture = 0;
    request->dimension = 2;
    request->format = 0;
    request->width = request->height = 0;
    request->depth = 1;
    request->mipCount = 1;
    request->dataSize = request->faceSize = 0;
    request->imageCount = 1;
    request->settings = GLTextureSettings();
    request->lightmapFormat = request->colorSpace = 0;
    request->shadowSamplingMode = kShadowSamplingLeaveUnchanged;
    request->path.clear();
    request->name.clear();
    request->offset = 0;
    request->cancelled.store(false);
    request->readFailed = false;
    request->bytes = nullptr;
    request->reserved = 0;
    request->needsConversion = request->hasSecondTexture = false;
    request->secondTexture = 0;
    request->dataWidth = request->dataHeight = 0;
    request->convertedFormat = 0;
    request->convertedMipCount = 1;
    request->converted = request->own = nullptr;
    request->fence = JobCompletionFence();
    request->jobScheduled = false;
    // Zero stands for no upload in GetPendingUploadOfObject, so a live request never starts with
    // it, not even after the counter has wrapped round.
    request->generation.store(generation == 0 ? 1 : generation);
    return request;
}

void AsyncUploadManager::ReturnRequest(AsyncUploadRequest* request) { AtomicStackPush(m_Pool, &request->poolNode); }

uint32_t AsyncUploadManager::QueueUploadTexture(AsyncUploadRequest* request)
{
    // Read before queuing: once the request is in the queue, a pass on another thread can finish
    // it and move the number on.
    const uint32_t generation = request->generation.load();
    if (!Enqueue(m_Pending, m_PendingNodes, request))
    {
        // No node to queue it with: it is finished at once, without an upload, so no caller waits on it.
        ErrorString("AsyncResourceUpload failed.");
        request->generation.fetch_add(1);
        ReturnRequest(request);
        return generation;
    }
    m_Queued.fetch_add(1);
    return generation;
}

// Yields a null request and generation 0 for an object of another type or one with no upload.
PendingUpload AsyncUploadManager::GetPendingUploadOfObject(Object& object)
{
    PendingUpload pending;
    if (object.Is<Texture2D>())
    {
        const Texture2D& texture = static_cast<const Texture2D&>(object);
        pending.request = texture.GetUploadRequest();
        pending.generation = texture.GetUploadGeneration();
    }
    else if (object.Is<Texture2DArray>() || object.Is<Texture3D>())
    {
        const PixelBufferTexture& texture = static_cast<const PixelBufferTexture&>(object);
        if (texture.GetUploadRequest())
        {
            pending.request = texture.GetUploadRequest();
            pending.generation = texture.GetUploadGeneration();
        }
    }
    else if (object.Is<CubemapArray>())
    {
        const CubemapArray& texture = static_cast<const CubemapArray&>(object);
        pending.request = texture.GetUploadRequest();
        pending.generation = texture.GetUploadGeneration();
    }
    if (!pending.request)
        pending.generation = 0;
    return pending;
}

// Only sets a flag, and the stages act on it when they reach the request: IssueReads skips the
// read, ProcessCompletedReads starts no conversion and Upload sends nothing. The request still
// runs through Finish. The generation check keeps a late call from cancelling the upload of the
// request's next user.
void AsyncUploadManager::Cancel(AsyncUploadRequest* request, uint32_t generation)
{
    if (request && !IsRequestDone(request, generation))
        request->cancelled.store(true);
}

// Ends a request whether it was uploaded, failed or cancelled. Calls must follow the order of the
// reservations, as the ring frees its oldest bytes. One cancelled before its read has reserved 0
// and leaves the ring alone.
void AsyncUploadManager::Finish(AsyncUploadRequest* request)
{
    if (request->reserved && m_Ring)
        m_Ring->Release(request->reserved);
    request->bytes = nullptr;
    request->reserved = 0;
    ++m_Completed;
    // Moved on before the request enters the pool, where another thread may acquire it and read
    // the number for its own use.
    request->generation.fetch_add(1);
    ReturnRequest(request);
}

// Takes only the slot at m_CompletionIndex, since it moves that index on by one. The lock keeps
// CloseFile from comparing a path while it is being cleared.
void AsyncUploadManager::FreeSlot(int32_t slot)
{
    std::lock_guard<std::recursive_mutex> lock(m_SlotLock);
    AsyncReadCommand& command = m_Slots[slot];
    command.status.store(kAsyncReadNotIssued);
    command.path.clear();
    command.buffer = nullptr;
    command.size = command.offset = 0;
    m_SlotOwners[slot] = nullptr;
    m_CompletionIndex = (m_CompletionIndex + 1) % kReadSlots;
}

// Walks the slots from the oldest read and stops at the first one that is unfinished or empty, so
// a later read that completes early waits its turn.
void AsyncUploadManager::ProcessCompletedReads()
{
    for (int32_t examined = 0; examined < kReadSlots; ++examined)
    {
        const int32_t slot = m_CompletionIndex;
        const int32_t status = m_Slots[slot].status.load();
        if (status == kAsyncReadInProgress || status == kAsyncReadNotIssued)
            return;
        // A failed read still goes through the ready queue: staging bytes are given back oldest first, and
        // releasing its block early would let a new read overwrite a block still waiting for upload.
        AsyncUploadRequest* request = m_SlotOwners[slot];
        request->readFailed = status != kAsyncReadComplete;
        if (!request->readFailed && request->needsConversion && !request->cancelled.load())
        {
            // A request whose conversion is still running is met again on the next pass, and the
            // flag keeps it from being converted twice.
            if (!request->jobScheduled)
            {
                request->jobScheduled = true;
                // Without a job queue or workers, or if scheduling is refused, the conversion runs
                // here and delays this pass instead.
                if (!IsJobQueueCreated() || GetJobQueueWorkerCount() == 0 || !ScheduleJob(request->fence, &ConvertUploadRequest, request))
                    ConvertUploadRequest(request);
            }
            // Uploads keep read order: a later read waits behind an unfinished conversion.
            if (!IsFenceDone(request->fence))
                return;
        }
        if (!Enqueue(m_Ready, m_ReadyNodes, request))
            return; // no node now: the slot keeps its read for the next pass
        FreeSlot(slot);
    }
}

// Sends nothing for a failed or cancelled request or when there is no device. The caller finishes
// the request in all cases, so a waiting thread is still released.
void AsyncUploadManager::Upload(GfxDevice* target, AsyncUploadRequest& request)
{
    if (request.readFailed)
    {
        ConsolePrint("async texture load: failed to load %s from %s\n", request.name.c_str(), request.path.c_str());
        return;
    }
    if (!target || request.cancelled.load())
        return;
    GfxDevice& device = *target;
    const GraphicsCaps& caps = GetGraphicsCaps();
    GLTextureSettings settings = request.settings;
    settings.m_FilterMode = TextureFormatFilterLimit(request.format, settings.m_FilterMode);
    const bool npot = !IsPowerOfTwo(request.width) || !IsPowerOfTwo(request.height);
    const bool mips = request.mipCount > 1;
    // The two-dimensional road picks the sRGB format itself; the others are told by the flag.
    const uint32_t srgb = request.colorSpace == 1 ? kUploadTextureSRGB : 0u;
    // A texture that was not made (a volume or array the device cannot hold, a chain the device was never
    // handed) gets no settings; only the unsupported dimension still counts as a success.
    bool uploaded = true, applySettings = true;
    switch (request.dimension)
    {
    case 2:
        if (!request.needsConversion)
        {
            device.DeleteTexture(request.texture);
            uploaded = UploadTexture2DData(device, request.texture, request.bytes, static_cast<size_t>(request.dataSize), request.width,
                request.height, request.mipCount, request.format, 1, request.lightmapFormat, request.colorSpace, GetMasterTextureLimit());
            applySettings = uploaded;
            break;
        }
        else
        {
            // Each derived chain goes to its own texture with its own settings; the last upload's result
            // is the request's.
            auto upload = [&](TextureID id, const uint8_t* data, int32_t format) {
                device.DeleteTexture(id);
                const uint64_t size = CalculateMipChainByteSize(request.width, request.height, format, request.convertedMipCount);
                uploaded = UploadTexture2DData(device, id, data, static_cast<size_t>(size), request.width, request.height, request.convertedMipCount,
                    format, 1, request.lightmapFormat, request.colorSpace, GetMasterTextureLimit());
                if (!uploaded)
                    return;
                // The filter limit depends on the format, so it is worked out per chain from the
                // request's settings and not from the copy limited for the source format.
                GLTextureSettings own = request.settings;
                own.m_FilterMode = TextureFormatFilterLimit(format, own.m_FilterMode);
                ApplyTextureSettingsToDevice(device, own, id, 2, request.convertedMipCount > 1, request.colorSpace, request.shadowSamplingMode, npot);
            };
            if (request.lightmapFormat == 6)
                upload(request.texture, request.own, request.format);
            else
            {
                upload(request.texture, request.converted, request.convertedFormat);
                if (request.hasSecondTexture)
                    upload(request.secondTexture, request.own, request.format);
            }
        }
        applySettings = false; // each chain got its own above
        break;
    case 4:
        device.DeleteTexture(request.texture);
        device.UploadTextureCube(request.texture, request.bytes, static_cast<int32_t>(request.dataSize), static_cast<int32_t>(request.faceSize),
            request.width, request.format, request.mipCount, 1u | srgb);
        break;
    case 3:
        applySettings = caps.has3DTextures != 0;
        if (applySettings)
            device.UploadTexture3D(request.texture, request.bytes, static_cast<int32_t>(request.dataSize), request.width, request.height,
                request.depth, request.format, request.mipCount, srgb);
        break;
    case 5:
        applySettings = DeviceSupports2DArrays();
        // The device is given the size of one slice: 4096 bytes over a depth of 4 make 1024. The
        // maximum avoids dividing by zero.
        if (applySettings)
            device.UploadTexture2DArray(request.texture, request.bytes, request.dataSize / std::max(request.depth, 1), request.width, request.height,
                request.depth, request.format, request.mipCount, srgb);
        break;
    case 6:
        applySettings = DeviceSupportsCubemapArrays();
        if (applySettings)
            device.UploadTextureCubeArray(request.texture, request.bytes, request.faceSize, request.width, request.depth, request.format,
                request.mipCount, srgb);
        break;
    default: uploaded = false; break;
    }
    if (!uploaded)
        ErrorString("AsyncResourceUpload failed.");
    else if (applySettings)
        ApplyTextureSettingsToDevice(device, settings, request.texture, request.dimension, mips, request.colorSpace, request.shadowSamplingMode,
            npot);
    if (!request.name.empty())
        device.SetTextureName(request.texture, request.name.c_str());
}

// Uploads first, so that the ring space they free can serve the reads issued at the end. Those
// last steps run even when the slice is 0 and nothing is uploaded.
void AsyncUploadManager::TimeSlicedUpdate(GfxDevice* device, int32_t timeSliceMs, int32_t bufferSizeMB, TextureID stopAfter)
{
    const double start = GetTimeSinceStartup();
    const double budget = timeSliceMs / 1000.0;
    ProcessCompletedReads();
    // The time is checked only between uploads, so one large texture can run past the slice.
    while (GetTimeSinceStartup() - start < budget)
    {
        AsyncUploadRequest* request = Dequeue(m_Ready, m_ReadyNodes);
        if (!request)
            break;
        // A request cancelled during its conversion skips the fence check in ProcessCompletedReads
        // and can arrive here with the job still running. Finish would then give the job's memory
        // to another read.
        if (request->jobScheduled)
            SyncFence(request->fence);
        const TextureID texture = request->texture;
        Upload(device, *request);
        Finish(request);
        // Keeps a wait for one texture from also paying for the uploads queued behind it.
        if (stopAfter != 0 && texture == stopAfter)
            break;
    }
    // Has to come before IssueReads, which can do nothing until a ring exists.
    ResizeStagingBuffer(bufferSizeMB);
    IssueReads();
}

void AsyncUploadManager::IssueReads()
{
    if (!m_Ring)
        return;
    while (m_Slots[m_IssueIndex].status.load() == kAsyncReadNotIssued)
    {
        // A request that found no space last time goes first, which keeps the reads in the order
        // they were queued.
        AsyncUploadRequest* request = m_Held;
        m_Held = nullptr;
        if (!request)
            request = Dequeue(m_Pending, m_PendingNodes);
        if (!request)
            return;
        if (request->cancelled.load())
        {
            // Its owner is gone: nothing would be uploaded, and its file may be closed or deleted by now.
            ++m_Issued;
            Finish(request);
            continue;
        }
        const uint32_t needed = NeededBytes(*request);
        // Records the larger size for ResizeStagingBuffer. The request then waits in m_Held, not
        // yet counted as issued, until the earlier uploads are done and the buffer can grow.
        if (needed >= m_BufferSize)
            m_RequestedSize = std::max(m_RequestedSize, needed);
        uint8_t* bytes = m_Ring->Reserve(needed);
        if (!bytes)
        {
            m_Held = request;
            return;
        }
        // Held until the read is submitted, so that CloseFile cannot look at a slot that is only
        // partly filled in.
        std::lock_guard<std::recursive_mutex> lock(m_SlotLock);
        request->bytes = bytes;
        request->reserved = needed;
        if (request->needsConversion)
        {
            // The block holds the read data, then the converted chain, then the own-format chain.
            // With 1000 raw and 4000 converted bytes they start at 0, 1000 and 5000.
            request->converted = bytes + RawBytes(*request);
            request->own = request->converted + ConvertedBytes(*request);
        }
        AsyncReadCommand& command = m_Slots[m_IssueIndex];
        command.path = request->path;
        command.buffer = bytes;
        // Only the image bytes are read from the file. The slack and the derived chains are room
        // in the ring with nothing behind them on disk.
        command.size = request->dataSize * static_cast<uint64_t>(request->imageCount);
        command.offset = request->offset;
        m_SlotOwners[m_IssueIndex] = request;
        ++m_Issued;
        m_IssueIndex = (m_IssueIndex + 1) % kReadSlots;
        AsyncReadSubmit(command);
    }
}

void AsyncUploadManager::ResizeStagingBuffer(int32_t bufferSizeMB)
{
    // An issued request counts as completed only after its upload, so equal counts mean that no
    // read, job or upload still uses the staging memory.
    if (m_Issued != m_Completed)
        return;
    if (m_Queued.load() == m_Issued)
    {
        // Subtracts instead of storing 0, so a request queued by another thread meanwhile still
        // counts: if 5 has just become 6, 1 remains.
        m_Queued.fetch_sub(m_Issued);
        if (m_Ring)
            OrvixDelete(m_Ring, kMemGfxDevice);
        if (m_Staging)
            ORVIX_FREE(kMemGfxDevice, m_Staging);
        m_Ring = nullptr;
        m_Staging = nullptr;
        m_BufferSize = m_RequestedSize = 0;
        m_Issued = m_Completed = 0;
        return;
    }
    // At least 1 MB, and never less than the largest need noted so far. A request of 20 MB with a
    // 16 MB setting therefore gets a ring of 32 MB, which stays until the work runs out.
    const uint32_t wanted = std::max(m_RequestedSize, static_cast<uint32_t>(std::max(bufferSizeMB, 1)) * 1048576u);
    m_RequestedSize = wanted;
    if (wanted <= m_BufferSize)
        return;
    if (m_Ring)
        OrvixDelete(m_Ring, kMemGfxDevice);
    if (m_Staging)
        ORVIX_FREE(kMemGfxDevice, m_Staging);
    const uint32_t capacity = RingCapacityFor(wanted);
    m_Staging = static_cast<uint8_t*>(ORVIX_MALLOC_ALIGNED(kMemGfxDevice, capacity, 16));
    // If the allocation fails there is no ring and the size is 0, so IssueReads does nothing and
    // the next pass tries again.
    m_Ring = m_Staging ? OrvixNew<UploadRingBuffer>(kMemGfxDevice, m_Staging, capacity) : nullptr;
    m_BufferSize = m_Staging ? capacity : 0;
    m_PeakSize = std::max(m_PeakSize, m_BufferSize);
}

// Blocks on the oldest read only. Uploads keep read order, so waiting for a later one would not
// let the next pass get any further.
void AsyncUploadManager::WaitForCurrentRead()
{
    if (m_Queued.load() == 0)
        return;
    AsyncReadCommand& command = m_Slots[m_CompletionIndex];
    if (command.status.load() == kAsyncReadInProgress)
        AsyncReadWaitForCompletion(command);
}

// Alternates passes with waits for the oldest read, so the requests ahead of this one are finished
// on the way. It also ends without a device, because a pass then finishes requests without
// uploading them.
void AsyncUploadManager::WaitForRequest(
    GfxDevice* device, AsyncUploadRequest* request, uint32_t generation, int32_t bufferSizeMB, TextureID stopAfter)
{
    while (!IsRequestDone(request, generation))
    {
        TimeSlicedUpdate(device, kWaitSliceMs, bufferSizeMB, stopAfter);
        WaitForCurrentRead();
    }
}

// Refuses while a slot still names the file, including a read that is complete but has not yet
// moved to the ready queue. The file is closed only when true is returned.
bool AsyncUploadManager::CloseFile(const CoreString& path)
{
    if (m_Queued.load() > 0)
    {
        std::lock_guard<std::recursive_mutex> lock(m_SlotLock);
        for (int32_t i = 0, slot = m_CompletionIndex; i < kReadSlots; ++i, slot = (slot + 1) % kReadSlots)
        {
            // Slots are filled and freed in ring order, so the ones in use follow each other from
            // m_CompletionIndex and the first free one ends the search.
            if (m_Slots[slot].status.load() == kAsyncReadNotIssued)
                break;
            if (m_Slots[slot].path == path)
            {
                ErrorStringFormat("AsyncUploadManager: Failed to close file %s. Ensure all async operations are complete before unloading bundles.",
                    path.c_str());
                return false;
            }
        }
    }
    AsyncReadCloseFile(path);
    return true;
}

// The device layer holds the one manager; only this layer installs one.
AsyncUploadManager* GetAsyncUploadManagerPtr() { return static_cast<AsyncUploadManager*>(GetAsyncUploadManager()); }

void CreateAsyncUploadManager()
{
    if (!GetAsyncUploadManager())
        SetAsyncUploadManager(OrvixNew<AsyncUploadManager>(kMemManager));
}

void DestroyAsyncUploadManager()
{
    if (AsyncUploadManager* manager = GetAsyncUploadManagerPtr())
    {
        OrvixDelete(manager, kMemManager);
        // Cleared so that later callers find no manager and CreateAsyncUploadManager can install a
        // new one.
        SetAsyncUploadManager(nullptr);
    }
}

// Without a device the pass runs here, uploading nothing.
void AsyncUploadTimeSlicedUpdateHook()
{
    AsyncUploadManager* manager = GetAsyncUploadManagerPtr();
    if (!manager)
        return;
    // The defaults stand when no settings source is installed, which is why the result of the call
    // below is not checked.
    int32_t slice = kDefaultAsyncUploadTimeSlice, buffer = kDefaultAsyncUploadBufferSize;
    GetAsyncUploadSettings(&slice, &buffer);
    if (GfxDevice* device = GetGfxDevicePtr())
        device->ProcessAsyncResourceUploads(slice, buffer, 0);
    else
        manager->TimeSlicedUpdate(nullptr, slice, buffer, 0);
}

// Sets the caller's pointer to null in every case, even when there was nothing to wait for, so the
// caller no longer refers to a request that may be reused.
void WaitForTextureUpload(AsyncUploadRequest*& request, uint32_t generation)
{
    AsyncUploadManager* manager = GetAsyncUploadManagerPtr();
    if (manager && request && !AsyncUploadManager::IsRequestDone(request, generation))
    {
        // The slice is fetched only because the settings call fills both values. The wait itself
        // uses kWaitSliceMs.
        int32_t slice = 0, buffer = kDefaultAsyncUploadBufferSize;
        GetAsyncUploadSettings(&slice, &buffer);
        if (GfxDevice* device = GetGfxDevicePtr())
            device->WaitForAsyncResourceUpload(static_cast<uint32_t>(request->texture), request, static_cast<int32_t>(generation), buffer);
        else
            manager->WaitForRequest(nullptr, request, generation, buffer, request->texture);
    }
    request = nullptr;
}

void SetAsyncUploadSettingsSource(AsyncUploadSettingsSource source) { s_SettingsSource = source; }
bool GetAsyncUploadSettings(int32_t* timeSlice, int32_t* bufferSize) { return s_SettingsSource != nullptr && s_SettingsSource(timeSlice, bufferSize); }
