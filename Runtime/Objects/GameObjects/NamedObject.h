#pragma once
// Base of every asset: an object with a stored name.
#include "Runtime/Foundation/Strings/CoreString.h"
#include "Runtime/Objects/Core/ConstantString.h"
#include "Runtime/Objects/Core/EditorExtension.h"

// Stores a ConstantString as a "string" field; on reading it is assigned with the given label.
template<class TransferFunction>
void TransferConstantString(TransferFunction& transfer, ConstantString& value, const char* name, uint32_t metaFlags, MemoryLabel label)
{
    CoreString text(value.c_str(), kMemString);
    transfer.Transfer(text, name, metaFlags);
    if constexpr (TransferFunction::IsReading())
        value.Assign(text.c_str(), label);
}

class NamedObject : public EditorExtension
{
    ORVIX_DECLARE_OBJECT(NamedObject, EditorExtension)
    ~NamedObject() override;

    const char* GetName() const override { return m_Name.c_str(); }
    void SetName(const char* name) override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
        TransferConstantString(transfer, m_Name, "m_Name", 1, GetMemoryLabel());
    }

private:
    ConstantString m_Name;
};
