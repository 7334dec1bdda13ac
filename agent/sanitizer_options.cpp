// Built into the agent only with the sanitizers (LUMIVIS_SANITIZE).

// GCC 12's AddressSanitizer notes each thread's dynamic TLS blocks for
// LeakSanitizer, and sizes a block from a header that older glibc put before
// it. This glibc takes the block from malloc, so a block that starts 16 bytes
// into a page (libcamera's, made on the main thread by the device monitor)
// is given a range read from the allocator's own header, and the scan at
// exit crashes on it. Every other block it sizes as empty and never scans,
// so not noting them loses no reachable memory.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
