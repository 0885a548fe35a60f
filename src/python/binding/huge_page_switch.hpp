// NumPy's huge-page switch (`_set_madvise_hugepage`), followed by the engine.
#pragma once

namespace velkora::py {

// Sets the engine's huge-page advice to NumPy's current setting. Every call
// into the module starts with it, so buffers made during the call follow
// what the user chose for NumPy's arrays. Once NumPy is imported this costs
// one direct call of NumPy's getter; before, the default stays.
void follow_numpy_huge_page_switch() noexcept;

// Drops the getter and lookup state of a finalised interpreter without
// touching them: the next call looks for NumPy in the new interpreter.
void forget_numpy_huge_page_switch() noexcept;

}  // namespace velkora::py
