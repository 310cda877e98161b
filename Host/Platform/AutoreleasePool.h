#pragma once
// The calling thread's stack of autorelease pools: a reference handed to the innermost pool is given up
// when that pool is popped. The run loop drains one pool per pass, as the platform's main loop does.
#include <cstdint>

namespace host
{
void AutoreleasePoolPush();
void AutoreleasePoolPop();
// Hands one reference of object to the thread's innermost pool; release gives it up. A thread without a
// pool gives it up at once.
void AutoreleasePoolAdd(void* object, void (*release)(void*));
// Pools open on the calling thread.
int32_t AutoreleasePoolDepth();
// Pools pushed by every thread so far.
uint64_t AutoreleasePoolPushCount();

// One pool for a scope.
class AutoreleasePoolScope
{
public:
    AutoreleasePoolScope() { AutoreleasePoolPush(); }
    ~AutoreleasePoolScope() { AutoreleasePoolPop(); }
    AutoreleasePoolScope(const AutoreleasePoolScope&) = delete;
    AutoreleasePoolScope& operator=(const AutoreleasePoolScope&) = delete;
};
} // namespace host
