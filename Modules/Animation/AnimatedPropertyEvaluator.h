#pragma once
// Float curves bound to bool and floating-point fields of one managed object, by dotted field path on its
// class. Curves whose path does not resolve are left out; the evaluator owns copies of the bound curves.
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Modules/ModuleInterfaces.h"

// Null without a curve list; without a target the evaluator binds nothing.
IAnimatedPropertyEvaluator* CreateAnimatedPropertyEvaluator(const FloatCurveList* curves, System::Object* target);
void DestroyAnimatedPropertyEvaluator(IAnimatedPropertyEvaluator*& evaluator);
