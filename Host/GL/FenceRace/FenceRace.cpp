// Widens the software driver's fence race and checks that the driver mutex guard closes it.
//
// A rasterizer thread signals a scene's fence by locking its mutex, counting itself done, broadcasting and
// unlocking; the drawing thread may read the fence done without the lock and free it. This executable's
// `pthread_cond_broadcast` sleeps on the driver's rasterizer threads after the real broadcast, with the mutex
// still held, so that a free in that window is likely; the guard's observer records each destroy of a driver
// mutex whose owner is such a sleeping broadcaster, at the destroy's start and again just before the C
// library's destroy (after the guard's wait). Many small scenes (framebuffer switches, flushes, zero-timeout
// sync polls each followed by the sync's deletion, as the engine's buffer pool does) run on two or more
// rasterizer threads.
//
//   orvix_gl_fence_race [--scenes N] [--sleep-us N] [--unguarded [--uncontained]]
//
// Guarded (the default) it fails unless the driver's broadcasts slept, its destroys reached the guard, and
// none was still held when the C library destroyed it. --unguarded leaves the guard's wait out and fails
// unless some destroy reached the C library with the mutex held: the fault the guard prevents. Each such
// destroy, and any other that finds the mutex held, is then held back by the observer until it is unlocked, so
// the process stays sound;
// --uncontained lets it through at once, and the late unlock writes into the freed fence (in our runs the heap
// broke within a few thousand scenes, in a later calloc).
#include "Host/GL/DriverMutexGuard.h"
#include "Host/GL/GL.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int kSlots = 64;
// The thread ids of rasterizer threads now sleeping in their broadcast, holding the mutex.
std::atomic<pid_t> g_Broadcasters[kSlots];
std::atomic<uint64_t> g_Sleeps {0};
std::atomic<uint64_t> g_HeldAtStart {0};
std::atomic<uint64_t> g_HeldAtDestroy {0};
std::atomic<long> g_SleepMicros {300};
std::atomic<bool> g_Contain {true};
std::atomic<uint64_t> g_LockedAtDestroy {0};

thread_local int t_Rasterizer = -1; // unknown, no, or yes (the driver names its threads once started)

bool OnRasterizerThread()
{
    if (t_Rasterizer == 1)
        return true;
    char name[17] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    if (strncmp(name, "llvmpipe-", 9) == 0)
        t_Rasterizer = 1;
    return t_Rasterizer == 1;
}

bool HeldByBroadcaster(pthread_mutex_t* mutex)
{
    // The C library records the owner's thread id in the mutex while it is held.
    pid_t owner = __atomic_load_n(&mutex->__data.__owner, __ATOMIC_RELAXED);
    if (owner == 0)
        return false;
    for (auto& slot : g_Broadcasters)
        if (slot.load(std::memory_order_acquire) == owner)
            return true;
    return false;
}

void ObserveDestroy(pthread_mutex_t* mutex, bool beforeWait)
{
    if (HeldByBroadcaster(mutex))
    {
        (beforeWait ? g_HeldAtStart : g_HeldAtDestroy).fetch_add(1, std::memory_order_relaxed);
        // Uncontained, the process may not live to print its summary.
        if (!beforeWait && !g_Contain.load(std::memory_order_relaxed) && g_HeldAtDestroy.load(std::memory_order_relaxed) <= 3)
        {
            static const char note[] = "fence race: a driver mutex goes to the C library's destroy while a broadcaster holds it\n";
            (void)!write(2, note, sizeof(note) - 1);
        }
    }
    if (beforeWait || __atomic_load_n(&mutex->__data.__lock, __ATOMIC_ACQUIRE) == 0)
        return;
    // Held by anyone, a signaller not yet in its sleep too.
    g_LockedAtDestroy.fetch_add(1, std::memory_order_relaxed);
    if (!g_Contain.load(std::memory_order_relaxed))
        return;
    while (__atomic_load_n(&mutex->__data.__lock, __ATOMIC_ACQUIRE) != 0)
    {
        timespec pause {0, 20000};
        nanosleep(&pause, nullptr);
    }
}

using CondBroadcast = int (*)(pthread_cond_t*);
CondBroadcast RealBroadcast()
{
    static CondBroadcast s_Real = []
    {
        auto real = reinterpret_cast<CondBroadcast>(dlvsym(RTLD_NEXT, "pthread_cond_broadcast", "GLIBC_2.3.2"));
        return real ? real : reinterpret_cast<CondBroadcast>(dlsym(RTLD_NEXT, "pthread_cond_broadcast"));
    }();
    return s_Real;
}
} // namespace

extern "C" __attribute__((visibility("default"))) int pthread_cond_broadcast(pthread_cond_t* cond) noexcept
{
    int result = RealBroadcast()(cond);
    if (!OnRasterizerThread())
        return result;
    pid_t self = gettid();
    std::atomic<pid_t>* mine = nullptr;
    for (auto& slot : g_Broadcasters)
    {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, self, std::memory_order_acq_rel))
        {
            mine = &slot;
            break;
        }
    }
    g_Sleeps.fetch_add(1, std::memory_order_relaxed);
    timespec pause {0, g_SleepMicros.load(std::memory_order_relaxed) * 1000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR)
    {
    }
    if (mine)
        mine->store(0, std::memory_order_release);
    return result;
}

namespace
{
struct Target
{
    GLuint framebuffer = 0, color = 0;
};

Target MakeTarget(int size)
{
    Target t;
    glGenRenderbuffers(1, &t.color);
    glBindRenderbuffer(GL_RENDERBUFFER, t.color);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, size, size);
    glGenFramebuffers(1, &t.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t.color);
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    int scenes = 3000;
    bool guarded = true;
    for (int i = 1; i < argc; ++i)
    {
        if (!strcmp(argv[i], "--scenes") && i + 1 < argc)
            scenes = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--unguarded"))
            guarded = false;
        else if (!strcmp(argv[i], "--uncontained"))
            g_Contain = false;
        else if (!strcmp(argv[i], "--sleep-us") && i + 1 < argc)
            g_SleepMicros = atol(argv[++i]);
        else
        {
            fprintf(stderr, "usage: %s [--scenes N] [--sleep-us N] [--unguarded [--uncontained]]\n", argv[0]);
            return 2;
        }
    }
    // Two rasterizer threads at least, whatever the machine.
    const char* threads = getenv("LP_NUM_THREADS");
    if (!threads || atoi(threads) < 2)
        setenv("LP_NUM_THREADS", "3", 1);
    if (!host::DriverMutexGuardInterposed())
    {
        fprintf(stderr, "fence race: the driver mutex guard is not interposed in this build; nothing to prove\n");
        return 77;
    }
    host::SetDriverMutexGuardWaits(guarded);
    host::SetDriverMutexDestroyObserver(ObserveDestroy);
    auto context = host::EAGLContext::Create(host::kEAGLRenderingAPIOpenGLES3);
    if (!context || !host::EAGLContext::SetCurrentContext(context))
    {
        fprintf(stderr, "fence race: no OpenGL ES context\n");
        return 1;
    }
    if (host::EAGLContext::RendererDescription().find("llvmpipe") == std::string::npos)
    {
        fprintf(stderr, "fence race: the renderer is not the software driver (%s)\n", host::EAGLContext::RendererDescription().c_str());
        return 77;
    }
    Target targets[2] = {MakeTarget(16), MakeTarget(32)};
    const host::DriverMutexGuardCounts before = host::DriverMutexGuardCountsNow();
    uint64_t polls = 0;
    for (int scene = 0; scene < scenes; ++scene)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, targets[scene & 1].framebuffer);
        glClearColor((scene % 7) / 7.0f, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        if (scene % 5 == 4)
        {
            glFlush();
            continue;
        }
        GLsync sync = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        GLbitfield flags = GL_SYNC_FLUSH_COMMANDS_BIT;
        for (;;)
        {
            GLenum state = glClientWaitSync(sync, flags, 0);
            ++polls;
            flags = 0;
            if (state == GL_ALREADY_SIGNALED || state == GL_CONDITION_SATISFIED || state == GL_WAIT_FAILED)
                break;
        }
        glDeleteSync(sync);
    }
    glFinish();
    const host::DriverMutexGuardCounts after = host::DriverMutexGuardCountsNow();
    for (Target& t : targets)
    {
        glDeleteFramebuffers(1, &t.framebuffer);
        glDeleteRenderbuffers(1, &t.color);
    }
    host::EAGLContext::SetCurrentContext(nullptr);
    context.reset();
    // The heap is exercised once more, so that damage the late unlocks did surfaces here.
    std::vector<void*> blocks;
    for (int i = 0; i < 20000; ++i)
        blocks.push_back(malloc(16 + (i % 40) * 8));
    for (void* block : blocks)
        free(block);

    uint64_t driverDestroys = after.driverDestroys - before.driverDestroys;
    printf("fence race (%s): %d scenes, %llu polls, %llu broadcasts slept, %llu driver mutex destroys, "
           "%llu of them while a broadcaster held the mutex, %llu still held by it at the C library's destroy (%llu held "
           "by any thread)\n",
        guarded ? "guarded" : "unguarded", scenes, (unsigned long long)polls, (unsigned long long)g_Sleeps.load(),
        (unsigned long long)driverDestroys, (unsigned long long)g_HeldAtStart.load(), (unsigned long long)g_HeldAtDestroy.load(),
        (unsigned long long)g_LockedAtDestroy.load());
    bool ok = true;
    if (g_Sleeps.load() == 0)
        ok = false, fprintf(stderr, "fence race: no rasterizer thread broadcast (are there driver threads?)\n");
    if (driverDestroys == 0)
        ok = false, fprintf(stderr, "fence race: the driver's mutex destroys did not reach the guard\n");
    if (guarded && (g_HeldAtDestroy.load() != 0 || g_LockedAtDestroy.load() != 0))
        ok = false, fprintf(stderr, "fence race: a mutex was destroyed while its broadcaster held it\n");
    if (!guarded && g_HeldAtDestroy.load() == 0)
        ok = false, fprintf(stderr, "fence race: without the guard's wait no destroy met a held mutex; the race was not widened\n");
    return ok ? 0 : 1;
}
