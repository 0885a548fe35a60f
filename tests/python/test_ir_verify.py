"""ir_verify: duplicate definitions, uses before definition and cycles, reported
as findings in that order."""
import pytest

import velkora_engine as ve
from leak_check import allocated_growth, swallow


def built(fill):
    b = ve.ScGraphBuilder("g")
    fill(b)
    return b.build()


def parsed(*lines):
    return ve.ir_parse("sc.graph @g {\n" + "".join(f"  {line}\n" for line in lines) + "}\n")


def test_doc():
    assert ve.ir_verify.__text_signature__ == "(graph)"
    assert ve.ir_verify.__doc__ == (
        "Verify an IR graph. Returns None on success, or a list of error strings.")


def test_sound_graphs_give_none():
    assert ve.ir_verify(built(lambda b: None)) is None

    def every_op(b):
        x = b.input("x", "rate")
        c = b.constant_f64(0.5, "rate")
        i = b.constant_i64(3, "i8")
        e = b.encode(x, 64, 1)
        a = b.bitwise_and(e, b.encode(c, 64, 2))
        p = b.popcount(a)
        lif = b.lif_step(p, i, i, c)
        d = b.dense_forward(x, c, i, i)
        b.output("spike", lif)
        b.output("dense", d)
        b.output("z", b.div_const(b.offset(b.scale(p, 2.0), 1.0), 3))
    assert ve.ir_verify(built(every_op)) is None


@pytest.mark.parametrize("fill, findings", [
    (lambda b: b.output("y", 0),
     ["op[0]: operand %0 not defined before use in sc.output", "op[0]: cycle detected involving %0"]),
    (lambda b: (b.input("x", "rate"), b.popcount(9)),
     ["op[1]: operand %9 not defined before use in sc.popcount"]),
    (lambda b: b.bitwise_and(5, 5),
     ["op[0]: operand %5 not defined before use in sc.and"] * 2),
    # A forward reference without a cycle.
    (lambda b: (b.popcount(1), b.input("x", "rate")),
     ["op[0]: operand %1 not defined before use in sc.popcount"]),
    # Two ops that consume each other.
    (lambda b: (b.popcount(1), b.scale(0, 2.0)),
     ["op[0]: operand %1 not defined before use in sc.popcount", "op[0]: cycle detected involving %0"]),
    # A cycle reached from an op that is not on it is reported for that op, at op[0].
    (lambda b: (b.popcount(1), b.popcount(2), b.popcount(1)),
     ["op[0]: operand %1 not defined before use in sc.popcount",
      "op[1]: operand %2 not defined before use in sc.popcount",
      "op[0]: cycle detected involving %0"]),
    (lambda b: (b.input("x", "rate"), b.input("y", "rate"), b.popcount(3), b.offset(2, 1.0)),
     ["op[2]: operand %3 not defined before use in sc.popcount",
      "op[0]: cycle detected involving %2"]),
    # Operand order within an op, and the mnemonic of each variant.
    (lambda b: b.lif_step(4, 3, 2, 1),
     [f"op[0]: operand %{n} not defined before use in sc.lif_step" for n in (4, 3, 2, 1)]),
    (lambda b: b.dense_forward(7, 6, 5, 4),
     [f"op[0]: operand %{n} not defined before use in sc.dense_forward" for n in (7, 6, 5, 4)]),
    (lambda b: (b.encode(9, 8, 1), b.scale(9, 1.0), b.offset(9, 1.0), b.div_const(9, 1)),
     [f"op[{i}]: operand %9 not defined before use in sc.{m}"
      for i, m in enumerate(["encode", "scale", "offset", "div_const"])]),
])
def test_builder_graph_findings(fill, findings):
    assert ve.ir_verify(built(fill)) == findings


def test_duplicates_come_first():
    g = parsed('%0 = sc.input "a" : rate', '%0 = sc.input "b" : rate', '%0 = sc.input "c" : rate')
    assert ve.ir_verify(g) == [
        "op[1]: %0 is already defined by op[0]", "op[2]: %0 is already defined by op[1]"]
    g = parsed("%5 = sc.popcount %5 : u64", "%1 = sc.popcount %9 : u64",
               '%0 = sc.input "a" : rate', '%1 = sc.input "b" : rate', '%0 = sc.input "c" : rate')
    assert ve.ir_verify(g) == [
        "op[3]: %1 is already defined by op[1]",
        "op[4]: %0 is already defined by op[2]",
        "op[0]: operand %5 not defined before use in sc.popcount",
        "op[1]: operand %9 not defined before use in sc.popcount",
        "op[0]: cycle detected involving %5",
    ]


def test_later_definition_replaces_operands_for_the_cycle_search():
    # %1 is first a popcount of %0 (a cycle with op 0), then redefined as an input.
    g = parsed("%0 = sc.popcount %1 : u64", "%1 = sc.popcount %0 : u64", '%1 = sc.input "x" : rate')
    assert ve.ir_verify(g) == [
        "op[2]: %1 is already defined by op[1]",
        "op[0]: operand %1 not defined before use in sc.popcount",
    ]


def test_output_ids_take_part_in_the_checks():
    # The output takes id 1 at its line; the next line defines %1 again.
    g = parsed('%0 = sc.input "x" : rate', 'sc.output "y" %0', '%1 = sc.input "z" : rate')
    assert ve.ir_verify(g) == ["op[2]: %1 is already defined by op[1]"]


CHAIN = 300_000


def test_long_chain_is_checked_without_exhausting_the_stack():
    b = ve.ScGraphBuilder("chain")
    prev = b.input("x", "rate")
    for _ in range(CHAIN - 1):
        prev = b.scale(prev, 1.0)
    g = b.build()
    assert len(g) == CHAIN
    assert ve.ir_verify(g) is None


def test_long_backward_chain_and_long_cycle():
    # Each op consumes the next one: the cycle search walks the whole chain.
    b = ve.ScGraphBuilder("back")
    for i in range(CHAIN - 1):
        b.popcount(i + 1)
    b.input("x", "rate")
    findings = ve.ir_verify(b.build())
    assert len(findings) == CHAIN - 1
    assert findings[-1] == f"op[{CHAIN - 2}]: operand %{CHAIN - 1} not defined before use in sc.popcount"

    b = ve.ScGraphBuilder("ring")
    for i in range(CHAIN):
        b.popcount((i + 1) % CHAIN)
    findings = ve.ir_verify(b.build())
    assert len(findings) == CHAIN
    assert findings[-1] == "op[0]: cycle detected involving %0"


@pytest.mark.parametrize("arg, type_name", [(1, "int"), (ve.ScGraphBuilder("g"), "ScGraphBuilder")])
def test_wrong_argument(arg, type_name):
    with pytest.raises(TypeError) as info:
        ve.ir_verify(arg)
    assert str(info.value) == f"argument 'graph': '{type_name}' object cannot be converted to 'ScGraph'"


def test_verify_does_not_change_the_graph():
    g = built(lambda b: b.output("y", 0))
    first = ve.ir_verify(g)
    assert ve.ir_verify(graph=g) == first
    assert ve.ir_print(g) == 'sc.graph @g {\n  sc.output "y" %0\n}\n'


@pytest.mark.parametrize("call", [
    lambda: ve.ir_verify(built(lambda b: b.input("x", "rate"))),
    lambda: ve.ir_verify(built(lambda b: (b.output("y", 0), b.bitwise_and(5, 5)))),
    swallow(ve.ir_verify, 1),
], ids=range(3))
def test_no_leaks(call):
    assert allocated_growth(call) < 100
