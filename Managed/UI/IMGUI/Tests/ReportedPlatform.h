#pragma once
// The platform that managed code is told it runs on in this test executable: the player's own unless
// a test reports another (a device without an on-screen keyboard, say) for its scope.
#include <atomic>
#include <cstdint>

inline std::atomic<int32_t> g_ReportedTestPlatform{-1};

struct ReportedPlatformScope
{
    explicit ReportedPlatformScope(int32_t platform) { g_ReportedTestPlatform.store(platform); }
    ~ReportedPlatformScope() { g_ReportedTestPlatform.store(-1); }
    ReportedPlatformScope(const ReportedPlatformScope&) = delete;
    ReportedPlatformScope& operator=(const ReportedPlatformScope&) = delete;
};
