#pragma once
// Runs the disassembler over small images for the tests.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "assembler/TramloContext.h"

namespace tramlotest {

struct Decoded {
  std::string text;     // instruction text with single blanks
  std::string comment;  // without the comment prefix
  std::string hexDump;
  int length = 0;
  bool endsFlow = false;
};

// The whole file as text (empty when it cannot be read).
inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Collapses the mnemonic's padding to one blank and drops trailing blanks.
inline std::string Squeeze(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// A context over a 64 KiB image with `bytes` at `address`: "$" hex numbers,
// "; " comments, "db" data.
inline tramlo::TramloContext MakeContext(const std::vector<std::uint8_t>& image, tramlo::CpuType cpu) {
  tramlo::TramloContext context;
  context.memoryImage = image.data();
  context.cpuType = cpu;
  context.commentPrefix = "; ";
  context.numberPrefix.assign(1, '$');
  context.dataDirective = "db";
  return context;
}

inline std::vector<std::uint8_t> ImageWith(const std::vector<std::uint8_t>& bytes, std::uint16_t address) {
  std::vector<std::uint8_t> image(0x10000, 0);
  for (std::size_t i = 0; i < bytes.size(); ++i) image[(address + i) & 0xFFFF] = bytes[i];
  return image;
}

inline Decoded DecodeAt(const std::vector<std::uint8_t>& image, std::uint16_t address, tramlo::CpuType cpu,
                        std::uint32_t flags = 0, std::uint8_t base = 0, const std::string& prefix = "$") {
  tramlo::TramloContext context = MakeContext(image, cpu);
  context.numberBase = base;
  context.numberPrefix = prefix;
  context.flags = flags | tramlo::kSingleInstruction;
  context.startAddress = context.endAddress = address;
  tramlo::TramloDisassemble(&context);
  Decoded d;
  d.text = Squeeze(context.instructionText);
  d.comment = context.commentText.size() >= 2 ? context.commentText.substr(2) : context.commentText;
  d.hexDump = context.hexDump;
  d.length = static_cast<std::uint16_t>(context.currentAddress - address);
  d.endsFlow = context.instructionFlags & 1;
  return d;
}

inline Decoded Decode(const std::vector<std::uint8_t>& bytes, tramlo::CpuType cpu = tramlo::CpuType::z80,
                      std::uint16_t address = 0x8000, std::uint32_t flags = 0, std::uint8_t base = 0,
                      const std::string& prefix = "$") {
  return DecodeAt(ImageWith(bytes, address), address, cpu, flags, base, prefix);
}

}  // namespace tramlotest
