// Every test of the back end runs with the runtime's registries started: a property name resolved before the
// name registry exists is queued with the address of its caller's variable, which a later start-up would
// write through long after that variable is gone.
#include <gtest/gtest.h>

#include "Runtime/Foundation/Modules/RuntimeInitialize.h"

namespace
{
class RuntimeEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ExecuteRuntimeInitializations(); }
};
::testing::Environment* const s_Environment = ::testing::AddGlobalTestEnvironment(new RuntimeEnvironment);
} // namespace
