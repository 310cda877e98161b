/*
 * Keeps two maps keyed by tag: the atlases registered and the sprites still waiting for one. A
 * lookup that finds no live atlas files the sprite under each of its tags and marks a request as
 * pending. The player loop step then passes the pending tags to the request function, and a later
 * registration under a tag hands its atlas to the sprites waiting there. Objects are held as
 * instance IDs, so liveness is checked again at each use, and dead atlases are dropped at the
 * start of the next update.
 */
#include "Runtime/Sprites/SpriteAtlasManager.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Foundation/Strings/StringFormat.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Sprites/Sprite.h"

namespace
{
SpriteAtlasManager* s_AtlasManager = nullptr;
SpriteAtlasRequestFunction s_Request = nullptr;

bool AtlasAlive(int32_t id)
{
    // The ops table may be absent or only partly filled; an atlas whose state cannot be asked
    // counts as dead.
    const SpriteAtlasOps* ops = GetSpriteAtlasOps();
    return id != 0 && ops && ops->isAlive && ops->isAlive(id);
}

const char* AtlasTag(int32_t id)
{
    const SpriteAtlasOps* ops = GetSpriteAtlasOps();
    const char* tag = ops && ops->getTag ? ops->getTag(id) : nullptr;
    return tag ? tag : "";
}

void SortUnique(dynamic_array<int32_t>& ids)
{
    std::sort(ids.begin(), ids.end());
    // std::unique only drops adjacent duplicates, hence the sort: {7, 3, 7} becomes {3, 7, 7} and
    // is cut to {3, 7}.
    ids.resize_uninitialized(static_cast<size_t>(std::unique(ids.begin(), ids.end()) - ids.begin()));
}

// Unsigned byte order, a prefix first.
bool TagBytesLess(const CoreString& a, const CoreString& b)
{
    const size_t n = std::min(a.size(), b.size());
    const int c = std::memcmp(a.c_str(), b.c_str(), n);
    return c != 0 ? c < 0 : a.size() < b.size();
}

void UpdateStep()
{
    // DestroyAtlasManager leaves this step installed, so it can run with no manager.
    if (s_AtlasManager)
        s_AtlasManager->Update();
}

void CreateAtlasManager(void*)
{
    s_AtlasManager = OrvixNew<SpriteAtlasManager>(kMemSpriteAtlas);
    SetPlayerLoopStep(kPlayerLoopSpriteAtlasUpdate, &UpdateStep);
}
void DestroyAtlasManager(void*)
{
    OrvixDelete(s_AtlasManager, kMemSpriteAtlas);
    s_AtlasManager = nullptr;
}
RuntimeInitializeAndCleanupRegistrar s_AtlasRegistrar(&CreateAtlasManager, &DestroyAtlasManager);
} // namespace

void SetSpriteAtlasRequestFunction(SpriteAtlasRequestFunction function) { s_Request = function; }

SpriteAtlasManager* GetSpriteAtlasManager() { return s_AtlasManager; }

int32_t SpriteAtlasManagerGetAtlas(const Sprite& sprite) { return s_AtlasManager ? s_AtlasManager->GetAtlas(sprite) : 0; }

SpriteAtlasManager::SpriteAtlasManager() : m_PendingTags(kMemSpriteAtlas) {}
SpriteAtlasManager::~SpriteAtlasManager() = default;

void SpriteAtlasManager::Register(int32_t atlasID)
{
    // A dead or zero ID is ignored, and sprites waiting for its tag keep waiting.
    if (!AtlasAlive(atlasID))
        return;
    const CoreString tag(AtlasTag(atlasID), kMemSpriteAtlas);
    auto found = m_Atlases.find(tag);
    if (found == m_Atlases.end())
        m_Atlases.emplace(tag, dynamic_array<int32_t>(kMemSpriteAtlas)).first->second.push_back(atlasID);
    else
    {
        found->second.push_back(atlasID);
        // Registering one atlas twice leaves a single entry.
        SortUnique(found->second);
    }
    auto waiting = m_Waiting.find(tag);
    if (waiting == m_Waiting.end())
        return;
    // Taken out first: a sprite refreshed here may ask again for another of its tags.
    dynamic_array<int32_t> sprites(kMemDynamicArray);
    sprites.swap(waiting->second);
    m_Waiting.erase(waiting);
    // A waiting sprite may have been destroyed since it asked; its ID then resolves to null and is
    // skipped.
    for (int32_t id : sprites)
        if (Sprite* sprite = PPtr<Sprite>(id).Get())
            sprite->SetAtlas(atlasID);
}

int32_t SpriteAtlasManager::GetAtlas(const Sprite& sprite)
{
    dynamic_array<int32_t> candidates(kMemTempAlloc);
    for (const CoreString& tag : sprite.GetAtlasTags())
    {
        auto found = m_Atlases.find(tag);
        if (found == m_Atlases.end())
            continue;
        for (int32_t id : found->second)
        {
            // Dead IDs are only flagged here; Update erases them, so the list being walked stays
            // unchanged.
            if (AtlasAlive(id))
                candidates.push_back(id);
            else
                m_PurgeNeeded = true;
        }
    }
    // One atlas can be reached through several tags. Candidates 42, 17, 42 become 17, 42: the
    // warning names two atlases and the lowest ID, 17, is returned.
    SortUnique(candidates);
    if (candidates.empty())
    {
        RequestAtlas(sprite);
        return 0;
    }
    if (candidates.size() > 1)
    {
        CoreString tags(kMemTempAlloc);
        for (int32_t id : candidates)
        {
            tags += AtlasTag(id);
            tags += ",";
        }
        WarningStringObject(
            FormatString("Sprite %s matches more than one atlases (%s). Default to first atlas.", sprite.GetName(), tags.c_str()).c_str(),
            sprite.GetInstanceID());
    }
    return candidates[0];
}

void SpriteAtlasManager::RequestAtlas(const Sprite& sprite)
{
    for (const CoreString& tag : sprite.GetAtlasTags())
    {
        auto waiting = m_Waiting.find(tag);
        if (waiting != m_Waiting.end())
        {
            // The tag's request is already out.
            waiting->second.push_back(sprite.GetInstanceID());
            continue;
        }
        m_Waiting.emplace(tag, dynamic_array<int32_t>(kMemDynamicArray)).first->second.push_back(sprite.GetInstanceID());
        // The tag can still be listed without a waiting entry: an Update pass that ended early
        // kept the list, and Register then removed the entry.
        if (std::find(m_PendingTags.begin(), m_PendingTags.end(), tag) == m_PendingTags.end())
            m_PendingTags.push_back(tag);
        m_RequestsPending = true;
    }
}

void SpriteAtlasManager::Update()
{
    if (m_PurgeNeeded)
    {
        for (auto it = m_Atlases.begin(); it != m_Atlases.end();)
        {
            dynamic_array<int32_t>& ids = it->second;
            ids.resize_uninitialized(static_cast<size_t>(std::remove_if(ids.begin(), ids.end(), [](int32_t id) { return !AtlasAlive(id); }) - ids.begin()));
            // A tag whose last atlas died loses its entry; erase returns the next valid iterator.
            it = ids.empty() ? m_Atlases.erase(it) : std::next(it);
        }
        m_PurgeNeeded = false;
    }
    if (!m_RequestsPending)
        return;
    // Cleared before the callbacks, so a pass that ends early is not repeated until RequestAtlas
    // sets it again.
    m_RequestsPending = false;
    if (m_PendingTags.empty())
        return;
    // Sorting sends the requests in byte order and brings equal tags together for std::unique.
    std::stable_sort(m_PendingTags.begin(), m_PendingTags.end(), &TagBytesLess);
    m_PendingTags.resize(static_cast<size_t>(std::unique(m_PendingTags.begin(), m_PendingTags.end()) - m_PendingTags.begin()));
    for (size_t i = 0; i < m_PendingTags.size(); ++i)
    {
        const CoreString& tag = m_PendingTags[i];
        bool raised = false;
        // With no function set, this is false and raised stays false, which leads to the warning
        // below.
        const bool listened =
            s_Request && s_Request(tag.c_str(), "Sprite Atlas : Exception triggering SpriteAtlasManager.atlasRequested callback.\n", raised);
        if (!raised && !listened)
            WarningString(FormatString("SpriteAtlasManager.atlasRequested wasn't listened to while %s requested.", tag.c_str()).c_str());
        // The whole list, tags answered in this pass included, goes out again after the next new request.
        if (raised || !listened)
            return;
    }
    m_PendingTags.clear();
}

const dynamic_array<int32_t>* SpriteAtlasManager::GetAtlases(const char* tag) const
{
    // The list may still hold dead IDs until the next purge, which can also erase the entry and
    // invalidate the returned pointer.
    auto found = m_Atlases.find(CoreString(tag, kMemTempAlloc));
    return found == m_Atlases.end() ? nullptr : &found->second;
}

// Stays true after the request has gone out, until an atlas registers under the tag.
bool SpriteAtlasManager::HasWaitingSprites(const char* tag) const { return m_Waiting.count(CoreString(tag, kMemTempAlloc)) != 0; }
