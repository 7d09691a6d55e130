// A library put before the C++ library (LD_PRELOAD) whose operator new fails on every thread
// but the main one once those threads have made EXID_TEST_NEW_FAILS_AFTER allocations, as a
// run short of memory fails: through the new_handler, else with std::bad_alloc. It also says
// so on standard error when the program's exit runs its destructors beside another thread of
// it, or on another thread than the main one. Test-only.
#include <dirent.h>
#include <stdlib.h>
#include <sys/types.h>
#include <time.h>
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
  return after >= 0 && allocations_off_main.fetch_add(1) >= after;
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

// The threads of the process.
int thread_count() {
  int count = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* task = ::readdir(tasks)) count += task->d_name[0] != '.';
    ::closedir(tasks);
  }
  return count;
}

// A thread just joined may still be listed while the kernel ends it: such a one goes within
// moments, a thread still at work never does.
bool other_threads_stay() {
  for (int i = 0; i < 2000; ++i) {
    if (thread_count() <= 1) return false;
    timespec pause = {0, 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  return true;
}

void check_exit() {
  if (::gettid() != ::getpid() || other_threads_stay()) {
    static const char text[] = "the exit ran beside other threads\n";
    ssize_t ignored = ::write(2, text, sizeof text - 1);
    (void)ignored;
  }
}

// Registered before the program's own objects are made, so that it runs after their
// destructors: a thread alive then was alive while they ran.
__attribute__((constructor)) void watch_exit() { ::atexit(check_exit); }

}  // namespace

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
