/* The few KERNEL32 functions the package's test hosts call, declared here so
 * that they build MSVC-style with no Windows SDK (clang --target=*-msvc,
 * /nodefaultlib) as well as with MinGW. kernel32.def lists the same names
 * for the import library of the MSVC-style link. */
#ifndef RAWBMP_WIN32_HOST_API_H
#define RAWBMP_WIN32_HOST_API_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HOST_IMPORT __declspec(dllimport)
#define HOST_STD_ERROR ((unsigned long)-12)
#define HOST_GENERIC_READ 0x80000000ul
#define HOST_GENERIC_WRITE 0x40000000ul
#define HOST_CREATE_ALWAYS 2ul
#define HOST_OPEN_EXISTING 3ul
#define HOST_MEM_COMMIT_RESERVE 0x3000ul
#define HOST_MEM_RELEASE 0x8000ul
#define HOST_PAGE_READWRITE 4ul
#define HOST_INVALID_HANDLE ((void*)(ptrdiff_t)-1)

HOST_IMPORT char* __stdcall GetCommandLineA(void);
HOST_IMPORT void* __stdcall GetStdHandle(unsigned long which);
HOST_IMPORT void* __stdcall CreateFileA(const char* name, unsigned long access, unsigned long share,
                                        void* security, unsigned long disposition,
                                        unsigned long flags, void* templateFile);
HOST_IMPORT int __stdcall ReadFile(void* file, void* data, unsigned long size, unsigned long* done,
                                   void* overlapped);
HOST_IMPORT int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                    unsigned long* done, void* overlapped);
HOST_IMPORT int __stdcall CloseHandle(void* handle);
HOST_IMPORT void* __stdcall VirtualAlloc(void* address, size_t size, unsigned long type,
                                         unsigned long protect);
HOST_IMPORT int __stdcall VirtualFree(void* address, size_t size, unsigned long type);
HOST_IMPORT void __stdcall ExitProcess(unsigned int code);

#ifdef __cplusplus
}
#endif

#endif
