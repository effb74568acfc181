#pragma once
// Why the last Execute of the Z80 core returned.
#include <array>
#include <cstdint>
#include <string_view>

namespace glimz80 {

enum class ExecutionState : std::int32_t {
  running = 0,           // set when Execute starts; never left in place when it returns
  exhausted = 1,         // the T-state budget was used up
  ddfd_loop = 2,         // 65536 steps in a row ended with an index prefix pending
  exit_requested = 3,    // a hook or the breakpoint logic asked Execute to return
  r_countdown_zero = 4,  // the armed R countdown reached zero
};

struct ExecutionStateName {
  ExecutionState value;
  std::string_view script;  // the scripting name
};

// Scripting names (glim.z80_state), in value order.
inline constexpr std::array kExecutionStateNames{
    ExecutionStateName{ExecutionState::running, "running"},
    ExecutionStateName{ExecutionState::exhausted, "exhausted"},
    ExecutionStateName{ExecutionState::ddfd_loop, "ddfd_loop"},
    ExecutionStateName{ExecutionState::exit_requested, "exit_requested"},
    ExecutionStateName{ExecutionState::r_countdown_zero, "r_countdown_zero"},
};

}  // namespace glimz80
