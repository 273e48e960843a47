// Under ThreadSanitizer, OpenSSL is not instrumented: it frees shared TLS sessions after
// reference counts it updates with atomics the sanitizer cannot see, which it then reports as
// races. Reports from inside libssl and libcrypto are therefore left out of this binary.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libcrypto.so\n"
         "called_from_lib:libssl.so\n";
}
#endif
