#pragma once
// Catches what the process log hub receives while a test runs, on a fresh hub
// that is thrown away again at the end.
#include <string>
#include <vector>

#include "foundation/GlimmyLog.h"
#include "foundation/GlimmyLogEmitter.h"

namespace machinetest {

class LogCapture {
 public:
  LogCapture() {
    GlimmyLog::Destroy();
    GlimmyLog::Instance().AddEmitter(new Emitter(texts_));
  }
  ~LogCapture() { GlimmyLog::Destroy(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<std::string>& Texts() const { return texts_; }
  void Clear() { texts_.clear(); }
  bool Contains(const std::string& text) const {
    for (const std::string& entry : texts_) {
      if (entry == text) return true;
    }
    return false;
  }

 private:
  class Emitter final : public GlimmyLogEmitter {
   public:
    explicit Emitter(std::vector<std::string>& texts) : GlimmyLogEmitter(kKindStdOut), texts_(texts) {}
    void Emit(int, const std::string&, const std::string& text) override { texts_.push_back(text); }

   private:
    std::vector<std::string>& texts_;
  };

  std::vector<std::string> texts_;
};

}  // namespace machinetest
