// Options of the thread sanitizer for this program (TSAN_OPTIONS still
// overrides them). Qt, libdbus and glib are not instrumented: the session
// bus's connection thread hands messages over through Qt's futex-based
// queues, which the sanitizer cannot see, so their own allocations and
// copies read as races. Calls the sanitizer intercepts from those libraries
// are left out; every access of our own code is still checked.
#if defined(VANTELO_TSAN)
extern "C" const char *__tsan_default_options()
{
    return "ignore_noninstrumented_modules=1";
}
#endif
