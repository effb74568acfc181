// The data behind the breakpoint section of the state report.
#include "machine/Machine.h"

// The machine keeps no breakpoint list yet: the list, its dirty flag and its
// kind mask come with the breakpoint records. Until then this is the state the
// machine really has: nothing dirty, no kinds, no breakpoints.
Machine::BreakpointReport Machine::GetBreakpointReport() const { return {}; }
