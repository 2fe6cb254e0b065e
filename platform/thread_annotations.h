// Clang's thread-safety annotations: which lock guards a member and which a
// function needs or must not hold, checked by the compiler (-Wthread-safety)
// instead of stated in comments. Other compilers see nothing.
#pragma once

#if defined(__clang__)
#define HUB_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define HUB_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) HUB_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY HUB_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) HUB_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) HUB_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) HUB_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) HUB_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) HUB_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) HUB_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) HUB_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) HUB_THREAD_ANNOTATION(lock_returned(x))
#define ASSERT_CAPABILITY(x) HUB_THREAD_ANNOTATION(assert_capability(x))
#define NO_THREAD_SAFETY_ANALYSIS HUB_THREAD_ANNOTATION(no_thread_safety_analysis)
