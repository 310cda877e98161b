/*
 * Serves catalog data assets as read-only files. A path loses its root to become an asset name,
 * and Open looks that up and hangs a record with the asset, its length and a read position on the
 * entry's nativeHandle. Reading, seeking and closing work through that record, and Close destroys
 * it. Mounting creates the single handler for "res:" and registers it with the file system;
 * unmounting reverses both steps.
 */
#include "Runtime/Platform/Services/AssetCatalogFileSystem.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "Host/Platform/DataAsset.h"
#include "Runtime/Foundation/Logging/LogAssert.h"

namespace
{
struct AssetCatalogFile
{
    // Shared ownership keeps the bytes alive for as long as the file is open.
    std::shared_ptr<host::DataAsset> asset;
    // Taken once at Open; reads and seeks are bounded by it.
    uint64_t length;
    uint64_t position;
};

AssetCatalogFile* OpenRecord(FileEntry& entry) { return static_cast<AssetCatalogFile*>(entry.nativeHandle); }

// Null means not found to every caller, including when the host has no data asset class; that case
// also prints a message.
std::shared_ptr<host::DataAsset> LookUp(const CoreString& name)
{
    if (!host::DataAsset::ClassAvailable())
    {
        ConsolePrint("Asset catalog file system is since iOS9 (path: \"%s\")\n", name.c_str());
        return nullptr;
    }
    return host::DataAsset::WithName(name.c_str());
}

AssetCatalogFileSystemHandler* s_Handler = nullptr;
} // namespace

AssetCatalogFileSystemHandler::AssetCatalogFileSystemHandler(const char* root) : m_Root(root, kMemPermanent) {}

CoreString AssetCatalogFileSystemHandler::AssetName(const char* path) const
{
    size_t i = 0;
    // A path shorter than the root stops at its own terminator, which differs from the root's next
    // character. For "res:/sounds/hit" this ends at 4, the slash loop moves to 5, and "sounds/hit"
    // is left.
    while (i < m_Root.size() && path[i] == m_Root[i])
        ++i;
    while (path[i] == '/')
        ++i;
    return CoreString(path + i, kMemFile);
}

bool AssetCatalogFileSystemHandler::OwnsPath(const char* path) { return strncmp(path, m_Root.c_str(), m_Root.size()) == 0; }

CoreString AssetCatalogFileSystemHandler::ToAbsolutePath(const char* path)
{
    CoreString out(m_Root.c_str(), kMemFile);
    // "sounds/hit" becomes "res:/sounds/hit"; AssetName drops the added slash again, so the asset
    // is the same.
    if (out.empty() || out[out.size() - 1] != '/')
        out += "/";
    out += path;
    return out;
}

void AssetCatalogFileSystemHandler::AttachEntry(FileEntry& entry)
{
    entry.owningHandler = this;
    entry.accessingHandler = this;
}

bool AssetCatalogFileSystemHandler::Open(FileEntry& entry, FileOpenMode mode, uint32_t)
{
    if (mode != kFileOpenRead)
        return false;
    std::shared_ptr<host::DataAsset> asset = LookUp(AssetName(entry.path));
    // Nothing has been written to the entry yet, so a failed open leaves it as it was.
    if (!asset)
        return false;
    // Close must delete it under the same label, kMemFile.
    AssetCatalogFile* record = OrvixNew<AssetCatalogFile>(kMemFile);
    record->asset = std::move(asset);
    record->length = record->asset->Data().size();
    record->position = 0;
    AttachEntry(entry);
    entry.nativeHandle = record;
    return true;
}

bool AssetCatalogFileSystemHandler::ReadAt(FileEntry& entry, uint64_t position, uint64_t size, void* buffer, uint64_t* bytesRead)
{
    AssetCatalogFile* record = OpenRecord(entry);
    if (!record || !record->asset)
        return false;
    uint64_t count = 0;
    // The test keeps the subtraction below from wrapping. With length 10, 5 bytes asked at 8 give
    // 2, and at 10 or beyond give 0; a short or empty read still succeeds.
    if (position <= record->length)
    {
        count = std::min(size, record->length - position);
        if (count > 0)
            memcpy(buffer, record->asset->Data().data() + position, count);
    }
    if (bytesRead)
        *bytesRead = count;
    // A read at a given position moves the current one too, which is how Read advances: it passes
    // the current position in.
    record->position = position + count;
    return true;
}

bool AssetCatalogFileSystemHandler::Read(FileEntry& entry, uint64_t size, void* buffer, uint64_t* bytesRead)
{
    AssetCatalogFile* record = OpenRecord(entry);
    return record && ReadAt(entry, record->position, size, buffer, bytesRead);
}

bool AssetCatalogFileSystemHandler::Close(FileEntry& entry)
{
    AssetCatalogFile* record = OpenRecord(entry);
    if (!record)
        return false;
    // Destroying the record also lets go of its share in the asset.
    OrvixDelete(record, kMemFile);
    entry.errorCode = kFileSystemErrorNone;
    // Cleared so that a second Close finds no record and returns false.
    entry.nativeHandle = nullptr;
    return true;
}

bool AssetCatalogFileSystemHandler::Seek(FileEntry& entry, int64_t offset, FileOrigin origin)
{
    AssetCatalogFile* record = OpenRecord(entry);
    if (!record || !record->asset)
        return false;
    // Unsigned on purpose of the single bound below: at position 5 an offset of -2 wraps round to
    // 3, while -6 wraps to a huge value and is refused.
    uint64_t target;
    switch (origin)
    {
    case kFileOriginBegin:
        target = static_cast<uint64_t>(offset);
        break;
    case kFileOriginCurrent:
        target = record->position + static_cast<uint64_t>(offset);
        break;
    case kFileOriginEnd:
        // Counted backwards from the end: length 10 and offset 3 give 7.
        target = record->length - static_cast<uint64_t>(offset);
        break;
    default:
        // An origin we do not know is a caller's error: the position stays where it was.
        return false;
    }
    // The end itself is allowed, and reading there gives 0 bytes. A refused seek leaves the
    // position alone.
    if (target > record->length)
        return false;
    record->position = target;
    return true;
}

uint64_t AssetCatalogFileSystemHandler::GetPosition(FileEntry& entry)
{
    AssetCatalogFile* record = OpenRecord(entry);
    return record ? record->position : 0;
}

// Works on an entry that is not open by looking the asset up; 0 then stands for a missing asset as
// well as an empty one.
uint64_t AssetCatalogFileSystemHandler::GetSize(FileEntry& entry)
{
    if (AssetCatalogFile* record = OpenRecord(entry))
        return record->length;
    std::shared_ptr<host::DataAsset> asset = LookUp(AssetName(entry.path));
    return asset ? asset->Data().size() : 0;
}

bool AssetCatalogFileSystemHandler::Exists(const char* path) { return LookUp(AssetName(path)) != nullptr; }

void MountAssetCatalogFileSystem()
{
    // A repeated mount keeps the present handler.
    if (s_Handler)
        return;
    void* memory = ORVIX_MALLOC_ALIGNED(kMemPermanent, sizeof(AssetCatalogFileSystemHandler), 16);
    s_Handler = new (memory) AssetCatalogFileSystemHandler("res:");
    // A refused handler is destroyed and the pointer cleared, so a later call can try again.
    if (!FileSystemMountHandler(s_Handler))
    {
        OrvixDelete(s_Handler, kMemPermanent);
        s_Handler = nullptr;
    }
}

void UnmountAssetCatalogFileSystem()
{
    if (!s_Handler)
        return;
    // Unmounted before it is destroyed, so the file system is not left with a pointer to a dead
    // handler.
    FileSystemUnmountHandler(s_Handler);
    OrvixDelete(s_Handler, kMemPermanent);
    s_Handler = nullptr;
}
