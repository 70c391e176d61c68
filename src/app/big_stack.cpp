#include "app/big_stack.hpp"

#include <pthread.h>

#include "core/error.hpp"

namespace velqo::app {
namespace {

struct Work {
  std::function<void()> job;
  std::exception_ptr error;
};

void* thread_main(void* arg) {
  auto* work = static_cast<Work*>(arg);
  try {
    work->job();
  } catch (...) {
    work->error = std::current_exception();
  }
  return nullptr;
}

std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

std::expected<void, ThreadFailure> run_with_stack(std::size_t stack_size,
                                                  std::function<void()> job) {
  // Owns the attributes object once it is initialised.
  struct Attributes {
    pthread_attr_t attr;
    int rc = ::pthread_attr_init(&attr);
    ~Attributes() {
      if (rc == 0) ::pthread_attr_destroy(&attr);
    }
  } attributes;
  if (attributes.rc != 0) {
    return std::unexpected(
        ThreadFailure{ThreadFailure::Kind::not_started, core::os_error_text(attributes.rc)});
  }
  pthread_attr_t& attr = attributes.attr;
  if (int rc = ::pthread_attr_setstacksize(&attr, stack_size); rc != 0)
    return std::unexpected(
        ThreadFailure{ThreadFailure::Kind::not_started, core::os_error_text(rc)});

  Work work{std::move(job), nullptr};
  pthread_t thread;
  if (int rc = ::pthread_create(&thread, &attr, &thread_main, &work); rc != 0)
    return std::unexpected(
        ThreadFailure{ThreadFailure::Kind::not_started, core::os_error_text(rc)});
  ::pthread_join(thread, nullptr);
  if (work.error)
    return std::unexpected(ThreadFailure{ThreadFailure::Kind::threw, describe(work.error)});
  return {};
}

}  // namespace velqo::app
