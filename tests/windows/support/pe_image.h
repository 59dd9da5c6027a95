// Reading and patching a loaded module's export and import tables.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace rawbmp::wintest {

struct ExportEntry {
  std::string name;  // empty for an export by ordinal only
  unsigned ordinal;
};

struct ExportTable {
  std::string dllName;
  unsigned ordinalBase = 0;
  unsigned functionCount = 0;
  std::vector<ExportEntry> entries;  // the named ones
};

ExportTable ReadExports(HMODULE module);

// The names of the DLLs the module imports from, as stored.
std::vector<std::string> ImportedDlls(HMODULE module);

// Points module's import of dll!function at replacement and returns what it
// pointed at (nullptr when the module does not import it).
void* ReplaceImport(HMODULE module, const char* dll, const char* function, void* replacement);

// Replaces an import for its lifetime, then puts the original back.
class ImportHook {
 public:
  ImportHook(HMODULE module, const char* dll, const char* function, void* replacement);
  ~ImportHook();
  ImportHook(const ImportHook&) = delete;
  ImportHook& operator=(const ImportHook&) = delete;
  bool installed() const { return original_ != nullptr; }
  void* original() const { return original_; }

 private:
  HMODULE module_;
  std::string dll_;
  std::string function_;
  void* original_;
};

}  // namespace rawbmp::wintest
