#pragma once
// A compute kernel's value that lives outside its constant buffers (a loose uniform), as a device sets it.
#include <cstdint>

struct ComputeKernelRecord
{
    int32_t name;      // property name
    int32_t baseType;  // 0 float, 1 int, 2 unsigned int
    int32_t location;  // the device's location of the value (a GL uniform location)
    int32_t arraySize; // elements; 1 for a single value
    int32_t rows;
    int32_t columns;
};
