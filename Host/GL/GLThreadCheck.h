#pragma once
// A check of how threads use GL. The driver keeps no lock of its own around a context: a call from a thread
// without a context current, or two threads inside GL at once, damages its heap silently and by timing, and
// the crash comes later in an unrelated allocation. With the check on, every GL call is bracketed by a
// `GLCallScope`; the first call of each kind of fault is reported with both threads' names and the call.
//
// Off by default; on with the environment variable "ORVIX_CHECK_GL_THREADS" set to 1 (read once, at the
// first question) or with `SetGLThreadCheck`. Cost while on: a thread-local counter and, on the outermost
// scope of a thread, one uncontended atomic exchange.
#include <cstdint>

namespace host
{
bool GLThreadCheckEnabled();
void SetGLThreadCheck(bool on);

// The two faults, each reported once until `ResetGLThreadCheck`.
enum GLThreadFault : int
{
    kGLFaultNoContext = 0, // a GL call on a thread with no context current
    kGLFaultConcurrent = 1, // a GL call while another thread is inside GL
    kGLFaultCount = 2,
};
// Faults seen since the last reset (every one, the reported and the repeated).
uint64_t GLThreadFaultCount(GLThreadFault fault);
// Forgets the faults seen and reported; the next one of each kind is reported again.
void ResetGLThreadCheck();

// Marks the calling thread inside GL for its lifetime; nested scopes on one thread count once. `call` is
// the GL function (or the operation) the scope covers and must outlive the scope.
class GLCallScope
{
public:
    GLCallScope() = default;
    explicit GLCallScope(const char* call) { Begin(call); }
    // For a scope that knows only later whether it calls GL (once per scope).
    void Begin(const char* call)
    {
        if (!m_Entered && GLThreadCheckEnabled())
            Enter(call);
    }
    ~GLCallScope()
    {
        if (m_Entered)
            Leave();
    }
    GLCallScope(const GLCallScope&) = delete;
    GLCallScope& operator=(const GLCallScope&) = delete;

private:
    void Enter(const char* call);
    void Leave();
    bool m_Entered = false;
};
} // namespace host
