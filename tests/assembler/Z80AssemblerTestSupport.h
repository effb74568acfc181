#pragma once
// An assembler whose messages are kept, fed with sources in memory or files.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "assembler/Z80Assembler.h"
#include "support/TestData.h"

namespace asmtest {

struct Run {
  std::vector<std::pair<MessageStyle, std::string>> messages;
  // When not 0, the message that reaches this count ends the run: with the
  // trace on, every processed line is a message, so a run that would never
  // end fails instead of hanging the test.
  std::size_t messageLimit = 0;
  glimz80::Z80Assembler assembler{[this](MessageStyle style, const std::string& text) {
    messages.emplace_back(style, text);
    if (messages.size() == messageLimit) throw std::runtime_error("message limit");
  }};

  // Assembles a text in memory named "test.asm"; `base` stands in for its folder.
  Status Text(std::string_view text, const std::filesystem::path& base = {}, bool trace = false) {
    auto source = std::make_shared<DataSource>();
    source->SetMemoryData(std::vector<std::uint8_t>(text.begin(), text.end()), "test.asm");
    glimz80::AssemblerOptions request;
    request.source = source;
    request.baseFolder = base;
    request.trace = trace;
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

struct BytesCase {
  const char* name;
  const char* source;
  const char* extent;  // the flat page's written bytes, lowest to highest
};

// Each source assembles, and its flat page holds the bytes given.
inline void ExpectExtents(const std::vector<BytesCase>& cases) {
  for (const BytesCase& c : cases) {
    SCOPED_TRACE(c.name);
    Run run;
    ASSERT_EQ(run.Text(c.source), Status::ok) << run.FirstMessage();
    EXPECT_EQ(run.Extent(), c.extent);
  }
}

struct ErrorCase {
  const char* name;
  const char* source;
  Status status;
  const char* message;  // the first message of the report
  std::size_t column;   // where the caret stands
};

// Each source fails with a report of three lines: the message, the line and
// a caret under the column.
inline void ExpectErrors(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    Run run;
    EXPECT_EQ(run.Text(c.source), c.status);
    ASSERT_EQ(run.messages.size(), 3u) << run.FirstMessage();
    EXPECT_EQ(run.messages[0].second, c.message);
    EXPECT_EQ(run.messages[0].first, MessageStyle::error);
    EXPECT_EQ(run.messages[2].second, std::string(c.column, ' ') + "^");
    EXPECT_EQ(run.assembler.GetResults().status, c.status);
    EXPECT_EQ(run.assembler.GetResults().errorColumn, c.column);
    EXPECT_EQ(run.assembler.GetLastError(), c.message);
  }
}

// Every prefix of the fixture, then `flips` copies with one random bit
// flipped.
inline std::vector<std::string> DamagedCopies(const std::string& fixture, unsigned seed, int flips) {
  std::vector<std::string> inputs;
  for (std::size_t n = 0; n <= fixture.size(); ++n) inputs.push_back(fixture.substr(0, n));
  std::mt19937 random(seed);
  for (int i = 0; i < flips; ++i) {
    std::string flipped = fixture;
    const std::size_t bit = random() % (flipped.size() * 8);
    flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
    inputs.push_back(flipped);
  }
  return inputs;
}

// Every damaged copy of the fixture assembles or fails with a report that
// starts with an error; none may crash, hang or throw.
inline void ExpectDamagedCopiesFailCleanly(const std::string& fixture, unsigned seed, int flips = 400) {
  Run run;
  for (const std::string& input : DamagedCopies(fixture, seed, flips)) {
    Status status = Status::ok;
    ASSERT_NO_THROW(status = run.Text(input)) << input;
    if (status != Status::ok) {
      ASSERT_FALSE(run.messages.empty()) << input;
      EXPECT_EQ(run.messages.front().first, MessageStyle::error) << input;
    }
  }
}

// `ours` assembles to the bytes that pasmo --bin makes of `theirs` (the same
// source in pasmo's spelling). pasmo writes the bytes from the lowest address
// assembled to the highest: the flat page's extent.
inline void ExpectSameBytesAsPasmo(const std::string& ours, const std::string& theirs) {
  testsupport::TempDir dir;
  std::string output;
  const std::vector<std::uint8_t> expected = AssembleWithPasmo(theirs, dir.Path(), output);
  ASSERT_FALSE(expected.empty()) << output;

  Run run;
  ASSERT_EQ(run.Text(ours), Status::ok) << run.FirstMessage();
  const glimz80::AssembledPage* page = run.Page();
  ASSERT_NE(page, nullptr);
  ASSERT_FALSE(page->IsEmpty());
  const std::vector<std::uint8_t> actual(page->data.begin() + page->lowest, page->data.begin() + page->highest + 1);
  EXPECT_EQ(actual, expected) << ours;
}

}  // namespace asmtest
