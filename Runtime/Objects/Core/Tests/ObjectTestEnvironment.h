#pragma once
// Brings the object model up once per test executable, the way engine start-up does.
#include <gtest/gtest.h>

#include "Runtime/Foundation/Modules/RuntimeInitialize.h"
#include "Runtime/Objects/Core/BaseObject.h"

struct ObjectTestEnvironmentHooks
{
    // Registers test-only classes before the runtime types are numbered.
    void (*beforeRuntimeTypes)() = nullptr;
    // Runs after the numbering, before the class initialisers (the message handler starts here).
    void (*afterRuntimeTypes)() = nullptr;
    void (*afterClassInitializers)() = nullptr;
};

class ObjectTestEnvironment : public ::testing::Environment
{
public:
    explicit ObjectTestEnvironment(ObjectTestEnvironmentHooks hooks = ObjectTestEnvironmentHooks()) : m_Hooks(hooks) {}
    void SetUp() override
    {
        ExecuteRuntimeInitializations();
        RegisterAllClasses();
        if (m_Hooks.beforeRuntimeTypes)
            m_Hooks.beforeRuntimeTypes();
        InitializeRuntimeTypes(*GetTypeRegistry());
        if (m_Hooks.afterRuntimeTypes)
            m_Hooks.afterRuntimeTypes();
        CallClassInitializers(*GetTypeRegistry());
        CallClassPostInitializers(*GetTypeRegistry());
        if (m_Hooks.afterClassInitializers)
            m_Hooks.afterClassInitializers();
    }
    void TearDown() override
    {
        CallClassCleanups(*GetTypeRegistry());
        ExecuteRuntimeCleanups();
    }

private:
    ObjectTestEnvironmentHooks m_Hooks;
};
