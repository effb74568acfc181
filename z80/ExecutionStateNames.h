#pragma once
// Scripting names of the reasons the Z80 core's Execute returns (glim.z80_state).
#include <array>
#include <string_view>

#include "z80/Z80.h"

namespace glimz80 {

struct ExecutionStateName {
  Z80::ExecutionState value;
  std::string_view script;  // the scripting name
};

// In value order.
inline constexpr std::array kExecutionStateNames{
    ExecutionStateName{Z80::ExecutionState::running, "running"},
    ExecutionStateName{Z80::ExecutionState::exhausted, "exhausted"},
    ExecutionStateName{Z80::ExecutionState::ddfd_loop, "ddfd_loop"},
    ExecutionStateName{Z80::ExecutionState::exit_requested, "exit_requested"},
    ExecutionStateName{Z80::ExecutionState::r_countdown_zero, "r_countdown_zero"},
};

}  // namespace glimz80
