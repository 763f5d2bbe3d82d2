#pragma once

// Lock annotations that clang's -Wthread-safety checks at compile time: a
// member marked GUARDED_BY(m_lockX) may only be touched with m_lockX held,
// and a function marked REQUIRES(m_lockX) only be called with it held.
// Other compilers see nothing.

#if defined(__clang__)
#define VEK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VEK_THREAD_ANNOTATION(x)
#endif

// A class whose objects are locks.
#define CAPABILITY(x) VEK_THREAD_ANNOTATION(capability(x))
// A class whose objects hold a lock for their own lifetime.
#define SCOPED_CAPABILITY VEK_THREAD_ANNOTATION(scoped_lockable)
// The member may only be read or written with the lock held.
#define GUARDED_BY(x) VEK_THREAD_ANNOTATION(guarded_by(x))
// What the member points to may only be touched with the lock held.
#define PT_GUARDED_BY(x) VEK_THREAD_ANNOTATION(pt_guarded_by(x))
// The function must be called with the locks held, and leaves them held.
#define REQUIRES(...) VEK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The function must be called without the locks, since it takes them.
#define EXCLUDES(...) VEK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function takes the locks and returns with them held.
#define ACQUIRE(...) VEK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// The function releases the locks, which the caller held.
#define RELEASE(...) VEK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The function takes the locks when it returns the given value.
#define TRY_ACQUIRE(...) VEK_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// The function returns the given lock.
#define RETURN_CAPABILITY(x) VEK_THREAD_ANNOTATION(lock_returned(x))
// The checks are off in this function: for code whose locking the analysis
// cannot follow (a lock taken in one function and released in another).
#define NO_THREAD_SAFETY_ANALYSIS VEK_THREAD_ANNOTATION(no_thread_safety_analysis)
