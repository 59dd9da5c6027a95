/*
 * Keeps two tables of platform services: a constant one with the native functions, and the
 * changeable one in force, which starts as its copy.
 */
#include "platform/platform.h"

#include "platform/native_platform.h"

namespace rawbmp::platform {

const Api& NativeApi() {
  // Entries are positional and must follow the order of Api's fields.
  static const Api api = {
      native::ReserveAddressSpace, native::CommitMemory,       native::DecommitMemory,
      native::ReleaseAddressSpace, native::FormatText,         native::ShowWarningText,
      native::ReportNotice,        native::QueryUserName,      native::LoadProcessBmp,
      native::OpenSettingsKey,     native::QuerySettingsValue, native::CloseSettingsKey,
  };
  return api;
}

Api& Current() {
  static Api api = NativeApi();
  return api;
}

}  // namespace rawbmp::platform
