#pragma once
// The shell's motion sensors and heading: accelerometer samples stream into the engine's acceleration
// queue from the sensor queue; gyroscope and device motion are read once a frame. Every vector is turned
// to the interface orientation first, so that "up" in the game stays "up" on the screen.
#include <cstdint>

void StartMotionSensors();
void StopMotionSensors();
void UpdateMotionSensors();
bool IsGyroAvailable();
bool IsHeadingAvailable();

// The turn of a vector (x, y) and of an attitude quaternion for an interface orientation (1-4).
void CompensateForOrientation(int orientation, float& x, float& y);
void TurnAttitude(int orientation, float q[4]);
// A heading in degrees as the interface shows it.
float TurnHeading(int orientation, float heading);

// The location service delegate's answers (nothing in this player starts the service).
void LocationDidUpdate(double timestamp, double latitude, double longitude, double altitude, double horizontalAccuracy, double verticalAccuracy);
void LocationDidUpdateHeading(double magneticHeading, double trueHeading, double x, double y, double z, double timestamp);
void LocationDidFail();
// The calibration overlay would cover the game.
bool LocationShouldDisplayHeadingCalibration();
// 0 stopped, 2 running, 3 failed.
int32_t LocationStatus();
int32_t HeadingStatus();
// What the service would ask of a location manager: metres.
float LocationDesiredAccuracy();
float LocationDistanceFilter();
void ResetLocationService();
