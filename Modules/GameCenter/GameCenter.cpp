/*
 * Brings Game Center results into managed code and answers the managed platform class's questions
 * about the local player. A result is described by plain arguments that any thread can build;
 * objects in them are held by strong handles, and strings, records and textures are made only when
 * the call runs. Calls from other threads wait in a locked queue, which a player loop step drains
 * up to one completion at a time. Wrapper methods are found through a class cache that is rebuilt
 * when scripting is set up again. At shutdown the drain stops first and the shared state is reset
 * last.
 */
#include "Host/ManagedRuntime/InternalCalls.h"
#include "Modules/GameCenter/GameCenter.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "Host/Platform/GameKit.h"
#include "Host/Platform/Image.h"
#include "Modules/GameCenter/GameCenterInternal.h"
#include "Host/ManagedRuntime/Class.h"
#include "Host/Platform/ViewController.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/Platform/Services/ShellCallbacks.h"
#include "Runtime/Player/PlayerEntryPoints.h"
#include "Runtime/ScriptingBridge/BindingHelpers.h"
#include "Runtime/ScriptingBridge/ScriptCall.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"
#include "Runtime/ScriptingBridge/ScriptingObjects.h"
#include "Runtime/Textures/ImageCodecs.h"
#include "Runtime/Textures/Texture2D.h"

namespace gamecenter
{
const char kModule[] = "OrvixEngine.GameCenterModule.dll";
const char kNamespace[] = "OrvixEngine.SocialPlatforms.GameCenter";
} // namespace gamecenter

namespace
{
using namespace gamecenter;
// Has to match an entry of kPlatformMethods; for a name not listed there PlatformMethod gives null
// and the call is dropped.
const char kAuthenticateCallback[] = "AuthenticateCallbackWrapper";
// Width and height in pixels of the texture used while there is no photo.
const int32_t kPlaceholderSize = 76;
const int32_t kTextureFormatARGB32 = 5;

// One call waiting for the drain. The method name is kept as a bare pointer, so it must outlive
// the queue, as a string literal does. With a target of -1 the call goes to a static wrapper,
// otherwise to a method of the object behind the handle. The serial tells this entry from one
// queued later.
struct QueuedCall
{
    const char* method = nullptr;
    std::vector<GameCenterArgument> arguments;
    bool item = false;
    int64_t target = -1;
    uint64_t serial = 0;
};

// Recursive: the drain holds it while managed code runs, and that code may queue again.
struct QueueState
{
    mutable std::recursive_mutex mutex;
    std::deque<QueuedCall> calls;
    uint64_t nextSerial = 0;
};
// Made on first use, so that a call can be queued during static initialisation too.
QueueState& Queue()
{
    static QueueState state;
    return state;
}

// The local player's sign-in screen and photo. The photo arrives on the kit's thread as bytes; its
// texture is made on the main thread when managed code first asks for it.
struct GameCenterState
{
    // Set while the sign-in screen is up, so that focus is given back only if it was taken for
    // that screen.
    bool signInShown = false;
    std::mutex photoMutex;
    bool photoArrived = false;
    std::vector<uint8_t> photo;
    int64_t userImage = -1; // strong handle of the managed texture
};
GameCenterState s_State;

// Writes -1 back into the caller's variable, so releasing the same variable twice does nothing the
// second time. Only the number is stored, which is why the kind is filled in again here.
void ReleaseHandle(int64_t& handle)
{
    if (handle == -1)
        return;
    ScriptingObjectHandle h;
    h.handle = handle;
    h.kind = ScriptingObjectHandle::kStrong;
    ScriptingObjectHandleRelease(h);
    handle = -1;
}

// The strong handle keeps the object alive while it is known only to native code. Null gives -1,
// which ReleaseHandle and HandleTarget both accept, so callers need no test of their own.
int64_t AcquireHandle(void* managedObject)
{
    if (managedObject == nullptr)
        return -1;
    ScriptingObjectHandle h;
    ScriptingObjectHandleAcquireStrong(h, static_cast<ScriptingObjectPtr>(managedObject));
    return h.handle;
}

ScriptingObjectPtr HandleTarget(int64_t handle) { return handle == -1 ? nullptr : ScriptingHandleTarget(handle); }

// The platform class, its static wrappers and the record types, looked up together on first use and made
// afresh when managed code is set up again: a drain delivers a completion per frame, and finding a method by
// name compares it with every method of the class. Classes come from the runtime's own image, which has the
// platform whether or not the data lists its module.
const char* const kPlatformMethods[] = {"AchievementCallbackWrapper", "AuthenticateCallbackWrapper", "ClearAchievementDescriptions",
    "ClearFriends", "ClearUsers", "LeaderboardCallbackWrapper", "PopulateLocalUser", "ProgressCallbackWrapper", "SafeSetUserImage",
    "ScoreCallbackWrapper", "ScoreLoaderCallbackWrapper", "SetAchievementDescription", "SetAchievementDescriptionImage", "SetFriendImage",
    "SetFriends", "SetUser", "SetUserImage", "TriggerAchievementDescriptionCallback", "TriggerFriendsCallbackWrapper",
    "TriggerResetAchievementCallback", "TriggerUsersCallbackWrapper"};
const char* const kRecordTypes[] = {"GcAchievementData", "GcAchievementDescriptionData", "GcScoreData", "GcUserProfileData"};
const size_t kPlatformMethodCount = sizeof(kPlatformMethods) / sizeof(kPlatformMethods[0]);
const size_t kRecordTypeCount = sizeof(kRecordTypes) / sizeof(kRecordTypes[0]);

// Entry i of each array belongs to name i of the matching list above; null marks one that was not
// found.
struct GameCenterClassCache
{
    ScriptingClassPtr platform = nullptr;
    ScriptingMethodPtr methods[kPlatformMethodCount] = {};
    ScriptingClassPtr recordTypes[kRecordTypeCount] = {};
};
GameCenterClassCache* s_ClassCache = nullptr;

ScriptingClassPtr FindPlatformClassOrLog(const char* name)
{
    ScriptingClassPtr klass = mr::FindClass(kModule, kNamespace, name);
    if (klass == nullptr)
        ErrorStringFormat("Unable to find type [%s]%s.%s", kModule, kNamespace, name);
    return klass;
}

// Failed look-ups are stored as null, so a missing name is logged when the cache is built and not
// again on each call. Without the platform class its methods are not tried, which saves a message
// for every one of them.
GameCenterClassCache* BuildClassCache()
{
    GameCenterClassCache* cache = OrvixNew<GameCenterClassCache>(kMemScriptManager);
    cache->platform = FindPlatformClassOrLog("GameCenterPlatform");
    if (cache->platform)
        for (size_t i = 0; i < kPlatformMethodCount; ++i)
        {
            cache->methods[i] = ScriptingFindMethodByNameAndArgCount(cache->platform, kPlatformMethods[i], -1);
            if (cache->methods[i] == nullptr)
                ErrorStringFormat("Unable to find method %s in [%s]%s.%s", kPlatformMethods[i], kModule, kNamespace, "GameCenterPlatform");
        }
    for (size_t i = 0; i < kRecordTypeCount; ++i)
        cache->recordTypes[i] = FindPlatformClassOrLog(kRecordTypes[i]);
    return cache;
}

// Scripting set-up: the tear-down list is never run when managed code goes, so a record built before is
// built again here, from the classes the new set-up loaded.
void SetUpClassCache()
{
    // The new cache is built while the old one still exists, and the pointer changes before the
    // old one is freed. It therefore never points at freed memory, and the new address differs
    // from the old.
    GameCenterClassCache* previous = s_ClassCache;
    s_ClassCache = BuildClassCache();
    if (previous != nullptr)
        OrvixDelete(previous, kMemScriptManager);
}

// With the pointer back at null, the next use builds a new cache.
void FreeClassCache()
{
    OrvixDelete(s_ClassCache, kMemScriptManager);
    s_ClassCache = nullptr;
}

// No lock guards the pointer, so this belongs to the main thread. Invoke is reached from the
// player loop's drain or after a thread check, which keeps to that.
GameCenterClassCache& ClassCache()
{
    if (s_ClassCache == nullptr)
    {
        s_ClassCache = BuildClassCache();
        RegisterScriptingCallbackPair(&SetUpClassCache, &FreeClassCache);
    }
    return *s_ClassCache;
}

// The pointer comparison settles the common case of the very same literal; equal text at another
// address is still found by strcmp. N means not found, so callers must test the index before using
// it.
template<size_t N>
size_t IndexOfName(const char* const (&names)[N], const char* name)
{
    for (size_t i = 0; i < N; ++i)
        if (names[i] == name || strcmp(names[i], name) == 0)
            return i;
    return N;
}

// Null for a name the platform does not have, or one the cache could not find.
ScriptingMethodPtr PlatformMethod(const char* name)
{
    const size_t i = IndexOfName(kPlatformMethods, name);
    return i < kPlatformMethodCount ? ClassCache().methods[i] : nullptr;
}

// Null for an unknown name as well as for a type that was not found; MakeRecordArray then gives
// null and the whole call is dropped.
ScriptingClassPtr RecordType(const char* name)
{
    const size_t i = IndexOfName(kRecordTypes, name);
    return i < kRecordTypeCount ? ClassCache().recordTypes[i] : nullptr;
}

// Without bytes this makes the placeholder. Bytes that are given must be known to decode, because
// the image is used without a test; MakeTexture sees to that first.
ScriptingObjectPtr NewTexture(const std::vector<uint8_t>* png)
{
    Texture2D* texture = ObjectProduce<Texture2D>(kMemBaseObject);
    texture->Reset();
    int32_t width = kPlaceholderSize, height = kPlaceholderSize;
    if (png)
    {
        // Sized as the image is, then filled from its PNG form.
        const std::shared_ptr<host::Image> image = host::Image::WithData(*png);
        width = static_cast<int32_t>(image->GetSize().width);
        height = static_cast<int32_t>(image->GetSize().height);
    }
    if (!texture->InitTexture(width, height, kTextureFormatARGB32, 0, 1, -1, 0))
    {
        // No managed object refers to the texture yet, so it is destroyed here, and the caller
        // gets null.
        DestroyObjectAndFree(texture);
        return nullptr;
    }
    if (png)
        LoadImageIntoTexture(*texture, png->data(), png->size(), false, false);
    // The pixels are loaded before this, so the texture is complete when it wakes and is wrapped
    // for managed code.
    texture->AwakeFromLoad(kAwakeFromLoadQueue);
    return ScriptingObjectForNative(texture);
}

// The image is decoded here only to see whether it can be. If not, the call still gets a texture,
// the placeholder, rather than null.
ScriptingObjectPtr MakeTexture(const GameCenterArgument& a)
{
    const bool decodes = a.kind == GameCenterArgument::kImageTexture && host::Image::WithData(a.image) != nullptr;
    return NewTexture(decodes ? &a.image : nullptr);
}

// The managed value of a scalar, string, object or texture argument, written to a record field.
void WriteField(uint8_t* record, const GameCenterArgument& f)
{
    // The offset counts bytes from the start of the record. Values are copied with memcpy, which
    // makes no demand on the alignment of the field.
    uint8_t* at = record + f.offset;
    switch (f.kind)
    {
    case GameCenterArgument::kInt:
    case GameCenterArgument::kUInt:
    case GameCenterArgument::kBool:
    {
        // All three kinds fill four bytes, so a bool field of a record has to be four bytes wide.
        // The cast keeps the low 32 bits: an int of -1 and an unsigned 4294967295 are both written
        // as 0xFFFFFFFF.
        const uint32_t v = static_cast<uint32_t>(f.value);
        memcpy(at, &v, sizeof(v));
        break;
    }
    case GameCenterArgument::kDouble:
        memcpy(at, &f.real, sizeof(f.real));
        break;
    case GameCenterArgument::kString:
    {
        ScriptingStringPtr text = f.isNull ? nullptr : ScriptingStringFromUtf8Len(f.text.data(), f.text.size());
        memcpy(at, &text, sizeof(text));
        break;
    }
    case GameCenterArgument::kObject:
    {
        ScriptingObjectPtr o = HandleTarget(f.handle);
        memcpy(at, &o, sizeof(o));
        break;
    }
    case GameCenterArgument::kPlaceholderTexture:
    case GameCenterArgument::kImageTexture:
    {
        ScriptingObjectPtr o = MakeTexture(f);
        memcpy(at, &o, sizeof(o));
        break;
    }
    // Records do not nest: such a field is left as the new array has it.
    case GameCenterArgument::kRecord:
    case GameCenterArgument::kRecordArray:
        break;
    }
}

// Records live in managed arrays, which the collector scans, while their strings and textures are made.
ScriptingArrayPtr MakeRecordArray(const GameCenterArgument& a)
{
    ScriptingClassPtr klass = RecordType(a.recordClass);
    if (klass == nullptr)
        return nullptr;
    // The size of the value type is also the distance between elements, so the field offsets count
    // from the start of each element.
    const int32_t size = klass->valueSize;
    ScriptingArrayPtr array = ScriptingArrayCreate(klass, size, static_cast<int32_t>(a.elements.size()));
    if (array == nullptr)
        return nullptr;
    for (size_t i = 0; i < a.elements.size(); ++i)
    {
        uint8_t* element = static_cast<uint8_t*>(ScriptingArrayElementPtr(array, static_cast<int32_t>(i), size));
        for (const GameCenterArgument& f : a.elements[i])
            WriteField(element, f);
    }
    return array;
}

// Turns the stored arguments into managed values and makes the call at once. The arguments are
// only read; whoever calls this releases their handles afterwards, also when it returns early
// because a target, a wrapper or a record array is missing.
void Invoke(const char* method, const std::vector<GameCenterArgument>& arguments, int64_t target)
{
    ScriptCall call;
    if (target != -1)
    {
        ScriptingObjectPtr object = HandleTarget(target);
        if (object == nullptr)
            return;
        ScriptCallInitForObjectMethodName(call, object, method);
    }
    else
    {
        // A wrapper the platform lacks was logged when the cache was made; its calls do nothing.
        ScriptingMethodPtr wrapper = PlatformMethod(method);
        if (wrapper == nullptr)
            return;
        ScriptCallInitWithMethod(call, wrapper);
    }
    // Arrays made for the call stay on this stack frame, where the collector sees them.
    ScriptingArrayPtr arrays[kScriptCallMaxArguments] = {};
    // Arguments beyond the call's maximum are left out, which also keeps the index inside arrays.
    for (size_t i = 0; i < arguments.size() && i < static_cast<size_t>(kScriptCallMaxArguments); ++i)
    {
        const GameCenterArgument& a = arguments[i];
        switch (a.kind)
        {
        case GameCenterArgument::kInt:
        case GameCenterArgument::kUInt:
            ScriptCallAddInt(call, static_cast<int32_t>(a.value));
            break;
        case GameCenterArgument::kBool:
            ScriptCallAddBool(call, a.value != 0);
            break;
        case GameCenterArgument::kDouble:
            ScriptCallAddDouble(call, a.real);
            break;
        case GameCenterArgument::kString:
            ScriptCallAddString(call, a.isNull ? nullptr : ScriptingStringFromUtf8Len(a.text.data(), a.text.size()));
            break;
        case GameCenterArgument::kObject:
            ScriptCallAddObject(call, HandleTarget(a.handle));
            break;
        case GameCenterArgument::kPlaceholderTexture:
        case GameCenterArgument::kImageTexture:
            ScriptCallAddObject(call, MakeTexture(a));
            break;
        case GameCenterArgument::kRecord:
            // A single record is built as an array of one, and the call receives the address of
            // its first element. At index 0 the element size passed makes no difference to that
            // address.
            arrays[i] = MakeRecordArray(a);
            if (arrays[i] == nullptr)
                return;
            ScriptCallAddArgKind6(call, ScriptingArrayElementPtr(arrays[i], 0, 0));
            break;
        case GameCenterArgument::kRecordArray:
            arrays[i] = MakeRecordArray(a);
            if (arrays[i] == nullptr)
                return;
            ScriptCallAddObject(call, reinterpret_cast<ScriptingObjectPtr>(arrays[i]));
            break;
        }
    }
    ScriptingExceptionPtr exception = nullptr;
    ScriptCallInvoke(call, &exception);
}

// Fills in what each builder below shares; the other fields keep their defaults until the builder
// sets them.
GameCenterArgument Argument(GameCenterArgument::Kind kind, int64_t value = 0)
{
    GameCenterArgument a;
    a.kind = kind;
    a.value = value;
    return a;
}
} // namespace

GameCenterArgument GameCenterInt(int32_t value) { return Argument(GameCenterArgument::kInt, value); }
GameCenterArgument GameCenterUInt(uint32_t value) { return Argument(GameCenterArgument::kUInt, value); }
GameCenterArgument GameCenterBool(bool value) { return Argument(GameCenterArgument::kBool, value ? 1 : 0); }

GameCenterArgument GameCenterDouble(double value)
{
    GameCenterArgument a = Argument(GameCenterArgument::kDouble);
    a.real = value;
    return a;
}

// A null pointer is remembered apart from an empty string, so managed code gets null for the one
// and an empty string for the other. The text is copied, and the caller may free its own at once.
GameCenterArgument GameCenterString(const char* utf8)
{
    GameCenterArgument a = Argument(GameCenterArgument::kString);
    a.isNull = utf8 == nullptr;
    a.text = utf8 ? utf8 : "";
    return a;
}

// Goes through c_str, so text after an embedded null character is cut off.
GameCenterArgument GameCenterString(const std::string& utf8) { return GameCenterString(utf8.c_str()); }

// Takes a strong handle, which GameCenterReleaseArguments has to give back once the call is over
// or given up.
GameCenterArgument GameCenterObject(void* managedObject)
{
    GameCenterArgument a = Argument(GameCenterArgument::kObject);
    a.handle = AcquireHandle(managedObject);
    return a;
}

GameCenterArgument GameCenterPlaceholderTexture() { return Argument(GameCenterArgument::kPlaceholderTexture); }

// Empty bytes become a placeholder straight away, which spares an attempt to decode them later.
GameCenterArgument GameCenterImageTexture(const std::vector<uint8_t>& png)
{
    GameCenterArgument a = Argument(png.empty() ? GameCenterArgument::kPlaceholderTexture : GameCenterArgument::kImageTexture);
    a.image = png;
    return a;
}

// The offset matters only for an argument used as a field of a record; Invoke ignores it for one
// passed directly.
GameCenterArgument GameCenterField(int32_t offset, GameCenterArgument value)
{
    value.offset = offset;
    return value;
}

// Stored as a list with one element, so that MakeRecordArray and the release below serve single
// records and arrays alike.
GameCenterArgument GameCenterRecord(const char* valueType, GameCenterArguments fields)
{
    GameCenterArgument a = Argument(GameCenterArgument::kRecord);
    a.recordClass = valueType;
    a.elements.push_back(std::move(fields));
    return a;
}

GameCenterArgument GameCenterRecordArray(const char* valueType, std::vector<GameCenterArguments> elements)
{
    GameCenterArgument a = Argument(GameCenterArgument::kRecordArray);
    a.recordClass = valueType;
    a.elements = std::move(elements);
    return a;
}

// Goes down into the fields of records, where object handles can sit as well. Each released handle
// becomes -1, so a second pass over the same arguments does nothing.
void GameCenterReleaseArguments(GameCenterArguments& arguments)
{
    for (GameCenterArgument& a : arguments)
    {
        ReleaseHandle(a.handle);
        for (GameCenterArguments& fields : a.elements)
            GameCenterReleaseArguments(fields);
    }
}

GameCenterCallbackQueue& GameCenterCallbackQueue::Get()
{
    static GameCenterCallbackQueue queue;
    return queue;
}

void GameCenterCallbackQueue::Queue(const char* method, const GameCenterArgument* arguments, int32_t count, bool item, void* target)
{
    Queue(method, GameCenterArguments(arguments, arguments + count), item, target);
}

// The queue takes over the arguments and their handles, and they are released after the call or by
// Clear. The serial is given out under the same lock as the push, so serials rise from front to
// back.
void GameCenterCallbackQueue::Queue(const char* method, GameCenterArguments&& arguments, bool item, void* target)
{
    QueuedCall call{method, std::move(arguments), item, AcquireHandle(target)};
    std::lock_guard<std::recursive_mutex> lock(::Queue().mutex);
    call.serial = ::Queue().nextSerial++;
    ::Queue().calls.push_back(std::move(call));
}

// Runs items up to and including the first completion. With two items and two completions queued,
// the first call runs both items and one completion, and the second call runs the last. The lock
// is held throughout, so other threads that queue a call wait until the managed code has returned.
// False means that nothing was waiting.
bool GameCenterCallbackQueue::DrainOne()
{
    QueueState& queue = ::Queue();
    std::lock_guard<std::recursive_mutex> lock(queue.mutex);
    bool ran = false;
    while (!queue.calls.empty())
    {
        // The arguments are taken over for the call (their handles with them); the entry stays in front,
        // holding its target, until the call has returned.
        QueuedCall& front = queue.calls.front();
        // Everything needed later is copied out of the entry first, because the callback may clear
        // the queue and so destroy what front refers to.
        const char* const method = front.method;
        GameCenterArguments arguments = std::move(front.arguments);
        const int64_t target = front.target;
        const uint64_t serial = front.serial;
        const bool item = front.item;
        Invoke(method, arguments, target);
        GameCenterReleaseArguments(arguments);
        // A clear from the callback has already given the entry back.
        if (!queue.calls.empty() && queue.calls.front().serial == serial)
        {
            ReleaseHandle(queue.calls.front().target);
            queue.calls.pop_front();
        }
        ran = true;
        // Items run with the completion behind them; a completion ends the frame's share.
        if (!item)
            return true;
    }
    return ran;
}

// Asked from inside a callback, this still counts the call that is running, as its entry leaves
// the queue only afterwards.
size_t GameCenterCallbackQueue::Size() const
{
    std::lock_guard<std::recursive_mutex> lock(::Queue().mutex);
    return ::Queue().calls.size();
}

void GameCenterCallbackQueue::Clear()
{
    // The entries are swapped out under the lock and their handles released after it. None of the
    // calls is made. For an entry that is just running only the target is released here, since the
    // drain has already taken its arguments.
    std::deque<QueuedCall> calls;
    {
        std::lock_guard<std::recursive_mutex> lock(::Queue().mutex);
        calls.swap(::Queue().calls);
    }
    for (QueuedCall& c : calls)
    {
        GameCenterReleaseArguments(c.arguments);
        ReleaseHandle(c.target);
    }
}

// On the main thread the call is made before this returns, ahead of anything still queued. From
// another thread it is queued as an item, so it does not use up a frame's completion.
void InvokeGameCenterCallback(const char* method, GameCenterArguments arguments, void* target)
{
    if (!CurrentThreadIsMainThread())
    {
        GameCenterCallbackQueue::Get().Queue(method, std::move(arguments), true, target);
        return;
    }
    // Invoke takes a handle and not a pointer, so the target is held for the length of the call.
    const int64_t held = AcquireHandle(target);
    Invoke(method, arguments, held);
    int64_t release = held;
    ReleaseHandle(release);
    GameCenterReleaseArguments(arguments);
}

// Queues on the main thread too, so the callback never runs inside the caller. As a completion it
// ends the drain that runs it, and items queued earlier have run by then.
void QueueGameCenterCallback(const char* method, GameCenterArguments arguments, void* target)
{
    GameCenterCallbackQueue::Get().Queue(method, std::move(arguments), false, target);
}

// Reports the cache's address without building one, so it is null before the first use.
const void* GameCenterClassCacheRecord() { return s_ClassCache; }

void DrainGameCenterCallback() { GameCenterCallbackQueue::Get().DrainOne(); }

namespace gamecenter
{
// The application's root controller, not the key window's: an external display's window may be key.
void PresentOnRoot(const std::shared_ptr<host::ViewController>& controller)
{
    // With no root controller nothing is presented, but the engine loses focus all the same.
    if (host::ViewController* root = OrvixGetRootViewController())
        root->PresentViewController(controller, true, nullptr);
    EngineSetFocus(false);
}
} // namespace gamecenter

namespace
{
// Answers at once when the service is not available or the player is already signed in. Otherwise
// the answer comes through the handler, which the kit may call more than once: first with a screen
// to show, later without one when the outcome is known.
void GameCenterPlatform_Internal_Authenticate()
{
    if (!Available())
    {
        InvokeGameCenterCallback(kAuthenticateCallback, {GameCenterInt(0), GameCenterString("GameCenter is not supported")});
        return;
    }
    if (LocalPlayer().IsAuthenticated())
    {
        InvokeGameCenterCallback(kAuthenticateCallback, {GameCenterInt(1), GameCenterString(nullptr)});
        return;
    }
    LocalPlayer().SetAuthenticateHandler([](std::shared_ptr<host::ViewController> signIn, const host::GameKitError* error) {
        // Showing the screen is not an answer yet, so nothing is sent to managed code; a later
        // call without a controller sends it.
        if (signIn)
        {
            PresentOnRoot(signIn);
            s_State.signInShown = true;
            return;
        }
        if (s_State.signInShown)
        {
            EngineSetFocus(true);
            s_State.signInShown = false;
        }
        if (LocalPlayer().IsAuthenticated())
        {
            // The photo comes first, so the answer finds it; without one the player keeps the placeholder.
            LocalPlayer().LoadPhotoForSize(0, [](std::shared_ptr<host::Image> photo, const host::GameKitError*) {
                {
                    // The photo is stored before the answer is queued, so managed code that asks
                    // for the image from its callback finds it. A missing photo still sets the
                    // flag, with no bytes, and so leads to a placeholder.
                    std::lock_guard<std::mutex> lock(s_State.photoMutex);
                    s_State.photoArrived = true;
                    s_State.photo = photo ? photo->PNGRepresentation() : std::vector<uint8_t>();
                }
                QueueGameCenterCallback(kAuthenticateCallback, {GameCenterInt(1), GameCenterString(nullptr)});
            });
        }
        else
            QueueGameCenterCallback(kAuthenticateCallback, {GameCenterInt(0), GameCenterString(error ? error->localizedDescription.c_str() : nullptr)});
    });
}

bool GameCenterPlatform_Internal_Authenticated() { return Available() && LocalPlayer().IsAuthenticated(); }
// When the service is not available, this and the user ID are empty strings, not null.
ScriptingStringPtr GameCenterPlatform_Internal_UserName() { return ScriptingStringFromUtf8(Available() ? LocalPlayer().alias.c_str() : ""); }
ScriptingStringPtr GameCenterPlatform_Internal_UserID() { return ScriptingStringFromUtf8(Available() ? LocalPlayer().playerID.c_str() : ""); }
bool GameCenterPlatform_Internal_Underage() { return Available() && LocalPlayer().IsUnderage(); }

ScriptingObjectPtr GameCenterPlatform_Internal_UserImage()
{
    std::vector<uint8_t> photo;
    bool arrived = false;
    {
        // Photo and flag are taken out together under the lock, so each photo is turned into a
        // texture once. Decoding happens after the lock is released and does not hold up the kit's
        // thread.
        std::lock_guard<std::mutex> lock(s_State.photoMutex);
        std::swap(arrived, s_State.photoArrived);
        photo.swap(s_State.photo);
    }
    // A photo that arrived since the last question replaces the texture; a photo that does not decode
    // leaves the placeholder.
    if (arrived)
    {
        ReleaseHandle(s_State.userImage);
        GameCenterArgument made = GameCenterImageTexture(photo);
        s_State.userImage = AcquireHandle(MakeTexture(made));
    }
    const bool signedIn = GameCenterPlatform_Internal_Authenticated();
    // While the player is signed in, the same texture is returned each time until a new photo
    // arrives.
    if (signedIn && s_State.userImage != -1)
        if (ScriptingObjectPtr image = HandleTarget(s_State.userImage))
            return image;
    ScriptingObjectPtr placeholder = NewTexture(nullptr);
    ReleaseHandle(s_State.userImage);
    // A signed-in player gets this same placeholder again on the next question; when signed out,
    // each question makes a new one, and the handle of the one before is released.
    s_State.userImage = AcquireHandle(placeholder);
    return placeholder;
}

const InternalCallEntry kGameCenterCalls[] = {
    ORVIX_ICALL("OrvixEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_Authenticate", GameCenterPlatform_Internal_Authenticate),
    ORVIX_ICALL("OrvixEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_Authenticated", GameCenterPlatform_Internal_Authenticated),
    ORVIX_ICALL("OrvixEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_UserName", GameCenterPlatform_Internal_UserName),
    ORVIX_ICALL("OrvixEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_UserID", GameCenterPlatform_Internal_UserID),
    ORVIX_ICALL("OrvixEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_Underage", GameCenterPlatform_Internal_Underage),
    ORVIX_ICALL("OrvixEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_UserImage", GameCenterPlatform_Internal_UserImage),
};
void RegisterGameCenterCalls() { RegisterInternalCallTable(kGameCenterCalls); }
ORVIX_INTERNAL_CALL_REGISTRAR(RegisterGameCenterCalls)
} // namespace

// From here on the player loop drains the queue; calls queued earlier simply wait for the first
// step.
void InitializeGameCenter() { SetPlayerLoopStep(kPlayerLoopSocialPlatformEvents, &DrainGameCenterCallback); }

void ResetGameCenterState()
{
    {
        // The kit's thread may be storing a photo at this moment, so flag and bytes are reset
        // under the lock. The texture handle and the sign-in flag are changed without it. The
        // queue is not touched.
        std::lock_guard<std::mutex> lock(s_State.photoMutex);
        s_State.photoArrived = false;
        s_State.photo.clear();
    }
    ReleaseHandle(s_State.userImage);
    s_State.signInShown = false;
    ResetRequestState();
}

void ShutdownGameCenter()
{
    // The step goes first, so the player loop starts no more callbacks while the rest is taken
    // down. The workers are joined before the state is reset, so that a photo they were still
    // loading is not stored after the reset.
    ClearPlayerLoopStep(kPlayerLoopSocialPlatformEvents);
    GameCenterCallbackQueue::Get().Clear();
    host::GameKit::Get().JoinWorkers();
    ResetGameCenterState();
}
