// A stand-in for a product header: a template that the product's library and
// a test's unit both instantiate, so that the program holds two copies of its
// functions and the linker keeps one of them. The build copies it out of the
// tests/ folder, where a product header lies.
#pragma once

namespace sanitize_probe {

template <typename T>
T CheckedSum(T a, T b) {
  return a + b;
}

// The product's own use of the template.
int ProductSum(int a, int b);

}  // namespace sanitize_probe
