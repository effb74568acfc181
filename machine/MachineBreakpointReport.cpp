// The data behind the breakpoint section of the state report.
#include "machine/Machine.h"

Machine::BreakpointReport Machine::GetBreakpointReport() const {
  BreakpointReport report;
  report.dirty = breakpointsChanged_;
  report.kindMask = breakpointKindMask_;
  for (const Breakpoint& breakpoint : breakpoints_) report.descriptions.push_back(DescribeBreakpoint(breakpoint));
  return report;
}
