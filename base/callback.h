// Copyable function objects with a null state, and Bind.
//
//   base::Closure done = base::Bind(&Foo::OnDone, weak_factory_.GetWeakPtr(), 42);
//   base::Callback<void(int)> cb = base::Bind(&Foo::OnRead, base::Unretained(this));
//   done.Run();
//
// The first bound argument of a member function decides how the object is held:
//   WeakPtr<T>        the call does nothing once the pointer is dead (return type void only);
//   scoped_refptr<T>  the callback keeps the object alive;
//   Unretained(T*)    the caller guarantees the object outlives the callback.
// Lambdas convert to Callback directly.
#ifndef BASE_CALLBACK_H_
#define BASE_CALLBACK_H_

#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/logging.h"
#include "base/ref_counted.h"
#include "base/weak_ptr.h"

namespace base {

template <typename Signature>
class Callback;

template <typename R, typename... Args>
class Callback<R(Args...)> {
 public:
  using RunType = R(Args...);

  Callback() = default;
  Callback(std::nullptr_t) {}
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Callback> &&
                                                    std::is_invocable_r_v<R, F&, Args...>>>
  Callback(F&& f) : f_(std::forward<F>(f)) {}

  bool is_null() const { return !f_; }
  explicit operator bool() const { return static_cast<bool>(f_); }
  void Reset() { f_ = nullptr; }

  R Run(Args... args) const {
    CHECK(f_);
    return f_(std::forward<Args>(args)...);
  }

 private:
  std::function<R(Args...)> f_;
};

using Closure = Callback<void()>;

// Runs |cb| after copying and resetting it, so the receiver may destroy the owner of
// |cb| (or set a new callback) inside the call.
template <typename R, typename... Args, typename... CallArgs>
void ResetAndRun(Callback<R(Args...)>& cb, CallArgs&&... args) {
  Callback<R(Args...)> copy = cb;
  cb.Reset();
  copy.Run(std::forward<CallArgs>(args)...);
}

template <typename T>
class UnretainedWrapper {
 public:
  explicit UnretainedWrapper(T* p) : ptr_(p) {}
  T* get() const { return ptr_; }

 private:
  T* ptr_;
};

template <typename T>
UnretainedWrapper<T> Unretained(T* p) {
  return UnretainedWrapper<T>(p);
}

namespace internal {

template <typename T>
struct IsWeakPtr : std::false_type {};
template <typename T>
struct IsWeakPtr<WeakPtr<T>> : std::true_type {};

template <typename T>
decltype(auto) Unwrap(T& arg) {
  return (arg);
}
template <typename T>
T* Unwrap(UnretainedWrapper<T>& arg) {
  return arg.get();
}
template <typename T>
T* Unwrap(scoped_refptr<T>& arg) {
  return arg.get();
}

template <typename F, typename First, typename... Rest>
decltype(auto) InvokeBound(F& f, First& first, Rest&&... rest) {
  if constexpr (IsWeakPtr<std::decay_t<First>>::value) {
    static_assert(
        std::is_void_v<decltype(std::invoke(f, first.get(), std::forward<Rest>(rest)...))>,
        "weakly bound calls cannot return values");
    if (auto* target = first.get()) std::invoke(f, target, std::forward<Rest>(rest)...);
  } else {
    return std::invoke(f, Unwrap(first), std::forward<Rest>(rest)...);
  }
}

template <typename F>
decltype(auto) InvokeBound(F& f) {
  return std::invoke(f);
}

}  // namespace internal

// Binds |bound| as the leading arguments of |f|. The result takes the remaining arguments.
template <typename F, typename... Bound>
auto Bind(F&& f, Bound&&... bound) {
  return [f = std::forward<F>(f), tup = std::make_tuple(std::forward<Bound>(bound)...)](
             auto&&... rest) mutable -> decltype(auto) {
    return std::apply(
        [&](auto&... b) -> decltype(auto) {
          return internal::InvokeBound(f, b..., std::forward<decltype(rest)>(rest)...);
        },
        tup);
  };
}

// A callback that does nothing; handy as a default.
inline Closure DoNothing() {
  return Closure([] {});
}

}  // namespace base

#endif  // BASE_CALLBACK_H_
