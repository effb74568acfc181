// The host's debugger services: registers by index, full addresses, branch
// conditions, expression text and settings snippets.
#include <gtest/gtest.h>

#include <algorithm>

#include "HostTestSupport.h"
#include "foundation/SettingsStore.h"
#include "machine/Machine.h"
#include "foundation/SettingsGuard.h"
#include "z80/Z80.h"

namespace {

using hosttest::FlatMachine;

class MachineHostDebugTest : public ::testing::Test {
 protected:
  MachineHostDebugTest() {
    hosttest::UseSpectrumROMs();
    hosttest::UseFlatMachines(host);
    machine = static_cast<FlatMachine*>(host.CreateMachine(Model::spectrum_48k));
  }

  std::string Eval(const std::string& text, bool expectOk = true) {
    std::int64_t value = 0;
    std::string result;
    EXPECT_EQ(host.EvalToString(text, value, result), expectOk) << text << " -> " << result;
    return result;
  }

  testsupport::SettingsGuard settings;
  hosttest::LogSink log;
  MachineHost host{nullptr};
  FlatMachine* machine = nullptr;
};

TEST_F(MachineHostDebugTest, RegistersReadAndWriteByIndex) {
  glimz80::Z80& cpu = machine->GetZ80();
  // Word registers 0-11 and 15 take and give 16 bits.
  for (const std::int32_t index : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15}) {
    host.SetZ80Register(index, static_cast<std::uint16_t>(0x1234 + index));
    EXPECT_EQ(host.GetZ80Register(index), 0x1234 + index) << index;
  }
  EXPECT_EQ(cpu.hlAlt, 0x1234 + 9);
  EXPECT_EQ(cpu.wz, 0x1234 + 15);

  host.SetZ80Register(13, 0x85);  // R: counter takes the byte, bit 7 kept apart
  EXPECT_EQ(host.GetZ80Register(13), 0x85);
  EXPECT_EQ(cpu.r7, 0x80);

  struct Refused {
    std::int32_t index;
    std::uint16_t first;
    std::uint16_t refused;
  };
  for (const Refused& c : {Refused{14, 2, 3}, Refused{18, 1, 2}, Refused{19, 0, 5}}) {
    host.SetZ80Register(c.index, c.first);
    host.SetZ80Register(c.index, c.refused);
    EXPECT_EQ(host.GetZ80Register(c.index), c.first) << c.index;
  }

  cpu.im = 1;
  EXPECT_EQ(host.GetZ80Register(16), 0x0038);
  cpu.im = 2;
  cpu.i = 0xFE;
  cpu.dataBus = 0xFF;
  EXPECT_EQ(host.GetZ80Register(16), 0xFEFF);
  host.SetZ80Register(16, 0x1111);  // intvec cannot be written
  EXPECT_EQ(host.GetZ80Register(16), 0xFEFF);

  host.SetZ80Register(22, 7);
  EXPECT_EQ(cpu.waitLine, 0);
  EXPECT_EQ(host.GetZ80Register(22), 1);
  host.SetZ80Register(20, 9);
  EXPECT_EQ(host.GetZ80Register(20), 1);
  EXPECT_EQ(host.GetZ80Register(23), 0);
  EXPECT_EQ(host.GetZ80Register(-1), 0);

  host.DestroyMachine();
  host.SetZ80Register(0, 5);
  EXPECT_EQ(host.GetZ80Register(0), 0);
}

TEST_F(MachineHostDebugTest, FullAddressesTakeAPageNameAndAnExpression) {
  struct Case {
    std::string text;
    bool ok;
    std::uint16_t address;
    RAMPage ram;
    ROMPage rom;
  };
  const Case cases[] = {
      {"128R1:56", true, 56, RAMPage::any, ROMPage::zx_128k_1},
      {"RAM05:49152", true, 49152, RAMPage::page_5, ROMPage::any},
      {"+3R2:$10", true, 16, RAMPage::any, ROMPage::zx_plus3_2},
      {":1", true, 1, RAMPage::page_7, ROMPage::any},  // the caller's pages stay
      {"16384", true, 16384, RAMPage::page_7, ROMPage::any},
      {"ram05:1", false, 0, RAMPage::page_7, ROMPage::any},
      {"FOO:1", false, 0, RAMPage::page_7, ROMPage::any},
      {"SPEC: 1", false, 0, RAMPage::any, ROMPage::zx_48k},
      {"SPEC:", false, 0, RAMPage::any, ROMPage::zx_48k},
      {"65536", false, 0, RAMPage::page_7, ROMPage::any},
      {"-1", false, 0, RAMPage::page_7, ROMPage::any},
      {"1+", false, 0, RAMPage::page_7, ROMPage::any},
  };
  for (const Case& c : cases) {
    PageDescriptor out;
    out.ramPage = RAMPage::page_7;  // stands for what a caller preset
    EXPECT_EQ(host.ParseFullAddress(c.text, out), c.ok) << c.text;
    EXPECT_EQ(out.address, c.address) << c.text;
    EXPECT_EQ(out.ramPage, c.ram) << c.text;
    EXPECT_EQ(out.romPage, c.rom) << c.text;
  }
}

TEST_F(MachineHostDebugTest, BranchConditionsFollowTheOpcode) {
  struct Case {
    std::uint8_t opcode;
    std::string taken;
    std::string notTaken;
  };
  const Case cases[] = {{0x10, "b != 1", "b == 1"}, {0x20, "@nz", "@z"},  {0xCC, "@z", "@nz"},
                        {0xD2, "@nc", "@c"},         {0x38, "@c", "@nc"},  {0xE4, "@po", "@pe"},
                        {0xE8, "@pe", "@po"},        {0xF0, "@p", "@m"},   {0xFA, "@m", "@p"},
                        {0x78, "", ""},              {0x18, "", ""},       {0xC3, "", ""}};
  for (const Case& c : cases) {
    machine->Put(0x9000, {c.opcode});
    PageDescriptor where;
    where.address = 0x9000;
    EXPECT_EQ(host.MakeBranchCondition(where, true), c.taken) << int(c.opcode);
    EXPECT_EQ(host.MakeBranchCondition(where, false), c.notTaken) << int(c.opcode);
  }
}

TEST_F(MachineHostDebugTest, ExpressionsFormatByTheirLetter) {
  SettingsStore::Instance().DebuggerResolveInHex = true;
  host.SetZ80Register(5, 0x4142);  // hl
  machine->Put(16384, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  machine->Put(0xA000, {'H', 'i', 10, 0, 'x'});
  machine->Put(0xA010, {'A', 'B', 0x80, 'C'});
  machine->Put(0xA020, {'O', 'K' | 0x80, 'Z'});
  machine->Put(0xFFFF, {0x77});
  machine->Put(0x0000, {0x88});

  EXPECT_EQ(Eval("hl"), "$4142");
  EXPECT_EQ(Eval("hl,d"), "16706");
  EXPECT_EQ(Eval("hl,i"), "16706");
  EXPECT_EQ(Eval("hl,b"), "0b100000101000010");
  EXPECT_EQ(Eval("hl,x"), "$4142");
  EXPECT_EQ(Eval("hl,"), "$4142");
  EXPECT_EQ(Eval("16384,y3"), "$01, $02, $03");
  EXPECT_EQ(Eval("16384,y0"), "$01, $02, $03, $04, $05, $06, $07, $08, $09, $0A");
  EXPECT_EQ(Eval("16384,y"), Eval("16384,y0"));
  EXPECT_EQ(Eval("16384,w2"), "$0201, $0403");
  EXPECT_EQ(Eval("16384,a4"), "01020304");
  EXPECT_EQ(Eval("65535,y2"), "$77, $88");  // memory wraps
  EXPECT_EQ(Eval("65,c"), "A");
  EXPECT_EQ(Eval("$A000,s3"), "Hi\\010");
  EXPECT_EQ(Eval("$A000,z"), "Hi\\010");
  EXPECT_EQ(Eval("$A010,e"), "AB");
  EXPECT_EQ(Eval("$A020,t"), "OK");
  EXPECT_EQ(Eval("'a,b',x"), "$00612C62");  // the comma inside quotes does not split

  // 100 bytes at most, and y counts above 100 become 100.
  for (const char* text : {"16384,y500", "16384,y-3"}) {
    const std::string bytes = Eval(text);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), ','), 99) << text;
  }

  SettingsStore::Instance().DebuggerResolveInHex = false;
  EXPECT_EQ(Eval("hl"), "16706");
  EXPECT_EQ(Eval("16384,y2"), "1, 2");
  EXPECT_EQ(Eval("16384,w1"), "513");

  EXPECT_EQ(Eval("300,c", false), "<out of range>");
  EXPECT_EQ(Eval("-1,s", false), "<out of range>");
  EXPECT_EQ(Eval("70000,z", false), "<out of range>");
  EXPECT_EQ(Eval("hl, x", false), "<bad format>");
  EXPECT_EQ(Eval("hl,X", false), "<bad format>");
  EXPECT_EQ(Eval("hl,q", false), "<bad format>");
  EXPECT_FALSE(Eval("1+,x", false).empty());

  // Without a machine memory reads as 255 and there is no character set.
  host.DestroyMachine();
  EXPECT_EQ(Eval("0,y2"), "255, 255");
  EXPECT_EQ(Eval("0,w1"), "65535");
  EXPECT_EQ(Eval("65,C"), "<not supported>");
}

TEST_F(MachineHostDebugTest, UpperCaseTextFormatsDetokeniseOnASpectrum) {
  hosttest::UseSpectrumROMs();
  host.SetMachineFactory({});
  Machine* spectrum = host.CreateMachine(Model::spectrum_48k);
  ASSERT_NE(spectrum, nullptr);
  spectrum->WriteMemoryBlock(memview(std::vector<std::uint8_t>{0xF5, 0x00}), 0x9000);  // PRINT
  EXPECT_EQ(Eval("$9000,Z").find("PRINT"), 0u);
  EXPECT_EQ(Eval("$9000,z"), "\\245");
}

TEST_F(MachineHostDebugTest, SnippetsRunFromTheSettings) {
  SettingsStore& store = SettingsStore::Instance();
  store.SetDefaultSnippets();
  store.Snippets[9].code = "snippet_ran = 10";
  store.Snippets[1].code = "";
  store.Snippets[2].code = "this is not lua";

  EXPECT_EQ(host.RunSnippet(9), Status::ok);
  EXPECT_EQ(host.RunScriptText("assert(snippet_ran == 10)"), 0);
  EXPECT_EQ(host.RunSnippet(1), Status::ok);

  EXPECT_EQ(host.RunSnippet(2), Status::script_error);
  UserMessage message;
  ASSERT_TRUE(host.PopMessageForUser(message));
  EXPECT_EQ(message.text.rfind("Error while executing snippet: ", 0), 0u) << message.text;
  EXPECT_EQ(message.style, MessageStyle::warning);

  EXPECT_EQ(host.RunSnippet(10), Status::bad_param);
  ASSERT_TRUE(host.PopMessageForUser(message));
  EXPECT_EQ(message.text, "RunSnippet - snippet out of range: 10");
}

}  // namespace
