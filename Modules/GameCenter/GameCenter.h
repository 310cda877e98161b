#pragma once
// The native side of the managed game service platform: the kit's local player and score reports behind
// the platform's internal calls, and the queue that carries the kit's completions to managed code on the
// main thread, one per frame from the player loop's social-platform slot.
#include <cstddef>
#include <cstdint>
#include <string>

// One argument of a queued managed call. Strings and objects are held through strong handles while they
// wait, so the collector neither frees nor misses them.
struct GameCenterArgument
{
    enum Kind : int32_t
    {
        kInt,
        kBool,
        kString,
        kObject,
    };
    Kind kind = kInt;
    int32_t value = 0;
    // Texts wait as UTF-8 and become managed strings on the main thread, when the call runs.
    bool isNull = false;
    std::string text;
    int64_t handle = -1; // the object's strong handle; -1 for null
};

// The queue's entries are made by value; an entry owns its handles until it has been delivered.
class GameCenterCallbackQueue
{
public:
    static GameCenterCallbackQueue& Get();
    // Any thread.
    void Queue(const char* method, const GameCenterArgument* arguments, int32_t count);
    // Main thread: takes the front entry out under the lock and runs it without the lock held, so the
    // call may queue again and other threads never wait for managed code. False when the queue was empty.
    bool DrainOne();
    size_t Size() const;
    // Drops every entry (tests, shutdown) and releases its handles.
    void Clear();
};

// Argument makers: strings are UTF-8 (null stays null).
GameCenterArgument GameCenterInt(int32_t value);
GameCenterArgument GameCenterBool(bool value);
GameCenterArgument GameCenterString(const char* utf8);
GameCenterArgument GameCenterObject(void* managedObject);

// The player loop's social-platform step.
void DrainGameCenterCallback();
// Installs the step and the local player's state; called at launch.
void InitializeGameCenter();
void ShutdownGameCenter();
