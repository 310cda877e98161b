#pragma once
// Game controllers numbered by name: the first time a name is seen it gets the next number, which it
// keeps for the rest of the run however often the controller disconnects and reconnects. Alongside, the
// names of the controllers connected now, refreshed from the platform at most once a second.
//
// Results carry an offset: a look-up gives the entry's index plus the number of controllers connected
// after the refresh it made (the input code adds 1 for the joystick row). Only -1 (absent) has none.
#include <cstdint>

// What the registry asks of the platform: the engine's clock and the connected controllers.
struct JoystickNameSource
{
    double (*timeSinceStartup)();
    int32_t (*joystickCount)();
    // Writes a zero-terminated name of at most size - 1 bytes.
    void (*joystickName)(int32_t index, char* buffer, int32_t size);
};
// Null: no controllers and a clock that never advances (the connected list is refreshed once).
void SetJoystickNameSource(const JoystickNameSource* source);

int32_t JoystickNameRegistryFindOrAdd(const char* name);
int32_t JoystickNameRegistryFind(const char* name);
void JoystickNameRegistrySetConnected(const char* name, bool connected);
// Number of names in the connected list as of the last refresh.
int32_t JoystickNameRegistryConnectedCount();
// Forgets every name and refreshes on the next look-up (tests, shutdown).
void JoystickNameRegistryClear();
