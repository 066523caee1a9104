// A value that may be null.
#pragma once

#include <optional>

namespace chip {
namespace app {
namespace DataModel {

template <typename T>
struct Nullable : protected std::optional<T> {
  Nullable() = default;
  Nullable(const T& value) : std::optional<T>(value) {}
  void SetNull() { std::optional<T>::reset(); }
  void SetNonNull(const T& value) { std::optional<T>::emplace(value); }
  bool IsNull() const { return !std::optional<T>::has_value(); }
  const T& Value() const { return std::optional<T>::value(); }
};

}  // namespace DataModel
}  // namespace app
}  // namespace chip
