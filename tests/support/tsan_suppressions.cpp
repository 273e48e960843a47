// Under ThreadSanitizer, OpenSSL and the prebuilt cpp-httplib are not instrumented: OpenSSL
// frees shared TLS sessions after reference counts it updates with atomics the sanitizer
// cannot see, which it then reports as races. Reports from inside those libraries are left
// out of every test binary; our own code stays fully checked.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libcrypto.so\n"
         "called_from_lib:libssl.so\n"
         "called_from_lib:libcpp-httplib.so\n";
}
#endif
