// Lua output of glimcli: print lands in the log as "[LUA ] " lines, and
// tprint walks tables.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cli/LuaOutput.h"
#include "foundation/GlimmyLog.h"
#include "foundation/GlimmyLogEmitterStdOut.h"
#include "scripting/LuaInterface.h"
#include "scripting/glim/GlimFunctions.h"

namespace {

TEST(LuaOutput, PrintAndTprintBecomeLuaLogLines) {
  std::ostringstream log;
  GlimmyLog::Destroy();
  GlimmyLog::Instance().AddEmitter(new GlimmyLogEmitterStdOut(false, log, false));
  {
    LuaInterface lua(nullptr);
    InstallGlimFunctions(lua);
    ASSERT_TRUE(InstallLuaOutput(lua));
    EXPECT_TRUE(lua.RunScriptText("print('a', 1, nil, true)"));
    EXPECT_TRUE(lua.RunScriptText("print(hex == glim.hex, hex(255))"));
    EXPECT_TRUE(lua.RunScriptText("tprint({x = {y = `deep`}})"));
    EXPECT_TRUE(lua.RunScriptText("print(formatting)"));
  }
  GlimmyLog::Destroy();
  EXPECT_EQ(log.str(),
            "[LUA ] a\t1\tnil\ttrue\n"
            "[LUA ] true\t$FF\n"
            "[LUA ] x: \n"
            "[LUA ]         y: deep\n"
            "[LUA ]         y: \n");
}

TEST(LuaOutput, AnExistingPrintHandlerKeepsTheGlobals) {
  LuaInterface lua(nullptr);
  lua.printHandler = [](std::string_view) {};
  EXPECT_TRUE(InstallLuaOutput(lua));
  // The globals were left alone: tprint was never defined.
  EXPECT_FALSE(lua.RunScriptText("tprint({})"));
}

// The global hex is glim.hex: installed before the glim functions there is
// nothing to take, and the installation says so.
TEST(LuaOutput, WithoutTheGlimFunctionsHexCannotBeSet) {
  LuaInterface lua(nullptr);
  EXPECT_FALSE(InstallLuaOutput(lua));
}

}  // namespace
