#pragma once
// The analytics client's settings in the player data: written only when the build is given an analytics
// URL, in test mode with the configuration at URL/config and the events at URL/v1/events. Without one
// the data has no connect settings and the client never starts.
class Object;
struct Type;

// Empty or null: no settings are written.
void SetAnalyticsUrl(const char* url);
// True for the settings' class when no URL was given (the builder then leaves that manager out).
bool SkipAnalyticsManager(const Type* type);
// Fills the settings when the manager is them; false otherwise.
bool DescribeAnalytics(Object& manager);
