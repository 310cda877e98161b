#pragma once
// sRGB transfer curves for single channels, as shaders and the managed maths interface use them.
float GammaToLinearSpace(float value);
float LinearToGammaSpace(float value);
