#include "scripting/LuaTestLibrary.h"

#include <memory>
#include <string_view>

#include "scripting/LuaInterface.h"
#include "scripting/lua/LuaSafeCall.h"
#include "scripting/lua/ScriptHost.h"
#include "scripting/lua/TestSets.h"

namespace {

std::string_view CheckText(lua_State* L, int index) {
  std::size_t length = 0;
  const char* text = luaL_checklstring(L, index, &length);
  return {text, length};
}

int Begin(lua_State* L) {
  const std::string_view name = CheckText(L, 1);
  std::unique_ptr<TestSets>& sets = GetHostFromLua(L)->TestSetsSlot();
  if (!sets) sets = std::make_unique<TestSets>();
  sets->BeginSet(name);
  return 0;
}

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

const luaL_Reg kTestFunctions[] = {
    {"begin", LuaFunction<Begin>},
    {"add", LuaFunction<Add<TestSets::Comparison::equal>>},
    {"add_equal", LuaFunction<Add<TestSets::Comparison::equal>>},
    {"add_notequal", LuaFunction<Add<TestSets::Comparison::not_equal>>},
    {"ende", LuaFunction<End>},
    {"level", LuaFunction<Level>},
    {nullptr, nullptr},
};

}  // namespace

int OpenTestLibrary(lua_State* L) {
  luaL_newlib(L, kTestFunctions);
  return 1;
}
