// Locks that fork() waits for. A child forked while another thread holds one
// of our locks would find it held for ever (that thread does not exist in the
// child). Instead the forking thread takes the lock just before fork(), and
// parent and child each release it after, so the child gets it free and the
// data it guards whole; re-initialising the lock in the child would leave it
// data that another thread was midway through changing.
//
// The object that owns such a lock is made while the library loads (a
// function-local static forced at namespace scope): a child forked while a
// thread of ours was midway through making it on first use would wait for
// ever on that static's guard.
#pragma once

#include <pthread.h>

namespace velkora {

// Registers fork handlers for the lock of `Instance()`, an object with lock()
// and unlock(). Call it once, when that object is made.
template <class T, T& (*Instance)()>
void hold_lock_across_fork() noexcept {
  pthread_atfork([] { Instance().lock(); }, [] { Instance().unlock(); }, [] { Instance().unlock(); });
}

}  // namespace velkora
