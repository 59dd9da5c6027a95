/*
 * Walks the PE headers of a module that is already loaded, to list its exports and imports or to
 * redirect one import. The module handle is the image's base address, and the offsets in the
 * tables are added to it. ReplaceImport swaps one address slot, and ImportHook calls it again to
 * undo the swap.
 */
#include "support/pe_image.h"

#include <cstring>

namespace rawbmp::wintest {

namespace {

const IMAGE_NT_HEADERS* NtHeaders(HMODULE module) {
  auto* base = reinterpret_cast<const BYTE*>(module);
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  return reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
}

template <typename T>
const T* At(HMODULE module, DWORD rva) {
  // Holds for an image mapped by the loader; in a plain file the sections can lie at other
  // offsets.
  return reinterpret_cast<const T*>(reinterpret_cast<const BYTE*>(module) + rva);
}

const IMAGE_DATA_DIRECTORY& Directory(HMODULE module, int index) {
  return NtHeaders(module)->OptionalHeader.DataDirectory[index];
}

}  // namespace

ExportTable ReadExports(HMODULE module) {
  ExportTable table;
  const IMAGE_DATA_DIRECTORY& dir = Directory(module, IMAGE_DIRECTORY_ENTRY_EXPORT);
  if (dir.VirtualAddress == 0) return table;
  auto* exports = At<IMAGE_EXPORT_DIRECTORY>(module, dir.VirtualAddress);
  table.dllName = At<char>(module, exports->Name);
  table.ordinalBase = exports->Base;
  table.functionCount = exports->NumberOfFunctions;
  auto* names = At<DWORD>(module, exports->AddressOfNames);
  auto* ordinals = At<WORD>(module, exports->AddressOfNameOrdinals);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    // The ordinal array holds indexes into the function table; with a base of 1, index 0 is
    // ordinal 1.
    table.entries.push_back({At<char>(module, names[i]), exports->Base + ordinals[i]});
  }
  return table;
}

std::vector<std::string> ImportedDlls(HMODULE module) {
  std::vector<std::string> dlls;
  const IMAGE_DATA_DIRECTORY& dir = Directory(module, IMAGE_DIRECTORY_ENTRY_IMPORT);
  if (dir.VirtualAddress == 0) return dlls;
  for (auto* d = At<IMAGE_IMPORT_DESCRIPTOR>(module, dir.VirtualAddress); d->Name != 0; ++d) {
    dlls.emplace_back(At<char>(module, d->Name));
  }
  return dlls;
}

void* ReplaceImport(HMODULE module, const char* dll, const char* function, void* replacement) {
  const IMAGE_DATA_DIRECTORY& dir = Directory(module, IMAGE_DIRECTORY_ENTRY_IMPORT);
  if (dir.VirtualAddress == 0) return nullptr;
  for (auto* d = At<IMAGE_IMPORT_DESCRIPTOR>(module, dir.VirtualAddress); d->Name != 0; ++d) {
    if (lstrcmpiA(At<char>(module, d->Name), dll) != 0) continue;
    // Two parallel arrays: the first still leads to the names, while the loader has filled the
    // second with addresses. They advance together, so a name's position gives its slot.
    auto* names = At<IMAGE_THUNK_DATA>(module, d->OriginalFirstThunk);
    auto* slots = const_cast<IMAGE_THUNK_DATA*>(At<IMAGE_THUNK_DATA>(module, d->FirstThunk));
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // An import by ordinal has no name to compare.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = At<IMAGE_IMPORT_BY_NAME>(module, static_cast<DWORD>(names->u1.AddressOfData));
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
      DWORD old;
      // The slot may lie in read-only memory, so it is opened for the write and its old protection
      // restored.
      VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE, &old);
      void* original = reinterpret_cast<void*>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), old, &old);
      return original;
    }
  }
  return nullptr;
}

ImportHook::ImportHook(HMODULE module, const char* dll, const char* function, void* replacement)
    : module_(module), dll_(dll), function_(function),
      original_(ReplaceImport(module, dll, function, replacement)) {}

ImportHook::~ImportHook() {
  // Without an original nothing was patched, so there is nothing to undo.
  if (original_ != nullptr) ReplaceImport(module_, dll_.c_str(), function_.c_str(), original_);
}

}  // namespace rawbmp::wintest
