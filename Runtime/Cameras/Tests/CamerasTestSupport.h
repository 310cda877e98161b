#pragma once
// A test component that notes the camera and visibility messages its game object receives.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Objects/GameObjects/GameObject.h"

extern Type g_TypeRecord_MessageListener;

class MessageListener : public Component
{
    ORVIX_DECLARE_OBJECT(MessageListener, Component)
public:
    // Handles the tracked "OnWillRenderObject", as a script with that method would.
    uint32_t GetSupportedMessages() override;
    // "message gameObjectName", in arrival order.
    static inline std::vector<std::string> heard;
    // Run after each message is noted, when set.
    static inline void (*onHeard)(Component* receiver, int32_t messageID) = nullptr;
};

// Little-endian words for fixtures spelled from the stored layout.
struct StoredBytes
{
    std::vector<uint8_t> data;
    StoredBytes& I32(int32_t v)
    {
        for (int i = 0; i < 4; ++i)
            data.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
        return *this;
    }
    StoredBytes& U32(uint32_t v) { return I32(static_cast<int32_t>(v)); }
    StoredBytes& I64(int64_t v)
    {
        I32(static_cast<int32_t>(v));
        return I32(static_cast<int32_t>(v >> 32));
    }
    StoredBytes& F32(float f)
    {
        int32_t v;
        memcpy(&v, &f, 4);
        return I32(v);
    }
    StoredBytes& U8(uint8_t v)
    {
        data.push_back(v);
        return *this;
    }
    StoredBytes& Pad(int count)
    {
        data.insert(data.end(), static_cast<size_t>(count), 0);
        return *this;
    }
    // An object reference: file index, then the 64-bit object id.
    StoredBytes& Ref(int32_t id) { return I32(id).I64(0); }
};
