/*
 * Gives Lua scripts named comparisons grouped in nested sets. Each call reaches the TestSets
 * object through a slot on the host that GetHostFromLua finds for the Lua state, so the sets
 * outlast the single call. Begin fills that slot on first use; before then Add and End have no
 * effect and Level answers 0. One table of entries serves both the function list handed to callers
 * and the Lua table built on opening.
 */
#include "scripting/LuaTestLibrary.h"

#include <iterator>
#include <memory>
#include <string_view>

#include "scripting/LuaInterface.h"
#include "scripting/lua/LuaSafeCall.h"
#include "scripting/lua/ScriptHost.h"
#include "scripting/lua/TestSets.h"

namespace {

// Raises a Lua error when the argument is neither string nor number. The view points into Lua's
// own string, so it holds only while the value stays on the stack; the explicit length keeps
// embedded zero bytes.
std::string_view CheckText(lua_State* L, int index) {
  std::size_t length = 0;
  const char* text = luaL_checklstring(L, index, &length);
  return {text, length};
}

int Begin(lua_State* L) {
  const std::string_view name = CheckText(L, 1);
  // Taken by reference so that the new object lands in the host's slot, where later calls find it.
  std::unique_ptr<TestSets>& sets = GetHostFromLua(L)->TestSetsSlot();
  if (!sets) sets = std::make_unique<TestSets>();
  sets->BeginSet(name);
  return 0;
}

// The comparison is a template argument because a plain lua_CFunction carries no state of its own;
// each instance is a separate function that can be registered.
template <TestSets::Comparison comparison>
int Add(lua_State* L) {
  // Numbers count in their Lua text form: 1 and "1" are equal, 1 and 1.0 are not.
  const std::string_view name = CheckText(L, 1);
  const std::string_view first = CheckText(L, 2);
  const std::string_view second = CheckText(L, 3);
  if (TestSets* sets = GetHostFromLua(L)->TestSetsSlot().get()) sets->AddResult(name, first, second, comparison);
  return 0;
}

int End(lua_State* L) {
  if (TestSets* sets = GetHostFromLua(L)->TestSetsSlot().get()) sets->EndSet();
  return 0;
}

int Level(lua_State* L) {
  const TestSets* sets = GetHostFromLua(L)->TestSetsSlot().get();
  lua_pushinteger(L, sets ? sets->Level() : 0);
  return 1;
}

constexpr ScriptLibraryFunction kTestFunctions[] = {
    {"begin", LuaFunction<Begin>, "ktest.begin(name)",
     "Begins a test set, inside the set begun last if that has not ended."},
    {"add", LuaFunction<Add<TestSets::Comparison::equal>>, "ktest.add(name, expected, got)",
     "Records a comparison in the set begun last: it passes when both have the same text (1 and \"1\" do, 1 and "
     "1.0 do not)."},
    {"add_equal", LuaFunction<Add<TestSets::Comparison::equal>>, "ktest.add_equal(name, expected, got)",
     "The same as ktest.add."},
    {"add_notequal", LuaFunction<Add<TestSets::Comparison::not_equal>>, "ktest.add_notequal(name, first, second)",
     "Records a comparison that passes when the two texts differ."},
    {"ende", LuaFunction<End>, "ktest.ende()",
     "Ends the set begun last; ending the outermost writes the summary of every set to the log. A run in which a "
     "comparison failed exits with status 1."},
    {"level", LuaFunction<Level>, "ktest.level() -> count", "How many test sets are open."},
};

}  // namespace

std::span<const ScriptLibraryFunction> TestLibraryFunctions() { return kTestFunctions; }

int OpenTestLibrary(lua_State* L) {
  lua_createtable(L, 0, static_cast<int>(std::size(kTestFunctions)));
  for (const ScriptLibraryFunction& entry : kTestFunctions) {
    lua_pushcfunction(L, entry.func);
    // Pops the function and leaves the table on top for the next round and for the return.
    lua_setfield(L, -2, entry.name);
  }
  return 1;
}
