#pragma once
// Notifications by string name. An observer is any address that identifies it for removal; an object
// filter of null accepts every sender. Posting is synchronous on the posting thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Host/Platform/Value.h"

namespace host
{
struct Notification
{
    std::string name;
    const void* object = nullptr;
    Dictionary userInfo;
};

using NotificationHandler = std::function<void(const Notification&)>;

class NotificationCenter
{
public:
    static NotificationCenter& Default();

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // Returns a token that RemoveObserverToken accepts. The same observer may register several handlers.
    uint64_t AddObserver(const void* observer, const std::string& name, const void* object, NotificationHandler handler);
    // Every registration of the observer; with a name, only those for that name.
    void RemoveObserver(const void* observer);
    void RemoveObserver(const void* observer, const std::string& name, const void* object = nullptr);
    void RemoveObserverToken(uint64_t token);

    // Handlers run in the order they were added; one removed by an earlier handler of the same post does
    // not run, one added during the post does not run for it.
    void Post(const std::string& name, const void* object = nullptr, Dictionary userInfo = {});
    void Post(const Notification& notification);

    size_t ObserverCount(const std::string& name) const;
    void RemoveAll();

private:
    struct State;
    std::unique_ptr<State> m_State;
};

// Names the shell posts and listens for.
extern const char* const kApplicationDidFinishLaunchingNotification;
extern const char* const kApplicationDidBecomeActiveNotification;
extern const char* const kApplicationWillResignActiveNotification;
extern const char* const kApplicationDidEnterBackgroundNotification;
extern const char* const kApplicationWillEnterForegroundNotification;
extern const char* const kApplicationWillTerminateNotification;
extern const char* const kApplicationDidReceiveMemoryWarningNotification;
extern const char* const kApplicationSignificantTimeChangeNotification;
extern const char* const kApplicationWillChangeStatusBarFrameNotification;
extern const char* const kApplicationWillChangeStatusBarOrientationNotification;
extern const char* const kScreenDidConnectNotification;
extern const char* const kScreenDidDisconnectNotification;
extern const char* const kKeyboardDidShowNotification;
extern const char* const kKeyboardWillHideNotification;
extern const char* const kKeyboardDidHideNotification;
extern const char* const kKeyboardDidChangeFrameNotification;
extern const char* const kKeyboardFrameEndUserInfoKey;
extern const char* const kTextFieldTextDidEndEditingNotification;
extern const char* const kDeviceOrientationDidChangeNotification;
} // namespace host
