// Cache files of procedural outputs: one folder per material state (named by the state's hash) in the
// caching manager's current cache, one LZ4-compressed file per output, listed in the folder's info file.
#include <lz4.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Objects/Files/CachingManager.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Serialization/Files/FileUtilities.h"
#include "Runtime/Shaders/ProceduralLinking.h"
#include "Runtime/Shaders/ProceduralTexture.h"
#include "Runtime/Textures/Image.h"
#include "Runtime/Textures/Texture.h"

namespace
{
constexpr uint32_t kCacheSignature = 0xF0000D01u;
constexpr size_t kCacheHeader = 20;
// The path flags that keep a file out of the device backups.
constexpr uint32_t kExcludeFromBackupFlags = 10;
// The upload takes an output of an unknown kit format as RGBA32.
constexpr int32_t kCacheFallbackFormat = 4;

bool Cached(const ProceduralGenerationRecord& record) { return record.loadingBehaviour == 4 || record.loadingBehaviour == 5; }

std::string FileName(const ProceduralOutputRecord& output) { return std::to_string(output.GraphIdentifier()) + ".cache"; }

// The folder's listed files that are plain names inside it; an info file naming anything else (another
// folder, a parent) is not trusted with those entries, which would otherwise be deleted on a failed read.
std::vector<std::string> ReadList(const std::string& folder)
{
    std::vector<std::string> list;
    const std::filesystem::path inside = (std::filesystem::path(folder) / "x").lexically_normal().parent_path();
    dynamic_array<CoreString> names(kMemTempAlloc);
    if (!CachingReadEntryInfo(CoreString(folder.c_str()), nullptr, &names))
        return list;
    for (const CoreString& name : names)
    {
        const std::filesystem::path path(name.c_str());
        const std::string file = path.filename().string();
        const bool plain = !file.empty() && file != "." && file != ".." && path.lexically_normal().parent_path() == inside;
        if (plain)
            list.push_back(path.string());
        else
            WarningStringFormat("The procedural cache folder '%s' lists '%s', which is not one of its files; it is left alone.", folder.c_str(), name.c_str());
    }
    return list;
}

void WriteList(const std::string& folder, const std::vector<std::string>& list)
{
    dynamic_array<CoreString> names(kMemTempAlloc);
    for (const std::string& path : list)
        names.push_back(CoreString(path.c_str()));
    CachingWriteInfoFileNow(CoreString(folder.c_str()), names);
}

void Drop(std::vector<std::string>& list, const std::string& path)
{
    for (auto it = list.begin(); it != list.end(); ++it)
        if (*it == path)
        {
            list.erase(it);
            return;
        }
}

uint32_t Read32(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

bool ReadCacheFile(const std::string& path, ProceduralGeneratedOutput& entry)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        return false;
    const std::streamoff length = file.tellg();
    if (length < 0 || !file.seekg(0))
        return false;
    // The file's bytes go through a temporary block; the decoded pixels become the entry's own.
    const size_t size = static_cast<size_t>(length);
    uint8_t* bytes = size != 0 ? static_cast<uint8_t*>(AllocateWithLabel(size, 16, kMemTempAlloc, kAllowFailure, __FILE__, __LINE__)) : nullptr;
    const bool read = bytes != nullptr && file.read(reinterpret_cast<char*>(bytes), length);
    const bool parsed = read && ParseProceduralCacheFile(bytes, size, entry);
    if (bytes != nullptr)
        ORVIX_FREE(kMemTempAlloc, bytes);
    return parsed;
}

// The whole mip chain the description names, in the engine format the output uploads as.
uint64_t ChainSize(const ProceduralGeneratedOutput& output)
{
    const int32_t width = static_cast<int32_t>(output.width), height = static_cast<int32_t>(output.height);
    if (width <= 0 || height <= 0)
        return 0;
    const int32_t mips = output.mipCount != 0 ? static_cast<int32_t>(output.mipCount) : FullMipCountOfSize(width, height);
    const int32_t format = ProceduralEngineFormatOfKitFormat(output.pixelFormat);
    return CalculateMipChainByteSize(width, height, format < 0 ? kCacheFallbackFormat : format, mips);
}

bool WriteCompressed(std::ofstream& file, const ProceduralGeneratedOutput& output, uint64_t uncompressed, Cache* cache)
{
    const int bound = LZ4_compressBound(static_cast<int>(uncompressed));
    char* block = bound > 0 ? static_cast<char*>(AllocateWithLabel(static_cast<uint64_t>(bound), 16, kMemTempAlloc, kAllowFailure, __FILE__, __LINE__)) : nullptr;
    if (block == nullptr)
    {
        ErrorStringFormat("Could not allocate %d bytes for cache data compression", bound);
        return false;
    }
    const int compressed = LZ4_compress_default(reinterpret_cast<const char*>(output.texels.data()), block, static_cast<int>(uncompressed), bound);
    bool written = false;
    if (compressed <= 0)
        ErrorString("LZ4 compression failure during cache data compression");
    // Without room in the cache the output is simply not kept.
    else if (!cache || CacheFreeSpace(*cache, compressed + static_cast<int64_t>(kCacheHeader)))
    {
        uint8_t header[kCacheHeader] = {};
        memcpy(header, &kCacheSignature, 4);
        header[4] = static_cast<uint8_t>(output.width);
        header[5] = static_cast<uint8_t>(output.width >> 8);
        header[6] = static_cast<uint8_t>(output.height);
        header[7] = static_cast<uint8_t>(output.height >> 8);
        header[8] = static_cast<uint8_t>(output.pixelFormat);
        header[9] = static_cast<uint8_t>(output.extra);
        header[10] = static_cast<uint8_t>(output.mipCount);
        const uint32_t c = static_cast<uint32_t>(compressed), u = static_cast<uint32_t>(uncompressed);
        memcpy(header + 12, &c, 4);
        memcpy(header + 16, &u, 4);
        written = file.write(reinterpret_cast<const char*>(header), kCacheHeader) && file.write(block, compressed) && file.flush();
        if (!written)
            ErrorString("Error while writing compressed cache data");
    }
    ORVIX_FREE(kMemTempAlloc, block);
    return written;
}

bool WriteCacheFile(const std::string& path, const ProceduralGeneratedOutput& output, Cache* cache)
{
    // The block must hold the whole chain its description names; a shorter one is not read past.
    const uint64_t uncompressed = ChainSize(output);
    if (uncompressed == 0 || uncompressed > output.texels.size() || uncompressed > static_cast<uint64_t>(LZ4_MAX_INPUT_SIZE))
    {
        ErrorString("Error while writing compressed cache data");
        return false;
    }
    bool written = false;
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        if (!file)
            return false;
        written = WriteCompressed(file, output, uncompressed, cache);
    }
    // Cache files are made again when missing; they stay out of the device's backups.
    PathSetFlags(CoreString(path.c_str()), kExcludeFromBackupFlags, kExcludeFromBackupFlags);
    return written;
}

} // namespace

bool ParseProceduralCacheFile(const uint8_t* data, size_t size, ProceduralGeneratedOutput& entry)
{
    if (data == nullptr || size < kCacheHeader)
        return false;
    const uint32_t compressed = Read32(data + 12), uncompressed = Read32(data + 16);
    // The length must be exactly the header and the compressed block; sizes past a sane image, or past what
    // the block can decode to (one LZ4 length byte stands for at most 255 bytes), are refused before
    // anything is allocated.
    if (Read32(data) != kCacheSignature || compressed == 0 || uncompressed == 0 || static_cast<uint64_t>(size) != static_cast<uint64_t>(compressed) + kCacheHeader ||
        uncompressed > (1u << 28) || uncompressed > static_cast<uint64_t>(compressed) * 255 + 64)
        return false;
    entry.width = static_cast<uint32_t>(data[4] | (data[5] << 8));
    entry.height = static_cast<uint32_t>(data[6] | (data[7] << 8));
    entry.pixelFormat = data[8];
    entry.extra = data[9];
    entry.mipCount = data[10];
    // A block the memory cannot hold fails this read (OnMalloc reports it); the output is generated instead.
    if (!entry.texels.Allocate(uncompressed))
        return false;
    const int decoded = LZ4_decompress_safe(reinterpret_cast<const char*>(data + kCacheHeader), reinterpret_cast<char*>(entry.texels.data()),
        static_cast<int>(compressed), static_cast<int>(uncompressed));
    if (decoded != static_cast<int>(uncompressed))
    {
        entry.texels.clear();
        return false;
    }
    return true;
}

namespace
{
std::string FolderPath(const ProceduralGenerationRecord& record, Cache*& cache)
{
    cache = CachingManagerGetCurrentCache();
    if (!cache)
        return std::string();
    return CacheGetPath(*cache, CoreString(ProceduralGenerator::CacheFolderName(record).c_str()), true).c_str();
}
} // namespace

std::string ProceduralGenerator::CacheFolderName(const ProceduralGenerationRecord& record)
{
    std::string name;
    for (uint8_t byte : record.cacheHash)
        name += std::to_string(byte);
    return name;
}

bool ProceduralGenerator::ReadCachedOutputs(ProceduralGenerationRecord& record, std::set<uint32_t>& cached)
{
    if (!Cached(record) || (record.flags & kProceduralCacheStale))
        return false;
    Cache* cache = nullptr;
    const std::string folder = FolderPath(record, cache);
    if (folder.empty())
        return false;
    std::vector<std::string> list = ReadList(folder);
    if (list.empty())
        return false;
    bool result = true;
    std::map<int32_t, ProceduralGeneratedOutput> read;
    for (const ProceduralOutputRecord& output : record.outputs)
    {
        if (output.texture == 0)
            continue;
        const std::string path = folder + "/" + FileName(output);
        if (ReadCacheFile(path, read[output.texture]))
            cached.insert(output.GraphIdentifier());
        else
        {
            read.erase(output.texture);
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
            Drop(list, path);
            result = false;
        }
    }
    m_Generated = std::move(read);
    if (list.empty())
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        return false;
    }
    WriteList(folder, list);
    CacheTouchEntry(*cache, CoreString(folder.c_str()), CachingCurrentTime());
    return result;
}

void ProceduralGenerator::WriteCachedOutputs(ProceduralGenerationRecord& record, const std::set<uint32_t>& cached)
{
    if (!Cached(record) || (record.flags & (kProceduralCacheWritten | kProceduralCacheStale)))
        return;
    Cache* cache = nullptr;
    const std::string folder = FolderPath(record, cache);
    if (folder.empty())
        return;
    std::vector<std::string> list = ReadList(folder);
    for (const auto& generated : m_Generated)
    {
        const ProceduralOutputRecord* output = nullptr;
        for (const ProceduralOutputRecord& candidate : record.outputs)
            if (candidate.texture == generated.first)
            {
                output = &candidate;
                break;
            }
        if (!output || cached.count(output->GraphIdentifier()))
            continue;
        const std::string path = folder + "/" + FileName(*output);
        std::error_code ignored;
        // A file already there for a texture that is uploading or uploaded stands as written, and is listed.
        const bool kept = (output->uploadState == 3 || output->uploadState == 4) && std::filesystem::exists(path, ignored);
        if (kept || WriteCacheFile(path, generated.second, cache))
        {
            if (std::find(list.begin(), list.end(), path) == list.end())
                list.push_back(path);
        }
        else
        {
            std::filesystem::remove(path, ignored);
            Drop(list, path);
        }
    }
    if (list.empty())
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        return;
    }
    WriteList(folder, list);
    // The folder is the cache's entry, sized as the start-up index sizes it (every file in it, the info file
    // too): only folders can be deleted to make room, and the index, which counts the folder, then
    // replaces this record instead of counting the same files a second time.
    int64_t size = 0;
    std::error_code failed;
    for (const std::filesystem::directory_entry& file : std::filesystem::directory_iterator(folder, failed))
    {
        std::error_code unsized;
        if (!file.is_symlink(unsized) && file.is_regular_file(unsized))
        {
            const uintmax_t bytes = file.file_size(unsized);
            size += unsized ? 0 : static_cast<int64_t>(bytes);
        }
    }
    CacheIndexEntry(*cache, CoreString(folder.c_str()), size);
    record.flags |= kProceduralCacheWritten;
}
