#pragma once
// An assembler whose messages are kept, fed with sources in memory or files.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assembler/Z80Assembler.h"
#include "support/TestData.h"

namespace asmtest {

struct Run {
  std::vector<std::pair<MessageStyle, std::string>> messages;
  glimz80::Z80Assembler assembler{
      [this](MessageStyle style, const std::string& text) { messages.emplace_back(style, text); }};

  // Assembles a text in memory named "test.asm"; `base` stands in for its folder.
  Status Text(std::string_view text, const std::filesystem::path& base = {}) {
    auto source = std::make_shared<DataSource>();
    source->SetMemoryData(std::vector<std::uint8_t>(text.begin(), text.end()), "test.asm");
    glimz80::AssemblerOptions request;
    request.source = source;
    request.baseFolder = base;
    return Assemble(request);
  }

  Status File(const std::filesystem::path& path) {
    glimz80::AssemblerOptions request;
    request.source = std::make_shared<DataSource>(path.string());
    return Assemble(request);
  }

  Status Assemble(const glimz80::AssemblerOptions& request) {
    messages.clear();
    return assembler.Assemble(request);
  }

  const glimz80::AssembledPage* Page(std::uint8_t number = glimz80::AssembledPage::kFlatPage) const {
    const auto& pages = assembler.GetPages();
    const auto it = pages.find(number);
    return it == pages.end() ? nullptr : &it->second;
  }

  // The written extent of a page as hex bytes ("3E 01 C9"), empty when none.
  std::string Extent(std::uint8_t number = glimz80::AssembledPage::kFlatPage) const {
    const glimz80::AssembledPage* page = Page(number);
    if (page == nullptr || page->IsEmpty()) return {};
    std::string out;
    char b[4];
    for (std::uint32_t a = page->lowest; a <= page->highest; ++a) {
      std::snprintf(b, sizeof b, "%s%02X", out.empty() ? "" : " ", page->data[a - page->base]);
      out += b;
    }
    return out;
  }

  std::string FirstMessage() const { return messages.empty() ? std::string() : messages.front().second; }
};

// The bytes pasmo --bin makes of a source written to `folder`/ref.asm (from
// the lowest address assembled to the highest: the flat page's extent); empty
// with pasmo's messages in `output` when it fails.
inline std::vector<std::uint8_t> AssembleWithPasmo(const std::string& source, const std::filesystem::path& folder,
                                                  std::string& output) {
  std::ofstream(folder / "ref.asm", std::ios::binary) << source;
  if (!testsupport::RunTool({"pasmo", "--bin", (folder / "ref.asm").string(), (folder / "ref.bin").string()},
                            output)) {
    return {};
  }
  return testsupport::ReadAll(folder / "ref.bin");
}

}  // namespace asmtest
