#pragma once
// What one glimcli run drives: its machine host, whose session recorders
// (--makegif, --recaudio) the frame loops feed after every frame it runs.
class MachineHost;

struct Session {
  explicit Session(MachineHost& host) : host(host) {}
  MachineHost& host;
};
