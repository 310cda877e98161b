#pragma once
// A headset that exists only in software: a VR device plug-in, compiled apart from the engine as a real
// one would be, that fills its descriptor and device block by the published byte offsets, reports eyes and
// a head from a pose it is told, and writes down every event the engine sends it. With it the VR road runs
// headless.
#include <cstdint>
#include <string>
#include <vector>

struct StandInHeadsetConfig
{
    bool initializeSucceeds = true;
    bool present = true;
    bool tracking = true;
    int32_t eyeWidth = 64, eyeHeight = 64;
    int32_t setCount = 1;
    int32_t supportedLayouts = 1; // separate textures
    int32_t depthFormatCode = 0;
    int32_t eyeTextureFlags = 0;
    int32_t mirrorMode = 0;
    int32_t submitMode = 1;
    float fieldOfView = 90.0f;
    float aspect = 1.0f;
    float renderScaleOffset = 0.0f;
    float refreshRate = 60.0f;
    uint8_t swapEyeOffsetSign = 0;
    // The headset draws the stereo background itself.
    uint8_t drawsStereoBackground = 0;
    uint8_t ownsPauseState = 0;
    uint8_t cannotBeUnloaded = 0;
    uint8_t forbidsRenderingOnlySuspension = 0;
    bool hasWantsPause = false;
    bool wantsPause = false;
    bool hasWaitWhilePaused = false;
    bool needsRestart = false;
    // Eye positions in the head's frame: (-ipd / 2, 0, 0) and (ipd / 2, 0, 0).
    float ipd = 0.064f;
    // Head pose: position and rotation quaternion (x, y, z, w).
    float headPosition[3] = {0, 0, 0};
    float headRotation[4] = {0, 0, 0, 1};
    bool rightEyeTracked = true;
    bool reportRightEye = true;
    // Controllers: name, axis 0 value, button 0 state; empty name = none.
    std::string controllerName;
    float controllerAxis0 = 255.0f;
    uint8_t controllerButton0 = 0xFF;
};

StandInHeadsetConfig& StandInHeadset();
// Back to the default configuration, an empty log.
void StandInHeadsetReset();
// "event <code> <data>" (with " flags <a> <b>" when either trailing flag is set), "render <code> <data>",
// "begin", "end", "surface <eye> <set>", "release <eye> <set>", "reset", "origin <transform>", in arrival
// order. Float data is written as the bit pattern the engine sent.
std::vector<std::string>& StandInHeadsetLog();
void StandInHeadsetClearLog();

// Fills an 832-byte descriptor record named name (a plug-in's registration record).
void StandInHeadsetFillDescriptor(void* descriptor, const char* name);
