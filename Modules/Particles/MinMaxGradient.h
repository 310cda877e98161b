#pragma once
// The colour counterpart of MinMaxCurve: one colour, a gradient over normalised age, a random blend of
// two colours or two gradients, or a random colour from a gradient. Evaluation writes packed RGBA8
// colours (r in the low byte) four particles at a time.
#include <cstdint>

#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Gradient.h"

enum MinMaxGradientMode : uint16_t
{
    kMinMaxGradientColor = 0,
    kMinMaxGradientGradient = 1,
    kMinMaxGradientRandomBetweenColors = 2,
    kMinMaxGradientRandomBetweenGradients = 3,
    kMinMaxGradientRandomColor = 4,
};

struct MinMaxGradient
{
    MinMaxGradient();
    ~MinMaxGradient();
    MinMaxGradient(const MinMaxGradient& other);
    MinMaxGradient& operator=(const MinMaxGradient& other);

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer);

    Gradient* minGradient;
    Gradient* maxGradient;
    ColorRGBA minColor;
    ColorRGBA maxColor;
    uint16_t mode;
};

void MinMaxGradientDestroy(MinMaxGradient& gradient);
void MinMaxGradientReset(MinMaxGradient& gradient, uint16_t mode);
void MinMaxGradientSetMode(MinMaxGradient& gradient, uint16_t mode);
Gradient& MinMaxGradientGetMaxGradient(MinMaxGradient& gradient);
Gradient& MinMaxGradientGetMinGradient(MinMaxGradient& gradient);
void MinMaxGradientBuildOptimized(const MinMaxGradient& gradient, GradientSampleTable& maxTable, GradientSampleTable& minTable);

uint32_t ColorFloatToBytes(const ColorRGBA& color);
// Blend evaluation for a gradient in blend mode, fixed for any other mode word.
void GradientEvaluateBytes4(const Gradient& gradient, const float times[4], uint32_t out[4]);
// The variant is chosen once per call by the gradients' fixed modes so that no lane branches on it.
// Non-finite times clamp into [0, 1] first.
void EvaluateMinMaxGradient4(const MinMaxGradient& gradient, const float times[4], const float randoms[4], uint32_t out[4]);
uint32_t EvaluateMinMaxGradient(const MinMaxGradient& gradient, float time, float random);

// A sample table (GradientBuildSampleTable) at four times, blending bytes between its entries or, fixed,
// taking the first entry past each time; the bulk form of a gradient for the colour modules.
void EvaluateGradientSampleTable4(const GradientSampleTable& table, bool fixed, const float times[4], uint32_t out[4]);
// Whether a gradient of this mode reads the tables MinMaxGradientBuildOptimized fills.
inline bool MinMaxGradientUsesTables(uint16_t mode) { return mode == kMinMaxGradientGradient || mode == kMinMaxGradientRandomBetweenGradients; }
// Modes 1 and 3 through the tables built for the gradient, the others as EvaluateMinMaxGradient4.
void EvaluateMinMaxGradientTables4(const MinMaxGradient& gradient, const GradientSampleTable tables[2], const float times[4], const float randoms[4],
    uint32_t out[4]);

#include "Modules/Particles/MinMaxGradientTransfer.h"
