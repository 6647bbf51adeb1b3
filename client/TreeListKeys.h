#pragma once

// Three-way comparison of two sort keys: negative, 0 or positive.
namespace halvexClient {

template <typename T>
int compareKeys(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace halvexClient
