#pragma once
// The native side of the managed game service platform: the kit's players, achievements, scores and
// leaderboards behind the platform's internal calls, and the queue that carries the kit's answers to
// managed code on the main thread from the player loop's social-platform slot.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One argument of a managed call, kept in a form that survives the wait in the queue: texts as UTF-8,
// objects behind strong handles, textures as what to make them from, records as their fields. Managed
// values are made on the main thread when the call runs.
struct GameCenterArgument
{
    enum Kind : int32_t
    {
        kInt,
        kUInt,
        kBool,
        kDouble,
        kString,
        kObject,
        // A new 76 x 76 texture.
        kPlaceholderTexture,
        // A texture from the PNG bytes in `image`; the placeholder when they do not decode.
        kImageTexture,
        // A value-type record passed by pointer: `elements` holds its one field list.
        kRecord,
        // An array of value-type records, one field list per element.
        kRecordArray,
    };
    Kind kind = kInt;
    int64_t value = 0;
    double real = 0;
    bool isNull = false;
    std::string text;
    int64_t handle = -1; // the object's strong handle; -1 for null
    std::vector<uint8_t> image;
    // As a record field: its byte offset.
    int32_t offset = 0;
    // Records: the managed value type's name and each element's fields.
    const char* recordClass = nullptr;
    std::vector<std::vector<GameCenterArgument>> elements;
};
typedef std::vector<GameCenterArgument> GameCenterArguments;

// Entries are made by value; an entry owns its handles until it has been delivered. List items and
// completions share one queue so that they keep their order; a frame runs the items waiting in front
// and then at most one completion.
class GameCenterCallbackQueue
{
public:
    static GameCenterCallbackQueue& Get();
    // Any thread. Instance calls name their target, which the entry holds until it has run (null: static).
    void Queue(const char* method, const GameCenterArgument* arguments, int32_t count, bool item = false, void* target = nullptr);
    // The same, taking the arguments over.
    void Queue(const char* method, GameCenterArguments&& arguments, bool item = false, void* target = nullptr);
    // Main thread: runs the front entries under the queue's recursive lock, so a call may queue again, and
    // removes each after it has run. False when the queue was empty.
    bool DrainOne();
    size_t Size() const;
    // Drops every entry (tests, shutdown) and releases its handles.
    void Clear();
};

// Argument makers: strings are UTF-8 (null stays null).
GameCenterArgument GameCenterInt(int32_t value);
GameCenterArgument GameCenterUInt(uint32_t value);
GameCenterArgument GameCenterBool(bool value);
GameCenterArgument GameCenterDouble(double value);
GameCenterArgument GameCenterString(const char* utf8);
GameCenterArgument GameCenterString(const std::string& utf8);
GameCenterArgument GameCenterObject(void* managedObject);
GameCenterArgument GameCenterPlaceholderTexture();
// The photo's texture; empty bytes give the placeholder.
GameCenterArgument GameCenterImageTexture(const std::vector<uint8_t>& png);
GameCenterArgument GameCenterField(int32_t offset, GameCenterArgument value);
GameCenterArgument GameCenterRecord(const char* valueType, GameCenterArguments fields);
GameCenterArgument GameCenterRecordArray(const char* valueType, std::vector<GameCenterArguments> elements);
// Releases the handles an argument list holds (for lists that are never delivered).
void GameCenterReleaseArguments(GameCenterArguments& arguments);

// A list item: runs at once on the main thread; from any other thread it waits in the queue in front of
// the next completion, so that managed code only ever runs on the main thread.
void InvokeGameCenterCallback(const char* method, GameCenterArguments arguments, void* target = nullptr);
// A completion: runs on the main thread in a later frame.
void QueueGameCenterCallback(const char* method, GameCenterArguments arguments, void* target = nullptr);

// The record of the platform's classes and wrappers: null until a call needs it and again once managed code
// is torn down (tests).
const void* GameCenterClassCacheRecord();

// The player loop's social-platform step.
void DrainGameCenterCallback();
// Installs the step; called at launch.
void InitializeGameCenter();
void ShutdownGameCenter();
// Forgets the local player's photo texture and the achievement cache (tests, a new kit set-up).
void ResetGameCenterState();
