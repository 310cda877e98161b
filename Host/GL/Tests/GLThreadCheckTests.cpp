/*
 * Opens call scopes on named threads and compares the fault counters and captured log lines with
 * what each situation should yield. The fixture switches the check on and clears its state before
 * a test, then undoes both afterwards, since that state is shared by the whole process. The scopes
 * stand in for GL calls, so just the context hand-over test needs EGL, and it skips without it.
 */
#include <gtest/gtest.h>

#include <GLES3/gl3.h>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

#include "Host/GL/EAGL.h"
#include "Host/GL/GLThreadCheck.h"
#include "Host/Platform/PlatformLog.h"

namespace host
{
namespace
{

class GLThreadCheckTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetGLThreadCheck(true);
        ResetGLThreadCheck();
        // The sink runs on whichever thread logs, hence the lock around the vector.
        SetLogSink([this](LogLevel, const char* text) {
            std::lock_guard<std::mutex> lock(mutex);
            logs.emplace_back(text);
        });
    }
    void TearDown() override
    {
        // The sink captures the fixture, so it has to go before the fixture does.
        SetLogSink(nullptr);
        SetGLThreadCheck(false);
        ResetGLThreadCheck();
    }
    // Returns a copy, so a test can walk the lines without holding the lock.
    std::vector<std::string> Logs()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return logs;
    }
    std::mutex mutex;
    std::vector<std::string> logs;
};

// Runs the body on a thread of the given name and waits for it.
template <typename Body>
void OnNamedThread(const char* name, Body body)
{
    std::thread thread([&] {
        // Named before the body runs, because the expected messages quote the name. Linux takes at
        // most 15 characters here and the result is not checked, so keep names short.
        pthread_setname_np(pthread_self(), name);
        body();
    });
    thread.join();
}

TEST_F(GLThreadCheckTest, ACallWithoutAContextIsReportedOnceWithItsThreadUntilTheReset)
{
    OnNamedThread("NoContext", [] {
        for (int i = 0; i < 3; ++i)
        {
            GLCallScope outer("glDrawElements");
            GLCallScope nested("glBindBuffer"); // inside the outer call: not a call of its own
        }
    });
    // Three rounds with one outer scope each give 3; counting the nested scopes too would give 6.
    EXPECT_EQ(GLThreadFaultCount(kGLFaultNoContext), 3u);
    EXPECT_EQ(GLThreadFaultCount(kGLFaultConcurrent), 0u);
    ASSERT_EQ(Logs().size(), 1u);
    EXPECT_EQ(Logs()[0], "GL thread check: glDrawElements on thread \"NoContext\", which has no GL context current.");

    ResetGLThreadCheck();
    OnNamedThread("Again", [] { GLCallScope call("glFlush"); });
    // The reset lets the next fault be logged again but leaves the captured lines alone, so the
    // new one is at index 1.
    ASSERT_EQ(Logs().size(), 2u);
    EXPECT_NE(Logs()[1].find("glFlush on thread \"Again\""), std::string::npos);
}

TEST_F(GLThreadCheckTest, ASecondThreadInsideGLIsReportedWithBothThreadsAndCalls)
{
    std::mutex m;
    std::condition_variable cv;
    int step = 0;
    // Waits on a counter rather than a bare signal, so a step taken before the wait begins is not
    // missed.
    auto waitFor = [&](int s) {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return step >= s; });
    };
    auto advance = [&] {
        std::lock_guard<std::mutex> lock(m);
        ++step;
        cv.notify_all();
    };
    std::thread holder([&] {
        pthread_setname_np(pthread_self(), "GLHolder");
        GLCallScope call("glReadPixels");
        advance();
        waitFor(2);
    });
    // Step 1 means the holder is inside its scope; step 2, given after the intruder has finished,
    // lets it leave.
    waitFor(1);
    OnNamedThread("GLIntruder", [] { GLCallScope call("glTexImage2D"); });
    advance();
    holder.join();
    // Once the holder is out, another thread may enter.
    OnNamedThread("GLAfter", [] { GLCallScope call("glFlush"); });

    EXPECT_EQ(GLThreadFaultCount(kGLFaultConcurrent), 1u);
    // These threads have no context either, so other reports may share the log; the line is
    // searched for, not expected at an index.
    bool found = false;
    for (const std::string& line : Logs())
        found |= line == "GL thread check: glTexImage2D on thread \"GLIntruder\" while thread \"GLHolder\" is inside GL (glReadPixels); the driver takes one thread at a time.";
    EXPECT_TRUE(found);
}

TEST_F(GLThreadCheckTest, AContextHandedFromThreadToThreadIsNoFault)
{
    std::string reason;
    if (!EAGLContext::Available(&reason))
        GTEST_SKIP() << "EGL is not available here: " << reason;
    std::shared_ptr<EAGLContext> context = EAGLContext::Create(kEAGLRenderingAPIOpenGLES3);
    ASSERT_TRUE(context);
    for (const char* name : {"First", "Second"})
        OnNamedThread(name, [&] {
            ASSERT_TRUE(EAGLContext::SetCurrentContext(context));
            {
                GLCallScope call("glClear");
                glClear(GL_COLOR_BUFFER_BIT);
            }
            // A context can be current on one thread at a time, so the first thread must release
            // it before the second takes it.
            EAGLContext::SetCurrentContext(nullptr);
        });
    EXPECT_EQ(GLThreadFaultCount(kGLFaultNoContext), 0u);
    EXPECT_EQ(GLThreadFaultCount(kGLFaultConcurrent), 0u);
    EXPECT_TRUE(Logs().empty());
}

TEST_F(GLThreadCheckTest, TheCheckOffCostsNothingAndReportsNothing)
{
    SetGLThreadCheck(false);
    OnNamedThread("Unchecked", [] { GLCallScope call("glFlush"); });
    EXPECT_EQ(GLThreadFaultCount(kGLFaultNoContext), 0u);
    EXPECT_TRUE(Logs().empty());
}
} // namespace
} // namespace host
