/*
 * Checks the boundary between C++ and Lua: a Lua error must unwind C++ objects, and a C++
 * exception must reach the script as a Lua error. Small C++ functions are registered through
 * LuaFunction and called from script expressions, while other tests call LuaProtected or
 * LuaProtectedStatus directly on the state's stack. A shared counter of destructor runs shows
 * whether unwinding took place. Tests that catch an error themselves also clear its error object
 * off the stack.
 */
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "tests/scripting/lua/ScriptTestSupport.h"
#include "scripting/lua/LuaSafeCall.h"
#include "scripting/lua/LuaState.h"

namespace {

using scripttest::Evaluate;

int destroyed = 0;

struct Tracker {
  ~Tracker() { ++destroyed; }
  std::string payload = std::string(200, 'p');  // a heap block: a skipped destructor leaks it
};

// index(t, k): looks k up in t, holding C++ objects while the lookup may raise.
int Index(lua_State* L) {
  // This check comes before the Tracker exists, so an error it raises has no C++ object to unwind.
  luaL_checktype(L, 1, LUA_TTABLE);
  Tracker tracker;
  LuaProtected(L, [&] { lua_gettable(L, 1); });
  return 1;
}

// The argument picks the exception; a word that matches none, such as 'odd', throws an int, which
// is not a std::exception.
int Throws(lua_State* L) {
  Tracker tracker;
  const std::string kind = luaL_checkstring(L, 1);
  if (kind == "script") throw ScriptError("nope");
  if (kind == "memory") throw std::bad_alloc();
  if (kind == "other") throw std::runtime_error("library failure");
  throw 42;
}

int CheckedInteger(lua_State* L) {
  lua_pushinteger(L, luaL_checkinteger(L, 1) + 1);
  return 1;
}

const std::string kWhere = "[string \"(buffer)\"]:1: ";

class LuaSafeCallTest : public ::testing::Test {
 protected:
  LuaSafeCallTest() {
    // The counter is global, so each test has to start it from zero.
    destroyed = 0;
    lua_register(state.Main(), "index", LuaFunction<Index>);
    lua_register(state.Main(), "throws", LuaFunction<Throws>);
    lua_register(state.Main(), "inc", LuaFunction<CheckedInteger>);
  }
  LuaState state{false};
};

TEST_F(LuaSafeCallTest, LuaErrorInsideProtectedBlockUnwindsCppFrames) {
  // The error object is a table: it must reach the script unchanged.
  const auto [ok, text] = Evaluate(state.Main(),
                                   "select(2, pcall(index, setmetatable({}, {__index = function() "
                                   "error({code = 7}) end}), 'k')).code");
  EXPECT_TRUE(ok) << text;
  EXPECT_EQ(text, "7");
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(Evaluate(state.Main(), "index({k = 'v'}, 'k')").second, "v");
  // The count runs on from the failed lookup: 1 + 1 for the successful one.
  EXPECT_EQ(destroyed, 2);
}

TEST_F(LuaSafeCallTest, CppExceptionsBecomeScriptErrors) {
  const struct {
    std::string expression;
    std::string message;
  } cases[] = {
      {"throws('script')", kWhere + "nope"},
      {"throws('other')", kWhere + "library failure"},
      {"throws('memory')", "not enough memory"},
      {"throws('odd')", kWhere + "unknown C++ exception"},
      // Argument checks keep Lua's own texts.
      {"inc('x')", kWhere + "bad argument #1 to 'inc' (number expected, got string)"},
      {"inc(1.5)", kWhere + "bad argument #1 to 'inc' (number has no integer representation)"},
  };
  for (const auto& c : cases) {
    const auto [ok, text] = Evaluate(state.Main(), c.expression);
    EXPECT_FALSE(ok) << c.expression;
    EXPECT_EQ(text, c.message) << c.expression;
  }
  // One Tracker for each of the four throws() cases; inc() creates none.
  EXPECT_EQ(destroyed, 4);
  EXPECT_EQ(lua_gettop(state.Main()), 0);
}

TEST_F(LuaSafeCallTest, ProtectedBlockSharesTheStackAndRethrowsCppExceptions) {
  lua_State* L = state.Main();
  lua_pushinteger(L, 5);
  lua_pushliteral(L, "five");
  // The block sees the caller's stack at the same indexes, and the boolean it pushes stays as the
  // third value.
  LuaProtected(L, [&] {
    EXPECT_EQ(lua_tointeger(L, 1), 5);
    EXPECT_EQ(lua_gettop(L), 2);
    lua_pushboolean(L, 1);
  });
  EXPECT_EQ(lua_gettop(L), 3);
  EXPECT_STREQ(lua_tostring(L, 2), "five");
  EXPECT_TRUE(lua_toboolean(L, 3));
  lua_settop(L, 0);

  EXPECT_THROW(LuaProtected(L, [] { throw std::runtime_error("x"); }), std::runtime_error);
  EXPECT_EQ(lua_gettop(L), 0);
  try {
    LuaProtected(L, [&] {
      lua_pushliteral(L, "raised");
      lua_error(L);
    });
    ADD_FAILURE() << "no exception";
  } catch (const LuaRaised& raised) {
    EXPECT_EQ(raised.LuaStatus(), LUA_ERRRUN);
    // The error object is left on top of the stack, so the catcher has to pop it.
    EXPECT_STREQ(lua_tostring(L, -1), "raised");
    lua_pop(L, 1);
  }
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(LuaSafeCallTest, NestedBlocksKeepTheErrorObject) {
  lua_State* L = state.Main();
  try {
    LuaProtected(L, [&] {
      lua_pushinteger(L, 1);
      LuaProtected(L, [&] {
        lua_newtable(L);
        lua_pushinteger(L, 99);
        // Takes the 99 off the stack, which leaves the table on top as the error object.
        lua_setfield(L, -2, "code");
        lua_error(L);
      });
    });
    ADD_FAILURE() << "no exception";
  } catch (const LuaRaised& raised) {
    EXPECT_EQ(raised.State(), L);
    // Must stop the test here: indexing a value that cannot be indexed would raise a Lua error
    // with no protected call around it.
    ASSERT_TRUE(lua_istable(L, -1));
    lua_getfield(L, -1, "code");
    EXPECT_EQ(lua_tointeger(L, -1), 99);
  }
  lua_settop(L, 0);
}

// other(): fails in a block on another thread of the same interpreter.
lua_State* otherThread = nullptr;

int FailsOnOtherThread(lua_State*) {
  LuaProtected(otherThread, [] { luaL_error(otherThread, "elsewhere"); });
  return 0;
}

TEST_F(LuaSafeCallTest, ErrorOfAnotherThreadIsRaisedAsText) {
  lua_State* L = state.Main();
  otherThread = lua_newthread(L);
  // The global keeps the thread from being collected while otherThread points to it, and takes it
  // off the stack.
  lua_setglobal(L, "keep_thread");
  lua_register(L, "other", LuaFunction<FailsOnOtherThread>);
  const auto [ok, text] = Evaluate(L, "other()");
  EXPECT_FALSE(ok);
  // No position precedes the text, because no function is running on the other thread.
  EXPECT_EQ(text, "elsewhere");
  EXPECT_EQ(lua_gettop(otherThread), 0);
  otherThread = nullptr;
}

TEST(LuaSafeCall, MemoryErrorOfSandboxComesBackAsStatus) {
  LuaState sandbox(true);
  lua_State* L = sandbox.Main();
  // The table's 100,000,000 slots exceed the sandbox's memory cap; the failure is returned as a
  // status, with the message on the stack.
  EXPECT_EQ(LuaProtectedStatus(L, [&] { lua_createtable(L, 100'000'000, 0); }), LUA_ERRMEM);
  EXPECT_STREQ(lua_tostring(L, -1), "not enough memory");
  lua_pop(L, 1);
  EXPECT_EQ(LuaProtectedStatus(L, [&] { lua_createtable(L, 10, 0); }), LUA_OK);
  lua_pop(L, 1);
}

}  // namespace
