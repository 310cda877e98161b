#pragma once
// A property sheet that per-draw code fills fast: a new float, vector or matrix appends its value bytes at
// once and leaves its name in a pending list, so no group shifts per addition. One flush merges the pending
// names into their groups before the sheet goes to the device.
#include "Runtime/GfxDevice/ShaderPropertySheet.h"

class DynamicPropertySheet : public ShaderPropertySheet
{
public:
    explicit DynamicPropertySheet(MemoryLabel label = kMemShader) : ShaderPropertySheet(label), m_Pending(label) {}
    bool HasPendingProperties() const override { return !m_Pending.empty(); }

    // False (with an error) when the value buffer would pass what offsets can address.
    bool AddFloat(ShaderPropertyName name, float value) { return AddPending(name, kShaderPropFloat, &value, sizeof(value)); }
    bool AddVector(ShaderPropertyName name, const Vector4f& value) { return AddPending(name, kShaderPropVector, &value, sizeof(value)); }
    bool AddMatrix(ShaderPropertyName name, const Matrix4x4f& value) { return AddPending(name, kShaderPropMatrix, &value, sizeof(value)); }
    // Sets the vector where it is, merged or pending; only a new name waits for the flush.
    bool SetOrAddVector(ShaderPropertyName name, const Vector4f& value);

    // Merges every pending entry behind the existing entries of its kind, in pending order.
    void Flush();
    // Drops the pending entries too: their values go with the buffer.
    void Clear(bool keepStorage);
    // Room for that many pending entries before the list grows.
    void ReservePending(size_t count) { m_Pending.reserve(count); }

private:
    struct Pending
    {
        int32_t kind;
        ShaderPropertyName name;
        uint32_t descriptor;
    };
    bool AddPending(ShaderPropertyName name, int32_t kind, const void* value, uint32_t bytes);

    dynamic_array<Pending> m_Pending;
};

inline void DynamicPropertySheetFlush(DynamicPropertySheet& sheet) { sheet.Flush(); }
