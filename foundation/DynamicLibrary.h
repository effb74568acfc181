#pragma once
// A shared library that the program opens by name at its first use instead of
// linking it, so that the dynamic loader neither maps nor relocates it in the
// runs that never use it. The library's own header still types every call: its
// user keeps a table of pointers declared with decltype of the header's
// functions, which BindOnce fills at the first use and keeps for the process's life.
//
// GLIMMERBOX_DLOPEN_NOTE names such a library in the ELF "dlopen" metadata note
// (owner "FDO"), so that tools that list a program's libraries see it too. Put it
// in the file that opens the library: the note then reaches every program that
// uses it. `feature` is one word, `description` plain text, `soname` a string
// literal (the build gives each library's soname).
#include <optional>

#define GLIMMERBOX_DLOPEN_NOTE(feature, description, soname)                                                   \
  __asm__(".pushsection .note.dlopen,\"a\",@note\n"                                                            \
          ".balign 4\n"                                                                                         \
          ".long 4\n"                                                                                           \
          ".long 2f - 1f\n"                                                                                     \
          ".long 0x407c0c0a\n"                                                                                  \
          ".asciz \"FDO\"\n"                                                                                    \
          "1: .asciz \"[{\\\"feature\\\":\\\"" feature "\\\",\\\"description\\\":\\\"" description             \
          "\\\",\\\"priority\\\":\\\"required\\\",\\\"soname\\\":[\\\"" soname "\\\"]}]\"\n"                    \
          "2: .balign 4\n"                                                                                      \
          ".popsection\n")

class DynamicLibrary {
 public:
  // Opens `soname`, which then stays open until the process ends. `feature`
  // says in the log what is missing without it ("GIF recording").
  DynamicLibrary(const char* soname, const char* feature);
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Points `function` at the library's symbol `name`, as typed by the
  // library's header; false (and `function` null) when the library or the
  // symbol is missing. The first failure is logged, naming the feature and
  // the loader's reason.
  template <class Function>
  bool Bind(Function*& function, const char* name) {
    function = reinterpret_cast<Function*>(Find(name));
    return function != nullptr;
  }
  // As Bind, for a symbol its user can do without: a missing one is not logged.
  template <class Function>
  bool BindIfPresent(Function*& function, const char* name) {
    function = reinterpret_cast<Function*>(FindQuietly(name));
    return function != nullptr;
  }

 private:
  void* Find(const char* name);
  void* FindQuietly(const char* name);
  void ReportFailure();

  void* handle_ = nullptr;
  const char* soname_;
  const char* feature_;
  bool reported_ = false;
};

// The table of a library's calls, bound once at the first call (the first
// caller binds, others wait) and kept for the process's life; null when the
// library or any call is missing. `bind(library, table)` fills the table with
// Bind and says whether every Bind succeeded.
template <class Functions, class BindAll>
const Functions* BindOnce(const char* soname, const char* feature, BindAll bind) {
  static const std::optional<Functions> functions = [&]() -> std::optional<Functions> {
    DynamicLibrary library(soname, feature);
    Functions found;
    if (!bind(library, found)) return std::nullopt;
    return found;
  }();
  return functions ? &*functions : nullptr;
}
