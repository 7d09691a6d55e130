// A library put before the C++ library (LD_PRELOAD) whose operator new fails on every thread
// but the main one once those threads have made EXID_TEST_NEW_FAILS_AFTER allocations, as a
// run short of memory fails: through the new_handler, else with std::bad_alloc. The first
// failure makes the file EXID_TEST_NEW_FAILURE_MARK, when that is set: whether the threads got
// that far depends on how the host schedules them. It also says so on standard error when the
// program's exit runs its destructors beside another thread of it, or on another thread than
// the main one. Test-only.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <new>

namespace {

std::atomic<long> allocations_off_main{0};

bool fails_here() {
  if (::gettid() == ::getpid()) return false;
  static const long after = [] {
    const char* text = ::getenv("EXID_TEST_NEW_FAILS_AFTER");
    return text != nullptr ? ::atol(text) : -1;
  }();
  if (after < 0 || allocations_off_main.fetch_add(1) < after) return false;
  static std::atomic<bool> marked{false};
  if (!marked.exchange(true)) {
    if (const char* mark = ::getenv("EXID_TEST_NEW_FAILURE_MARK")) {
      const int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd >= 0) ::close(fd);
    }
  }
  return true;
}

void* allocate(std::size_t size) {
  for (;;) {
    if (!fails_here()) {
      if (void* memory = ::malloc(size != 0 ? size : 1)) return memory;
    }
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* allocate_nothrow(std::size_t size) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// The threads the program started that are still in their start routine; a sanitizer's own
// threads are not counted.
std::atomic<int> running_threads{0};

struct thread_start {
  void* (*routine)(void*);
  void* argument;
};

void* run_counted(void* argument) {
  const thread_start start = *static_cast<thread_start*>(argument);
  ::free(argument);
  void* result = start.routine(start.argument);
  running_threads.fetch_sub(1);
  return result;
}

void check_exit() {
  if (::gettid() != ::getpid() || running_threads.load() != 0) {
    static const char text[] = "the exit ran beside other threads\n";
    ssize_t ignored = ::write(2, text, sizeof text - 1);
    (void)ignored;
  }
}

// Registered before the program's own objects are made, so that it runs after their
// destructors: a thread still at work then was at work while they ran.
__attribute__((constructor)) void watch_exit() { ::atexit(check_exit); }

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*routine)(void*), void* argument) {
  using create_function = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto real = reinterpret_cast<create_function>(::dlsym(RTLD_NEXT, "pthread_create"));
  auto* start = static_cast<thread_start*>(::malloc(sizeof(thread_start)));
  if (start == nullptr) return EAGAIN;
  *start = {routine, argument};
  running_threads.fetch_add(1);
  const int result = real(thread, attributes, run_counted, start);
  if (result != 0) {
    running_threads.fetch_sub(1);
    ::free(start);
  }
  return result;
}

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate_nothrow(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate_nothrow(size); }
void operator delete(void* memory) noexcept { ::free(memory); }
void operator delete[](void* memory) noexcept { ::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { ::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { ::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { ::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { ::free(memory); }
