#pragma once
// Abstract base between Object and most engine classes; adds no fields.
#include "Runtime/Objects/Core/BaseObject.h"

class EditorExtension : public Object
{
    ORVIX_DECLARE_OBJECT(EditorExtension, Object)
    ~EditorExtension() override;

    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { Super::Transfer(transfer); }
};
