/*
 * Loads a shared library in the constructor and looks up its symbols; a failed load or a failed
 * Find goes through ReportFailure, which logs once per object.
 */
#include "foundation/DynamicLibrary.h"

#include <dlfcn.h>

#include <string>

#include "foundation/GlimmyLog.h"

DynamicLibrary::DynamicLibrary(const char* soname, const char* feature) : soname_(soname), feature_(feature) {
  // RTLD_NOW makes unresolved functions fail here, not at a later call.
  handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) ReportFailure();
}

void* DynamicLibrary::Find(const char* name) {
  if (handle_ == nullptr) return nullptr;
  void* symbol = dlsym(handle_, name);
  if (symbol == nullptr) ReportFailure();
  return symbol;
}

void* DynamicLibrary::FindQuietly(const char* name) { return handle_ != nullptr ? dlsym(handle_, name) : nullptr; }

void DynamicLibrary::ReportFailure() {
  if (reported_) return;
  reported_ = true;
  const char* why = dlerror();
  GlimmyLog::Instance().Log(2, std::string(feature_) + " unavailable: " + (why != nullptr ? why : soname_));
}
