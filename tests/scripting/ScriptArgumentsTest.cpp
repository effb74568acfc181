/*
 * Checks how arguments passed from Lua scripts become C++ values, and how C++ values go back out
 * as Lua values or text. Small Lua functions wrap the argument readers, the fixture registers them
 * as globals on its own interpreter, and tables of cases evaluate one expression each and compare
 * the outcome as text. Going through Lua lets a raised error be caught and its message and
 * position compared like a result. The other tests call the C++ functions directly, and some of
 * these read the outcome back through Lua.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/scripting/lua/ScriptTestSupport.h"
#include "foundation/SettingsStore.h"
#include "scripting/LuaInterface.h"
#include "scripting/lua/LuaSafeCall.h"
#include "scripting/ScriptArguments.h"

namespace {

using scripttest::Evaluate;
using scripttest::FakeHost;

// Flattens the parameters into one comparable string, such as "cartname=int:5;flag=-". The kind
// prefix keeps integer 5 apart from text "5", and '-' marks a parameter that was not found, which
// differs from a found false ("bool:false").
std::string Describe(const std::vector<NamedParameter>& parameters) {
  std::string text;
  for (const NamedParameter& p : parameters) {
    if (!text.empty()) text += ';';
    text += p.name + '=';
    if (!p.found) {
      text += '-';
      continue;
    }
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          // The branches must be chosen at compile time: the lambda is instantiated for each
          // alternative of the variant, and the text append in the last branch would not compile
          // for a bool.
          if constexpr (std::is_same_v<T, bool>)
            text += v ? "bool:true" : "bool:false";
          else if constexpr (std::is_same_v<T, std::int64_t>)
            text += "int:" + std::to_string(v);
          else
            text += "text:" + v;
        },
        p.value);
  }
  return text;
}

// Passes an explicit length, so zero bytes inside the text survive. The return value is the result
// count Lua expects from a C function, which lets callers return this call directly.
int PushText(lua_State* L, const std::string& text) {
  LuaProtected(L, [&] { lua_pushlstring(L, text.data(), text.size()); });
  return 1;
}

// named(t): reads cartname (mandatory), flag, count and label from t.
int Named(lua_State* L) {
  std::vector<NamedParameter> parameters;
  // Describe keeps the order of this vector, so the expected strings in the tests depend on the
  // order of these four lines.
  parameters.emplace_back("cartname", true);
  parameters.emplace_back("flag", false);
  parameters.emplace_back("count", false);
  parameters.emplace_back("label", false);
  ReadNamedParameters(L, 1, parameters);
  return PushText(L, Describe(parameters));
}

// Starts from an empty list, unlike Named: the reader itself adds an entry for each usable key it
// finds in the table.
int Required(lua_State* L) {
  std::vector<NamedParameter> parameters;
  RequireNamedParameters(L, parameters);
  return PushText(L, Describe(parameters));
}

// Returns the enum as a plain integer so the cases can compare numbers. The style is read from the
// script's second argument, which is why the test expressions pass nil first.
int Style(lua_State* L) {
  lua_pushinteger(L, static_cast<lua_Integer>(GetMessageStyleArg(L)));
  return 1;
}

int Unit(lua_State* L) {
  lua_pushinteger(L, GetMicrodriveUnitArg(L, 1));
  return 1;
}

int Path(lua_State* L) {
  std::size_t length = 0;
  // Taking the length as well lets a name such as 'a\0b' reach PathFromScript whole; read as a C
  // string it would end at "a" and the zero byte would go unnoticed.
  const char* text = luaL_checklstring(L, 1, &length);
  return PushText(L, PathFromScript(std::string_view(text, length)).string());
}

// GoogleTest builds a new fixture for each test, so every test gets its own interpreter and
// globals set by one, such as bp, are not seen by another.
class ScriptArgumentsTest : public ::testing::Test {
 protected:
  ScriptArgumentsTest() {
    lua_register(L(), "named", LuaFunction<Named>);
    lua_register(L(), "required", LuaFunction<Required>);
    lua_register(L(), "style", LuaFunction<Style>);
    lua_register(L(), "unit", LuaFunction<Unit>);
    lua_register(L(), "path", LuaFunction<Path>);
  }

  lua_State* L() { return lua.State()->Main(); }

  // Must stay declared before lua, which is constructed with its address: members are built in
  // this order and destroyed in reverse, so the host outlives the interface.
  FakeHost host;
  LuaInterface lua{&host};
};

// Errors raised by the functions carry the calling script's position.
const std::string kWhere = "[string \"(buffer)\"]:1: ";

struct Case {
  std::string expression;
  bool ok;
  std::string result;  // the value's text, or the error message without the position
};

// Expected errors get the position prefix added here, so a message raised without a script
// position fails the case. An expression that does not even parse yields "load: ..." and cannot
// pass for an expected error.
void Check(lua_State* L, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const auto [ok, text] = Evaluate(L, c.expression);
    EXPECT_EQ(ok, c.ok) << c.expression << ": " << text;
    EXPECT_EQ(text, c.ok ? c.result : kWhere + c.result) << c.expression;
  }
}

// Only Lua's integer subtype counts as int, so 2.0 arrives as the text "2.0". Tables and functions
// count as not found, which is an error only for the mandatory name, and an argument that is not a
// table behaves like an empty one.
TEST_F(ScriptArgumentsTest, NamedParametersAreReadByKind) {
  Check(L(), {
                 {"named({cartname = 5})", true, "cartname=int:5;flag=-;count=-;label=-"},
                 {"named({cartname = 2.0})", true, "cartname=text:2.0;flag=-;count=-;label=-"},
                 {"named({cartname = 1.5, flag = false})", true,
                  "cartname=text:1.5;flag=bool:false;count=-;label=-"},
                 {"named({10, 20, cartname = 'x', count = -3, [7.5] = 1})", true,
                  "cartname=text:x;flag=-;count=int:-3;label=-"},
                 {"named({cartname = 'x', label = {}, count = print, other = 1})", true,
                  "cartname=text:x;flag=-;count=-;label=-"},
                 {"named({cartname = 'x', flag = true, label = 'tape'}, 'ignored')", true,
                  "cartname=text:x;flag=bool:true;count=-;label=text:tape"},
                 {"named(nil)", false, "Missing mandatory named parameter: cartname"},
                 {"named()", false, "Missing mandatory named parameter: cartname"},
                 {"named('cartname')", false, "Missing mandatory named parameter: cartname"},
                 {"named({cartname = {}})", false, "Missing mandatory named parameter: cartname"},
             });
}

// Lua's table traversal has no defined order, so the sorted result has to come from the reader.
// Values of unsupported kinds are dropped, and an empty table is accepted while a missing one is
// an error.
TEST_F(ScriptArgumentsTest, RequiredParametersAreCollectedInNameOrder) {
  Check(L(), {
                 {"required({pause = true, id = 3, address = 'x', skipped = {}})", true,
                  "address=text:x;id=int:3;pause=bool:true"},
                 {"required({ab = 1, a = 2.5, b = 'z'})", true, "a=text:2.5;ab=int:1;b=text:z"},
                 {"required({})", true, ""},
                 {"required(5)", false, "Expected a name parameter table"},
                 {"required()", false, "Expected a name parameter table"},
             });
}

// Words match whole and in any letter case; integers must lie in 0 to 3. A string is always taken
// as a word, so '2' is rejected, while floats, booleans and tables fall back to 0. The low 32 bits
// of 1 << 40 are all zero, so narrowing before the range check would wrongly accept it as 0.
TEST_F(ScriptArgumentsTest, MessageStyleArgument) {
  Check(L(), {
                 {"style(nil, 'information')", true, "0"},
                 {"style(nil, 'WARNING')", true, "1"},
                 {"style(nil, 'eRRor')", true, "2"},
                 {"style(nil, 'Success')", true, "3"},
                 {"style(nil, 3)", true, "3"},
                 {"style(nil, 0)", true, "0"},
                 {"style()", true, "0"},
                 {"style(nil, 2.0)", true, "0"},
                 {"style(nil, true)", true, "0"},
                 {"style(nil, {})", true, "0"},
                 {"style(nil, 'info')", false,
                  "Unrecognised info_message type of 'info' (valid words: information warning error success)"},
                 {"style(nil, 'warn')", false,
                  "Unrecognised info_message type of 'warn' (valid words: information warning error success)"},
                 {"style(nil, '2')", false,
                  "Unrecognised info_message type of '2' (valid words: information warning error success)"},
                 {"style(nil, 4)", false, "Invalid message type of '4'"},
                 {"style(nil, -1)", false, "Invalid message type of '-1'"},
                 {"style(nil, 1 << 40)", false, "Invalid message type of '1099511627776'"},
             });
}

// Only integers are range checked, against 1 to 8. Everything else, even 2.0 or '3', gives the
// default unit 1.
TEST_F(ScriptArgumentsTest, MicrodriveUnitArgument) {
  Check(L(), {
                 {"unit(8)", true, "8"},
                 {"unit(1)", true, "1"},
                 {"unit(2.0)", true, "1"},
                 {"unit()", true, "1"},
                 {"unit('3')", true, "1"},
                 {"unit(9)", false, "Microdrive unit number of range: 9"},
                 {"unit(0)", false, "Microdrive unit number of range: 0"},
             });
}

TEST_F(ScriptArgumentsTest, FileNamesMustBeUtf8) {
  Check(L(), {
                 {"path('games/caf\\u{E9}.tzx')", true, "games/caf\xC3\xA9.tzx"},
                 {"path('\\xFF.lua')", false, "File name is not valid UTF-8 text"},
                 {"path('caf\\xC3')", false, "File name is not valid UTF-8 text"},
                 {"path('\\xED\\xA0\\x80.lua')", false,
                  "File name is not valid UTF-8 text"},  // a UTF-16 surrogate
                 {"path('a\\0b')", false, "File name holds a zero byte"},
             });
}

TEST_F(ScriptArgumentsTest, WriteNamedParameterValue) {
  std::ostringstream out;
  out << std::boolalpha;
  WriteNamedParameterValue(out, true);
  WriteNamedParameterValue(out, std::int64_t{-42});
  WriteNamedParameterValue(out, std::string("text"));
  EXPECT_EQ(out.str(), "true\n-42\ntext\n");
}

TEST_F(ScriptArgumentsTest, StatusIsPushedAsUnsignedNumber) {
  PushStatus(L(), Status::unknown_break_type);
  // lua_tointeger also converts a float such as 73.0, so the subtype needs its own check.
  EXPECT_TRUE(lua_isinteger(L(), -1));
  EXPECT_EQ(lua_tointeger(L(), -1), 73);
  lua_pop(L(), 1);
}

// Names belong to whole values, not to combined bits: 3 has a name, but 5 does not and falls back
// to eight uppercase hex digits.
TEST(ScriptArguments, BreakpointNames) {
  const std::vector<std::pair<std::uint32_t, std::string>> types = {
      {0, "none"},
      {3, "mem_readwrite"},
      {12, "port_readwrite"},
      {128, "di/halt"},
      {1024, "nmi_taken"},
      {5, "<Bad Machine::BreakpointType $00000005>"},
      {0xDEADBEEF, "<Bad Machine::BreakpointType $DEADBEEF>"},
  };
  for (const auto& [value, name] : types) EXPECT_EQ(GetBreakpointTypeName(value), name);
  const std::vector<std::pair<std::uint32_t, std::string>> modes = {
      {0, "always"},
      {2, "equal_or_greater"},
      {4, "never"},
      {7, "<Bad Machine::BreakpointHitMode $00000007>"},
  };
  for (const auto& [value, name] : modes) EXPECT_EQ(GetBreakpointHitModeName(value), name);
}

// Fields not assigned here, such as pause, enabled and hit_count, are expected at their defaults.
// The internal flag appears in Lua as system, and last_hit_pc as the plain number pc: 0x1234 is
// 4660.
TEST_F(ScriptArgumentsTest, BreakpointTable) {
  Machine::Breakpoint breakpoint;
  breakpoint.id = 7;
  breakpoint.type = 128;
  breakpoint.address = PageDescriptor{0xC000, RAMPage::page_5, ROMPage::any};
  breakpoint.address_mask = 0x00FF;
  breakpoint.condition = "a == 3";
  breakpoint.hit_count_mode = 3;
  breakpoint.break_when_count = 4;
  breakpoint.one_shot = true;
  breakpoint.notify = false;
  breakpoint.internal = true;
  breakpoint.last_hit_pc = 0x1234;
  // A reference into the shared settings, so writing to it affects the whole process. The old
  // value is kept and put back once the table has been built.
  bool& hex = SettingsStore::Instance().DebuggerResolveInHex;
  const bool hexBefore = hex;
  hex = true;
  ASSERT_EQ(PushBreakpointTable(L(), breakpoint), 1);
  hex = hexBefore;
  lua_setglobal(L(), "bp");
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"id", "7"},
      {"type", "di/halt"},
      {"address", "RAM05:$C000"},
      {"address_mask", "$00FF"},
      {"condition", "a == 3"},
      {"comment", ""},
      {"snippet", "0"},
      {"break_when", "multiple_of"},
      {"break_when_count", "4"},
      {"one_shot", "true"},
      {"notify", "false"},
      {"pause", "true"},
      {"enabled", "true"},
      {"hit_count", "0"},
      {"symbol_refs", ""},
      {"system", "true"},
      {"pc", "4660"},
  };
  for (const auto& [key, value] : fields) EXPECT_EQ(Evaluate(L(), "bp." + key).second, value) << key;
  // Counts the keys in the table, so a field added to it without an entry in the list above fails
  // the test.
  EXPECT_EQ(
      Evaluate(L(), "(function() local n = 0 for _ in pairs(bp) do n = n + 1 end return n end)()").second,
      std::to_string(fields.size()));
}

// Only a bare file name is placed in the script's folder; a path that already has a directory part
// stays as it is, and so does any name when the script has no folder.
TEST_F(ScriptArgumentsTest, PathsRelativeToTheScript) {
  const struct {
    std::string script;
    std::string path;
    std::string resolved;
  } cases[] = {
      {"D:\\s\\run.lua", "x.lua", "D:\\s\\x.lua"},
      {"D:\\s\\run.lua", "sub\\x.lua", "sub\\x.lua"},
      {"D:\\s\\run.lua", "C:\\x.lua", "C:\\x.lua"},
      {"/scripts/run.lua", "x.lua", "/scripts/x.lua"},
      {"/scripts/run.lua", "sub/x.lua", "sub/x.lua"},
      {"/scripts/run.lua", "/abs/x.lua", "/abs/x.lua"},
      {"run.lua", "x.lua", "x.lua"},
      {"", "x.lua", "x.lua"},
  };
  for (const auto& c : cases) {
    host.scriptPath = c.script;
    // A fresh copy for each case, because the path is resolved in place.
    std::filesystem::path path = c.path;
    ResolveRelativeToScript(path, L());
    EXPECT_EQ(path.string(), c.resolved) << c.script << " + " << c.path;
  }
}

// Width 0 picks the smallest of 2, 4, 8 or 16 digits that holds the value, so 256 gives $0100,
// though -1 gives $FF. Widths 8, 16 and 32 keep just the low bits, turning 0x1234 at width 8 into
// $34, and an unlisted width such as 12 prints 16 digits.
TEST(ScriptArguments, HexForWidth) {
  const struct {
    std::int64_t value;
    int width;
    std::string text;
  } cases[] = {
      {255, 0, "$FF"},
      {256, 0, "$0100"},
      {65535, 0, "$FFFF"},
      {65536, 0, "$00010000"},
      {4294967295, 0, "$FFFFFFFF"},
      {4294967296, 0, "$0000000100000000"},
      {-1, 0, "$FF"},
      {0x1234, 8, "$34"},
      {-1, 16, "$FFFF"},
      {0x123456789, 32, "$23456789"},
      {-1, 64, "$FFFFFFFFFFFFFFFF"},
      {10, 12, "$000000000000000A"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatHexForWidth(c.value, c.width), c.text) << c.value << " " << c.width;
}

}  // namespace
