#include "Runtime/Foundation/Logging/EngineCallbacks.h"

#include <type_traits>

// Nothing to tear down: lists stay usable by reports made during static destruction.
static_assert(std::is_trivially_destructible_v<EngineCallbacks>);

EngineCallbacks& GetEngineCallbacks()
{
    static EngineCallbacks s_Callbacks;
    return s_Callbacks;
}
