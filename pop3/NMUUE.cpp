/*
 * Constructs the coder component; its destructor calls BeginDestroy.
 */
#include "pop3/NMUUE.h"

TNMUUProcessor::TNMUUProcessor(TComponent* owner) : TComponent(owner)
{
}

TNMUUProcessor::~TNMUUProcessor()
{
    BeginDestroy();
}
