#include "Modules/GameCenter/GameCenter.h"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "Host/Platform/GameKit.h"
#include "Host/ManagedRuntime/Class.h"
#include "Host/Platform/View.h"
#include "Host/Platform/ViewController.h"
#include "Runtime/Foundation/Logging/LogAssert.h"
#include "Runtime/Objects/Player/PlayerLoop.h"
#include "Runtime/Platform/Services/EngineEntryPoints.h"
#include "Runtime/ScriptingBridge/BindingHelpers.h"
#include "Runtime/ScriptingBridge/ScriptCall.h"
#include "Runtime/ScriptingBridge/ScriptingApi.h"

namespace
{
const char kModule[] = "OrvixEngine.GameCenterModule.dll";
const char kNamespace[] = "OrvixEngine.SocialPlatforms.GameCenter";
const char kAuthenticateCallback[] = "AuthenticateCallbackWrapper";
const char kScoreCallback[] = "ScoreCallbackWrapper";

struct QueuedCall
{
    const char* method;
    std::vector<GameCenterArgument> arguments;
};

struct QueueState
{
    mutable std::mutex mutex;
    std::deque<QueuedCall> calls;
};
QueueState& Queue()
{
    static QueueState state;
    return state;
}

struct GameCenterState
{
    bool signInShown = false;
};
GameCenterState s_State;

void ReleaseArguments(std::vector<GameCenterArgument>& arguments)
{
    for (GameCenterArgument& a : arguments)
        if (a.handle != -1)
        {
            ScriptingObjectHandle h;
            h.handle = a.handle;
            h.kind = ScriptingObjectHandle::kStrong;
            ScriptingObjectHandleRelease(h);
            a.handle = -1;
        }
}

ScriptingObjectPtr HandleTarget(int64_t handle) { return handle == -1 ? nullptr : ScriptingHandleTarget(handle); }

// The runtime's own image: the platform is there whether or not the data lists its module.
ScriptingClassPtr PlatformClass() { return mr::FindClass(kModule, kNamespace, "GameCenterPlatform"); }

void Invoke(const char* method, const std::vector<GameCenterArgument>& arguments)
{
    ScriptingClassPtr klass = PlatformClass();
    if (klass == nullptr)
        return;
    ScriptCall call;
    ScriptCallInitForClassMethodName(call, klass, method);
    for (const GameCenterArgument& a : arguments)
        switch (a.kind)
        {
        case GameCenterArgument::kInt:
            ScriptCallAddInt(call, a.value);
            break;
        case GameCenterArgument::kBool:
            ScriptCallAddBool(call, a.value != 0);
            break;
        case GameCenterArgument::kString:
            ScriptCallAddString(call, a.isNull ? nullptr : ScriptingStringFromUtf8Len(a.text.data(), a.text.size()));
            break;
        case GameCenterArgument::kObject:
            ScriptCallAddObject(call, HandleTarget(a.handle));
            break;
        }
    ScriptingExceptionPtr exception = nullptr;
    ScriptCallInvoke(call, &exception);
}

} // namespace

namespace
{
GameCenterArgument Argument(GameCenterArgument::Kind kind, int32_t value = 0)
{
    GameCenterArgument a;
    a.kind = kind;
    a.value = value;
    return a;
}
} // namespace

GameCenterArgument GameCenterInt(int32_t value) { return Argument(GameCenterArgument::kInt, value); }
GameCenterArgument GameCenterBool(bool value) { return Argument(GameCenterArgument::kBool, value ? 1 : 0); }

GameCenterArgument GameCenterString(const char* utf8)
{
    GameCenterArgument a = Argument(GameCenterArgument::kString);
    a.isNull = utf8 == nullptr;
    a.text = utf8 ? utf8 : "";
    return a;
}

GameCenterArgument GameCenterObject(void* managedObject)
{
    GameCenterArgument a = Argument(GameCenterArgument::kObject);
    if (managedObject)
    {
        ScriptingObjectHandle h;
        ScriptingObjectHandleAcquireStrong(h, static_cast<ScriptingObjectPtr>(managedObject));
        a.handle = h.handle;
    }
    return a;
}

GameCenterCallbackQueue& GameCenterCallbackQueue::Get()
{
    static GameCenterCallbackQueue queue;
    return queue;
}

void GameCenterCallbackQueue::Queue(const char* method, const GameCenterArgument* arguments, int32_t count)
{
    QueuedCall call{method, std::vector<GameCenterArgument>(arguments, arguments + count)};
    std::lock_guard<std::mutex> lock(::Queue().mutex);
    ::Queue().calls.push_back(std::move(call));
}

bool GameCenterCallbackQueue::DrainOne()
{
    QueuedCall call;
    {
        std::lock_guard<std::mutex> lock(::Queue().mutex);
        if (::Queue().calls.empty())
            return false;
        call = std::move(::Queue().calls.front());
        ::Queue().calls.pop_front();
    }
    Invoke(call.method, call.arguments);
    ReleaseArguments(call.arguments);
    return true;
}

size_t GameCenterCallbackQueue::Size() const
{
    std::lock_guard<std::mutex> lock(::Queue().mutex);
    return ::Queue().calls.size();
}

void GameCenterCallbackQueue::Clear()
{
    std::deque<QueuedCall> calls;
    {
        std::lock_guard<std::mutex> lock(::Queue().mutex);
        calls.swap(::Queue().calls);
    }
    for (QueuedCall& c : calls)
        ReleaseArguments(c.arguments);
}

void DrainGameCenterCallback() { GameCenterCallbackQueue::Get().DrainOne(); }

namespace
{
// The main thread's answers that need no queue entry.
void InvokeNow(const char* method, std::initializer_list<GameCenterArgument> arguments)
{
    std::vector<GameCenterArgument> list(arguments);
    Invoke(method, list);
    ReleaseArguments(list);
}

void QueueCall(const char* method, std::initializer_list<GameCenterArgument> arguments)
{
    GameCenterCallbackQueue::Get().Queue(method, arguments.begin(), static_cast<int32_t>(arguments.size()));
}

host::GKLocalPlayer& LocalPlayer() { return host::GKLocalPlayer::LocalPlayer(); }
bool Available() { return host::GameKit::Get().Available(); }

void GameCenterPlatform_Internal_Authenticate()
{
    if (!Available())
    {
        InvokeNow(kAuthenticateCallback, {GameCenterInt(0), GameCenterString("GameCenter is not supported")});
        return;
    }
    if (LocalPlayer().IsAuthenticated())
    {
        InvokeNow(kAuthenticateCallback, {GameCenterInt(1), GameCenterString(nullptr)});
        return;
    }
    LocalPlayer().SetAuthenticateHandler([](std::shared_ptr<host::ViewController> signIn, const host::GameKitError* error) {
        if (signIn)
        {
            host::Window* window = host::Window::KeyWindow();
            if (window && window->RootViewController())
                window->RootViewController()->PresentViewController(signIn, true, nullptr);
            s_State.signInShown = true;
            EngineSetFocus(false);
            return;
        }
        if (s_State.signInShown)
        {
            EngineSetFocus(true);
            s_State.signInShown = false;
        }
        if (LocalPlayer().IsAuthenticated())
        {
            // The photo comes first; the platform's image stays empty until the engine's managed
            // textures exist, so only the answer matters here.
            LocalPlayer().LoadPhotoForSize(0, [](std::shared_ptr<host::Image>, const host::GameKitError*) {
                QueueCall(kAuthenticateCallback, {GameCenterInt(1), GameCenterString(nullptr)});
            });
        }
        else
            QueueCall(kAuthenticateCallback, {GameCenterInt(0), GameCenterString(error ? error->localizedDescription.c_str() : "")});
    });
}

bool GameCenterPlatform_Internal_Authenticated() { return Available() && LocalPlayer().IsAuthenticated(); }
ScriptingStringPtr GameCenterPlatform_Internal_UserName() { return ScriptingStringFromUtf8(Available() ? LocalPlayer().alias.c_str() : ""); }
ScriptingStringPtr GameCenterPlatform_Internal_UserID() { return ScriptingStringFromUtf8(Available() ? LocalPlayer().playerID.c_str() : ""); }
bool GameCenterPlatform_Internal_Underage() { return Available() && LocalPlayer().IsUnderage(); }
ScriptingObjectPtr GameCenterPlatform_Internal_UserImage() { return nullptr; }

void GameCenterPlatform_Internal_ReportScore(int64_t value, ScriptingStringPtr board, ScriptingObjectPtr callback)
{
    host::GKScore score;
    score.leaderboardIdentifier = ScriptingStringToCore(board).c_str();
    score.value = value;
    score.playerID = LocalPlayer().playerID;
    // The callback stays alive through its handle until its answer has run.
    const GameCenterArgument held = GameCenterObject(callback);
    host::GKScore::ReportScores({score}, [held](const host::GameKitError* error) { QueueCall(kScoreCallback, {held, GameCenterBool(error == nullptr)}); });
}

const InternalCallEntry kGameCenterCalls[] = {
    ORVIX_ICALL("OrvixEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_Authenticate", GameCenterPlatform_Internal_Authenticate),
    ORVIX_ICALL("OrvixEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_Authenticated", GameCenterPlatform_Internal_Authenticated),
    ORVIX_ICALL("OrvixEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_UserName", GameCenterPlatform_Internal_UserName),
    ORVIX_ICALL("OrvixEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_UserID", GameCenterPlatform_Internal_UserID),
    ORVIX_ICALL("OrvixEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_Underage", GameCenterPlatform_Internal_Underage),
    ORVIX_ICALL("OrvixEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_UserImage", GameCenterPlatform_Internal_UserImage),
    ORVIX_ICALL("OrvixEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_ReportScore", GameCenterPlatform_Internal_ReportScore),
};
void RegisterGameCenterCalls() { RegisterInternalCallTable(kGameCenterCalls); }
ORVIX_INTERNAL_CALL_REGISTRAR(RegisterGameCenterCalls)
} // namespace

void InitializeGameCenter() { SetPlayerLoopStep(kPlayerLoopSocialPlatformEvents, &DrainGameCenterCallback); }

void ShutdownGameCenter()
{
    ClearPlayerLoopStep(kPlayerLoopSocialPlatformEvents);
    GameCenterCallbackQueue::Get().Clear();
    host::GameKit::Get().JoinWorkers();
}
