import importlib
import inspect
import sys
import weakref

import pytest

import velkora_engine as ve

FINAL_ORDER = [
    "__version__", "simd_tier", "set_num_threads", "pack_bitstream", "unpack_bitstream",
    "popcount", "pack_bitstream_numpy", "popcount_numpy", "unpack_bitstream_numpy",
    "batch_lif_run", "batch_lif_run_multi", "batch_lif_run_varying", "batch_encode",
    "batch_encode_numpy", "Lfsr16", "BitstreamEncoder", "FixedPointLif", "DenseLayer",
    "SurrogateLif", "DifferentiableDenseLayer", "StochasticAttention", "StochasticGraphLayer",
    "KuramotoSolver", "KVRMMetrics", "BitStreamTensor", "ScGraph", "ScGraphBuilder",
    "ir_verify", "ir_print", "ir_parse", "ir_emit_sv",
]

CLASSES = [getattr(ve, n) for n in ve.__all__ if isinstance(getattr(ve, n), type)]


def test_doc_and_version():
    assert ve.__doc__ == "Velkora v3.7 \u2014 High-Performance C++ Engine"
    assert ve.__version__ == "3.7.0"


def test_all_lists_the_registered_names_in_registration_order():
    assert ve.__all__ == FINAL_ORDER
    public = {n for n in dir(ve) if not n.startswith("__")} | {"__version__"}
    assert public == set(ve.__all__)


def test_reimport_returns_the_same_module():
    all_before = list(ve.__all__)
    del sys.modules["velkora_engine"]
    again = importlib.import_module("velkora_engine")
    assert again is ve
    assert again.__all__ == all_before


def test_internal_failure_class_is_not_a_module_attribute():
    assert not any("Failure" in n or "Panic" in n for n in dir(ve))


def test_functions_are_bound_to_the_module():
    fn = ve.set_num_threads
    assert fn.__module__ == "velkora_engine"
    assert fn.__self__ is ve


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_class_registration_rule(cls):
    assert cls.__module__ == "velkora_engine.velkora_engine"
    assert cls.__qualname__ == cls.__name__
    assert cls.__bases__ == (object,)
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})


def test_class_doc_is_the_constructor_signature():
    assert inspect.signature(ve.Lfsr16) == inspect.Signature.from_callable(lambda seed=44257: 0)
    assert str(inspect.signature(ve.BitstreamEncoder)) == "(data_width=16, seed=44257)"
    assert ve.Lfsr16.__text_signature__ == "(seed=44257)"
    assert not ve.Lfsr16.__doc__


def test_instances_have_no_dict_and_no_weakref():
    lfsr = ve.Lfsr16()
    with pytest.raises(AttributeError):
        lfsr.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(lfsr)


OWN_REFUSAL = ("velkora_engine does not support sub-interpreters: it is already loaded in "
               "another interpreter of this process")
# From 3.12 CPython refuses a single-phase module in an isolated sub-interpreter itself,
# before the module's entry runs.
ISOLATED_REFUSAL = "module velkora_engine does not support loading in subinterpreters"


def sub_interpreter_kinds():
    """The module that runs sub-interpreters (3.13 renamed it) and (create, refusal) for each
    kind of sub-interpreter this CPython makes: one that loads single-phase modules, where
    the module's own entry refuses, and from 3.12 an isolated one."""
    if sys.version_info >= (3, 13):
        import _interpreters as api
        return api, [(lambda: api.create("legacy"), OWN_REFUSAL),
                     (lambda: api.create("isolated"), ISOLATED_REFUSAL)]
    import _xxsubinterpreters as api
    if sys.version_info >= (3, 12):
        return api, [(lambda: api.create(isolated=False), OWN_REFUSAL),
                     (lambda: api.create(isolated=True), ISOLATED_REFUSAL)]
    return api, [(api.create, OWN_REFUSAL)]


def test_sub_interpreter_import_is_refused():
    api, kinds = sub_interpreter_kinds()
    for create, refusal in kinds:
        code = (
            "try:\n"
            "    import velkora_engine\n"
            "except ImportError as e:\n"
            f"    assert str(e) == {refusal!r}, str(e)\n"
            "else:\n"
            "    raise AssertionError('imported in a sub-interpreter')\n"
        )
        interp = create()
        try:
            # An exception in the sub-interpreter is raised here up to 3.12, returned from 3.13.
            failure = api.run_string(interp, code)
        finally:
            api.destroy(interp)
        assert failure is None, failure
    assert ve.popcount([7]) == 3  # still usable in the main interpreter
