#pragma once
// Keeping Lua errors and C++ exceptions apart.
//
// The Lua library is the C build: lua_error and every API call that fails raise by
// longjmp, which skips the destructors of C++ objects in the frames it crosses.
// A C++ exception, in turn, must never unwind through Lua's own C frames. So:
//  - LuaProtected runs a block of Lua API calls under lua_pcall. A Lua error raised
//    inside it comes out as the C++ exception LuaRaised, with the error object on
//    the stack top; a C++ exception thrown inside it comes out unchanged.
//  - LuaFunction<Impl> makes a lua_CFunction of a C++ implementation. Whatever the
//    implementation throws is raised as a Lua error from the wrapper's own frame,
//    which by then holds no C++ object: LuaRaised re-raises the caught error object,
//    ScriptError and other std::exception raise their text with the script position
//    in front, as luaL_error does.
//
// Rules for an implementation run by LuaFunction: check plain arguments with the
// luaL_check* family first, while no C++ object with a destructor is alive (their
// errors are Lua's standard argument errors); after that, call the Lua API functions
// that can raise only inside LuaProtected, keep no owning local inside the block,
// and report a failure of the function's own by throwing ScriptError.
#include <exception>
#include <lua.hpp>
#include <stdexcept>
#include <type_traits>

// A failure of a scripting function, raised in the calling script as a Lua error
// with the script position in front of the text.
class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A Lua error caught by LuaProtected; the error object is on top of the stack of
// `State()`, the state the block ran on.
class LuaRaised : public std::exception {
 public:
  LuaRaised(lua_State* state, int status) : state_(state), status_(status) {}
  lua_State* State() const { return state_; }
  int LuaStatus() const { return status_; }
  const char* what() const noexcept override { return "Lua error"; }

 private:
  lua_State* state_;
  int status_;
};

namespace lua_detail {

struct ProtectedBlock {
  void* body;
  void (*run)(void* body);
  std::exception_ptr exception;
};

int RunProtected(lua_State* L, ProtectedBlock& block);

// Called inside a catch handler of LuaFunction: leaves the error object for the
// current exception on the stack top; true when the script position belongs in front.
bool PushCurrentException(lua_State* L) noexcept;

int RaiseTop(lua_State* L, bool withPosition);

}  // namespace lua_detail

// Runs body() under lua_pcall on L and returns the Lua status. The block works on
// the same stack as its caller: the values on the stack keep their indexes (but the
// caller's upvalues are out of reach) and what the block leaves there stays. On a
// Lua error the caller's values are replaced by the error object; a LuaRaised of a
// nested block on L counts as that Lua error. Any other C++ exception thrown by the
// block is rethrown to the caller.
template <class Body>
int LuaProtectedStatus(lua_State* L, Body&& body) {
  using Callable = std::remove_reference_t<Body>;
  lua_detail::ProtectedBlock block{const_cast<void*>(static_cast<const void*>(&body)),
                                   [](void* p) { (*static_cast<Callable*>(p))(); }, nullptr};
  return lua_detail::RunProtected(L, block);
}

// As LuaProtectedStatus, with a Lua error thrown as LuaRaised.
template <class Body>
void LuaProtected(lua_State* L, Body&& body) {
  const int status = LuaProtectedStatus(L, body);
  if (status != LUA_OK) throw LuaRaised(L, status);
}

template <int (*Impl)(lua_State*)>
int LuaFunction(lua_State* L) {
  bool withPosition = false;
  try {
    return Impl(L);
  } catch (...) {
    withPosition = lua_detail::PushCurrentException(L);
  }
  // Outside the handler: the exception object is gone and nothing here needs a
  // destructor, so the longjmp of the raise skips nothing.
  return lua_detail::RaiseTop(L, withPosition);
}
