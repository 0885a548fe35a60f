#include "python/binding/pool_zeroing.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/huge_page_allocator.hpp"
#include "platform/worker_pool.hpp"
#include "python/binding/numpy_bridge.hpp"

namespace velkora::py {
namespace {

// Below this, one thread zeroes faster than a section starts.
constexpr std::size_t pool_bytes = std::size_t{1} << 20;
constexpr std::size_t piece_bytes = std::size_t{256} << 10;

void* plain_malloc(void*, std::size_t size) { return std::malloc(size); }
void* plain_realloc(void*, void* ptr, std::size_t size) { return std::realloc(ptr, size); }
void plain_free(void*, void* ptr, std::size_t) { std::free(ptr); }

void* pool_calloc(void*, std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  const std::size_t bytes = count * size;
  if (bytes < pool_bytes) return std::calloc(count, size);
  auto* block = static_cast<unsigned char*>(std::malloc(bytes));
  if (block == nullptr) return nullptr;
  advise_huge_pages(block, bytes);  // fresh pages then fault in 2 MiB at a time
  try {
    global_pool().for_each_chunked((bytes + piece_bytes - 1) / piece_bytes, 1, [&](std::size_t i) {
      const std::size_t at = i * piece_bytes;
      std::memset(block + at, 0, std::min(piece_bytes, bytes - at));
    });
  } catch (...) {
    std::memset(block, 0, bytes);  // no exception may reach NumPy: zero it here instead
  }
  return block;
}

PyDataMem_Handler pool_handler = {
    "velkora_pool_zeroing", 1, {nullptr, plain_malloc, pool_calloc, plain_realloc, plain_free}};

// NumPy's own handler goes by this name in every version that has handlers.
bool is_default_handler(PyObject* capsule) {
  auto* handler = static_cast<PyDataMem_Handler*>(PyCapsule_GetPointer(capsule, "mem_handler"));
  return handler != nullptr && std::strcmp(handler->name, "default_allocator") == 0;
}

}  // namespace

PoolZeroing::PoolZeroing() {
  if (!numpy_ready()) {
    PyErr_Clear();  // the array maker reports it
    return;
  }
  static PyObject* const capsule = PyCapsule_New(&pool_handler, "mem_handler", nullptr);
  PyObject* current = PyDataMem_GetHandler();
  if (capsule == nullptr || current == nullptr || !is_default_handler(current)) {
    Py_XDECREF(current);
    PyErr_Clear();
    return;
  }
  Py_DECREF(current);
  previous_ = PyDataMem_SetHandler(capsule);
  if (previous_ == nullptr) PyErr_Clear();
}

PoolZeroing::~PoolZeroing() {
  if (previous_ == nullptr) return;
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);  // restoring must not see an error the maker left
  PyObject* ours = PyDataMem_SetHandler(previous_);
  Py_XDECREF(ours);
  Py_DECREF(previous_);
  PyErr_Clear();
  PyErr_Restore(type, value, traceback);
}

}  // namespace velkora::py
