// KVRMMetrics: the two KVRM scores as static methods of a class without state.
#include <array>
#include <vector>

#include "kvrm/kvrm_metrics.hpp"
#include "python/binding/class_def.hpp"
#include "python/registry.hpp"

namespace velkora::py {
namespace {

// No fields, so every KVRMMetrics instance is interchangeable.
struct PyKVRMMetrics {
  static constexpr const char* python_name = "KVRMMetrics";
};

PyKVRMMetrics metrics_new() { return {}; }

// Both arguments are exactly seven values each.
double metrics_global_coherence(std::array<double, 7> weights, std::array<double, 7> metrics) {
  return kvrm::global_coherence(weights, metrics);
}

// phases_l4 may be any length, while glyph_l7 must be exactly six values.
double metrics_consciousness_index(std::vector<double> phases_l4, std::array<double, 6> glyph_l7) {
  return kvrm::consciousness_index(phases_l4, glyph_l7);
}

// Registered as static methods, so both can be called on the class itself without making an
// instance.
constexpr Callable kMetricsMethods[] = {
    static_method<&metrics_global_coherence>("global_coherence(weights, metrics)\n--\n\n"),
    static_method<&metrics_consciousness_index>(
        "consciousness_index(phases_l4, glyph_l7)\n--\n\n"),
};

constexpr ClassDef kKVRMMetrics = class_def<PyKVRMMetrics, &metrics_new>({
    .doc = "KVRMMetrics()\n--\n\n",
    .methods = kMetricsMethods,
});

}  // namespace

const ClassDef& kvrm_metrics_class() { return kKVRMMetrics; }

}  // namespace velkora::py
