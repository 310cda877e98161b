#pragma once
// The process-wide registry that connects sprites to the atlases holding them, by tag. A sprite that
// finds no atlas waits under its tags; once a frame the missing tags are asked of managed code, and a
// registering atlas serves every sprite waiting for its tag.
#include <cstdint>
#include <map>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/CoreString.h"

class Sprite;

// The managed request: true when somebody listened. A raised exception is reported as a managed exception
// entry led by exceptionReport, and sets raised; the result is then ignored.
typedef bool (*SpriteAtlasRequestFunction)(const char* tag, const char* exceptionReport, bool& raised);
void SetSpriteAtlasRequestFunction(SpriteAtlasRequestFunction function);

class alignas(16) SpriteAtlasManager
{
public:
    SpriteAtlasManager();
    virtual ~SpriteAtlasManager();

    void Register(int32_t atlasID);
    // The atlas to use for the sprite, or 0 after queueing a request.
    int32_t GetAtlas(const Sprite& sprite);
    void RequestAtlas(const Sprite& sprite);
    void Update();

    // For the tests: the atlases under a tag and the tags waiting for the managed request.
    const dynamic_array<int32_t>* GetAtlases(const char* tag) const;
    const dynamic_array<CoreString>& GetPendingTags() const { return m_PendingTags; }
    bool HasWaitingSprites(const char* tag) const;

private:
    // Whole-string comparison: the order is free, the matching exact.
    std::map<CoreString, dynamic_array<int32_t>> m_Atlases;
    std::map<CoreString, dynamic_array<int32_t>> m_Waiting;
    dynamic_array<CoreString> m_PendingTags;
    bool m_PurgeNeeded = false;
    bool m_RequestsPending = false;
};

// Null outside the run time's lifetime.
SpriteAtlasManager* GetSpriteAtlasManager();
int32_t SpriteAtlasManagerGetAtlas(const Sprite& sprite);
