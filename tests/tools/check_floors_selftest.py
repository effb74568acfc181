#!/usr/bin/env python3
"""Runs tools/check-floors on small made-up trees: a clean tree passes, and
each kind of reference to a concrete model or device class that the check
exists to catch fails it.

usage: check_floors_selftest.py CHECK_FLOORS
"""
import pathlib
import subprocess
import sys
import tempfile

FLOORS = """machine machine | | 
peripherals peripherals | | machine
models models | | machine;peripherals
snapshot snapshot | | models;peripherals;machine
cli cli | | snapshot
"""

CLEAN = {
    "machine/Machine.h": "class Machine {};\nclass MachinePeripheral {};\n",
    "machine/BoardState.h": "class BoardState {};\n",
    "peripherals/Peripheral.h": '#include "machine/Machine.h"\nclass Peripheral : public MachinePeripheral {};\n',
    "peripherals/Board.h": ('#include "peripherals/Peripheral.h"\n#include "machine/BoardState.h"\n'
                            "class Board;\nclass Board final : public Peripheral, public BoardState {};\n"
                            "class LaterBoard final : public Board {};\n"),
    "peripherals/Names.h": "enum class BoardName { board };\n",
    "models/Model.h": '#include "machine/Machine.h"\nclass ModelOne final : public Machine {};\n',
    "snapshot/Reader.cpp": ('#include "machine/BoardState.h"\n#include "peripherals/Names.h"\n'
                            "BoardState* F(MachinePeripheral* p) { return dynamic_cast<BoardState*>(p); }\n"
                            "Peripheral* G(MachinePeripheral* p) { return static_cast<Peripheral*>(p); }\n"),
    "cli/Main.cpp": "int F(long v) { return static_cast<int>(v); }\n",
    # Tests may build and inspect the real classes.
    "tests/snapshot/ReaderTest.cpp": ('#include "models/Model.h"\n#include "peripherals/Board.h"\n'
                                      "Board* T(Peripheral* p) { return dynamic_cast<Board*>(p); }\n"),
    "models/ModelOne.cpp": "Board* M(MachinePeripheral* p) { return static_cast<Board*>(p); }\n",
}

# Each case adds one file to the clean tree and names what the report says.
FAULTS = [
    ("snapshot/Cast.cpp", "Board* F(MachinePeripheral* p) { return dynamic_cast<Board*>(p); }\n",
     "casts to the concrete class Board"),
    ("cli/Cast.cpp", "const ModelOne* F(const Machine* m) { return static_cast<const ModelOne*>(m); }\n",
     "casts to the concrete class ModelOne"),
    ("machine/Cast.cpp", "LaterBoard& F(MachinePeripheral& p) { return dynamic_cast<LaterBoard&>(p); }\n",
     "casts to the concrete class LaterBoard"),
    ("snapshot/Model.cpp", '#include "models/Model.h"\n', "includes models/Model.h"),
    ("snapshot/Device.cpp", '#include "peripherals/Board.h"\n', "includes peripherals/Board.h"),
]


def run(check, files):
    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder)
        (root / "floors.txt").write_text(FLOORS)
        for name, text in files.items():
            path = root / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        result = subprocess.run([sys.executable, check, str(root / "floors.txt"), str(root)],
                                capture_output=True, text=True)
        return result.returncode, result.stdout


def main():
    check = sys.argv[1]
    failures = []
    code, out = run(check, CLEAN)
    if code != 0:
        failures.append(f"the clean tree fails:\n{out}")
    for name, text, expected in FAULTS:
        code, out = run(check, {**CLEAN, name: text})
        if code == 0 or expected not in out:
            failures.append(f"{name} ({expected}) is not caught (exit {code}):\n{out}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
