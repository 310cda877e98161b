#pragma once
// A test component that notes the camera and visibility messages its game object receives.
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
};
