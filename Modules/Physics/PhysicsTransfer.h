#pragma once
// Stored vectors of the physics classes ("Vector3f": x, y, z floats).
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/Transform/Transform.h"

template<class TransferFunction>
void TransferVector3f(TransferFunction& transfer, Vector3f& value, const char* name)
{
    StoredVector3f stored = {value.x, value.y, value.z};
    transfer.Transfer(stored, name);
    if constexpr (TransferFunction::IsReading())
        value = Vector3f(stored.x, stored.y, stored.z);
}
