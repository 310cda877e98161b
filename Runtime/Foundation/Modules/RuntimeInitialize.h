#pragma once
// Module set-up and tear-down in a defined order, independent of the order in which static initialisers run.
// Modules register a pair of functions from their static initialisers; start-up runs the initialise functions
// sorted by order value, shut-down runs the clean-up functions in reverse.
#include <cstdint>

typedef void (*RuntimeInitializeFunction)(void* userData);
typedef void (*RuntimeCleanupFunction)(void* userData);

struct RuntimeInitializeEntry
{
    int32_t order;       // lower values initialise first and clean up last
    void* userData;      // passed unchanged to both functions
    RuntimeInitializeFunction initialize; // may be null
    RuntimeCleanupFunction cleanup;       // may be null
    bool done;           // the initialise function has run
};

// Static storage only: usable from any static initialiser, whatever the translation unit order.
class RuntimeInitializeRegistry
{
public:
    enum : int32_t { kMaxEntries = 500 };

    constexpr RuntimeInitializeRegistry() = default;
    RuntimeInitializeRegistry(const RuntimeInitializeRegistry&) = delete;
    RuntimeInitializeRegistry& operator=(const RuntimeInitializeRegistry&) = delete;

    // Registering past kMaxEntries reports an error and ends the process with status -1: a dropped
    // module would leave the engine half set up.
    void Register(RuntimeInitializeFunction initialize, RuntimeCleanupFunction cleanup, int32_t order, void* userData);
    // Runs every initialise function not run yet, by ascending order value (equal orders in no defined
    // order). Entries registered by an initialise function run later in the same walk.
    void ExecuteInitializations();
    // Runs every clean-up function from the last entry to the first; entries stay registered.
    void ExecuteCleanups();
    // Lets the entry holding (initialize, userData) run again at the next initialisation walk, for an object
    // that its clean-up destroyed and a later start of the runtime in the same process must make again.
    void Rearm(RuntimeInitializeFunction initialize, void* userData);

    int32_t GetCount() const { return m_Count; }
    const RuntimeInitializeEntry& GetEntry(int32_t index) const { return m_Entries[index]; }

private:
    int32_t m_Count = 0;
    RuntimeInitializeEntry m_Entries[kMaxEntries] = {};
};

// The process-wide registry.
RuntimeInitializeRegistry& GetRuntimeInitializeRegistry();

void RegisterRuntimeInitializeAndCleanup(RuntimeInitializeFunction initialize, RuntimeCleanupFunction cleanup,
    int32_t order = 0, void* userData = nullptr);
void ExecuteRuntimeInitializations();
void ExecuteRuntimeCleanups();

// Declared at file scope by a module: its construction registers the pair.
struct RuntimeInitializeAndCleanupRegistrar
{
    RuntimeInitializeAndCleanupRegistrar(RuntimeInitializeFunction initialize, RuntimeCleanupFunction cleanup,
        int32_t order = 0, void* userData = nullptr)
    {
        RegisterRuntimeInitializeAndCleanup(initialize, cleanup, order, userData);
    }
};
