#pragma once
// The number of fields of an aggregate, for a static_assert beside a function that must read
// every field (a digest, a comparison): adding a field then fails the build there until the
// function and the count are brought up to date. Found by probing how many initialisers the
// aggregate takes; `AnyField` stands for a value of any field's type.

#include <cstddef>

namespace tandor {
namespace field_count_detail {

struct AnyField {
  template <class T>
  operator T() const;  // never called: only its type is asked for
};

template <class T, class... Fields>
constexpr std::size_t count() {
  if constexpr (requires { T{Fields{}..., AnyField{}}; }) {
    return count<T, Fields..., AnyField>();
  } else {
    return sizeof...(Fields);
  }
}

}  // namespace field_count_detail

template <class T>
constexpr std::size_t field_count() {
  return field_count_detail::count<T>();
}

}  // namespace tandor
