#pragma once

#include "Database/BrowserFilter.h"

// What the audition side reads of the library browser: the filter the browser currently
// shows (the audition coordinator looks at its reference-sample match on every audition).
// Implemented by the browser controller; read on the message thread only. The reference
// stays valid until the next change of the browser's filter on that thread.
class IBrowserFilterSource
{
public:
    virtual ~IBrowserFilterSource() = default;

    virtual const BrowserFilter& getCurrentFilter() const = 0;
};
