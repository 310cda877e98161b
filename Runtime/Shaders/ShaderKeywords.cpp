/*
 * Gives every shader keyword name a number from 0 to 255 and turns keyword sets into text and
 * back. A lookup first asks the thread's own small memory of recent names, then the shared table
 * under a read lock, and registers a new name under the write lock. Numbers are handed out in
 * order of registration, so the built-in names go in as soon as the table is made. A generation
 * counter, raised when the table is made and when it is destroyed, turns each thread's remembered
 * answers stale.
 */
#include "Runtime/Shaders/ShaderKeywords.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Runtime/Foundation/Memory/LabelledAllocator.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/ReaderWriterSpinLock.h"
#include "Runtime/GfxDevice/GfxPluginInterfaces.h"
#include "Runtime/Serialization/Files/FileUtilities.h"

namespace
{
// The position in this table is the index: registration into an empty registry hands out 0, 1, 2
// and so on, so SPOT gets 0 and INSTANCING_ON 25. An entry moved or inserted here must move in
// BuiltinShaderKeyword too.
const char* const kBuiltinKeywords[kBuiltinShaderKeywordCount] = {"SPOT", "DIRECTIONAL", "DIRECTIONAL_COOKIE", "POINT", "POINT_COOKIE",
    "SHADOWS_DEPTH", "SHADOWS_SCREEN", "SHADOWS_CUBE", "SHADOWS_SOFT", "SHADOWS_SPLIT_SPHERES", "SHADOWS_SINGLE_CASCADE", "LIGHTMAP_ON",
    "DIRLIGHTMAP_COMBINED", "DYNAMICLIGHTMAP_ON", "LIGHTMAP_SHADOW_MIXING", "SHADOWS_SHADOWMASK", "FOG_LINEAR", "FOG_EXP", "FOG_EXP2", "_EMISSION",
    "VERTEXLIGHT_ON", "SOFTPARTICLES_ON", "ORVIX_HDR_ON", "LOD_FADE_PERCENTAGE", "LOD_FADE_CROSSFADE", "INSTANCING_ON", "PROCEDURAL_INSTANCING_ON",
    "ORVIX_SINGLE_PASS_STEREO", "ETC1_EXTERNAL_ALPHA", "STEREO_INSTANCING_ON", "STEREO_MULTIVIEW_ON", "EDITOR_VISUALIZATION"};

struct KeywordRegistry
{
    ReaderWriterSpinLock lock;
    // Looked up for every keyword of every variant a shader loads: hashed, keyed by the registry's copies.
    std::unordered_map<std::string_view, int32_t, std::hash<std::string_view>, std::equal_to<std::string_view>,
        LabelledAllocator<std::pair<const std::string_view, int32_t>, kMemShader>>
        names;
    // The same copies the map's keys view, found by index; null where no name is registered yet.
    // An entry does not change once set, which lets a longer name be compared with it without the
    // lock.
    const char* byIndex[kMaxShaderKeywords] = {};

    ~KeywordRegistry()
    {
        for (auto& entry : names)
            FreeWithLabel(const_cast<char*>(entry.first.data()), kMemShader);
    }
};

KeywordRegistry* s_Keywords = nullptr;
// Tells one registry's indices from an earlier one's; 0 is never a registry's.
std::atomic<uint32_t> s_Generation{0};

// Every variant a shader loads names its keywords again: each thread remembers the names it looked up last,
// answered without the registry's lock and hash. A name keeps its index while its registry lives.
struct RecentKeyword
{
    uint64_t head;
    uint64_t tail;
    size_t length;
    // Zero marks a slot never filled, since a live registry's generation is at least 1.
    uint32_t generation;
    int32_t index;
};
constexpr size_t kRecentKeywords = 16;
thread_local RecentKeyword t_RecentKeywords[kRecentKeywords] = {};

RecentKeyword& RecentSlot(uint64_t head, uint64_t tail, size_t length)
{
    // The top four bits of the product pick one of the 16 slots; names that share a slot overwrite
    // each other, which costs only a new lookup.
    return t_RecentKeywords[((head ^ (tail * 0x9E3779B97F4A7C15ull) ^ length) * 0xBF58476D1CE4E5B9ull) >> 60];
}

KeywordRegistry& KeywordRegistryInstance()
{
    if (s_Keywords == nullptr)
        ShaderKeywordRegistryInit();
    return *s_Keywords;
}
} // namespace


int32_t ShaderKeywordSet::Count() const
{
    return std::popcount(words[0]) + std::popcount(words[1]) + std::popcount(words[2]) + std::popcount(words[3]);
}

void ShaderKeywordRegistryInit()
{
    if (s_Keywords != nullptr)
        return;
    // The pointer and the new generation are set before the first name goes in:
    // ShaderKeywordFromName fetches the registry itself and would start this function again if it
    // were still null.
    s_Keywords = OrvixNew<KeywordRegistry>(kMemShader);
    s_Generation.fetch_add(1, std::memory_order_acq_rel);
    for (const char* name : kBuiltinKeywords)
        ShaderKeywordFromName(name);
    // Shader-compiler extensions reserve keywords by name.
    SetShaderKeywordIndexLookup(&ShaderKeywordFromName);
}

void ShaderKeywordRegistryCleanup()
{
    SetShaderKeywordIndexLookup(nullptr);
    // Raised before the names are freed, so that no remembered slot matches and leads to an index
    // of the destroyed registry.
    s_Generation.fetch_add(1, std::memory_order_acq_rel);
    OrvixDelete(s_Keywords, kMemShader);
    s_Keywords = nullptr;
}

uint32_t ShaderKeywordRegistryGeneration() { return s_Generation.load(std::memory_order_acquire); }

int32_t ShaderKeywordFromName(const char* name)
{
    if (name == nullptr)
        name = "";
    // The registry is fetched before the generation is read, because the first call creates it and
    // raises the number.
    KeywordRegistry& registry = KeywordRegistryInstance();
    const size_t length = strlen(name);
    uint64_t head, tail;
    KeywordNameWords(name, length, head, tail);
    const uint32_t generation = s_Generation.load(std::memory_order_acquire);
    RecentKeyword& recent = RecentSlot(head, tail, length);
    // A longer name is compared with the registry's copy, which lives as long as its generation.
    if (recent.generation == generation && recent.length == length && recent.head == head && recent.tail == tail &&
        (length <= 16 || memcmp(registry.byIndex[recent.index], name, length) == 0))
        return recent.index;
    const auto remember = [&](int32_t index) {
        recent = RecentKeyword{head, tail, length, generation, index};
        return index;
    };
    size_t size;
    {
        ReaderWriterSpinLock::AutoReadLock read(registry.lock);
        const auto found = registry.names.find(std::string_view(name, length));
        if (found != registry.names.end())
            return remember(found->second);
        size = registry.names.size();
    }
    if (size < kMaxShaderKeywords)
    {
        // Copied before the write lock is taken, to keep that lock short; the extra byte is the
        // terminator, as ShaderKeywordName hands the copy out as a C string.
        char* copy = static_cast<char*>(AllocateWithLabelDefaultOptions(length + 1, kMemShader, 16, __FILE__, __LINE__));
        memcpy(copy, name, length + 1);
        ReaderWriterSpinLock::AutoWriteLock write(registry.lock);
        // Another thread may have registered the same name between the two locks; its index wins
        // and this copy goes.
        const auto found = registry.names.find(std::string_view(name, length));
        if (found != registry.names.end())
        {
            FreeWithLabel(copy, kMemShader);
            return remember(found->second);
        }
        const int32_t index = static_cast<int32_t>(registry.names.size());
        if (index < kMaxShaderKeywords)
        {
            registry.names.emplace(std::string_view(copy, length), index);
            registry.byIndex[index] = copy;
            return remember(index);
        }
        FreeWithLabel(copy, kMemShader);
    }
    // Each refused name is reported once.
    std::string message = "Maximum number (256) of shader keywords exceeded, keyword ";
    message += name;
    message += " will be ignored.\nYou will have to delete some shaders or make them use less keywords.\nKeywords used in project now:";
    {
        ReaderWriterSpinLock::AutoReadLock read(registry.lock);
        // In byte order of the names, as an ordered registry would list them.
        std::vector<std::string_view> sorted;
        sorted.reserve(registry.names.size());
        for (const auto& entry : registry.names)
            sorted.push_back(entry.first);
        std::sort(sorted.begin(), sorted.end());
        for (std::string_view keyword : sorted)
        {
            message += ' ';
            message += keyword;
        }
    }
    ReportLogMessageOnce(CoreString(message.c_str()), 0x100, 0);
    return kShaderKeywordOverflow;
}

const char* ShaderKeywordName(int32_t index)
{
    if (index < 0 || index >= kMaxShaderKeywords)
        return "";
    KeywordRegistry& registry = KeywordRegistryInstance();
    ReaderWriterSpinLock::AutoReadLock read(registry.lock);
    const char* name = registry.byIndex[index];
    return name ? name : "";
}

void KeywordSetFromText(const char* text, ShaderKeywordSet& set)
{
    set.Reset();
    if (text == nullptr)
        return;
    std::string piece;
    for (const char* p = text;; ++p)
    {
        // The final zero ends a piece just as a space does, so the last name is not lost: "SPOT
        // FOG_EXP" enables 0 and 17, and the empty piece between the two spaces is skipped.
        if (*p == ' ' || *p == 0)
        {
            if (!piece.empty())
                set.Enable(ShaderKeywordFromName(piece.c_str()));
            piece.clear();
            if (*p == 0)
                break;
        }
        else
            piece += *p;
    }
}

void KeywordSetToNames(const ShaderKeywordSet& set, std::vector<std::string>& names)
{
    names.clear();
    names.reserve(static_cast<size_t>(set.Count()));
    for (int32_t i = 0; i < kMaxShaderKeywords; ++i)
        if (set.IsEnabled(i))
            names.emplace_back(ShaderKeywordName(i));
    // Sorted by name, not by index, so that equal sets give the same list whatever order the names
    // were registered in.
    std::sort(names.begin(), names.end());
}

void KeywordSetToText(const ShaderKeywordSet& set, std::string& text)
{
    std::vector<std::string> names;
    KeywordSetToNames(set, names);
    // One space between each two names: SPOT and FOG_EXP need 1 + 4 + 7 = 12 characters.
    size_t length = names.empty() ? 0 : names.size() - 1;
    for (const std::string& name : names)
        length += name.size();
    text.clear();
    text.reserve(length);
    for (size_t i = 0; i < names.size(); ++i)
    {
        if (i)
            text += ' ';
        text += names[i];
    }
}
