#pragma once

#include "platform/core/Component.h"
#include "platform/core/Event.h"

enum UUMethods
{
    uuMime,
    uuCode
};

// The coder component that the POP3 client creates and owns. This system encodes and decodes
// nothing, so it is reduced to its settings and events with their defaults.
class TNMUUProcessor : public TComponent
{
public:
    explicit TNMUUProcessor(TComponent* owner);
    ~TNMUUProcessor() override;

    UUMethods Method = uuMime;
    TNotifyEvent OnBeginEncode;
    TNotifyEvent OnEndEncode;
    TNotifyEvent OnBeginDecode;
    TNotifyEvent OnEndDecode;
};
