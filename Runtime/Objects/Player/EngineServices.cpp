#include "Runtime/Objects/Player/EngineServices.h"

#include <type_traits>

static_assert(std::is_trivial_v<EngineServices>, "zero-initialised static storage, usable before any constructor runs");

namespace
{
EngineServices s_Services;
}

EngineServices& GetEngineServices() { return s_Services; }
