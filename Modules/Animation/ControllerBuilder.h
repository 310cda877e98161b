#pragma once
// Builds a controller constant from a plain description: parameters, and layers each with its own state
// machine of single-clip states joined by exit-time and conditional transitions. The content builder
// compiles controllers through it; the names behind every hash go to the table of strings.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Modules/Animation/Kinetra/ConstantsController.h"
#include "Modules/Animation/Kinetra/MemoryAllocator.h"

namespace orvix::animation
{
struct ControllerParameterDesc
{
    std::string name;
    uint32_t type = 1; // 1 float, 3 int, 4 bool, 9 trigger
    float defaultFloat = 0.0f;
    int32_t defaultInt = 0;
    bool defaultBool = false;
};

struct ControllerConditionDesc
{
    uint32_t mode = kinetra::kConditionModeIf;
    std::string parameter;
    float threshold = 0.0f;
};

struct ControllerTransitionDesc
{
    uint32_t destination = 0; // state index within the layer
    bool hasExitTime = false;
    float exitTime = 0.9f;
    float duration = 0.0f;
    bool fixedDuration = false;
    float offset = 0.0f;
    std::vector<ControllerConditionDesc> conditions;
};

struct ControllerStateDesc
{
    std::string name;
    int32_t clip = -1; // index into the controller's clip list, -1 for none
    float speed = 1.0f;
    bool loop = false;
    std::string tag;
    std::vector<ControllerTransitionDesc> transitions;
};

struct ControllerLayerDesc
{
    std::string name;
    uint32_t defaultState = 0;
    float defaultWeight = 1.0f;
    bool additive = false;
    std::vector<ControllerStateDesc> states;
};

struct ControllerDesc
{
    std::vector<ControllerParameterDesc> parameters;
    std::vector<ControllerLayerDesc> layers;
};

// The constant, every piece from the allocator (null, with nothing usable left, when it runs out). State
// hashes: m_NameID of the name, m_PathID and m_FullPathID of "<layer>.<name>". Names go into tos.
kinetra::ControllerConstant* BuildControllerConstant(const ControllerDesc& desc, kinetra::memory::Allocator& allocator,
                                                     std::map<uint32_t, std::string>& tos);
} // namespace orvix::animation
