// Weak pointers: a WeakPtr<T> becomes null once its WeakPtrFactory is destroyed or
// invalidated. Copies may travel to other threads, but a WeakPtr is dereferenced (and its
// factory invalidated) only on the thread that made it, the owning object's: that is what
// makes the check and the use one step. Debug builds check it ("Check failed:
// flag_->OnOwningThread()"). The thread is the one that asked for the first pointer; after
// InvalidateWeakPtrs the next pointer may be made on another thread (an object handed
// over once nothing refers to it).
#ifndef BASE_WEAK_PTR_H_
#define BASE_WEAK_PTR_H_

#include <atomic>
#include <memory>
#include <thread>

#include "base/logging.h"

namespace base {

namespace internal {
struct WeakFlag {
  std::atomic<bool> valid{true};
#if DCHECK_IS_ON()
  const std::thread::id thread = std::this_thread::get_id();
  bool OnOwningThread() const { return std::this_thread::get_id() == thread; }
#else
  bool OnOwningThread() const { return true; }
#endif
};
}  // namespace internal

template <typename T>
class WeakPtr {
 public:
  WeakPtr() = default;
  WeakPtr(std::nullptr_t) {}
  template <typename U>
  WeakPtr(const WeakPtr<U>& other) : ptr_(other.ptr_), flag_(other.flag_) {}

  T* get() const {
    if (!flag_) return nullptr;
    DCHECK(flag_->OnOwningThread());
    return flag_->valid.load(std::memory_order_acquire) ? ptr_ : nullptr;
  }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return get() != nullptr; }
  void reset() {
    ptr_ = nullptr;
    flag_.reset();
  }

 private:
  template <typename U>
  friend class WeakPtr;
  template <typename U>
  friend class WeakPtrFactory;
  WeakPtr(T* ptr, std::shared_ptr<internal::WeakFlag> flag) : ptr_(ptr), flag_(std::move(flag)) {}

  T* ptr_ = nullptr;
  std::shared_ptr<internal::WeakFlag> flag_;
};

// Declare it as the last member, so weak pointers die before the rest of the object.
template <typename T>
class WeakPtrFactory {
 public:
  explicit WeakPtrFactory(T* owner) : owner_(owner) {}
  WeakPtrFactory(const WeakPtrFactory&) = delete;
  WeakPtrFactory& operator=(const WeakPtrFactory&) = delete;
  ~WeakPtrFactory() { InvalidateWeakPtrs(); }

  WeakPtr<T> GetWeakPtr() {
    if (!flag_) flag_ = std::make_shared<internal::WeakFlag>();
    return WeakPtr<T>(owner_, flag_);
  }
  void InvalidateWeakPtrs() {
    if (!flag_) return;
    // Pointers still out there may be checked on the owning thread right now.
    DCHECK(flag_.use_count() == 1 || flag_->OnOwningThread());
    flag_->valid.store(false, std::memory_order_release);
    flag_.reset();
  }
  bool HasWeakPtrs() const { return flag_ && flag_.use_count() > 1; }

 private:
  T* owner_;
  std::shared_ptr<internal::WeakFlag> flag_;
};

// For classes that hand out weak pointers to themselves.
template <typename T>
class SupportsWeakPtr {
 public:
  WeakPtr<T> AsWeakPtr() { return factory_.GetWeakPtr(); }

 protected:
  SupportsWeakPtr() : factory_(static_cast<T*>(this)) {}
  ~SupportsWeakPtr() = default;

 private:
  WeakPtrFactory<T> factory_;
};

}  // namespace base

#endif  // BASE_WEAK_PTR_H_
