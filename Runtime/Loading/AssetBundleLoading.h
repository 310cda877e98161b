#pragma once
// Loading asset bundles: the "archive:/" file system their files are read through, the manager that
// knows the loaded bundles by name and by scene, the operation that opens a bundle archive, checks its
// CRC and makes its AssetBundle object live, and the unload that takes a bundle down again.
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Loading/AssetBundle.h"
#include "Runtime/Loading/PreloadManager.h"
#include "Runtime/Serialization/Archive/ArchiveFileSystem.h"

// Owns the paths under "archive:/"; listed in the global file system while it serves a bundle.
class AssetBundleFileSystem : public FileSystemHandler
{
public:
    AssetBundleFileSystem();
    ~AssetBundleFileSystem() override;

    bool AddArchive(ArchiveStorageReader* reader);
    void RemoveArchive(ArchiveStorageReader* reader);
    bool IsRegistered() const { return m_Registered; }

    bool Open(FileEntry&, FileOpenMode, uint32_t) override { return false; }
    bool ReadAt(FileEntry&, uint64_t, uint64_t, void*, uint64_t*) override { return false; }
    bool Read(FileEntry&, uint64_t, void*, uint64_t*) override { return false; }
    bool WriteAt(FileEntry&, uint64_t, uint64_t, const void*, uint64_t*) override { return false; }
    bool Write(FileEntry&, uint64_t, const void*, uint64_t*) override { return false; }
    bool Close(FileEntry&) override { return false; }
    bool Seek(FileEntry&, int64_t, FileOrigin) override { return false; }
    uint64_t GetPosition(FileEntry&) override { return 0; }
    bool SetLength(FileEntry&, uint64_t) override { return false; }
    uint64_t GetSize(FileEntry&) override { return 0; }
    bool OwnsPath(const char* path) override;
    CoreString ToAbsolutePath(const char* path) override;
    bool IsAbsolutePath(const char* path) override { return OwnsPath(path); }
    void AttachEntry(FileEntry& entry) override;
    void ReleaseEntry(FileEntry&) override {}
    const char* GetName() override { return "ArchiveRedirect"; }
    bool IsDirectory(const char*) override { return false; }
    bool CreateDirectory(const char*) override { return false; }
    bool Delete(const char*, bool) override { return false; }
    bool Lock(FileEntry& entry, FileLockMode) override;
    bool Enumerate(FileEntry&, FileEntryInfoArray&, bool, int32_t*, uint32_t) override { return false; }
    bool Exists(const char*) override { return false; }

private:
    ArchiveFileSystem* m_Inner = nullptr;
    bool m_Registered = false;
};
AssetBundleFileSystem* GetAssetBundleFileSystem();

// "CAB-..." and "CustomAssetBundle..." nodes name their folder themselves, "BuildPlayer-..." by their
// file name; anything else lives straight under "archive:/".
CoreString AssetBundleArchiveFolderName(const char* nodePath);
CoreString AssetBundleArchivePath(const char* nodePath);

class SerializedFile;
// A file that stores type trees passes; one without them passes only when each stored class's type hash (a
// script's by its script identifier) equals the one the build settings hold; false with the message else.
bool AssetBundleCheckFileTypes(const SerializedFile* file, const char* name, CoreString& message);

// The loaded bundles (main thread and loading thread).
void AssetBundleManagerRegisterBundle(AssetBundle* bundle);
void AssetBundleManagerUnregisterBundle(AssetBundle* bundle);
AssetBundle* AssetBundleManagerFindBundleByName(const char* name);
bool AssetBundleManagerResolveScene(const char* reference, CoreString& scenePath, CoreString& sceneFilePath);
// Adds the preload lists of the bundles the objects come from (following their dependencies), then
// orders the list: scripts first, then by file and local identifier. The manager's read lock is not
// recursive: a caller that already holds it says so.
void AssetBundleManagerCollectPreloadData(AssetBundle* bundle, const dynamic_array<CoreString>& dependencies, dynamic_array<int32_t>& ids,
    bool scriptsOnly, bool lockHeld);
// Appends, in ascending order, what the finished in-flight bundle operations preload (the unused-asset
// collection keeps it).
void AssetBundleManagerCollectInFlightPreloadIDs(dynamic_array<int32_t>& ids);
size_t AssetBundleManagerBundleCount();

enum AssetBundleLoadError : int32_t
{
    kAssetBundleNoError = 0,
    kAssetBundleCancelled = 1,
    kAssetBundleInvalidCRC = 2,
    kAssetBundleCacheFailed = 3,
    kAssetBundleNotABundle = 4,
    kAssetBundleNoSerializedData = 5,
    kAssetBundleIncompatible = 6,
    kAssetBundleAlreadyLoaded = 7,
    kAssetBundleReadFailed = 8,
    kAssetBundleDecompressFailed = 9,
};

class AssetBundleLoadFromAsyncOperation : public PreloadManagerOperation
{
public:
    explicit AssetBundleLoadFromAsyncOperation(MemoryLabel label);
    ~AssetBundleLoadFromAsyncOperation() override;

    bool IsDone() override { return m_ErrorCode.load(std::memory_order_acquire) != 0 || PreloadManagerOperation::IsDone(); }
    void Perform() override {}
    void IntegrateMainThread() override;

    // 0 opened, 1 not usable without conversion, -1 failed.
    int32_t OpenArchive(const char* path, uint64_t baseOffset = 0);
    bool CheckCRC();
    bool LoadBundle();
    void SetError(int32_t code, const char* message = nullptr);
    void Cancel() { SetError(kAssetBundleCancelled); }
    int32_t GetErrorCode() const { return m_ErrorCode.load(std::memory_order_acquire); }
    CoreString GetError();
    void SetName(const char* name) { m_Name = name ? name : ""; }
    void SetExpectedCRC(uint32_t crc) { m_ExpectedCRC = crc; }
    // The folder holding the bundle's data: a memory-file-system folder this operation made (released
    // on destruction or by the bundle's unload), or a cache entry.
    void SetDataPath(const char* path, bool cached);
    AssetBundle* GetBundle() const;

protected:
    bool ProduceBundle(const dynamic_array<CoreString>& paths);
    void UnloadStreams(const dynamic_array<CoreString>& paths);

    CoreString m_DataPath;
    bool m_DataPathIsCached = false;
    ArchiveStorageReader* m_Reader = nullptr;
    std::atomic<int32_t> m_BundleInstanceID{0};
    uint32_t m_ExpectedCRC = 0;
    std::atomic<int32_t> m_ErrorCode{0};
    CoreString m_ErrorMessage;
    Mutex m_ErrorMutex;
    CoreString m_Name;
};

// Opens the archive at the path and queues its loading step on the preload manager; null (after an
// error) when the file is no usable bundle or its CRC differs. The operation comes with the caller's
// reference.
// The archive may start `offset` bytes into the file.
AssetBundleLoadFromAsyncOperation* AssetBundleLoadFromFile(const char* path, uint32_t crc = 0, uint64_t offset = 0);

// Takes a loaded bundle down; with destroyObjects the objects loaded from it go too.
void AssetBundleUnload(AssetBundle* bundle, bool destroyObjects);
