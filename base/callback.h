// Function objects with a null state, and Bind.
//
// Callback is copyable and may run any number of times; OnceCallback is move-only and
// runs at most once, consuming itself, so it may carry what cannot be copied (a
// std::unique_ptr handed to another thread):
//
//   base::Closure done = base::Bind(&Foo::OnDone, weak_factory_.GetWeakPtr(), 42);
//   base::Callback<void(int)> cb = base::Bind(&Foo::OnRead, base::Unretained(this));
//   done.Run();
//   base::OnceClosure task = base::BindOnce(&Foo::Send, weak, std::move(packet));
//   std::move(task).Run();  // |task| is null from here on
//
// The first bound argument of a member function decides how the object is held:
//   WeakPtr<T>        the call does nothing once the pointer is dead (return type void only);
//   scoped_refptr<T>  the callback keeps the object alive;
//   Unretained(T*)    the caller guarantees the object outlives the callback.
// Lambdas convert to either directly, and a Callback converts to a OnceCallback (tasks
// are OnceClosures, so either kind can be posted).
#ifndef BASE_CALLBACK_H_
#define BASE_CALLBACK_H_

#include <functional>
#include <memory>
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

template <typename Signature>
class OnceCallback;

template <typename R, typename... Args>
class OnceCallback<R(Args...)> {
 public:
  using RunType = R(Args...);

  OnceCallback() = default;
  OnceCallback(std::nullptr_t) {}
  template <typename F,
            typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, OnceCallback> &&
                                        std::is_invocable_r_v<R, std::decay_t<F>&&, Args...>>>
  OnceCallback(F&& f) : holder_(std::make_unique<Holder<std::decay_t<F>>>(std::forward<F>(f))) {}
  // A null Callback gives a null OnceCallback.
  OnceCallback(Callback<R(Args...)> callback) {
    if (callback) {
      holder_ = std::make_unique<Holder<Callback<R(Args...)>>>(std::move(callback));
    }
  }
  OnceCallback(OnceCallback&&) noexcept = default;
  OnceCallback& operator=(OnceCallback&&) noexcept = default;
  OnceCallback(const OnceCallback&) = delete;
  OnceCallback& operator=(const OnceCallback&) = delete;

  bool is_null() const { return !holder_; }
  explicit operator bool() const { return static_cast<bool>(holder_); }
  void Reset() { holder_.reset(); }

  // The callback is null before the call starts (the callee may set a new one or destroy
  // the callback's owner); what it carries is destroyed when the call returns.
  R Run(Args... args) && {
    CHECK(holder_);
    std::unique_ptr<HolderBase> holder = std::move(holder_);
    return holder->Run(std::forward<Args>(args)...);
  }

 private:
  struct HolderBase {
    virtual ~HolderBase() = default;
    virtual R Run(Args&&... args) = 0;
  };
  template <typename F>
  struct Holder : HolderBase {
    explicit Holder(F&& f) : f(std::move(f)) {}
    explicit Holder(const F& f) : f(f) {}
    R Run(Args&&... args) override {
      if constexpr (std::is_same_v<F, Callback<R(Args...)>>) {
        return f.Run(std::forward<Args>(args)...);
      } else {
        return std::invoke(std::move(f), std::forward<Args>(args)...);
      }
    }
    F f;
  };

  std::unique_ptr<HolderBase> holder_;
};

using OnceClosure = OnceCallback<void()>;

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
struct IsUnretained : std::false_type {};
template <typename T>
struct IsUnretained<UnretainedWrapper<T>> : std::true_type {};
template <typename T>
struct IsScopedRefptr : std::false_type {};
template <typename T>
struct IsScopedRefptr<scoped_refptr<T>> : std::true_type {};

// The object a leading bound argument stands for; anything else passes through as it is.
template <typename T>
decltype(auto) Unwrap(T&& arg) {
  using D = std::decay_t<T>;
  if constexpr (IsUnretained<D>::value || IsScopedRefptr<D>::value) {
    return arg.get();
  } else {
    return std::forward<T>(arg);
  }
}

template <typename F, typename First, typename... Rest>
decltype(auto) InvokeBound(F& f, First&& first, Rest&&... rest) {
  if constexpr (IsWeakPtr<std::decay_t<First>>::value) {
    static_assert(
        std::is_void_v<decltype(std::invoke(f, first.get(), std::forward<Rest>(rest)...))>,
        "weakly bound calls cannot return values");
    if (auto* target = first.get()) std::invoke(f, target, std::forward<Rest>(rest)...);
  } else {
    return std::invoke(f, Unwrap(std::forward<First>(first)), std::forward<Rest>(rest)...);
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

// Like Bind, for a call made once: the bound values are moved into it, so they may be
// move-only (a std::unique_ptr the callee takes by value). Wrap the result in a
// OnceCallback.
template <typename F, typename... Bound>
auto BindOnce(F&& f, Bound&&... bound) {
  return [f = std::forward<F>(f), tup = std::make_tuple(std::forward<Bound>(bound)...)](
             auto&&... rest) mutable -> decltype(auto) {
    return std::apply(
        [&](auto&... b) -> decltype(auto) {
          return internal::InvokeBound(f, std::move(b)..., std::forward<decltype(rest)>(rest)...);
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
