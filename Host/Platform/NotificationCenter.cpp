/*
 * Keeps a list of registrations and delivers a posted notification to those whose name and object
 * filter match, synchronously and in list order. Posting copies the matching handlers under the
 * lock and calls them after releasing it, so a handler may change the list while delivery goes on.
 * Removal therefore has two parts: an alive flag shared with deliveries in progress is cleared,
 * then the entry is erased. The mutex guards the list and the token counter; the flags are atomic
 * because delivery reads them without the mutex.
 */
#include "Host/Platform/NotificationCenter.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace host
{
const char* const kApplicationDidFinishLaunchingNotification = "UIApplicationDidFinishLaunchingNotification";
const char* const kApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
const char* const kApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
const char* const kApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
const char* const kApplicationWillEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";
const char* const kApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";
const char* const kApplicationDidReceiveMemoryWarningNotification = "UIApplicationDidReceiveMemoryWarningNotification";
const char* const kApplicationSignificantTimeChangeNotification = "UIApplicationSignificantTimeChangeNotification";
const char* const kApplicationWillChangeStatusBarFrameNotification = "UIApplicationWillChangeStatusBarFrameNotification";
const char* const kApplicationWillChangeStatusBarOrientationNotification = "UIApplicationWillChangeStatusBarOrientationNotification";
const char* const kScreenDidConnectNotification = "UIScreenDidConnectNotification";
const char* const kScreenDidDisconnectNotification = "UIScreenDidDisconnectNotification";
const char* const kKeyboardDidShowNotification = "UIKeyboardDidShowNotification";
const char* const kKeyboardWillHideNotification = "UIKeyboardWillHideNotification";
const char* const kKeyboardDidHideNotification = "UIKeyboardDidHideNotification";
const char* const kKeyboardDidChangeFrameNotification = "UIKeyboardDidChangeFrameNotification";
const char* const kKeyboardFrameEndUserInfoKey = "UIKeyboardFrameEndUserInfoKey";
const char* const kTextFieldTextDidEndEditingNotification = "UITextFieldTextDidEndEditingNotification";
const char* const kDeviceOrientationDidChangeNotification = "UIDeviceOrientationDidChangeNotification";

struct NotificationCenter::State
{
    struct Registration
    {
        uint64_t token;
        // Compared as an address and not dereferenced here, so it can identify an object that is
        // already being destroyed.
        const void* observer;
        std::string name;
        const void* object;
        // Shared so that the copy taken by Post keeps the callable alive even if its registration
        // is erased while it runs.
        std::shared_ptr<NotificationHandler> handler;
        // Survives the erased entry in the list a running post holds, which is how a removal
        // reaches that post.
        std::shared_ptr<std::atomic<bool>> alive;
    };
    mutable std::recursive_mutex mutex;
    std::vector<Registration> registrations;
    // Starts at 1, so a caller can use 0 to mean no registration.
    uint64_t nextToken = 1;
};

NotificationCenter& NotificationCenter::Default()
{
    static NotificationCenter center;
    return center;
}

NotificationCenter::NotificationCenter() : m_State(new State)
{
}

// Defaulted here and not in the header because unique_ptr needs the complete State to delete it.
NotificationCenter::~NotificationCenter() = default;

// The token is taken and the entry appended under one lock, so tokens rise in list order: the
// first two calls return 1 and 2. Nothing is deduplicated; adding the same observer and name twice
// makes a post call both handlers.
uint64_t NotificationCenter::AddObserver(const void* observer, const std::string& name, const void* object, NotificationHandler handler)
{
    std::lock_guard<std::recursive_mutex> lock(m_State->mutex);
    uint64_t token = m_State->nextToken++;
    m_State->registrations.push_back(
        {token, observer, name, object, std::make_shared<NotificationHandler>(std::move(handler)), std::make_shared<std::atomic<bool>>(true)});
    return token;
}

void NotificationCenter::RemoveObserver(const void* observer)
{
    std::lock_guard<std::recursive_mutex> lock(m_State->mutex);
    auto& regs = m_State->registrations;
    // Flags are cleared before the erase destroys the entries, so a post that has already copied
    // its list notices before its next call.
    for (auto& r : regs)
        if (r.observer == observer)
            *r.alive = false;
    regs.erase(std::remove_if(regs.begin(), regs.end(), [](const State::Registration& r) { return !*r.alive; }), regs.end());
}

// A null object is a wildcard here: with one entry filtered on sender one and another on sender
// two, null removes both, while passing sender one leaves the second in place.
void NotificationCenter::RemoveObserver(const void* observer, const std::string& name, const void* object)
{
    std::lock_guard<std::recursive_mutex> lock(m_State->mutex);
    auto& regs = m_State->registrations;
    for (auto& r : regs)
        if (r.observer == observer && r.name == name && (!object || r.object == object))
            *r.alive = false;
    regs.erase(std::remove_if(regs.begin(), regs.end(), [](const State::Registration& r) { return !*r.alive; }), regs.end());
}

// Tokens are unique, so at most one entry goes; an unknown or already removed token changes
// nothing.
void NotificationCenter::RemoveObserverToken(uint64_t token)
{
    std::lock_guard<std::recursive_mutex> lock(m_State->mutex);
    auto& regs = m_State->registrations;
    for (auto& r : regs)
        if (r.token == token)
            *r.alive = false;
    regs.erase(std::remove_if(regs.begin(), regs.end(), [](const State::Registration& r) { return !*r.alive; }), regs.end());
}

void NotificationCenter::Post(const std::string& name, const void* object, Dictionary userInfo)
{
    Notification notification;
    notification.name = name;
    notification.object = object;
    notification.userInfo = std::move(userInfo);
    Post(notification);
}

// With entries filtered on null, sender one and sender two, a post from sender one copies the
// first two. If the first handler removes the second, the cleared flag makes the loop skip it.
void NotificationCenter::Post(const Notification& notification)
{
    std::vector<std::pair<std::shared_ptr<NotificationHandler>, std::shared_ptr<std::atomic<bool>>>> matched;
    {
        std::lock_guard<std::recursive_mutex> lock(m_State->mutex);
        for (const auto& r : m_State->registrations)
            if (r.name == notification.name && (!r.object || r.object == notification.object))
                matched.emplace_back(r.handler, r.alive);
    }
    // Handlers run outside the lock so they may add, remove and post.
    for (auto& entry : matched)
        if (*entry.second && *entry.first)
            (*entry.first)(notification);
}

// Entries with an object filter count too, so a given post may reach fewer handlers than this
// number.
size_t NotificationCenter::ObserverCount(const std::string& name) const
{
    std::lock_guard<std::recursive_mutex> lock(m_State->mutex);
    return static_cast<size_t>(std::count_if(m_State->registrations.begin(), m_State->registrations.end(),
                                             [&](const State::Registration& r) { return r.name == name; }));
}

void NotificationCenter::RemoveAll()
{
    std::lock_guard<std::recursive_mutex> lock(m_State->mutex);
    // Clearing the list alone would not stop a post in progress, which holds its own copies.
    for (auto& r : m_State->registrations)
        *r.alive = false;
    m_State->registrations.clear();
}
} // namespace host
