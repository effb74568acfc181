#pragma once
// Watches a Spectrum's reads of the ULA port while a tape is loaded, and does
// three jobs, each switched by a setting:
// - flash loading (TapeFlashLoad): when the 48K ROM's loader waits for the
//   first edge of a block, copies the whole block into memory within one port
//   read and leaves the CPU where the ROM would be after LD-BYTES' byte loop;
// - edge-reader detection (TapeEdgeDetection): recognises a loop that samples
//   the EAR input by comparing registers between reads of one instruction;
// - automatic stop and start (TapeAutoStopStart): pauses the tape while the
//   program reads the port outside a confirmed edge reader, resumes it when
//   the edge reader reads again.
#include <cstdint>
#include <set>
#include <string>

class CassetteDeck;
class Machine;
namespace glimz80 {
class Z80;
}

class FlashLoadDetector {
 public:
  // Addresses in the 48K ROM's tape loader, which while it waits for the
  // first edge holds the flag byte in A', LOAD (carry) or VERIFY in F', the
  // destination in IX and the length in DE.
  static constexpr std::uint16_t kEdgeLoopRead = 0x05F1;       // IN A,(0xFE) of LD-EDGE
  static constexpr std::uint16_t kFirstEdgeReturn = 0x056F;    // left on the stack by LD-START's first wait
  static constexpr std::uint16_t kVerifyMismatchReturn = 0x05C1;  // RET NZ of LD-VERIFY
  static constexpr std::uint16_t kParityTest = 0x05DF;        // LD A,H; CP 1; RET after the byte loop
  // An edge reader reads again within this many T-states (reads at 0x05F1 excepted).
  static constexpr std::uint64_t kMaxReadGap = 128;
  // Passes with the same counting register and direction that confirm one.
  static constexpr std::uint32_t kConfirmPasses = 8;

  explicit FlashLoadDetector(Machine& owner);

  // Every ULA port read while the deck holds a tape. `portValue` receives
  // the detector's byte; true when the read was handled and that byte is the
  // port's value.
  bool OnEarRead(CassetteDeck& deck, std::uint8_t& portValue);

  bool FlashLoadBlock(CassetteDeck& deck, glimz80::Z80& cpu);
  void EvaluateRead(CassetteDeck& deck);
  void ConfirmEdgeReader(CassetteDeck& deck, std::uint16_t address);
  void PauseTapeForEarRead(CassetteDeck& deck, std::uint16_t address, bool failedForGood);
  void PauseTape(CassetteDeck& deck);
  void ResumeTape(CassetteDeck& deck);

 private:
  void ResetCandidate();
  void Log(std::int32_t minimumLevel, const std::string& text) const;
  bool LogEnabled(std::int32_t minimumLevel) const;

  Machine& owner;
  std::set<std::uint16_t> failedCandidates;
  std::uint16_t lastDiscardLogged = 0;
  bool discardLogged = false;
  std::uint32_t tapeStamp = 0;
  bool initialised = false;
  std::uint16_t candidate = 0;
  bool candidateActive = false;
  std::uint16_t savedBC = 0;
  std::uint16_t savedDE = 0;
  std::uint16_t savedHL = 0;
  std::uint8_t resultByte = 0;
  std::uint32_t evaluationState = 0;  // 0 idle, 1 evaluating, 2 confirmed
  std::uint32_t passes = 0;
  std::uint64_t lastReadTime = 0;
  std::uint32_t countingRegister = 0;  // 0 B, 1 C, 2 D, 3 E, 4 H, 5 L
  std::uint8_t savedA = 0;
  std::int8_t step = 0;
  bool tapeRunning = false;
  bool handled = false;
};
