// A shared_ptr that threads load and replace concurrently: std::atomic of a
// shared_ptr where the C++ library has it, else the same interface over a
// mutex (libc++ before 21, which the musl toolchain brings, lacks it).
#pragma once

#include <atomic>
#include <memory>

#if !defined(__cpp_lib_atomic_shared_ptr)
#include <mutex>
#endif

namespace orv {

template <typename T>
class AtomicShared {
 public:
  explicit AtomicShared(std::shared_ptr<T> v = nullptr) : v_(std::move(v)) {}
  AtomicShared(const AtomicShared&) = delete;
  AtomicShared& operator=(const AtomicShared&) = delete;

#if defined(__cpp_lib_atomic_shared_ptr)
  std::shared_ptr<T> load(std::memory_order order = std::memory_order_seq_cst) const {
    return v_.load(order);
  }
  void store(std::shared_ptr<T> v, std::memory_order order = std::memory_order_seq_cst) {
    v_.store(std::move(v), order);
  }

 private:
  std::atomic<std::shared_ptr<T>> v_;
#else
  // The lock orders like seq_cst, which is at least what any caller asks.
  std::shared_ptr<T> load(std::memory_order = std::memory_order_seq_cst) const {
    std::lock_guard<std::mutex> g(m_);
    return v_;
  }
  void store(std::shared_ptr<T> v, std::memory_order = std::memory_order_seq_cst) {
    std::lock_guard<std::mutex> g(m_);
    v_.swap(v);  // the old value is released after the lock, in v
  }

 private:
  mutable std::mutex m_;
  std::shared_ptr<T> v_;
#endif
};

}  // namespace orv
