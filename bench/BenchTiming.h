#pragma once
// Wall-clock timing for the benchmarks that time their own loops beside a reference.
#include <chrono>

inline double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}
// From t0 until now.
inline double Seconds(std::chrono::steady_clock::time_point t0) { return Seconds(t0, std::chrono::steady_clock::now()); }
