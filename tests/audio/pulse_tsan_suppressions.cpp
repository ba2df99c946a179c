// SPDX-License-Identifier: MIT
// ThreadSanitizer's suppressions for the suites that play through a private
// PulseAudio server. libpulse, which ALSA's pulse plugin loads, is not
// instrumented and hands its own mutexes between its threads through atomics
// ThreadSanitizer cannot see; what it reports there is inside the library,
// not in this system. Linked into each such suite's executable (the runtime
// looks the function up there, not in a library archive).
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
  return "race:libpulse*\n"
         "race:pa_*\n";
}
#endif
