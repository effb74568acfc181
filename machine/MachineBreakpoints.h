#pragma once
// A machine's breakpoint list: the records with their ids, the mask of the
// kinds an enabled breakpoint watches (which the CPU hooks test before every
// watched access), the matching of accesses and CPU events, what a hit does,
// the last hit, and the one-line descriptions of the state report.
//
// The machine owns one and forwards its breakpoint calls to it. The list
// reaches its machine only through Owner (the CPU and the model's hook for a
// changed kind mask), the host services and the machine's block page tables.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/Enums.h"
#include "machine/MachineBreakpoint.h"

namespace glimz80 {
class Z80;
}
class MachineHostServices;

class MachineBreakpoints {
 public:
  // What the list needs of the machine that owns it; the machine's virtual
  // functions of the same names implement it.
  class Owner {
   public:
    virtual glimz80::Z80& GetZ80() = 0;
    virtual void OnBreakpointKindsChanged(std::uint32_t mask) = 0;

   protected:
    ~Owner() = default;
  };

  // Breakpoints the list holds at most; an internal one is added beyond it.
  static constexpr std::size_t kMaxBreakpoints = 500;

  // What the breakpoint section of the state report shows.
  struct Report {
    bool dirty = false;
    std::uint32_t kindMask = 0;
    std::vector<std::string> descriptions;
  };

  // `blockROM` and `blockRAM` are the machine's tables of the page mapped in
  // each 1 KiB block, which qualify the paged breakpoint types.
  MachineBreakpoints(Owner& owner, MachineHostServices& host, const std::array<ROMPage, 64>& blockROM,
                     const std::array<RAMPage, 64>& blockRAM);
  MachineBreakpoints(const MachineBreakpoints&) = delete;
  MachineBreakpoints& operator=(const MachineBreakpoints&) = delete;

  // Appends the record under the next id and returns that id. Refused (0)
  // when the list holds kMaxBreakpoints and the record is not internal, and
  // for a record with no type bit (none).
  std::uint32_t Add(MachineBreakpoint record);
  // Copies the user's fields of `record` into the listed breakpoint of the
  // same id; false when there is none or it is internal.
  bool Amend(const MachineBreakpoint& record);
  // Ids of the breakpoints that are not internal, in list order.
  std::vector<std::uint32_t> GetIds() const;
  // Removes every breakpoint that is not internal.
  void DeleteAll();
  // Recomputes the kind mask, tells the owner, marks the list changed and
  // notifies the host's observers (breakpoints changed).
  void UpdateFlags();
  // Stops the CPU's R countdown and removes the r_countdown breakpoints.
  void CancelRCountdown();
  // Matches an access of `kind` (type bits) against the list; the first
  // breakpoint whose hit logic fires ends the scan.
  void Check(std::uint32_t kind, std::uint16_t address, std::uint8_t value);
  // CPU events (int_taken, int_retriggered, nmi_taken, di_halt): the enabled
  // breakpoints of exactly that type, in list order, until one fires.
  void CheckEvent(MachineBreakpointType event);
  // The hit logic for one matched breakpoint of the list (a reference into
  // it, which may be invalid afterwards); true ends the caller's scan.
  bool Trigger(MachineBreakpoint& breakpoint);
  void UpdateConditionValues(MachineBreakpoint& breakpoint);
  // One line describing the breakpoint, for the state report
  // (MachineBreakpointReport.cpp).
  std::string Describe(const MachineBreakpoint& breakpoint) const;
  Report GetReport() const;

  std::vector<MachineBreakpoint>& GetList() { return list_; }
  const std::vector<MachineBreakpoint>& GetList() const { return list_; }
  // Bit n set when an enabled breakpoint has type bit n; the CPU hooks test
  // it before every access they could report.
  std::uint32_t GetKindMask() const { return kindMask_; }
  const MachineBreakpoint& GetLastHit() const { return lastHit_; }
  std::uint16_t GetLastAccessAddress() const { return lastAccessAddress_; }
  std::uint8_t GetLastAccessValue() const { return lastAccessValue_; }
  // Sets the record as if the access had happened (the debugger's "@" values read it).
  void SetLastAccess(std::uint16_t address, std::uint8_t value) {
    lastAccessAddress_ = address;
    lastAccessValue_ = value;
  }
  bool IsChanged() const { return changed_; }

 private:
  Owner& owner_;
  MachineHostServices& host_;
  const std::array<ROMPage, 64>& blockROM_;
  const std::array<RAMPage, 64>& blockRAM_;
  std::vector<MachineBreakpoint> list_;
  MachineBreakpoint lastHit_;
  std::uint32_t nextId_ = 1;
  std::uint32_t kindMask_ = 0;
  std::uint16_t lastAccessAddress_ = 0;
  std::uint8_t lastAccessValue_ = 0;
  bool changed_ = false;
};
