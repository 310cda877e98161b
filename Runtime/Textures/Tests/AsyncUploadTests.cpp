/*
 * Drives the upload ring, the upload manager and the textures that use them against a recording
 * device. The fixture writes a resource file whose bytes follow from their offsets, so an uploaded
 * byte tells where it was read. Requests are queued, read by passes or waits, and reach the
 * device, which copies the bytes for the tests to compare. Some tests own a manager and step it
 * pass by pass; others use the engine's own through textures, the current device or the preload
 * manager. Device, capabilities, file system and persistent manager are global, so the fixture
 * sets them up and undoes them around its tests.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TraceGfxDevice.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/GfxDevice/utilities/TextureFormat.h"
#include "Runtime/Loading/CloneObject.h"
#include "Runtime/Loading/ObjectFileWriter.h"
#include "Runtime/Loading/PathNamePersistentManager.h"
#include "Runtime/Loading/PreloadManager.h"
#include "Runtime/Serialization/Files/FileSystem.h"
#include "Runtime/Serialization/Transfer/StreamTransfer.h"
#include "Runtime/Serialization/Transfer/Tests/TransferTestSupport.h"
#include "Runtime/Textures/AsyncUploadManager.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/Texture3D.h"
#include "Testing/LogCapture.h"
#include "Testing/TestFolder.h"

namespace
{
// A 64-byte ring traced by its offsets: a takes 0 to 40 and b 40 to 60, c wraps to 0 to 30 once a
// is released, and the reader then passes the end mark at 60 on its way to 30. Release takes a
// byte count, not a pointer, so blocks must be given back in the order they were reserved.
TEST(UploadRingBufferTest, BlocksWrapAroundAndComeBackOldestFirst)
{
    uint8_t storage[64];
    UploadRingBuffer ring(storage, 64);
    uint8_t* a = ring.Reserve(40);
    ASSERT_EQ(a, storage);
    EXPECT_EQ(ring.Reserve(30), nullptr) << "24 bytes left at the end, nothing before the reader";
    uint8_t* b = ring.Reserve(20);
    ASSERT_EQ(b, storage + 40);
    ring.Release(40);
    uint8_t* c = ring.Reserve(30);
    ASSERT_EQ(c, storage) << "the end is too short: the writer wraps";
    EXPECT_TRUE(ring.HasWrapped());
    // The writer stands at 30 and the reader at 40, so 10 bytes lie between them and 20 cannot fit
    // before b, which is still held.
    EXPECT_EQ(ring.Reserve(20), nullptr) << "a wrapped writer stops one byte before the reader";
    ring.Release(20);
    EXPECT_EQ(ring.GetReadOffset(), 60u) << "the reader reaches the end mark";
    ring.Release(30);
    EXPECT_FALSE(ring.HasWrapped()) << "then follows the writer round to c";
    EXPECT_EQ(ring.GetReadOffset(), 30u);
    // Reader and writer both stand at 30 here, so 64 bytes in one piece can only come from an
    // empty ring that starts over at offset 0.
    EXPECT_EQ(ring.Reserve(64), storage) << "an empty ring takes its whole capacity";
}

// Records the uploads and settings it is given, then passes each call on so that the trace device
// still does its own work. The bytes are copied because staging memory is given back and
// overwritten by later reads. The recordings are plain members without a lock: with a render
// thread, the test looks at them after FinishRendering.
class UploadDevice : public TraceGfxDevice
{
public:
    void UploadTexture2D(TextureID texture, int32_t dimension, const uint8_t* data, int32_t dataSize, int32_t width, int32_t height, int32_t format,
        int32_t mipCount, uint32_t uploadFlags, int32_t extra) override
    {
        uploads.push_back({texture, std::vector<uint8_t>(data, data + dataSize)});
        // True needs both an operation that is still open and the thread that opened it; the
        // thread id alone stays set after the operation has ended. The other upload kinds record
        // nothing here, so entries line up with those of uploads only while a test sends
        // two-dimensional textures alone.
        uploadedInsideOperation.push_back(insideUploadOperation > 0 && uploadOperationThread == std::this_thread::get_id());
        TraceGfxDevice::UploadTexture2D(texture, dimension, data, dataSize, width, height, format, mipCount, uploadFlags, extra);
    }
    void UploadTexture3D(TextureID texture, const uint8_t* data, int32_t dataSize, int32_t width, int32_t height, int32_t depth, int32_t format,
        int32_t mipCount, uint32_t uploadFlags) override
    {
        uploads.push_back({texture, std::vector<uint8_t>(data, data + dataSize)});
        flags = uploadFlags;
        TraceGfxDevice::UploadTexture3D(texture, data, dataSize, width, height, depth, format, mipCount, uploadFlags);
    }
    void UploadTexture2DArray(TextureID texture, const uint8_t* data, size_t elementSize, int32_t width, int32_t height, int32_t depth, int32_t format,
        int32_t mipCount, uint32_t uploadFlags) override
    {
        // elementSize covers one slice, so the whole block is elementSize times depth: two slices
        // of 2x2 RGBA32 give 16 * 2 = 32 bytes.
        uploads.push_back({texture, std::vector<uint8_t>(data, data + elementSize * static_cast<size_t>(depth))});
        flags = uploadFlags;
        TraceGfxDevice::UploadTexture2DArray(texture, data, elementSize, width, height, depth, format, mipCount, uploadFlags);
    }
    void UploadTextureCubeArray(TextureID texture, const uint8_t* data, size_t elementSize, int32_t width, int32_t cubeCount, int32_t format,
        int32_t mipCount, uint32_t uploadFlags) override
    {
        // elementSize covers one face and a cube has six: one cube of 2x2 RGBA32 gives 16 * 6 * 1
        // = 96 bytes, the count the cube-map array test checks.
        uploads.push_back({texture, std::vector<uint8_t>(data, data + elementSize * 6 * cubeCount)});
        cubeArrayEdge = width;
        flags = uploadFlags;
        TraceGfxDevice::UploadTextureCubeArray(texture, data, elementSize, width, cubeCount, format, mipCount, uploadFlags);
    }
    void UploadTextureCube(TextureID texture, const uint8_t* data, int32_t dataSize, int32_t faceDataSize, int32_t size, int32_t format,
        int32_t mipCount, uint32_t uploadFlags) override
    {
        uploads.push_back({texture, std::vector<uint8_t>(data, data + dataSize)});
        // Kept beside the copied bytes so that a test can see the six faces described as 16-byte
        // parts of one 96-byte block.
        cubeFace = faceDataSize;
        flags = uploadFlags;
        TraceGfxDevice::UploadTextureCube(texture, data, dataSize, faceDataSize, size, format, mipCount, uploadFlags);
    }
    void SetTextureParams(TextureID texture, const GfxTextureSamplingSettings& settings) override
    {
        // The order of arrival is kept, so a test can ask which settings reached the device last,
        // or that none did after a failed upload.
        params.push_back({texture, settings});
        TraceGfxDevice::SetTextureParams(texture, settings);
    }
    // Which thread ran the device's own upload operations, and whether each upload came from inside one.
    void ProcessAsyncResourceUploads(int32_t timeSliceMs, int32_t bufferSizeMB, uint32_t flags) override
    {
        InsideUploadOperation inside(*this);
        TraceGfxDevice::ProcessAsyncResourceUploads(timeSliceMs, bufferSizeMB, flags);
    }
    void WaitForAsyncResourceUpload(uint32_t flags, AsyncUploadRequest* request, int32_t pendingStatus, int32_t bufferSizeMB) override
    {
        InsideUploadOperation inside(*this);
        TraceGfxDevice::WaitForAsyncResourceUpload(flags, request, pendingStatus, bufferSizeMB);
    }
    // Marks the calling thread as being inside one of the device's upload operations for the life
    // of the scope. It keeps a count, so the end of a nested operation would not clear the mark of
    // the outer one. The destructor leaves the thread id in place, and the threaded test reads it
    // afterwards.
    struct InsideUploadOperation
    {
        explicit InsideUploadOperation(UploadDevice& d) : device(d)
        {
            ++device.insideUploadOperation;
            device.uploadOperationThread = std::this_thread::get_id();
        }
        ~InsideUploadOperation() { --device.insideUploadOperation; }
        UploadDevice& device;
    };
    int32_t insideUploadOperation = 0;
    std::thread::id uploadOperationThread;
    std::vector<bool> uploadedInsideOperation; // per two-dimensional upload
    std::vector<std::pair<TextureID, std::vector<uint8_t>>> uploads;
    std::vector<std::pair<TextureID, GfxTextureSamplingSettings>> params;
    int32_t cubeArrayEdge = 0, cubeFace = 0;
    uint32_t flags = 0; // of the last cube, volume or array upload
};

// Surrounds a test with its own folder, resource file, file system, persistent manager and
// recording device. Textures pushed into m_Textures are destroyed by TearDown while the device is
// still current; a test that destroys a texture itself must not push it, or it would be destroyed
// twice.
class AsyncUploadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Folder = orvix_test::MakeFolder("upload");
        ASSERT_FALSE(m_Folder.empty());
        m_File = m_Folder + "/sharedassets0.resS";
        CreateFileSystem();
        // Streamed textures name their file by its bare name, so the data folder has to be set for
        // sharedassets0.resS to be found in the test's own folder.
        CreatePathNamePersistentManager()->SetDataFolder(m_Folder.c_str());
        ResetGraphicsCaps();
        GetGraphicsCaps().maxTextureSize = 4096;
        GetGraphicsCaps().npotSupport = 2;
        std::vector<uint8_t> resource(4096);
        // Byte i of the file is i * 3 modulo 256, which runs through 256 different values before
        // repeating because 3 is odd: offsets 0, 64 and 128 hold 0, 192 and 128. Offsets that
        // differ by a multiple of 256 look alike.
        for (size_t i = 0; i < resource.size(); ++i)
            resource[i] = static_cast<uint8_t>(i * 3);
        FILE* out = fopen(m_File.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        fwrite(resource.data(), 1, resource.size(), out);
        fclose(out);
        SetGfxDevice(&m_Device);
    }
    void TearDown() override
    {
        // Order matters: textures go while the device they live on is still current, the resource
        // file is closed before the file system is destroyed, and the folder is removed after
        // both, with a failure to do so ignored.
        for (Texture2D* texture : m_Textures)
            DestroyObjectAndFree(texture);
        SetGfxDevice(nullptr);
        AsyncReadCloseFile(CoreString(m_File.c_str()));
        DestroyPathNamePersistentManager();
        DestroyFileSystem();
        std::error_code ignored;
        std::filesystem::remove_all(m_Folder, ignored);
        ResetGraphicsCaps();
    }
    // Fills a request for one strip of pixels without queueing it, so a test can still change its
    // shape. Alpha8 takes one byte a texel, hence the width equals the byte count: size 64 makes a
    // 64x1 texture. Dimension, depth, level count and colour space stay as AcquireRequest gives
    // them. One test calls this from several threads at once, so it must touch no fixture state.
    AsyncUploadRequest* Request(AsyncUploadManager& manager, TextureID texture, uint64_t offset, uint64_t size, const std::string& path)
    {
        AsyncUploadRequest* request = manager.AcquireRequest();
        request->texture = texture;
        request->format = kTexFormatAlpha8;
        request->width = static_cast<int32_t>(size);
        request->height = 1;
        request->dataSize = size;
        request->offset = offset;
        request->path = path.c_str();
        request->name = "Strip";
        return request;
    }

    std::string m_Folder, m_File;
    UploadDevice m_Device;
    std::vector<Texture2D*> m_Textures;
};

TEST_F(AsyncUploadTest, ReadsAreUploadedInOrderWithinTheSliceAndTheBufferGoesWhenIdle)
{
    AsyncUploadManager manager;
    // Requests come from a pool, so completion is asked for by the pair of a request and the
    // generation its queueing returned, not by the pointer alone.
    uint32_t generations[3];
    AsyncUploadRequest* requests[3];
    for (int32_t i = 0; i < 3; ++i)
    {
        requests[i] = Request(manager, 100 + i, 64 * i, 64, m_File);
        generations[i] = manager.QueueUploadTexture(requests[i]);
    }
    // A slice of 0 ms still issues reads: the buffer is made at the given 1 MB and the three
    // 64-byte strips are read into it, but no upload is started.
    manager.TimeSlicedUpdate(&m_Device, 0, 1, 0);
    EXPECT_TRUE(m_Device.uploads.empty()) << "a zero slice uploads nothing";
    EXPECT_EQ(manager.GetIssuedCount(), 3);
    EXPECT_EQ(manager.GetBufferSize(), 1u << 20);

    // Completed reads wait in order for a slice to upload them.
    for (int32_t i = 0; i < 3; ++i)
    {
        // One read is waited for per turn, then a zero slice pass picks up its result. After three
        // turns the reads are complete and still nothing has been uploaded.
        manager.WaitForCurrentRead();
        manager.TimeSlicedUpdate(&m_Device, 0, 1, 0);
    }
    EXPECT_TRUE(m_Device.uploads.empty());
    manager.TimeSlicedUpdate(&m_Device, 1000, 1, 0);
    ASSERT_EQ(m_Device.uploads.size(), 3u);
    for (int32_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(m_Device.uploads[i].first, 100u + i);
        // Byte 1 of strip i is file byte 64 * i + 1, so the expected values are 3, 195 and 131; a
        // strip read from another's offset would differ.
        EXPECT_EQ(m_Device.uploads[i].second[1], static_cast<uint8_t>((64 * i + 1) * 3));
        EXPECT_TRUE(AsyncUploadManager::IsRequestDone(requests[i], generations[i]));
    }
    // One further pass runs before the buffer is checked, so its release may come in a pass that
    // finds no work left.
    manager.TimeSlicedUpdate(&m_Device, 1000, 1, 0);
    EXPECT_EQ(manager.GetBufferSize(), 0u) << "nothing queued: the staging buffer is freed";
    EXPECT_EQ(manager.GetQueuedCount(), 0);
    EXPECT_EQ(manager.GetIssuedCount(), 0);
    EXPECT_EQ(manager.GetCompletedCount(), 0);
}

// Loading threads queue without a lock while the device thread reads and uploads: beyond the pooled
// requests and nodes more are made, and every request is uploaded once.
TEST_F(AsyncUploadTest, RequestsQueuedFromSeveralThreadsAreEachUploadedOnce)
{
    AsyncUploadManager manager;
    constexpr int32_t kThreads = 4, kEach = 25;
    // Sized up front: each producer writes its own 25 slots, so no slot is shared and the vector
    // does not reallocate under another thread. The slots are read after the joins.
    std::vector<std::pair<AsyncUploadRequest*, uint32_t>> queued(kThreads * kEach);
    std::vector<std::thread> producers;
    for (int32_t t = 0; t < kThreads; ++t)
        producers.emplace_back([&, t] {
            for (int32_t i = 0; i < kEach; ++i)
            {
                // Unique across the threads: thread 2, turn 3 gives n = 53, texture 1053 and file
                // offset 848. The last strip ends at 1600, within the 4096-byte file.
                const int32_t n = t * kEach + i;
                AsyncUploadRequest* request = Request(manager, 1000 + n, 16 * n, 16, m_File);
                queued[n] = {request, manager.QueueUploadTexture(request)};
            }
        });
    int32_t done = 0;
    // This thread plays the device thread while the producers are still queueing. The bound on
    // passes keeps a lost request from hanging the test; it shows up in the size check below
    // instead.
    for (int32_t pass = 0; pass < 100000 && done < kThreads * kEach; ++pass)
    {
        manager.TimeSlicedUpdate(&m_Device, 1000, 1, 0);
        manager.WaitForCurrentRead();
        done = static_cast<int32_t>(m_Device.uploads.size());
    }
    for (std::thread& producer : producers)
        producer.join();
    // After the joins no more requests can arrive, so this loop only finishes what was left over
    // if the first one ran out of passes.
    for (int32_t pass = 0; pass < 1000 && m_Device.uploads.size() < queued.size(); ++pass)
    {
        manager.TimeSlicedUpdate(&m_Device, 1000, 1, 0);
        manager.WaitForCurrentRead();
    }
    ASSERT_EQ(m_Device.uploads.size(), queued.size());
    std::vector<int32_t> seen(queued.size(), 0);
    for (const auto& upload : m_Device.uploads)
    {
        // An id below 1000 wraps to a huge unsigned value, so the one bound check also rejects it
        // before it is used as an index into seen.
        const uint32_t n = upload.first - 1000;
        ASSERT_LT(n, seen.size());
        ++seen[n];
        // The expected byte is 48 * n modulo 256 and repeats every 16 strips, so a match alone
        // does not identify a strip; the texture id does that. For n = 6 it is 288 - 256 = 32.
        EXPECT_EQ(upload.second[0], static_cast<uint8_t>(16 * n * 3)) << n;
    }
    for (size_t n = 0; n < queued.size(); ++n)
    {
        EXPECT_EQ(seen[n], 1) << n;
        EXPECT_TRUE(AsyncUploadManager::IsRequestDone(queued[n].first, queued[n].second)) << n;
    }
    manager.TimeSlicedUpdate(&m_Device, 1000, 1, 0);
    EXPECT_EQ(manager.GetQueuedCount(), 0);
    EXPECT_EQ(manager.GetBufferSize(), 0u);
}

TEST_F(AsyncUploadTest, AFileStaysOpenWhileOneOfItsReadsIsInFlight)
{
    AsyncUploadManager manager;
    AsyncUploadRequest* request = Request(manager, 300, 0, 64, m_File);
    const uint32_t generation = manager.QueueUploadTexture(request);
    // The zero slice pass issues the read and leaves its upload undone, the state in which closing
    // has to be refused with an error.
    manager.TimeSlicedUpdate(&m_Device, 0, 1, 0);
    {
        LogCapture capture;
        EXPECT_FALSE(manager.CloseFile(CoreString(m_File.c_str())));
        EXPECT_TRUE(capture.Has("AsyncUploadManager: Failed to close file " + m_File
            + ". Ensure all async operations are complete before unloading bundles."));
        // A path without reads in flight closes without a message, though this one was not opened
        // here; the count of 1 covers the refusal above alone.
        EXPECT_TRUE(manager.CloseFile(CoreString((m_Folder + "/other.resS").c_str())));
        EXPECT_EQ(capture.Count(), 1u);
    }
    manager.WaitForRequest(&m_Device, request, generation, 1, request->texture);
    manager.TimeSlicedUpdate(&m_Device, 1000, 1, 0);
    EXPECT_TRUE(manager.CloseFile(CoreString(m_File.c_str()))) << "nothing in flight";
}

// The hook is a plain function without a user argument, so its text collects in a global, and a
// test that reads it has to clear it first. A line longer than 511 characters is cut.
std::string s_Console;
bool CaptureConsole(int32_t, const char* format, va_list args)
{
    char line[512];
    vsnprintf(line, sizeof(line), format, args);
    s_Console += line;
    return false;
}

// The failing request is queued ahead of the large one, so waiting for the large one also proves
// that a failed read does not block those behind it. The failed request counts as done although
// the device has received nothing for it.
TEST_F(AsyncUploadTest, LargeRequestsGrowTheBufferAndFailedReadsDoNotStall)
{
    // 3 MB of pixels against a 1 MB setting.
    std::vector<uint8_t> big(3u << 20, 7);
    // Appended, so the new pixels start at offset 4096, right behind the fixture's own bytes.
    FILE* out = fopen(m_File.c_str(), "ab");
    fwrite(big.data(), 1, big.size(), out);
    fclose(out);
    AsyncUploadManager manager;
    AsyncUploadRequest* first = Request(manager, 200, 0, 16, m_Folder + "/missing.resS");
    const uint32_t firstGeneration = manager.QueueUploadTexture(first);
    AsyncUploadRequest* large = Request(manager, 201, 4096, big.size(), m_File);
    // 2048 * 1536 is exactly 3 MB of Alpha8. The helper's one-row shape would be 3145728 texels
    // wide, past the 4096 limit the fixture sets.
    large->width = 2048;
    large->height = 1536;
    const uint32_t largeGeneration = manager.QueueUploadTexture(large);
    LogCapture capture;
    s_Console.clear();
    const ConsoleHook previous = GetConsoleHook();
    // The hook is global, so it is installed around the wait alone and the previous one is put
    // back before the checks.
    SetConsoleHook(&CaptureConsole);
    manager.WaitForRequest(&m_Device, large, largeGeneration, 1, large->texture);
    SetConsoleHook(previous);
    EXPECT_TRUE(AsyncUploadManager::IsRequestDone(first, firstGeneration)) << "the failed read completed";
    EXPECT_NE(s_Console.find("async texture load: failed to load Strip from " + m_Folder + "/missing.resS\n"), std::string::npos) << s_Console;
    ASSERT_EQ(m_Device.uploads.size(), 1u);
    EXPECT_EQ(m_Device.uploads[0].first, 201u);
    EXPECT_EQ(m_Device.uploads[0].second.size(), big.size());
    EXPECT_EQ(manager.GetPeakSize(), 4u << 20) << "the next power of two";
}

TEST_F(AsyncUploadTest, ARequestCancelledBeforeItsReadFinishesWithoutReadingItsFile)
{
    AsyncUploadManager manager;
    AsyncUploadRequest* gone = Request(manager, 300, 0, 16, m_Folder + "/removed.resS");
    const uint32_t goneGeneration = manager.QueueUploadTexture(gone);
    AsyncUploadRequest* kept = Request(manager, 301, 0, 16, m_File);
    const uint32_t keptGeneration = manager.QueueUploadTexture(kept);
    // Cancelled before the first pass, so its read has not been issued yet. The kept request is
    // queued behind it and shows that the queue moves on.
    manager.Cancel(gone, goneGeneration);
    LogCapture capture;
    manager.WaitForRequest(&m_Device, kept, keptGeneration, 1, kept->texture);
    // A cancelled request still has to reach its done state, or a caller waiting on its generation
    // would not return.
    EXPECT_TRUE(AsyncUploadManager::IsRequestDone(gone, goneGeneration));
    EXPECT_EQ(capture.Count(), 0u) << "the removed file is not opened";
    ASSERT_EQ(m_Device.uploads.size(), 1u);
    EXPECT_EQ(m_Device.uploads[0].first, 301u);
    manager.TimeSlicedUpdate(&m_Device, 1000, 1, 0);
    EXPECT_EQ(manager.GetBufferSize(), 0u) << "both requests count as finished";
    EXPECT_EQ(manager.GetQueuedCount(), 0);
}

// The frame's pass and a texture's wait go through the current device, whose own upload operations run the
// manager on the thread that owns the real device: behind a render thread the uploads happen there, inside
// the recorded operations, in the order of the command stream.
TEST_F(AsyncUploadTest, PassesAndWaitsRunInsideTheRealDevicesUploadOperations)
{
    // This is the engine's own manager, which the tests that go through a device or a texture
    // share, so a test must leave nothing queued in it.
    AsyncUploadManager* manager = GetAsyncUploadManagerPtr();
    ASSERT_NE(manager, nullptr);
    for (const bool threaded : {false, true})
    {
        UploadDevice* real = &m_Device;
        GfxDeviceClient* client = nullptr;
        if (threaded)
        {
            // The client takes the real device before its worker starts and becomes current after
            // that. m_Device is out of use in this turn, so uploads are looked for on real.
            SetGfxThreadingMode(kGfxThreadingModeThreaded);
            client = OrvixNew<GfxDeviceClient>(kMemGfxDevice, 0u, 0u, 0x10000u);
            real = OrvixNew<UploadDevice>(kMemGfxDevice);
            client->AttachRealDevice(real);
            client->StartWorkerThread();
            client->FinishRendering();
            SetGfxDevice(client);
        }
        m_Device.uploads.clear();
        m_Device.uploadedInsideOperation.clear();

        AsyncUploadRequest* waited = Request(*manager, 500, 0, 64, m_File);
        uint32_t waitedGeneration = manager->QueueUploadTexture(waited);
        AsyncUploadRequest* passed = Request(*manager, 501, 64, 64, m_File);
        const uint32_t passedGeneration = manager->QueueUploadTexture(passed);
        // The wait clears the pointer it is given, so a copy is passed and waited stays usable for
        // the check of its generation.
        AsyncUploadRequest* forgotten = waited;
        WaitForTextureUpload(forgotten, waitedGeneration);
        EXPECT_EQ(forgotten, nullptr);
        // A turn sends a pass through the current device, lets the render thread run what was
        // recorded, and then waits for the read in flight, so that the next pass finds its result.
        for (int32_t pass = 0; pass < 1000 && !AsyncUploadManager::IsRequestDone(passed, passedGeneration); ++pass)
        {
            AsyncUploadTimeSlicedUpdateHook();
            if (client)
                client->FinishRendering();
            manager->WaitForCurrentRead();
        }
        EXPECT_TRUE(AsyncUploadManager::IsRequestDone(waited, waitedGeneration)) << threaded;
        EXPECT_TRUE(AsyncUploadManager::IsRequestDone(passed, passedGeneration)) << threaded;
        ASSERT_EQ(real->uploads.size(), 2u) << threaded;
        EXPECT_EQ(real->uploads[0].first, 500u);
        EXPECT_EQ(real->uploads[1].first, 501u);
        EXPECT_EQ(real->uploadedInsideOperation, std::vector<bool>({true, true})) << threaded;
        if (threaded)
        {
            EXPECT_NE(real->uploadOperationThread, std::this_thread::get_id()) << "the render thread uploads";
            // The fixture's device becomes current again before the client is deleted, so the
            // global does not point at a dead object. The threading mode goes back after the
            // worker has gone.
            SetGfxDevice(&m_Device);
            OrvixDelete(client, kMemGfxDevice); // the worker destroys the real device
            SetGfxThreadingMode(kGfxThreadingModeDirect);
        }
    }
    // The manager outlives this test, so a last pass lets it free its staging buffer before
    // another test meets it.
    m_Device.ProcessAsyncResourceUploads(1000, 4, 0);
    EXPECT_EQ(manager->GetBufferSize(), 0u) << "everything queued has completed";
}

// A load before graphics start still waits on its textures: without a device, passes and waits run the
// manager themselves and requests finish with nothing uploaded.
TEST_F(AsyncUploadTest, WithoutADeviceRequestsFinishWithNothingUploaded)
{
    AsyncUploadManager* manager = GetAsyncUploadManagerPtr();
    ASSERT_NE(manager, nullptr);
    // SetUp made m_Device current; taking it away again leaves the manager idle unless the wait
    // and the update hook drive it on this thread.
    SetGfxDevice(nullptr);
    AsyncUploadRequest* waited = Request(*manager, 600, 0, 64, m_File);
    const uint32_t waitedGeneration = manager->QueueUploadTexture(waited);
    AsyncUploadRequest* passed = Request(*manager, 601, 64, 64, m_File);
    const uint32_t passedGeneration = manager->QueueUploadTexture(passed);
    AsyncUploadRequest* forgotten = waited;
    WaitForTextureUpload(forgotten, waitedGeneration);
    EXPECT_TRUE(AsyncUploadManager::IsRequestDone(waited, waitedGeneration));
    for (int32_t pass = 0; pass < 1000 && !AsyncUploadManager::IsRequestDone(passed, passedGeneration); ++pass)
    {
        AsyncUploadTimeSlicedUpdateHook();
        manager->WaitForCurrentRead();
    }
    EXPECT_TRUE(AsyncUploadManager::IsRequestDone(passed, passedGeneration));
    // One more pass after both requests are done lets the manager find its queue empty and free
    // the buffer.
    AsyncUploadTimeSlicedUpdateHook();
    EXPECT_EQ(manager->GetBufferSize(), 0u);
    // The device comes back before the last check, so TearDown destroys things in the state it
    // expects even when that check fails.
    SetGfxDevice(&m_Device);
    EXPECT_TRUE(m_Device.uploads.empty());
}

// Cubes, volumes and arrays take the sRGB format from the upload flag, so a request in the sRGB colour
// space must carry it; a linear one must not.
TEST_F(AsyncUploadTest, CubesVolumesAndArraysUploadInTheRequestsColourSpace)
{
    // Support has to be declared first: a dimension the capabilities lack completes without an
    // upload, and there would be no flag to look at.
    GetGraphicsCaps().has3DTextures = 1;
    GetGraphicsCaps().shaderFeatureBits |= kShaderFeature2DArray | kShaderFeatureCubeArray;
    GetGraphicsCaps().maxTextureArraySlices = 16;
    AsyncUploadManager manager;
    for (const int32_t dimension : {3, 4, 5, 6})
        for (const int32_t colorSpace : {0, 1})
        {
            m_Device.uploads.clear();
            // 2x2 RGBA32 takes 16 bytes a slice or face. The volume and the array (3 and 5) hold
            // two slices, 32 bytes; the cube and the array of one cube (4 and 6) hold six faces,
            // 96 bytes.
            const uint64_t size = dimension == 3 || dimension == 5 ? 32 : 96;
            AsyncUploadRequest* request = Request(manager, 400, 0, size, m_File);
            request->dimension = dimension;
            request->format = kTexFormatRGBA32;
            request->width = request->height = 2;
            request->depth = dimension == 6 ? 1 : 2;
            request->faceSize = 16;
            request->colorSpace = colorSpace;
            manager.WaitForRequest(&m_Device, request, manager.QueueUploadTexture(request), 1, request->texture);
            ASSERT_EQ(m_Device.uploads.size(), 1u) << dimension;
            // flags keeps the value of the last such upload, and uploads was cleared at the start
            // of the turn, so the count checked above ties the flag to this request.
            EXPECT_EQ((m_Device.flags & kUploadTextureSRGB) != 0, colorSpace == 1) << dimension;
        }
}

// Without support for its dimension a request completes quietly: nothing is made, so nothing gets settings.
TEST_F(AsyncUploadTest, VolumesAndArraysTheDeviceCannotHoldCompleteWithoutAnUploadOrAnError)
{
    // Volume support is switched off outright; the array features, which other tests add for
    // themselves, are not added here.
    GetGraphicsCaps().has3DTextures = 0;
    AsyncUploadManager manager;
    for (const int32_t dimension : {3, 5, 6})
    {
        m_Device.uploads.clear();
        m_Device.params.clear();
        LogCapture capture;
        AsyncUploadRequest* request = Request(manager, 401, 0, dimension == 6 ? 96 : 32, m_File);
        request->dimension = dimension;
        request->format = kTexFormatRGBA32;
        request->width = request->height = 2;
        request->depth = dimension == 6 ? 1 : 2;
        request->faceSize = 16;
        const uint32_t generation = manager.QueueUploadTexture(request);
        manager.WaitForRequest(&m_Device, request, generation, 1, request->texture);
        EXPECT_TRUE(AsyncUploadManager::IsRequestDone(request, generation)) << dimension;
        EXPECT_TRUE(m_Device.uploads.empty()) << dimension;
        EXPECT_TRUE(m_Device.params.empty()) << dimension;
        EXPECT_EQ(capture.Count(), 0u) << dimension;
    }
}

// An upload that hands the device nothing is reported, gets no settings, and still finishes its request.
TEST_F(AsyncUploadTest, AnUploadThatFailsIsReportedAndItsRequestStillFinishes)
{
    // Each case offers 64 bytes of Alpha8 against a size limit of 8. The 8x8 level fits and is
    // uploaded. The 64x1 chain has to drop its levels of 64, 32 and 16 texels to get down to 8,
    // which is 112 bytes, more than it holds, so nothing is left to send. Dimension 7 matches no
    // upload.
    struct Case
    {
        const char* what;
        int32_t dimension, width, height, mipCount;
        bool fails;
    } cases[] = {
        {"a whole two-dimensional chain", 2, 8, 8, 1, false},
        {"a chain shorter than the levels the size limit skips", 2, 64, 1, 7, true},
        {"a dimension the manager has no upload for", 7, 8, 8, 1, true},
    };
    GetGraphicsCaps().maxTextureSize = 8;
    AsyncUploadManager manager;
    for (const Case& c : cases)
    {
        m_Device.uploads.clear();
        m_Device.params.clear();
        LogCapture capture;
        AsyncUploadRequest* request = Request(manager, 402, 0, 64, m_File);
        request->width = c.width;
        request->height = c.height;
        request->dimension = c.dimension;
        request->mipCount = c.mipCount;
        const uint32_t generation = manager.QueueUploadTexture(request);
        manager.WaitForRequest(&m_Device, request, generation, 1, request->texture);
        EXPECT_TRUE(AsyncUploadManager::IsRequestDone(request, generation)) << c.what;
        EXPECT_EQ(capture.Count("AsyncResourceUpload failed."), c.fails ? 1u : 0u) << c.what;
        EXPECT_EQ(m_Device.uploads.empty(), c.fails) << c.what;
        EXPECT_EQ(m_Device.params.empty(), c.fails) << c.what;
    }
}

// A 4x4 RGBA texture named "Fade" whose pixels lie in the fixture's resource file at offset 128.
Bytes StreamedTextureBytes()
{
    const std::string path = "sharedassets0.resS";
    Bytes b;
    // The order and width of the fields must match what the texture's transfer reads, since
    // nothing in the data marks where a field begins. The name is a length and four characters, so
    // the next 32-bit field is aligned without padding.
    b.u32(4).str("Fade");
    // 4 * 4 texels of 4 bytes make the 64 bytes given here and again in the stream record at the
    // end.
    b.u32(4).u32(4).u32(64).u32(kTexFormatRGBA32).u32(1);
    b.u8(0).u8(0).u8(0).u8(0);
    b.u32(1).u32(2);
    b.u32(1).u32(1).u32(0).u32(0).u32(0).u32(0);
    b.u32(0).u32(0);
    b.u32(0);
    // The stream record: offset 128, 64 bytes, and a path of 18 characters, which the loop below
    // fills up with two zero bytes to a multiple of four.
    b.u32(128).u32(64).u32(static_cast<uint32_t>(path.size())).str(path.c_str());
    while (b.data.size() % 4)
        b.u8(0);
    return b;
}

// A Texture2D whose pixels stay in a resource file goes through the ring unless it keeps a CPU copy.
TEST_F(AsyncUploadTest, StreamedTexturesUploadThroughTheRing)
{
    ASSERT_NE(GetAsyncUploadManagerPtr(), nullptr);
    const Bytes b = StreamedTextureBytes();
    Texture2D* texture = ObjectProduce<Texture2D>();
    m_Textures.push_back(texture);
    ASSERT_TRUE(ReadValueFromMemory(*texture, b.data.data(), b.data.size()));
    // Preparing queues the request and returns without waiting, so the device must not have seen
    // any pixels yet.
    texture->AwakeFromLoadThreaded();
    EXPECT_TRUE(texture->HasPendingAsyncUpload());
    EXPECT_TRUE(m_Device.uploads.empty());
    // Loading finds the request through the object and waits on that generation.
    const PendingUpload pending = AsyncUploadManager::GetPendingUploadOfObject(*texture);
    ASSERT_NE(pending.request, nullptr);
    EXPECT_FALSE(AsyncUploadManager::IsRequestDone(pending.request, pending.generation));
    // The wait goes straight to the device, with the generation passed as its pending status. The
    // upload happens inside this call, before the texture is woken.
    m_Device.WaitForAsyncResourceUpload(static_cast<uint32_t>(texture->GetTextureID()), pending.request, static_cast<int32_t>(pending.generation), 4);
    EXPECT_TRUE(AsyncUploadManager::IsRequestDone(pending.request, pending.generation));
    EXPECT_FALSE(texture->HasPendingAsyncUpload());
    // Waking drops the object's link to its request, which is why pending was taken earlier: the
    // pair still answers for the upload afterwards.
    texture->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(AsyncUploadManager::GetPendingUploadOfObject(*texture).request, nullptr);
    EXPECT_FALSE(texture->HasPendingAsyncUpload());
    ASSERT_EQ(m_Device.uploads.size(), 1u);
    EXPECT_EQ(m_Device.uploads[0].first, texture->GetTextureID());
    // File byte 128 holds 384 - 256 = 128, the first byte of the streamed range.
    EXPECT_EQ(m_Device.uploads[0].second[0], static_cast<uint8_t>(128 * 3));
    EXPECT_EQ(FindTextureByID(texture->GetTextureID()), texture);

    // A texture woken without being prepared (a copy) queues its pixels itself and waits for them.
    m_Device.uploads.clear();
    Texture2D* copy = ObjectProduce<Texture2D>();
    m_Textures.push_back(copy);
    ASSERT_TRUE(ReadValueFromMemory(*copy, b.data.data(), b.data.size()));
    copy->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_FALSE(copy->HasPendingAsyncUpload());
    ASSERT_EQ(m_Device.uploads.size(), 1u);
    EXPECT_EQ(m_Device.uploads[0].first, copy->GetTextureID());
}
// A stored texture whose pixels stay in a resource file is on the device when it wakes, however it was
// loaded; after a device reset it is read again and, once woken, the sampler settings given to it since it
// was loaded are the last to reach the device, not the stored ones its upload carried.
TEST_F(AsyncUploadTest, AStreamedTextureIsOnTheDeviceWhenItWakesAndKeepsItsSettingsAcrossAReset)
{
    {
        ObjectFileWriter writer(*GetPathNamePersistentManager(), "sharedassets0.assets");
        Texture2D* stored = writer.CreateObject<Texture2D>(1);
        ASSERT_NE(stored, nullptr);
        const Bytes b = StreamedTextureBytes();
        ASSERT_TRUE(ReadValueFromMemory(*stored, b.data.data(), b.data.size()));
        ASSERT_TRUE(writer.Write((m_Folder + "/sharedassets0.assets").c_str()));
        DestroyObjectAndFree(stored);
    }
    // A new manager has not seen the object just written, so the load below has to come from the
    // file. The writer, which works on the old manager, is out of scope by now.
    DestroyPathNamePersistentManager();
    CreatePathNamePersistentManager()->SetDataFolder(m_Folder.c_str());
    const int32_t id = GetPathNamePersistentManager()->GetInstanceID("sharedassets0.assets", 1);
    Texture2D* texture = dynamic_object_cast<Texture2D>(GetPathNamePersistentManager()->LoadObjectDirect(id));
    ASSERT_NE(texture, nullptr);
    m_Textures.push_back(texture);
    // The direct load both prepares and wakes the texture, so its one upload must be there when
    // the load returns.
    ASSERT_EQ(m_Device.uploads.size(), 1u) << "live before its pixels were on the device";
    EXPECT_EQ(m_Device.uploads[0].second[0], static_cast<uint8_t>(128 * 3));
    EXPECT_FALSE(texture->HasPendingAsyncUpload());

    // This setting is made after loading. Both recordings are then cleared, so that what they hold
    // later comes from the reload alone.
    texture->SetFilterMode(0);
    m_Device.uploads.clear();
    m_Device.params.clear();
    ReloadAllTextures(true, true, false);
    ASSERT_EQ(m_Device.uploads.size(), 1u);
    EXPECT_EQ(m_Device.uploads[0].first, texture->GetTextureID());
    // Whatever the ring still had to do has run.
    m_Device.ProcessAsyncResourceUploads(1000, 4, 0);
    EXPECT_EQ(texture->GetSettings().m_FilterMode, 0);
    ASSERT_FALSE(m_Device.params.empty());
    // The upload brings the stored settings along, so it is the last entry that counts: a right
    // value followed by the stored one would leave the device sampling with the wrong filter.
    EXPECT_EQ(m_Device.params.back().first, texture->GetTextureID());
    EXPECT_EQ(m_Device.params.back().second.filterMode, 0) << "the stored filter replaced the current one";
    EXPECT_EQ(texture->GetTextureData(), nullptr);
    std::remove((m_Folder + "/sharedassets0.assets").c_str());
}

// A non-readable array or volume whose pixels lie in a resource file queues them while it is prepared
// after loading; waking it waits for that upload, and no CPU copy is made.
template<class T>
void StreamedPixelBufferUploadsThroughTheRing(UploadDevice& device)
{
    T* made = ObjectProduce<T>();
    made->SetName("Mist");
    ASSERT_TRUE(made->Create(4, 4, 2, kTexFormatAlpha8, false));
    // Applying an unreadable object uploads its pixels and lets them go, so the record written
    // afterwards carries none of its own. The made object has 4 * 4 * 2 Alpha8 texels, the 32
    // bytes the stream will name.
    made->SetReadable(false);
    made->Apply(false);
    dynamic_array<uint8_t> written(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*made, written));
    DestroyObjectAndFree(made);
    // The record ends with an empty stream reference (offset, size, path length): point it at the file.
    auto streamedAt = [&](uint32_t offset) {
        Bytes b;
        // The 12 bytes cut off are the three 32-bit fields of that empty reference. The new one
        // gives the offset, 32 bytes and the 18-character path, and is padded to a multiple of
        // four like the stored form.
        b.data.assign(written.begin(), written.end() - 12);
        b.u32(offset).u32(32).u32(18).str("sharedassets0.resS");
        while (b.data.size() % 4)
            b.u8(0);
        return b;
    };
    const Bytes b = streamedAt(64);

    // The empty buffer the keep-data option gives holds no pixels: the stream still goes through the ring.
    for (const TransferInstructionFlags flags : {0u, static_cast<TransferInstructionFlags>(kKeepTextureData)})
    {
        // Drops what making the first object or the turn before sent to the device, so the counts
        // below belong to this turn.
        device.uploads.clear();
        T* texture = ObjectProduce<T>();
        ASSERT_TRUE(ReadValueFromMemory(*texture, b.data.data(), b.data.size(), flags));
        texture->AwakeFromLoadThreaded();
        const PendingUpload pending = AsyncUploadManager::GetPendingUploadOfObject(*texture);
        ASSERT_NE(pending.request, nullptr) << "queued while prepared, flags " << flags;
        EXPECT_TRUE(device.uploads.empty());
        texture->AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_TRUE(AsyncUploadManager::IsRequestDone(pending.request, pending.generation)) << "woken only once its pixels are on the device";
        EXPECT_EQ(AsyncUploadManager::GetPendingUploadOfObject(*texture).request, nullptr);
        ASSERT_EQ(device.uploads.size(), 1u);
        EXPECT_EQ(device.uploads[0].first, texture->GetTextureID());
        ASSERT_EQ(device.uploads[0].second.size(), 32u);
        EXPECT_EQ(device.uploads[0].second[0], static_cast<uint8_t>(64 * 3));
        // With the keep-data flag a buffer exists although it holds 0 bytes. A pointer that is not
        // null therefore does not mean there are pixels; the size tells.
        EXPECT_EQ(texture->GetPixelData() != nullptr, flags != 0);
        EXPECT_EQ(texture->GetDataSize(), 0u);
        EXPECT_TRUE(texture->IsUploaded());
        EXPECT_EQ(FindTextureByID(texture->GetTextureID()), texture);
        DestroyObjectAndFree(texture);
    }

    // A range past the end of the file queues nothing, and waking finds no pixels to upload.
    const Bytes past = streamedAt(4090);
    for (const TransferInstructionFlags flags : {0u, static_cast<TransferInstructionFlags>(kKeepTextureData)})
    {
        device.uploads.clear();
        T* broken = ObjectProduce<T>();
        ASSERT_TRUE(ReadValueFromMemory(*broken, past.data.data(), past.data.size(), flags));
        LogCapture capture;
        broken->AwakeFromLoadThreaded();
        // The range is refused before anything is queued, so there is no request to wait for. The
        // capture covers both preparing and waking, and the missing pixels must be reported by the
        // end of the two.
        EXPECT_EQ(AsyncUploadManager::GetPendingUploadOfObject(*broken).request, nullptr);
        broken->AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_TRUE(capture.Has("No texture data available. Please mark the texture readable or don't instantiate it.")) << flags;
        EXPECT_TRUE(device.uploads.empty());
        DestroyObjectAndFree(broken);
    }
}

TEST_F(AsyncUploadTest, StreamedArraysAndVolumesUploadThroughTheRing)
{
    ASSERT_NE(GetAsyncUploadManagerPtr(), nullptr);
    // The capabilities come before the helper calls, because the helper creates and uploads an
    // object of its type right away. A failed ASSERT inside it returns from the helper alone, so
    // the second type is still tried.
    GetGraphicsCaps().has3DTextures = 1;
    GetGraphicsCaps().shaderFeatureBits |= kShaderFeature2DArray;
    GetGraphicsCaps().maxTextureArraySlices = 16;
    StreamedPixelBufferUploadsThroughTheRing<Texture2DArray>(m_Device);
    StreamedPixelBufferUploadsThroughTheRing<Texture3D>(m_Device);
}

// After the device lost it, a stored array without a CPU copy reads itself again from its file and keeps
// the sampler settings it had.
TEST_F(AsyncUploadTest, AStoredArrayWithoutItsPixelsReloadsThemForTheDevice)
{
    GetGraphicsCaps().shaderFeatureBits |= kShaderFeature2DArray;
    GetGraphicsCaps().maxTextureArraySlices = 16;
    {
        ObjectFileWriter writer(*GetPathNamePersistentManager(), "sharedassets0.assets");
        Texture2DArray* stored = writer.CreateObject<Texture2DArray>(1);
        ASSERT_NE(stored, nullptr);
        ASSERT_TRUE(stored->Create(2, 2, 2, kTexFormatAlpha8, false));
        // 2 * 2 * 2 Alpha8 texels give the 8 bytes 10 to 17. They are stored with the object, not
        // in the resource file, so a reload has to read the object itself again.
        for (uint64_t i = 0; i < stored->GetDataSize(); ++i)
            stored->GetPixelData()[i] = static_cast<uint8_t>(10 + i);
        stored->SetReadable(false);
        ASSERT_TRUE(writer.Write((m_Folder + "/sharedassets0.assets").c_str()));
        DestroyObjectAndFree(stored);
    }
    DestroyPathNamePersistentManager();
    CreatePathNamePersistentManager()->SetDataFolder(m_Folder.c_str());
    const int32_t id = GetPathNamePersistentManager()->GetInstanceID("sharedassets0.assets", 1);
    Texture2DArray* texture = dynamic_object_cast<Texture2DArray>(GetPathNamePersistentManager()->LoadObjectDirect(id));
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(m_Device.uploads.size(), 1u);
    EXPECT_EQ(texture->GetPixelData(), nullptr) << "not readable: freed after its upload";

    // Changed after loading, so a reload that took over the stored settings along with the pixels
    // would be seen.
    texture->GetSettingsForWriting().m_FilterMode = 0;
    // With the device's texture dropped and no CPU copy, the upload below can get its pixels from
    // the stored object alone.
    texture->UnloadFromGfxDevice(false);
    m_Device.uploads.clear();
    texture->UploadToGfxDevice();
    ASSERT_EQ(m_Device.uploads.size(), 1u);
    EXPECT_EQ(m_Device.uploads[0].second, (std::vector<uint8_t>{10, 11, 12, 13, 14, 15, 16, 17}));
    EXPECT_EQ(texture->GetSettings().m_FilterMode, 0) << "the stored settings do not replace the current ones";
    EXPECT_EQ(texture->GetPixelData(), nullptr);
    DestroyObjectAndFree(texture);
}

// A load through the loading thread starts a texture's upload while reading it, records its fence there,
// and lets the texture go live only once its pixels are on the device; completion comes after.
TEST_F(AsyncUploadTest, ALoadOperationCompletesOnlyAfterItsTexturesUpload)
{
    {
        ObjectFileWriter writer(*GetPathNamePersistentManager(), "sharedassets0.assets");
        Texture2D* stored = writer.CreateObject<Texture2D>(1);
        ASSERT_NE(stored, nullptr);
        const Bytes b = StreamedTextureBytes();
        ASSERT_TRUE(ReadValueFromMemory(*stored, b.data.data(), b.data.size()));
        ASSERT_TRUE(writer.Write((m_Folder + "/sharedassets0.assets").c_str()));
        DestroyObjectAndFree(stored);
    }
    DestroyPathNamePersistentManager();
    CreatePathNamePersistentManager()->SetDataFolder(m_Folder.c_str());
    const int32_t id = GetPathNamePersistentManager()->GetInstanceID("sharedassets0.assets", 1);

    // The id goes into the operation before it is queued, because the loading thread may take the
    // operation up at once.
    LoadOperation* operation = CreateAsyncOperation<LoadOperation>(kMemDefault);
    operation->GetInstanceIDs().push_back(id);
    PreloadManager& preload = *GetPreloadManager();
    PreloadManagerQueueOperation(preload, *operation);
    // A budget of 0 integrates nothing: what the loading thread handed over stays in the queues.
    while (operation->GetState() != kPreloadPerformed)
    {
        PreloadManagerIntegrateStep(preload, kPreloadStepForced, 0);
        // Gives the loading thread time to run between two looks at the operation's state.
        usleep(1000);
    }
    IntegrationQueues::Upload fence{};
    // Peek looks at the first fence and leaves it queued, so the integration below still has to
    // wait for it.
    ASSERT_TRUE(operation->GetQueues().uploads.Peek(&fence)) << "the fence is asked for on the loading thread";
    EXPECT_EQ(fence.instanceID, id);
    // The object has been read but is not live yet: registering it is left to integration, which
    // has had no budget so far.
    EXPECT_EQ(FindRegisteredObject(id), nullptr);

    // Noted after each step, because going live too early could not be seen at the end of the
    // loop: by then the texture is registered and uploaded in either order.
    bool liveBeforeItsUpload = false;
    while (!operation->IsDone())
    {
        PreloadManagerIntegrateStep(preload, kPreloadStepForced, 16);
        if (FindRegisteredObject(id) && m_Device.uploads.empty())
            liveBeforeItsUpload = true;
    }
    EXPECT_FALSE(liveBeforeItsUpload) << "integrated before its fence had passed";
    EXPECT_EQ(m_Device.uploads.size(), 1u) << "completed before the texture's upload";
    Texture2D* texture = dynamic_object_cast<Texture2D>(FindRegisteredObject(id));
    ASSERT_NE(texture, nullptr);
    m_Textures.push_back(texture);
    ASSERT_EQ(m_Device.uploads.size(), 1u);
    EXPECT_EQ(m_Device.uploads[0].first, texture->GetTextureID());
    EXPECT_EQ(m_Device.uploads[0].second[0], static_cast<uint8_t>(128 * 3));
    // The operation is let go before the loading thread is stopped and the preload manager
    // destroyed. Both have to be gone before TearDown takes away the persistent manager and file
    // system that loading reads through.
    operation->Release();
    StopPreloadManager();
    DestroyPreloadManager();
}

// A streamed texture the device cannot take as stored (3x2 where sizes must be powers of two) is read
// once and converted after the read: the scaled copy goes to the texture, the copy padded by repeating its
// last column to the second texture, or, for a lightmap kept at its own size, the padded copy alone.
TEST_F(AsyncUploadTest, StreamedTexturesThatNeedAResizedCopyAreConvertedAfterTheirRead)
{
    // Sizes must be powers of two from here on, so 3x2 becomes 4x2: 8 texels of 4 bytes make 32
    // bytes for either copy, out of 24 bytes in the file.
    GetGraphicsCaps().npotSupport = 0;
    for (const int32_t lightmapFormat : {0, 6})
    {
        m_Device.uploads.clear();
        Texture2D* texture = ObjectProduce<Texture2D>();
        ASSERT_TRUE(texture->InitTexture(3, 2, kTexFormatRGBA32, 0, 1, 1));
        // A texture that keeps a CPU copy would not go through the ring, so the conversion after
        // the read would not be reached.
        texture->SetReadable(false);
        texture->SetLightmapFormat(lightmapFormat);
        StreamingInfo info;
        info.offset = 128;
        info.size = 24;
        info.path = "sharedassets0.resS";
        texture->SetStreamedPixels(info);
        // The object is written out and read into a new one, so the texture under test gets its
        // stream reference from serialized data as a loaded one does.
        dynamic_array<uint8_t> stored(kMemTempAlloc);
        ASSERT_TRUE(WriteValueToMemory(*texture, stored));
        DestroyObjectAndFree(texture);

        texture = ObjectProduce<Texture2D>();
        m_Textures.push_back(texture);
        ASSERT_TRUE(ReadValueFromMemory(*texture, stored.data(), stored.size()));
        texture->AwakeFromLoadThreaded();
        ASSERT_NE(AsyncUploadManager::GetPendingUploadOfObject(*texture).request, nullptr) << lightmapFormat;
        texture->AwakeFromLoad(kDidLoadFromDisk);
        texture->FinishAsyncUpload();
        // The scaled copy comes first and the padded one second; lightmap format 6 sends the
        // padded one alone. The last upload is therefore the padded copy in both turns.
        ASSERT_EQ(m_Device.uploads.size(), lightmapFormat == 6 ? 1u : 2u) << lightmapFormat;
        EXPECT_EQ(m_Device.uploads[0].second.size(), 32u) << "4x2 texels";
        const std::vector<uint8_t>& padded = m_Device.uploads.back().second;
        ASSERT_EQ(padded.size(), 32u);
        EXPECT_EQ(padded[0], static_cast<uint8_t>(128 * 3));
        // Byte 12 starts the fourth texel of the first row, a repeat of the third at source byte
        // 8. Byte 28 starts the fourth texel of the second row, whose source is byte 12 + 8 = 20.
        EXPECT_EQ(padded[12], static_cast<uint8_t>((128 + 8) * 3)) << "the last column repeats";
        EXPECT_EQ(padded[28], static_cast<uint8_t>((128 + 20) * 3));
        // The texture binds the padded copy where it has one.
        EXPECT_EQ(m_Device.uploads.back().first, texture->GetTextureID());
        EXPECT_EQ(texture->HasPaddedCopy(), lightmapFormat != 6);
        // The scaled copy has an id of its own, and it too must lead back to the texture.
        for (const auto& upload : m_Device.uploads)
            EXPECT_EQ(FindTextureByID(upload.first), texture);
    }

    // A block format is decoded for the scaled copy; the padded copy keeps the blocks.
    m_Device.uploads.clear();
    Texture2D* blocks = ObjectProduce<Texture2D>();
    // 12x4 is three 4x4 blocks of 16 bytes, the 48 bytes streamed below. The next power of two is
    // 16 wide, which decoded to RGBA32 takes 16 * 4 * 4 = 256 bytes.
    ASSERT_TRUE(blocks->InitTexture(12, 4, kTexFormatETC2RGBA8, 0, 1, 1));
    blocks->SetReadable(false);
    StreamingInfo info;
    info.offset = 128;
    info.size = 48;
    info.path = "sharedassets0.resS";
    blocks->SetStreamedPixels(info);
    dynamic_array<uint8_t> stored(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*blocks, stored));
    DestroyObjectAndFree(blocks);
    blocks = ObjectProduce<Texture2D>();
    m_Textures.push_back(blocks);
    ASSERT_TRUE(ReadValueFromMemory(*blocks, stored.data(), stored.size()));
    blocks->AwakeFromLoadThreaded();
    ASSERT_NE(AsyncUploadManager::GetPendingUploadOfObject(*blocks).request, nullptr);
    blocks->AwakeFromLoad(kDidLoadFromDisk);
    blocks->FinishAsyncUpload();
    ASSERT_EQ(m_Device.uploads.size(), 2u);
    EXPECT_EQ(m_Device.uploads[0].second.size(), 16u * 4u * 4u) << "decoded RGBA32 at 16x4";
    EXPECT_TRUE(blocks->HasPaddedCopy());
}

// A BC6H source is decoded into half floats for the scaled copy where the device samples them, as the
// direct upload does; where it does not, there is no 8-bit form and the copy is black rather than
// whatever the ring held.
TEST_F(AsyncUploadTest, AStreamedBC6HTextureIsDecodedThroughHalfFloatsForItsScaledCopy)
{
    GetGraphicsCaps().npotSupport = 0;
    // The device samples the blocks themselves: only the scaled copy is decoded.
    GetGraphicsCaps().formatCaps[GetGfxFormatOfTextureFormat(kTexFormatBC6H, false)] |= kFormatCapSample;
    // The one-region mode of 10-bit endpoints, all indices 0: red 1023, green 0, blue 512 (1.5) everywhere.
    const uint8_t block[16] = {0xE3, 0x7F, 0x00, 0x00, 0x04};
    // Replaces the fixture's file with three equal blocks, so the whole 12x4 texture has one
    // colour and scaling it to 16 wide cannot blend different ones.
    FILE* out = fopen(m_File.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    for (int32_t i = 0; i < 3; ++i)
        fwrite(block, 1, sizeof(block), out);
    fclose(out);
    for (const bool halves : {true, false})
    {
        GetGraphicsCaps().textureFormatSupport[kTexFormatRGBAHalf] = halves ? 1 : 0;
        m_Device.uploads.clear();
        Texture2D* texture = ObjectProduce<Texture2D>();
        ASSERT_TRUE(texture->InitTexture(12, 4, kTexFormatBC6H, 0, 1, 1));
        texture->SetReadable(false);
        StreamingInfo info;
        info.offset = 0;
        info.size = 48;
        info.path = "sharedassets0.resS";
        texture->SetStreamedPixels(info);
        dynamic_array<uint8_t> stored(kMemTempAlloc);
        ASSERT_TRUE(WriteValueToMemory(*texture, stored));
        DestroyObjectAndFree(texture);
        texture = ObjectProduce<Texture2D>();
        m_Textures.push_back(texture);
        ASSERT_TRUE(ReadValueFromMemory(*texture, stored.data(), stored.size()));
        texture->AwakeFromLoadThreaded();
        ASSERT_NE(AsyncUploadManager::GetPendingUploadOfObject(*texture).request, nullptr) << halves;
        texture->AwakeFromLoad(kDidLoadFromDisk);
        texture->FinishAsyncUpload();
        ASSERT_EQ(m_Device.uploads.size(), 2u) << halves;
        // Upload 0 is the scaled copy and upload 1 the padded one, as for the other formats.
        const std::vector<uint8_t>& scaled = m_Device.uploads[0].second;
        ASSERT_EQ(scaled.size(), 16u * 4u * 4u) << "RGBA32 at 16x4";
        // In 8 bits red and the blue of 1.5 are clamped to 255, green stays 0 and alpha is 255.
        // Without half floats the black has alpha 0 as well, so the expected texel is four zero
        // bytes.
        const std::vector<uint8_t> texel = halves ? std::vector<uint8_t>{255, 0, 255, 255} : std::vector<uint8_t>(4, 0);
        for (size_t i = 0; i < scaled.size(); i += 4)
            ASSERT_EQ(std::vector<uint8_t>(scaled.begin() + i, scaled.begin() + i + 4), texel) << "texel " << i / 4 << ", halves " << halves;
        // The first 16 bytes are one block, enough to tell kept blocks from decoded texels.
        EXPECT_EQ(std::vector<uint8_t>(m_Device.uploads[1].second.begin(), m_Device.uploads[1].second.begin() + 16),
            std::vector<uint8_t>(block, block + 16))
            << "the padded copy keeps the blocks";
    }
}

// An unreadable cube map whose pixels lie in a resource file sends its six faces through the ring as one
// block, and its wraps are clamped from the moment it is queued.
TEST_F(AsyncUploadTest, StreamedCubemapsUploadTheirSixFacesThroughTheRing)
{
    Cubemap* cube = ObjectProduce<Cubemap>();
    ASSERT_TRUE(cube->InitTexture(2, 2, kTexFormatRGBA32, 0, 6, 1));
    cube->SetReadable(false);
    // A wrap other than the 1 that queueing sets, so the change can be seen. The check after
    // reading makes sure the 0 survived being stored.
    cube->GetSettingsForWriting().m_WrapU = 0;
    StreamingInfo info;
    // 2 * 2 texels of 4 bytes make 16 bytes a face and 96 for six, file bytes 128 to 223.
    info.offset = 128;
    info.size = 96;
    info.path = "sharedassets0.resS";
    cube->SetStreamedPixels(info);
    dynamic_array<uint8_t> stored(kMemTempAlloc);
    ASSERT_TRUE(WriteValueToMemory(*cube, stored));
    DestroyObjectAndFree(cube);

    cube = ObjectProduce<Cubemap>();
    m_Textures.push_back(cube);
    ASSERT_TRUE(ReadValueFromMemory(*cube, stored.data(), stored.size()));
    ASSERT_EQ(cube->GetSettings().m_WrapU, 0);
    cube->AwakeFromLoadThreaded();
    EXPECT_NE(AsyncUploadManager::GetPendingUploadOfObject(*cube).request, nullptr);
    EXPECT_EQ(cube->GetSettings().m_WrapU, 1);
    cube->AwakeFromLoad(kDidLoadFromDisk);
    cube->FinishAsyncUpload();
    ASSERT_EQ(m_Device.uploads.size(), 1u);
    EXPECT_EQ(m_Device.uploads[0].first, cube->GetTextureID());
    ASSERT_EQ(m_Device.uploads[0].second.size(), 96u);
    EXPECT_EQ(m_Device.cubeFace, 16);
    // The last byte uploaded is file byte 128 + 95 = 223, worth 669 - 512 = 157, which shows that
    // the sixth face came along to its end.
    EXPECT_EQ(m_Device.uploads[0].second[95], static_cast<uint8_t>(223 * 3));
    EXPECT_EQ(FindTextureByID(cube->GetTextureID()), cube);
    EXPECT_EQ(cube->GetTextureData(), nullptr);
}

// An unreadable cube-map array lets its pixels go after the upload; a device that lost its textures gets
// them again from the stored object.
TEST_F(AsyncUploadTest, AnUnreadableCubemapArrayIsReloadedFromItsFileForTheDevice)
{
    GetGraphicsCaps().shaderFeatureBits |= kShaderFeatureCubeArray;
    GetGraphicsCaps().maxTextureArraySlices = 64;
    {
        ObjectFileWriter writer(*GetPathNamePersistentManager(), "sharedassets0.assets");
        CubemapArray* stored = writer.CreateObject<CubemapArray>(1);
        ASSERT_NE(stored, nullptr);
        ASSERT_TRUE(stored->InitTexture(2, 2, 1, kTexFormatRGBA32, false));
        // One marked byte in the first face is enough to recognise the stored pixels when they are
        // uploaded a second time.
        stored->GetFace(0, 0)[0] = 42;
        stored->SetReadable(false);
        ASSERT_TRUE(writer.Write((m_Folder + "/sharedassets0.assets").c_str()));
        DestroyObjectAndFree(stored);
    }
    DestroyPathNamePersistentManager();
    CreatePathNamePersistentManager()->SetDataFolder(m_Folder.c_str());
    const int32_t id = GetPathNamePersistentManager()->GetInstanceID("sharedassets0.assets", 1);
    CubemapArray* cubes = dynamic_object_cast<CubemapArray>(GetPathNamePersistentManager()->LoadObjectDirect(id));
    ASSERT_NE(cubes, nullptr);
    ASSERT_EQ(m_Device.uploads.size(), 1u);
    EXPECT_EQ(cubes->GetPixelData(), nullptr);
    cubes->SetFilterMode(0);
    // With the device's texture dropped and the CPU pixels null, the second upload can be fed from
    // the stored object alone. uploads is not cleared in between, hence the count of 2 and the
    // look at entry 1.
    cubes->UnloadFromGfxDevice(false);
    cubes->UploadToGfxDevice();
    ASSERT_EQ(m_Device.uploads.size(), 2u);
    EXPECT_EQ(m_Device.uploads[1].second[0], 42);
    EXPECT_EQ(cubes->GetPixelData(), nullptr);
    EXPECT_EQ(cubes->GetSettings().m_FilterMode, 0) << "sampling set after loading stays";
    DestroyObjectAndFree(cubes);
    std::remove((m_Folder + "/sharedassets0.assets").c_str());
}

// An unreadable cube-map array whose pixels lie in a resource file is queued while it loads, found by
// loading through its request, and on the device once it wakes; a readable one reads its pixels itself.
TEST_F(AsyncUploadTest, StreamedCubemapArraysUploadThroughTheRing)
{
    GetGraphicsCaps().shaderFeatureBits |= kShaderFeatureCubeArray;
    GetGraphicsCaps().maxTextureArraySlices = 64;
    const std::string path = "sharedassets0.resS";
    for (const bool readable : {false, true})
    {
        m_Device.uploads.clear();
        CubemapArray* cubes = ObjectProduce<CubemapArray>();
        ASSERT_TRUE(cubes->InitTexture(2, 2, 1, kTexFormatRGBA32, false));
        // The two turns differ in this setting alone, and it decides whether preparing queues a
        // request or the array reads its pixels itself.
        cubes->SetReadable(readable);
        dynamic_array<uint8_t> stored(kMemTempAlloc);
        ASSERT_TRUE(WriteValueToMemory(*cubes, stored));
        DestroyObjectAndFree(cubes);
        // The stored form ends with the 96-byte blob and an empty stream record: move the pixels to the file.
        const size_t tail = 4 + 96 + 12;
        // tail is 112 bytes: a 32-bit length, the 96-byte blob and the three 32-bit fields of the
        // stream record. The stored form must be longer than that, or the range copied below would
        // end before it begins.
        ASSERT_GT(stored.size(), tail);
        Bytes b;
        b.data.assign(stored.begin(), stored.end() - tail);
        // A blob length of 0 takes the place of the blob; offset 128, 96 bytes and the path
        // follow, so the pixels now have to come from the resource file.
        b.u32(0).u32(128).u32(96).u32(static_cast<uint32_t>(path.size())).str(path.c_str());
        while (b.data.size() % 4)
            b.u8(0);

        cubes = ObjectProduce<CubemapArray>();
        ASSERT_TRUE(ReadValueFromMemory(*cubes, b.data.data(), b.data.size()));
        cubes->AwakeFromLoadThreaded();
        const PendingUpload pending = AsyncUploadManager::GetPendingUploadOfObject(*cubes);
        EXPECT_EQ(pending.request != nullptr, !readable);
        cubes->AwakeFromLoad(kDidLoadFromDisk);
        // One upload in either turn: through the ring for the unreadable array, from the pixels it
        // read itself for the readable one.
        ASSERT_EQ(m_Device.uploads.size(), 1u) << readable;
        EXPECT_EQ(m_Device.uploads[0].first, cubes->GetTextureID());
        ASSERT_EQ(m_Device.uploads[0].second.size(), 96u);
        EXPECT_EQ(m_Device.uploads[0].second[0], static_cast<uint8_t>(128 * 3));
        EXPECT_EQ(m_Device.uploads[0].second[95], static_cast<uint8_t>(223 * 3));
        EXPECT_EQ(m_Device.cubeArrayEdge, 2);
        EXPECT_EQ(FindTextureByID(cubes->GetTextureID()), cubes);
        EXPECT_EQ(cubes->GetPixelData() != nullptr, readable);
        EXPECT_FALSE(cubes->HasPendingAsyncUpload());
        DestroyObjectAndFree(cubes);
    }
}
} // namespace

// A woken unreadable streamed texture keeps no CPU copy, so its clone stores no size: nothing can be queued
// or read for it, and waking says so in the message scripts are told.
TEST_F(AsyncUploadTest, ACloneOfAWokenStreamedTextureReportsThatItHasNoPixels)
{
    const Bytes b = StreamedTextureBytes();
    Texture2D* texture = ObjectProduce<Texture2D>();
    m_Textures.push_back(texture);
    ASSERT_TRUE(ReadValueFromMemory(*texture, b.data.data(), b.data.size()));
    texture->AwakeFromLoadThreaded();
    texture->AwakeFromLoad(kDidLoadFromDisk);
    ASSERT_EQ(texture->GetTextureData(), nullptr);
    m_Device.uploads.clear();
    // Capturing starts after the source has been woken, so the one message expected belongs to the
    // clone; the instance id checked below confirms it.
    LogCapture capture;
    Texture2D* copy = dynamic_object_cast<Texture2D>(CloneObject(*texture));
    ASSERT_NE(copy, nullptr);
    m_Textures.push_back(copy);
    ASSERT_EQ(capture.Messages().size(), 1u);
    EXPECT_EQ(capture.Messages()[0].message, "No texture data available. Please mark the texture readable or don't instantiate it.");
    EXPECT_EQ(capture.Messages()[0].instanceID, copy->GetInstanceID());
    EXPECT_TRUE(m_Device.uploads.empty());
    EXPECT_EQ(copy->GetTextureData(), nullptr);
    // Even without pixels the clone has a texture id that leads back to it.
    EXPECT_EQ(FindTextureByID(copy->GetMainTextureID()), copy);
}

// Staging bytes go back oldest first: a failed read that completes while earlier reads still wait for
// their upload must not give back their bytes, or reads issued after it overwrite them. Reads of about
// 300 KB in a 1 MB ring wrap it several times.
TEST_F(AsyncUploadTest, ReadsAroundTheRingKeepTheirBytesWhenReadsBetweenThemFail)
{
    std::vector<uint8_t> file(3u << 20);
    // i * 7 alone repeats every 256 bytes. Folding in i / 512 changes the pattern from one
    // 512-byte stretch to the next and stretches its period to 131072 bytes, so bytes left by
    // another read are very unlikely to pass for the right ones.
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<uint8_t>((i * 7) ^ (i >> 9));
    FILE* out = fopen(m_File.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    fwrite(file.data(), 1, file.size(), out);
    fclose(out);
    struct Read
    {
        int32_t rows; // of 500 bytes
        bool fails;
    };
    // The reads total 2627500 bytes, about two and a half times the 1 MB ring. The first four take
    // 930500, so the fifth, 390000, no longer fits at the end and has to wait for room at the
    // start. The failing reads, of 500 and 333500 bytes, lie between good ones whose bytes may
    // still be waiting for their upload.
    const Read reads[] = {{600, false}, {700, false}, {1, true}, {560, false}, {780, false}, {400, false}, {667, true}, {247, false}, {800, false},
        {500, false}};
    AsyncUploadManager manager;
    std::vector<std::pair<AsyncUploadRequest*, uint32_t>> queued;
    std::vector<uint64_t> offsets;
    uint64_t offset = 0;
    for (size_t i = 0; i < std::size(reads); ++i)
    {
        // The largest read is 800 rows, 400000 bytes. It fits the 1 MB setting, so no request
        // makes the buffer grow and the peak checked at the end stays at 1 << 20.
        const uint64_t size = 500u * static_cast<uint64_t>(reads[i].rows);
        AsyncUploadRequest* request = Request(manager, 500 + static_cast<TextureID>(i), offset, size, reads[i].fails ? m_Folder + "/missing.resS" : m_File);
        // 500 by the number of rows keeps both sides within the fixture's limit of 4096, which one
        // long row would exceed.
        request->width = 500;
        request->height = reads[i].rows;
        offsets.push_back(offset);
        // A failing read advances the offset too, so the bytes expected for read i are found
        // through offsets[i] whichever of its neighbours fail.
        offset += size;
        queued.push_back({request, manager.QueueUploadTexture(request)});
    }
    const ConsoleHook previous = GetConsoleHook();
    SetConsoleHook(&CaptureConsole);
    for (size_t i = 0; i < queued.size(); ++i)
    {
        // Zero slices first: reads complete and queue up behind uploads that have not run yet.
        for (int32_t pass = 0; pass < 3; ++pass)
        {
            manager.TimeSlicedUpdate(&m_Device, 0, 1, 0);
            manager.WaitForCurrentRead();
        }
        // An earlier wait may already have finished this request, so the texture id is worked out
        // from i and not read back from the request.
        manager.WaitForRequest(&m_Device, queued[i].first, queued[i].second, 1, 500 + static_cast<TextureID>(i));
    }
    SetConsoleHook(previous);
    std::vector<size_t> good;
    for (size_t i = 0; i < std::size(reads); ++i)
        if (!reads[i].fails)
            good.push_back(i);
    ASSERT_EQ(m_Device.uploads.size(), good.size());
    for (size_t u = 0; u < good.size(); ++u)
    {
        // u counts uploads and i the queued reads. They part at read 2, the first that fails:
        // upload 2 is read 3, texture 503.
        const size_t i = good[u];
        const std::vector<uint8_t> expected(file.begin() + static_cast<ptrdiff_t>(offsets[i]),
            file.begin() + static_cast<ptrdiff_t>(offsets[i] + 500u * static_cast<uint64_t>(reads[i].rows)));
        EXPECT_EQ(m_Device.uploads[u].first, 500u + i);
        // Compared as one truth value, so a failure prints the number of the read and not hundreds
        // of thousands of bytes.
        EXPECT_TRUE(m_Device.uploads[u].second == expected) << "read " << i;
    }
    EXPECT_EQ(manager.GetPeakSize(), 1u << 20);
}
