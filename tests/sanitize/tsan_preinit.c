/* Linked into every program of the ThreadSanitizer build: starts the shared
 * runtime before any library's initialisers run (libstdc++'s call
 * __cxa_atexit, which the runtime intercepts and cannot serve before it is
 * set up). The static runtime does the same from its own object. */
extern void __tsan_init(void);

__attribute__((section(".preinit_array"), used)) static void (*const rawbmp_tsan_preinit)(void) =
    __tsan_init;
