#include "scripting/lua/LuaSafeCall.h"

#include <new>
#include <string>
#include <string_view>

#include "scripting/lua/LuaText.h"

namespace {

// Error object that stands for a C++ exception while it crosses lua_pcall.
char cppExceptionMarker;

int ProtectedTrampoline(lua_State* L) {
  auto* block = static_cast<lua_detail::ProtectedBlock*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  bool reraise = false;
  try {
    block->run(block->body);
  } catch (const LuaRaised& raised) {
    // A nested block on this state left its error object on top: raise it on.
    if (raised.State() == L)
      reraise = true;
    else
      block->exception = std::current_exception();
  } catch (...) {
    block->exception = std::current_exception();
  }
  if (reraise) return lua_error(L);
  if (block->exception) {
    lua_pushlightuserdata(L, &cppExceptionMarker);
    return lua_error(L);
  }
  return lua_gettop(L);
}

}  // namespace

namespace lua_detail {

int RunProtected(lua_State* L, ProtectedBlock& block) {
  const int count = lua_gettop(L);
  if (!lua_checkstack(L, 2)) throw std::bad_alloc();
  lua_pushcfunction(L, ProtectedTrampoline);
  lua_insert(L, 1);
  lua_pushlightuserdata(L, &block);
  const int status = lua_pcall(L, count + 1, LUA_MULTRET, 0);
  if (status != LUA_OK && block.exception) {
    lua_pop(L, 1);
    std::rethrow_exception(block.exception);
  }
  return status;
}

bool PushCurrentException(lua_State* L) noexcept {
  std::string_view text = "unknown C++ exception";
  bool withPosition = true;
  std::string foreign;  // the text of an error object left on another thread
  try {
    throw;
  } catch (const LuaRaised& raised) {
    if (raised.State() == L) return false;  // the caught error object is already on top
    withPosition = false;
    try {
      foreign = LuaValueText(raised.State(), -1).value_or("<nullptr error msg on Lua stack>");
      text = foreign;
    } catch (...) {
      text = "not enough memory";
    }
    lua_pop(raised.State(), 1);
  } catch (const std::bad_alloc&) {
    text = "not enough memory";  // Lua's own text for this, without a position
    withPosition = false;
  } catch (const std::exception& e) {
    text = e.what();  // alive until the caller's handler ends
  } catch (...) {
  }
  try {
    // Pushing allocates; a failure leaves Lua's memory error on top instead.
    if (LuaProtectedStatus(L, [&] { lua_pushlstring(L, text.data(), text.size()); }) == LUA_OK)
      return withPosition;
  } catch (...) {
    // No stack space left at all: what is on top is raised.
  }
  return false;
}

int RaiseTop(lua_State* L, bool withPosition) {
  if (withPosition) {
    luaL_where(L, 1);
    lua_insert(L, -2);
    lua_concat(L, 2);
  }
  return lua_error(L);
}

}  // namespace lua_detail
