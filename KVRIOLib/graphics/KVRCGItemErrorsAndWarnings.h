#pragma once

// Marks an item whose errorDescription and warningDescription (declared on
// KVRCGItem) carry texts for the user; a graphics project gathers them from
// every item that adopts it. No operations of its own.
class KVRCGItemErrorsAndWarnings
{
public:
    virtual ~KVRCGItemErrorsAndWarnings() = default;
};
