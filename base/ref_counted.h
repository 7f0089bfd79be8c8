// Intrusive, thread-safe reference counting: the one sharing scheme of the project.
//
//   class Foo : public base::RefCountedThreadSafe<Foo> { ... private: friend class
//       base::RefCountedThreadSafe<Foo>; ~Foo(); };
//   scoped_refptr<Foo> foo = base::MakeRefCounted<Foo>(args...);
//
// The object is deleted when the last scoped_refptr goes, on whichever thread that is.
#ifndef BASE_REF_COUNTED_H_
#define BASE_REF_COUNTED_H_

#include <atomic>
#include <cstddef>
#include <utility>

namespace base {

// Keeps the count inside the object, while scoped_refptr turns its own lifetime into AddRef and
// Release calls. The count starts at zero, so the first scoped_refptr built from the raw pointer
// brings it to one; the Release that takes it back to zero deletes the object as a T.
template <typename T>
class RefCountedThreadSafe {
 public:
  void AddRef() const { count_.fetch_add(1, std::memory_order_relaxed); }
  void Release() const {
    // fetch_sub returns the old value, so 1 means this was the last reference. The acquire-release
    // order makes writes other threads made before their Release visible to the delete.
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete static_cast<const T*>(this);
    }
  }
  bool HasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }

 protected:
  RefCountedThreadSafe() = default;
  ~RefCountedThreadSafe() = default;
  RefCountedThreadSafe(const RefCountedThreadSafe&) = delete;
  RefCountedThreadSafe& operator=(const RefCountedThreadSafe&) = delete;

 private:
  mutable std::atomic<int> count_{0};
};

}  // namespace base

template <typename T>
class scoped_refptr {
 public:
  using element_type = T;

  scoped_refptr() = default;
  scoped_refptr(std::nullptr_t) {}
  scoped_refptr(T* p) : ptr_(p) {
    if (ptr_) ptr_->AddRef();
  }
  scoped_refptr(const scoped_refptr& other) : scoped_refptr(other.ptr_) {}
  template <typename U>
  scoped_refptr(const scoped_refptr<U>& other) : scoped_refptr(other.get()) {}
  scoped_refptr(scoped_refptr&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
  // Takes over the reference the other pointer held, so the count stays unchanged.
  template <typename U>
  scoped_refptr(scoped_refptr<U>&& other) noexcept : ptr_(other.release()) {}
  ~scoped_refptr() {
    if (ptr_) ptr_->Release();
  }

  // Taken by value: the parameter holds the new reference before the swap and drops the old one
  // when it goes, so self-assignment cannot bring the count to zero.
  scoped_refptr& operator=(scoped_refptr other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }

  T* get() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  // The swap nulls ptr_ before the temporary releases the old object, so a destructor that looks
  // back here finds null.
  void reset() { scoped_refptr().swap(*this); }
  void swap(scoped_refptr& other) noexcept { std::swap(ptr_, other.ptr_); }
  // Gives up the reference without releasing it.
  T* release() {
    T* p = ptr_;
    ptr_ = nullptr;
    return p;
  }

  friend bool operator==(const scoped_refptr& a, const scoped_refptr& b) {
    return a.ptr_ == b.ptr_;
  }
  friend bool operator==(const scoped_refptr& a, std::nullptr_t) { return a.ptr_ == nullptr; }

 private:
  T* ptr_ = nullptr;
};

namespace base {

template <typename T, typename... Args>
scoped_refptr<T> MakeRefCounted(Args&&... args) {
  return scoped_refptr<T>(new T(std::forward<Args>(args)...));
}

}  // namespace base

#endif  // BASE_REF_COUNTED_H_
