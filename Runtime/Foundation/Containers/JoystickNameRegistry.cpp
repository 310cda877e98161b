/*
 * Gives each controller name an index in knownNames that holds until JoystickNameRegistryClear,
 * and returns it plus the size of connectedNames. A look-up searches for the name, refreshes the
 * connected list if that is due, and only then adds the offset, so the result uses the new count.
 * The platform is reached only through s_Source, which is kept as a pointer, so the struct it
 * points to must stay alive while set.
 */
#include "Runtime/Foundation/Containers/JoystickNameRegistry.h"

#include <cstring>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Modules/RuntimeStatic.h"
#include "Runtime/Foundation/Strings/CoreString.h"

namespace
{
const double kRefreshInterval = 1.0;
const int32_t kNameBufferSize = 128;

struct KnownName
{
    CoreString name;
    bool connected;
};

struct JoystickNameRegistry
{
    // Low enough that a clock reading 0 is already past the interval, so the first refresh is not
    // held back.
    double lastRefreshTime = -2.0;
    dynamic_array<CoreString> connectedNames{kMemInput};
    dynamic_array<KnownName> knownNames{kMemInput};
};

RuntimeStatic<JoystickNameRegistry> s_JoystickNameRegistry(kMemInput, nullptr, nullptr, kRuntimeStaticCreateOnFirstUse);
const JoystickNameSource* s_Source = nullptr;

double Now() { return s_Source && s_Source->timeSinceStartup ? s_Source->timeSinceStartup() : 0.0; }

void RefreshIfDue(JoystickNameRegistry& registry)
{
    const double now = Now();
    // The gap must exceed the interval; at exactly 1.0 the old list stays.
    if (now - registry.lastRefreshTime <= kRefreshInterval)
        return;
    registry.connectedNames.clear();
    const int32_t count = s_Source && s_Source->joystickCount ? s_Source->joystickCount() : 0;
    for (int32_t i = 0; i < count; ++i)
    {
        char buffer[kNameBufferSize] = {};
        if (s_Source->joystickName)
            s_Source->joystickName(i, buffer, kNameBufferSize);
        // Ends the name even if the source filled the whole buffer. Without a joystickName
        // callback the name is empty but still counts as connected.
        buffer[kNameBufferSize - 1] = 0;
        registry.connectedNames.push_back(CoreString(buffer, kMemInput));
    }
    registry.lastRefreshTime = now;
}

int32_t IndexOf(const JoystickNameRegistry& registry, const char* name)
{
    const size_t length = strlen(name);
    for (size_t i = 0; i < registry.knownNames.size(); ++i)
    {
        const CoreString& known = registry.knownNames[i].name;
        if (known.size() == length && memcmp(known.c_str(), name, length) == 0)
            return static_cast<int32_t>(i);
    }
    return -1;
}

// Index 2 with three controllers connected gives 5, and 4 once a refresh finds one of them gone,
// so the result for a name is not a fixed number.
int32_t WithOffset(const JoystickNameRegistry& registry, int32_t index)
{
    return index + static_cast<int32_t>(registry.connectedNames.size());
}
} // namespace

void SetJoystickNameSource(const JoystickNameSource* source) { s_Source = source; }

int32_t JoystickNameRegistryFindOrAdd(const char* name)
{
    if (name == nullptr)
        return -1;
    JoystickNameRegistry& registry = *s_JoystickNameRegistry;
    int32_t index = IndexOf(registry, name);
    if (index < 0)
    {
        registry.knownNames.push_back(KnownName{CoreString(name, kMemInput), true});
        index = static_cast<int32_t>(registry.knownNames.size()) - 1;
    }
    RefreshIfDue(registry);
    return WithOffset(registry, index);
}

int32_t JoystickNameRegistryFind(const char* name)
{
    if (name == nullptr)
        return -1;
    JoystickNameRegistry& registry = *s_JoystickNameRegistry;
    const int32_t index = IndexOf(registry, name);
    // An absent name returns before the refresh and leaves the connected list as it was.
    if (index < 0)
        return -1;
    RefreshIfDue(registry);
    return WithOffset(registry, index);
}

// A disconnected name keeps its entry and so its index; an unknown name is ignored.
void JoystickNameRegistrySetConnected(const char* name, bool connected)
{
    if (name == nullptr)
        return;
    JoystickNameRegistry& registry = *s_JoystickNameRegistry;
    const size_t length = strlen(name);
    for (KnownName& known : registry.knownNames)
        if (known.name.size() == length && memcmp(known.name.c_str(), name, length) == 0)
            known.connected = connected;
}

int32_t JoystickNameRegistryConnectedCount() { return static_cast<int32_t>(s_JoystickNameRegistry->connectedNames.size()); }

void JoystickNameRegistryClear()
{
    JoystickNameRegistry& registry = *s_JoystickNameRegistry;
    // Indexes start from 0 again after this, while s_Source stays set.
    registry.knownNames.clear();
    registry.connectedNames.clear();
    registry.lastRefreshTime = -2.0;
}
