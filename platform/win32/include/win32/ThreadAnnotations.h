// The lock annotations clang's thread-safety analysis checks at compile time
// (-Wthread-safety): VORNIC_GUARDED_BY on a field, VORNIC_REQUIRES on a
// function, VORNIC_ACQUIRE / VORNIC_RELEASE on what takes and lets go a lock.
// With any other compiler they expand to nothing. Kept apart from
// ThreadSafety.h so that win32.h can mark its critical section without
// pulling in <mutex>.
#pragma once

#if defined(__clang__)
#define VORNIC_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VORNIC_THREAD_ANNOTATION(x)
#endif

#define VORNIC_CAPABILITY(x) VORNIC_THREAD_ANNOTATION(capability(x))
#define VORNIC_SCOPED_CAPABILITY VORNIC_THREAD_ANNOTATION(scoped_lockable)
#define VORNIC_GUARDED_BY(x) VORNIC_THREAD_ANNOTATION(guarded_by(x))
#define VORNIC_PT_GUARDED_BY(x) VORNIC_THREAD_ANNOTATION(pt_guarded_by(x))
#define VORNIC_REQUIRES(...) VORNIC_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VORNIC_ACQUIRE(...) VORNIC_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VORNIC_RELEASE(...) VORNIC_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VORNIC_TRY_ACQUIRE(...) VORNIC_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define VORNIC_EXCLUDES(...) VORNIC_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define VORNIC_ASSERT_CAPABILITY(x) VORNIC_THREAD_ANNOTATION(assert_capability(x))
#define VORNIC_RETURN_CAPABILITY(x) VORNIC_THREAD_ANNOTATION(lock_returned(x))
#define VORNIC_NO_THREAD_SAFETY_ANALYSIS VORNIC_THREAD_ANNOTATION(no_thread_safety_analysis)
