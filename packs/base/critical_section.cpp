/*
 * Registers MCriticalSection's run-time class and defines its defaulted destructor.
 */
#include "yz/base/locks.h"

YZ_IMPLEMENT_RUNTIME_CLASS(MCriticalSection, MObject)

MCriticalSection::~MCriticalSection() = default;
