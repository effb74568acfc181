// Lua run under the watchdog, as every script runs: ordinary work (arithmetic,
// tables, function calls, short strings) must not pay for the watchdog's
// looks at the clock and the stop check. The text runs on the main state,
// where the watchdog is armed as for any command-line script.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>

#include "scripting/lua/LuaState.h"

namespace {

const std::string kWork = R"(
  local t, s = {}, 0
  local function add(a, b) return a + b end
  for i = 1, 100000 do
    t[i % 1000 + 1] = add(i, s % 7)
    s = s + t[i % 1000 + 1]
    if i % 100 == 0 then local text = tostring(i) .. ':' .. #t end
  end
  total = s
)";

void RunWork(benchmark::State& state, bool withStopCheck) {
  LuaState lua(false);
  std::atomic<int> flag{0};
  if (withStopCheck) lua.SetStopCheck([&flag] { return flag.load(std::memory_order_relaxed) != 0; });
  for (auto _ : state) {
    if (lua.RunText(kWork.data(), kWork.size()) != LUA_OK) state.SkipWithError(lua.ErrorText().c_str());
  }
}

void BM_LuaOrdinaryWork(benchmark::State& state) { RunWork(state, false); }
void BM_LuaOrdinaryWorkWithStopCheck(benchmark::State& state) { RunWork(state, true); }

}  // namespace

BENCHMARK(BM_LuaOrdinaryWork)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaOrdinaryWorkWithStopCheck)->Unit(benchmark::kMillisecond);
