#pragma once
// Where log entries go. The hub calls Emit under its mutex, so an emitter must
// never log itself.
#include <cstdint>
#include <string>

class GlimmyLogEmitter {
 public:
  // Kinds, used only to pick the emitter that buffered entries are replayed to.
  static constexpr std::int32_t kKindFile = 3;
  static constexpr std::int32_t kKindDatabase = 4;
  static constexpr std::int32_t kKindStdOut = 6;

  explicit GlimmyLogEmitter(std::int32_t kind) : kind(kind) {}
  virtual ~GlimmyLogEmitter() = default;
  GlimmyLogEmitter(const GlimmyLogEmitter&) = delete;
  GlimmyLogEmitter& operator=(const GlimmyLogEmitter&) = delete;

  virtual void Emit(int level, const std::string& time, const std::string& text) = 0;

  const std::int32_t kind;
};
