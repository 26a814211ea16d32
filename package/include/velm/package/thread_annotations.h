#pragma once
// Locks that clang's thread-safety analysis understands (-Wthread-safety, on
// in every clang build, e.g. the clang preset), and the annotations that say
// which lock guards a member (VELM_GUARDED_BY) and which a function needs
// held (VELM_REQUIRES). Other compilers see plain std::mutex and
// std::shared_mutex locks; the annotations are then empty.
//
// Take a lock with the scoped types below (MutexLock, WriteLock, ReadLock):
// the analysis cannot see into std::lock_guard and friends.

#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define VELM_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VELM_THREAD_ANNOTATION(x)
#endif

#define VELM_CAPABILITY(x) VELM_THREAD_ANNOTATION(capability(x))
#define VELM_SCOPED_CAPABILITY VELM_THREAD_ANNOTATION(scoped_lockable)
#define VELM_GUARDED_BY(x) VELM_THREAD_ANNOTATION(guarded_by(x))
#define VELM_PT_GUARDED_BY(x) VELM_THREAD_ANNOTATION(pt_guarded_by(x))
#define VELM_REQUIRES(...) VELM_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VELM_REQUIRES_SHARED(...) VELM_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define VELM_ACQUIRE(...) VELM_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VELM_ACQUIRE_SHARED(...) VELM_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define VELM_RELEASE(...) VELM_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VELM_RELEASE_SHARED(...) VELM_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define VELM_TRY_ACQUIRE(...) VELM_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define VELM_EXCLUDES(...) VELM_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define VELM_RETURN_CAPABILITY(x) VELM_THREAD_ANNOTATION(lock_returned(x))

namespace velm {

// std::mutex as a capability.
class VELM_CAPABILITY("mutex") Mutex {
 public:
  void lock() VELM_ACQUIRE() { mutex_.lock(); }
  void unlock() VELM_RELEASE() { mutex_.unlock(); }
  bool try_lock() VELM_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  std::mutex mutex_;
};

// std::shared_mutex as a capability: exclusive for writers, shared for
// readers.
class VELM_CAPABILITY("shared mutex") SharedMutex {
 public:
  void lock() VELM_ACQUIRE() { mutex_.lock(); }
  void unlock() VELM_RELEASE() { mutex_.unlock(); }
  void lock_shared() VELM_ACQUIRE_SHARED() { mutex_.lock_shared(); }
  void unlock_shared() VELM_RELEASE_SHARED() { mutex_.unlock_shared(); }

 private:
  std::shared_mutex mutex_;
};

// Holds a Mutex for its scope.
class VELM_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) VELM_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() VELM_RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Whether this holds `mutex` (for assertions of functions that take the
  // held lock as an argument).
  bool holds(const Mutex& mutex) const { return &mutex_ == &mutex; }

 private:
  Mutex& mutex_;
};

// Holds a SharedMutex exclusively for its scope.
class VELM_SCOPED_CAPABILITY WriteLock {
 public:
  explicit WriteLock(SharedMutex& mutex) VELM_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~WriteLock() VELM_RELEASE() { mutex_.unlock(); }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

 private:
  SharedMutex& mutex_;
};

// Holds a SharedMutex shared for its scope.
class VELM_SCOPED_CAPABILITY ReadLock {
 public:
  explicit ReadLock(SharedMutex& mutex) VELM_ACQUIRE_SHARED(mutex) : mutex_(mutex) {
    mutex_.lock_shared();
  }
  ~ReadLock() VELM_RELEASE() { mutex_.unlock_shared(); }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;

 private:
  SharedMutex& mutex_;
};

}  // namespace velm
