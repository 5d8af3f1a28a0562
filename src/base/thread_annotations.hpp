// Lock rules the compiler checks: clang's thread-safety analysis (-Wthread-safety) reads these
// attributes; other compilers see nothing.
#pragma once

#if defined(__clang__)
#define THREAD_ANNOTATION(x) __attribute__((x))
#else
#define THREAD_ANNOTATION(x)
#endif

// A type whose objects are locks (base::Mutex).
#define CAPABILITY(name) THREAD_ANNOTATION(capability(name))
#define LOCKABLE THREAD_ANNOTATION(lockable)
// A type that holds a lock from its construction to its destruction (base::MutexLock).
#define SCOPED_LOCKABLE THREAD_ANNOTATION(scoped_lockable)

// A member read or written only with the lock held; for a pointer, the object it points to.
#define GUARDED_BY(x) THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) THREAD_ANNOTATION(pt_guarded_by(x))

// The order in which two locks may be held together.
#define ACQUIRED_BEFORE(...) THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) THREAD_ANNOTATION(acquired_after(__VA_ARGS__))

// A function called with the lock held, which it holds still on return.
#define REQUIRES(...) THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUSIVE_LOCKS_REQUIRED(...) REQUIRES(__VA_ARGS__)
// A function called without the lock, because it takes it.
#define EXCLUDES(...) THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// A function that takes the lock, or gives it back, for its caller.
#define ACQUIRE(...) THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) THREAD_ANNOTATION(release_capability(__VA_ARGS__))

// A function whose locking the analysis cannot follow; say why where it is used.
#define NO_THREAD_SAFETY_ANALYSIS THREAD_ANNOTATION(no_thread_safety_analysis)
