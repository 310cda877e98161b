#pragma once
// A VR device that only answers the graphics back ends' eye-surface requests: it writes down what it is
// handed and accepts or declines the storage.
#include <cstdint>
#include <utility>
#include <vector>

#include "Runtime/Foundation/Modules/ModuleInterfaces.h"

struct EyeSurfaceVRDevice : IVRDevice
{
    bool accept = true;
    std::vector<std::pair<intptr_t, const RenderSurfaceBase*>> created;
    std::vector<const RenderSurfaceBase*> released;

    bool SubmitAndPresent() override { return false; }
    bool DrivesFrameRate() override { return false; }
    bool AllowPauseChange(int, int) override { return true; }
    void OnPauseChanged(bool) override {}
    bool LoadsFirstScene() override { return false; }
    void LoadFirstScene() override {}
    bool CreateDeviceEyeSurface(intptr_t nativeId, RenderSurfaceBase& surface) override
    {
        created.emplace_back(nativeId, &surface);
        return accept;
    }
    bool ReleaseDeviceEyeSurface(RenderSurfaceBase& surface) override
    {
        released.push_back(&surface);
        return accept;
    }
};
