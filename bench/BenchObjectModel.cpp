#include "bench/BenchObjectModel.h"

#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Objects/Core/BaseObject.h"

namespace
{
BenchClassRegistration s_Registrations[16];
int s_RegistrationCount = 0;
} // namespace

bool AddBenchClassRegistration(BenchClassRegistration registration)
{
    if (s_RegistrationCount >= 16)
        return false;
    s_Registrations[s_RegistrationCount++] = registration;
    return true;
}

void EnsureBenchObjectModel()
{
    static bool started = [] {
        ExecuteRuntimeInitializations();
        RegisterAllClasses();
        for (int i = 0; i < s_RegistrationCount; ++i)
            s_Registrations[i]();
        InitializeRuntimeTypes(*GetTypeRegistry());
        CallClassInitializers(*GetTypeRegistry());
        return true;
    }();
    (void)started;
}
