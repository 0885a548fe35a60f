/*
 * Gathers the out-of-line parts of class and callable registration: the borrow and initialisation
 * errors, the preparation of a callable's method definition from its doc signature, and the
 * building of a heap type from a ClassDef. get_or_create_type first prepares the constructor
 * signature, then runs each method through prepare. It copies the method definitions and getters
 * into zero-terminated tables and creates the type from a spec whose slots point at them. The
 * result is cached through def.type until forget_type clears it together with every signature, so
 * the next use builds everything again.
 */
#include "python/binding/class_def.hpp"

#include <cstring>
#include <string>
#include <vector>

namespace velkora::py {

bool already_borrowed() {
  PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
  return false;
}

bool already_mutably_borrowed() {
  PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
  return false;
}

bool not_initialised(PyObject* obj) {
  PyErr_Format(PyExc_TypeError, "'%s' object was not initialised by its constructor",
               type_name(obj));
  return false;
}

bool prepare(const Callable& c, const char* owner) {
  Signature& sig = *c.sig;
  if (sig.ready) return true;
  if (!sig.init(c.doc, owner)) return false;
  // Clearing ready on a mismatch stops a later call from taking the early return above with a
  // signature that does not fit the binding.
  if (sig.count != c.arity) {
    PyErr_Format(PyExc_SystemError, "%s: text signature has %u parameters, binding takes %zu",
                 sig.name, unsigned(sig.count), c.arity);
    sig.ready = false;
    return false;
  }
  if (c.noargs != nullptr) {
    sig.def.ml_meth = c.noargs;
    sig.def.ml_flags = METH_NOARGS;
  } else {
    // The fastcall entry goes into the PyCFunction field through a generic function pointer type;
    // the METH_FASTCALL | METH_KEYWORDS flags tell the interpreter its real signature.
    sig.def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(c.fast));
    sig.def.ml_flags = METH_FASTCALL | METH_KEYWORDS;
  }
  if (c.is_static) sig.def.ml_flags |= METH_STATIC;
  return true;
}

PyObject* no_constructor(PyTypeObject* type, PyObject*, PyObject*) {
  PyErr_Format(PyExc_TypeError, "No constructor defined for %s", _PyType_Name(type));
  return nullptr;
}

PyTypeObject* get_or_create_type(const ClassDef& def) {
  // A cached type is returned as it is, without preparing its constructor or methods again.
  if (*def.type != nullptr) return *def.type;
  if (def.ctor_sig != nullptr) {
    if (!def.ctor_sig->init(def.doc, def.name)) return nullptr;
    // init parsed the class doc, whose signature starts with the class name, so the name is
    // replaced afterwards.
    std::strcpy(def.ctor_sig->name, "__new__");  // shown as "Name.__new__()"
  }

  // The interpreter keeps pointers into these tables for the life of the type,
  // which ends with the interpreter's finalisation at the earliest: they are
  // never freed (one set per interpreter that imports the module).
  auto* methods = new PyMethodDef[def.methods.size() + 1]();
  for (std::size_t i = 0; i < def.methods.size(); ++i) {
    if (!prepare(def.methods[i], def.name)) return nullptr;
    methods[i] = def.methods[i].sig->def;
  }
  auto* getset = new PyGetSetDef[def.getters.size() + 1]();
  for (std::size_t i = 0; i < def.getters.size(); ++i) {
    // A null setter makes every property read-only.
    getset[i] = {def.getters[i].name, def.getters[i].get, nullptr, def.getters[i].doc, nullptr};
  }

  std::vector<PyType_Slot> slots;
  if (def.doc != nullptr) slots.push_back({Py_tp_doc, const_cast<char*>(def.doc)});
  slots.push_back({Py_tp_new, reinterpret_cast<void*>(def.ctor)});
  slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(def.dealloc)});
  slots.push_back({Py_tp_methods, methods});
  slots.push_back({Py_tp_getset, getset});
  if (def.length != nullptr) {
    slots.push_back({Py_sq_length, reinterpret_cast<void*>(def.length)});
    // The same function fills both length slots, so len() finds it whichever protocol the
    // interpreter consults.
    slots.push_back({Py_mp_length, reinterpret_cast<void*>(def.length)});
  }
  if (def.repr != nullptr) slots.push_back({Py_tp_repr, reinterpret_cast<void*>(def.repr)});
  slots.push_back({0, nullptr});

  // Kept for good, like the tables, so spec.name does not dangle once this function returns.
  auto* full_name = new std::string(std::string(kModulePath) + "." + def.name);
  PyType_Spec spec{};
  spec.name = full_name->c_str();
  spec.basicsize = static_cast<int>(def.basicsize);
  spec.itemsize = 0;
  spec.flags = Py_TPFLAGS_DEFAULT;
  spec.slots = slots.data();
  PyObject* type = PyType_FromSpec(&spec);
  // On failure the Python error stays set and def.type stays null, so a later call tries again.
  if (type == nullptr) return nullptr;
  *def.type = reinterpret_cast<PyTypeObject*>(type);
  return *def.type;
}

void forget_type(const ClassDef& def) noexcept {
  *def.type = nullptr;
  // Forgetting the signatures makes prepare and init run again for the next interpreter; getters
  // have no signature to reset.
  if (def.ctor_sig != nullptr) def.ctor_sig->forget();
  for (const Callable& c : def.methods) c.sig->forget();
}

}  // namespace velkora::py
