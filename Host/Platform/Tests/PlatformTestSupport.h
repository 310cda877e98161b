/*
 * Puts the process-wide host singletons into the same state before each test and clears them again
 * afterwards, so no test depends on what ran earlier. A fixture that overrides SetUp or TearDown
 * calls these versions itself.
 */
#pragma once
// A clean host for each test: virtual clock, default device, empty run loop and notification centre, no
// application; host log lines collected instead of printed.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Host/Platform/Application.h"
#include "Host/Platform/Device.h"
#include "Host/Platform/HostClock.h"
#include "Host/Platform/NotificationCenter.h"
#include "Host/Platform/PlatformLog.h"
#include "Host/Platform/RunLoop.h"
#include "Host/Platform/Touch.h"

class HostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host::Application::Destroy();
        host::HostClock::Get().SetMode(host::ClockMode::Virtual);
        host::RunLoop::Main().RemoveAll();
        host::NotificationCenter::Default().RemoveAll();
        host::TouchRouter::Get().Reset();
        host::Device::Current().SetProfile(host::DeviceProfile());
        host::Device::Current().SetOrientation(1);
        host::SetLogSink([this](host::LogLevel, const char* text) { logs.push_back(text); });
    }
    void TearDown() override
    {
        host::Application::Destroy();
        host::RunLoop::Main().RemoveAll();
        host::NotificationCenter::Default().RemoveAll();
        // The sink captures this fixture, so it is taken out before the fixture and its logs are
        // destroyed.
        host::SetLogSink(nullptr);
    }
    bool Logged(const std::string& part) const
    {
        // Matches part of a line, over everything collected since logs was last cleared.
        for (const auto& l : logs)
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> logs;
};
