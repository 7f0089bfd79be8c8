// Time values in microseconds: TimeDelta (a span), TimeTicks (monotonic clock, for
// scheduling and measuring) and Time (wall clock, for logs and expiry).
#ifndef BASE_TIME_H_
#define BASE_TIME_H_

#include <compare>
#include <cstdint>
#include <ctime>
#include <limits>

namespace base {

// A signed count of microseconds. The millisecond, second and minute factories saturate, but the
// operators are plain int64_t arithmetic, so a caller that may hold Max() limits it before adding,
// as WaitableEvent::TimedWait does.
class TimeDelta {
 public:
  constexpr TimeDelta() = default;
  static constexpr TimeDelta FromMicroseconds(int64_t us) { return TimeDelta(us); }
  // Out-of-range values saturate to Max() (or its negative) instead of wrapping around.
  static constexpr TimeDelta FromMilliseconds(int64_t ms) { return Scaled(ms, 1000); }
  static constexpr TimeDelta FromSeconds(int64_t s) { return Scaled(s, 1000000); }
  static constexpr TimeDelta FromMinutes(int64_t m) { return Scaled(m, 60000000); }
  // The part below a microsecond is cut toward zero: 0.0000015 gives 1. The product must fit in
  // int64_t, as this path does not go through Scaled.
  static constexpr TimeDelta FromSecondsD(double s) {
    return TimeDelta(static_cast<int64_t>(s * 1e6));
  }
  static constexpr TimeDelta Max() { return TimeDelta(std::numeric_limits<int64_t>::max()); }

  constexpr int64_t InMicroseconds() const { return us_; }
  // Truncates toward zero: 1999 us gives 1 and -1999 us gives -1. Use the rounded-up form for
  // waits.
  constexpr int64_t InMilliseconds() const { return us_ / 1000; }
  // Rounds up, so a positive delay never becomes a zero wait.
  constexpr int64_t InMillisecondsRoundedUp() const { return (us_ + 999) / 1000; }
  constexpr int64_t InSeconds() const { return us_ / 1000000; }
  constexpr double InSecondsF() const { return static_cast<double>(us_) / 1e6; }
  constexpr double InMillisecondsF() const { return static_cast<double>(us_) / 1e3; }
  constexpr bool is_zero() const { return us_ == 0; }

  constexpr TimeDelta operator+(TimeDelta o) const { return TimeDelta(us_ + o.us_); }
  constexpr TimeDelta operator-(TimeDelta o) const { return TimeDelta(us_ - o.us_); }
  constexpr TimeDelta operator*(int64_t k) const { return TimeDelta(us_ * k); }
  constexpr TimeDelta operator/(int64_t k) const { return TimeDelta(us_ / k); }
  TimeDelta& operator+=(TimeDelta o) {
    us_ += o.us_;
    return *this;
  }
  TimeDelta& operator-=(TimeDelta o) {
    us_ -= o.us_;
    return *this;
  }
  // Compares us_, and also supplies ==, so spans sort and compare by length with the sign counted:
  // -5 ms is less than zero.
  constexpr auto operator<=>(const TimeDelta&) const = default;

 private:
  // Private, so a bare number becomes a span only through a factory that names its unit.
  constexpr explicit TimeDelta(int64_t us) : us_(us) {}
  static constexpr TimeDelta Scaled(int64_t value, int64_t factor) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // The range is tested by division before multiplying, since signed overflow is undefined. For
    // seconds the limit is 9223372036854: that value is still exact, and one more gives Max().
    if (value > kMax / factor) return TimeDelta(kMax);
    // The lower limit is -kMax rather than the smallest int64_t, which keeps the two limits
    // symmetric.
    if (value < -(kMax / factor)) return TimeDelta(-kMax);
    return TimeDelta(value * factor);
  }
  int64_t us_ = 0;
};

// Monotonic time; zero means "not set".
class TimeTicks {
 public:
  constexpr TimeTicks() = default;
  static TimeTicks Now();
  static constexpr TimeTicks FromInternalValue(int64_t us) { return TimeTicks(us); }
  constexpr int64_t ToInternalValue() const { return us_; }
  // True for a default-constructed value, so a tick count of 0 cannot be used as a real time.
  constexpr bool is_null() const { return us_ == 0; }

  constexpr TimeTicks operator+(TimeDelta d) const { return TimeTicks(us_ + d.InMicroseconds()); }
  constexpr TimeTicks operator-(TimeDelta d) const { return TimeTicks(us_ - d.InMicroseconds()); }
  // Negative when |o| is the later time. Two TimeTicks can be subtracted but not added, so mixing
  // up points and spans fails to compile.
  constexpr TimeDelta operator-(TimeTicks o) const {
    return TimeDelta::FromMicroseconds(us_ - o.us_);
  }
  TimeTicks& operator+=(TimeDelta d) {
    us_ += d.InMicroseconds();
    return *this;
  }
  constexpr auto operator<=>(const TimeTicks&) const = default;

 private:
  constexpr explicit TimeTicks(int64_t us) : us_(us) {}
  int64_t us_ = 0;
};

// Wall-clock time, microseconds since the Unix epoch.
class Time {
 public:
  constexpr Time() = default;
  static Time Now();
  // Seconds become microseconds: 1577836800 is stored as 1577836800000000.
  static constexpr Time FromTimeT(time_t t) { return Time(static_cast<int64_t>(t) * 1000000); }
  static constexpr Time FromMicrosecondsSinceEpoch(int64_t us) { return Time(us); }
  // Drops the fraction toward zero, not downward: 1999999 us gives 1, and -1 us (just before the
  // epoch) gives 0.
  constexpr time_t ToTimeT() const { return static_cast<time_t>(us_ / 1000000); }
  constexpr double ToDoubleT() const { return static_cast<double>(us_) / 1e6; }
  constexpr int64_t ToMicrosecondsSinceEpoch() const { return us_; }
  // The epoch itself counts as null, the same as a default-constructed Time.
  constexpr bool is_null() const { return us_ == 0; }

  constexpr Time operator+(TimeDelta d) const { return Time(us_ + d.InMicroseconds()); }
  constexpr Time operator-(TimeDelta d) const { return Time(us_ - d.InMicroseconds()); }
  constexpr TimeDelta operator-(Time o) const { return TimeDelta::FromMicroseconds(us_ - o.us_); }
  constexpr auto operator<=>(const Time&) const = default;

 private:
  constexpr explicit Time(int64_t us) : us_(us) {}
  int64_t us_ = 0;
};

}  // namespace base

#endif  // BASE_TIME_H_
