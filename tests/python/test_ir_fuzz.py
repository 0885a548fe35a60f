"""Fuzzing the two readers of outside text: ir_parse and the builder's type
syntax. Whatever the text, they either succeed or raise ValueError; nothing
else (no other exception, no internal failure, no crash) is acceptable.

CI runs a bounded number of examples per test. For a longer run by hand set
VELKORA_FUZZ_EXAMPLES, for example:

    VELKORA_FUZZ_EXAMPLES=50000 python -m pytest -q tests/python/test_ir_fuzz.py
"""
import math
import os

import pytest
from hypothesis import HealthCheck, given, note, settings
from hypothesis import strategies as st

import velkora_engine as ve

EXAMPLES = int(os.environ.get("VELKORA_FUZZ_EXAMPLES", "300"))
fuzz = settings(max_examples=EXAMPLES, deadline=None,
                suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])

needs_parser = pytest.mark.skipif(not hasattr(ve, "ir_parse"), reason="ir_parse is not built")

# Pieces of the format, so random text often gets past the first checks.
FRAGMENTS = [
    "sc.graph @", " {", "}", "\n", "\r\n", " ", "\t", "\u00a0", "\u3000", "\ufeff", ",", ":", " : ",
    "\"", "%", "%0", "%1", "%+7", "%4294967295", "%4294967296", "= sc.input", "sc.output",
    "= sc.constant", "= sc.encode", "= sc.and", "= sc.popcount", "= sc.dense_forward",
    "= sc.lif_step", "= sc.scale", "= sc.offset", "= sc.div_const", "length=", "seed=", "0x",
    "0X", "leak=", "gain=", "noise=", "dw=", "frac=", "vt=", "rp=", "weights=", "ni=", "nn=",
    "len=", "factor=", "offset=", "divisor=", "[", "]", "[]", "vec<", "fixed<", "bitstream<",
    "bitstream", ">", "rate", "Rate", "bool", "u8", "i16", "u", "i", "0", "1", "-1", "+", "-",
    "65535", "65536", "18446744073709551616", "9223372036854775808", "1.5", ".", "e", "1e400",
    "nan", "NaN", "inf", "-inf", "infinity", "x", "\u00e9", "\U0001f600",
]
soup = st.lists(st.one_of(st.sampled_from(FRAGMENTS), st.text(max_size=3)), max_size=60).map("".join)
any_text = st.one_of(st.text(), soup, soup.map(lambda s: "sc.graph @g {\n" + s))


def check_graph(graph):
    assert type(graph) is ve.ScGraph
    text = ve.ir_print(graph)
    assert text.startswith("sc.graph @") and text.endswith("}\n")
    findings = ve.ir_verify(graph)
    assert findings is None or all(isinstance(f, str) for f in findings)


def parse_or_value_error(text):
    try:
        graph = ve.ir_parse(text)
    except ValueError as e:
        assert str(e).startswith("line ")
        return None
    check_graph(graph)
    return graph


def input_or_value_error(ty):
    b = ve.ScGraphBuilder("g")
    try:
        assert b.input("x", ty) == 0
    except ValueError:
        assert b.input("x", "rate") == 0  # the failed call took no id
        return None
    return ve.ir_print(b.build())


# Types: (canonical display, a spelling the builder accepts for it).
U32 = st.integers(0, 2**32 - 1)
U64 = st.integers(0, 2**64 - 1)


def spell_number(draw, n):
    return draw(st.sampled_from(["", "+"])) + "0" * draw(st.integers(0, 2)) + str(n)


def spell_word(draw, word):
    return "".join(c.upper() if draw(st.booleans()) else c for c in word)


def pad(draw):
    return draw(st.sampled_from(["", " ", "\t", "\u00a0 "]))


@st.composite
def leaf_type(draw):
    kind = draw(st.sampled_from(["rate", "bool", "bitstream", "bitstream<>", "u", "i", "fixed"]))
    if kind in ("rate", "bool"):
        return kind, spell_word(draw, kind)
    if kind == "bitstream":
        return "bitstream<0>", spell_word(draw, "bitstream")
    if kind == "bitstream<>":
        n = draw(U64)
        return f"bitstream<{n}>", spell_word(draw, "bitstream<") + spell_number(draw, n) + ">"
    if kind in ("u", "i"):
        n = draw(U32)
        return f"{kind}{n}", spell_word(draw, kind) + spell_number(draw, n)
    w, f = draw(U32), draw(U32)
    spelled = (spell_word(draw, "fixed<") + pad(draw) + spell_number(draw, w) + pad(draw) + ","
               + pad(draw) + spell_number(draw, f) + pad(draw) + ">")
    return f"fixed<{w},{f}>", spelled


def vec_of(children):
    @st.composite
    def vec(draw):
        (elem, elem_spelled), n = draw(children), draw(U64)
        spelled = (spell_word(draw, "vec<") + pad(draw) + elem_spelled + pad(draw) + ","
                   + pad(draw) + spell_number(draw, n) + pad(draw) + ">")
        return f"vec<{elem},{n}>", spelled
    return vec()


sc_types = st.recursive(leaf_type(), vec_of, max_leaves=8)


# Graphs made by the builder, with names and constants that print and read
# back to the same text.
quote_free = st.text(st.characters(blacklist_characters='"\n', blacklist_categories=("Cs",)),
                     max_size=12)
graph_names = st.text(st.characters(blacklist_characters="\n", blacklist_categories=("Cs",)),
                      max_size=12)
output_names = quote_free.filter(lambda s: "= sc.input" not in s)
floats = st.floats(allow_nan=True, allow_infinity=True)
i64 = st.integers(-2**63, 2**63 - 1)
u16 = st.integers(0, 65535)
ids = st.integers(0, 2**32 - 1)


def fractional(x):
    return math.isfinite(x) and x != math.floor(x)


@st.composite
def builder_ops(draw, n_ids):
    operand = st.one_of(st.integers(0, max(n_ids, 1) - 1), ids)
    kind = draw(st.sampled_from(["input", "output", "cf", "ci", "encode", "and", "popcount",
                                 "lif", "dense", "scale", "offset", "div"]))
    if kind == "input":
        return ("input", draw(quote_free), draw(sc_types)[1])
    if kind == "output":
        return ("output", draw(output_names), draw(operand))
    if kind == "cf":
        value = draw(floats)
        ty = draw(sc_types)[1] if fractional(value) else "rate"
        return ("constant_f64", value, ty)
    if kind == "ci":
        value = draw(i64)
        # A whole value reads back signed only with a fixed or signed type
        # (a vector type reads it unsigned).
        signed = draw(st.sampled_from(["i8", "i64", "fixed<16,8>"]))
        if value >= 0 and draw(st.booleans()):
            signed = draw(st.sampled_from(["u8", "bool", "bitstream<64>", "vec<u8,2>"]))
        return ("constant_i64", value, signed)
    if kind == "encode":
        return ("encode", draw(operand), draw(U64), draw(u16))
    if kind == "and":
        return ("bitwise_and", draw(operand), draw(operand))
    if kind == "popcount":
        return ("popcount", draw(operand))
    if kind == "lif":
        return ("lif_step", *(draw(operand) for _ in range(4)), draw(U32), draw(U32), draw(i64),
                draw(i64), draw(i64), draw(U32))
    if kind == "dense":
        return ("dense_forward", *(draw(operand) for _ in range(4)), draw(U64), draw(U64),
                draw(U32), draw(U64), draw(u16), draw(i64), draw(i64))
    if kind == "scale":
        return ("scale", draw(operand), draw(floats))
    if kind == "offset":
        return ("offset", draw(operand), draw(floats))
    return ("div_const", draw(operand), draw(U64))


@st.composite
def builder_graphs(draw):
    b = ve.ScGraphBuilder(draw(graph_names))
    for i in range(draw(st.integers(0, 25))):
        method, *args = draw(builder_ops(i))
        assert getattr(b, method)(*args) == i
    return b.build()


@st.composite
def mutated(draw, texts):
    text = draw(texts)
    for _ in range(draw(st.integers(1, 6))):
        lines = text.split("\n")
        op = draw(st.sampled_from(["insert", "delete", "replace", "dup_line", "swap_lines",
                                   "truncate", "drop_line"]))
        pos = draw(st.integers(0, len(text)))
        if op == "insert":
            text = text[:pos] + draw(st.one_of(st.sampled_from(FRAGMENTS), st.text(max_size=3))) + text[pos:]
        elif op == "delete":
            text = text[:pos] + text[pos + draw(st.integers(1, 8)):]
        elif op == "replace" and pos < len(text):
            text = text[:pos] + draw(st.characters(blacklist_categories=("Cs",))) + text[pos + 1:]
        elif op == "dup_line":
            i = draw(st.integers(0, len(lines) - 1))
            text = "\n".join(lines[:i + 1] + lines[i:])
        elif op == "swap_lines":
            i, j = draw(st.integers(0, len(lines) - 1)), draw(st.integers(0, len(lines) - 1))
            lines[i], lines[j] = lines[j], lines[i]
            text = "\n".join(lines)
        elif op == "truncate":
            text = text[:pos]
        elif op == "drop_line":
            del lines[draw(st.integers(0, len(lines) - 1))]
            text = "\n".join(lines)
    return text


printed_graphs = builder_graphs().map(lambda g: ve.ir_print(g))


@needs_parser
@fuzz
@given(any_text)
def test_parse_random_text(text):
    parse_or_value_error(text)


@needs_parser
@fuzz
@given(mutated(printed_graphs))
def test_parse_mutated_printer_output(text):
    parse_or_value_error(text)


@needs_parser
@fuzz
@given(builder_graphs())
def test_builder_graphs_round_trip(graph):
    text = ve.ir_print(graph)
    note(text)
    again = ve.ir_parse(text)
    assert ve.ir_print(again) == text
    assert (again.name, len(again), again.num_inputs(), again.num_outputs()) == (
        graph.name, len(graph), graph.num_inputs(), graph.num_outputs())
    assert ve.ir_verify(again) == ve.ir_verify(graph)


@fuzz
@given(st.one_of(st.text(), soup, sc_types.map(lambda t: t[1]), mutated(sc_types.map(lambda t: t[1]))))
def test_builder_type_syntax_random_text(ty):
    input_or_value_error(ty)


@fuzz
@given(sc_types, st.sampled_from(["", " ", "\t\u3000", "\u2029"]))
def test_builder_type_syntax_reads_every_spelling(ty, outer):
    display, spelled = ty
    text = input_or_value_error(outer + spelled + outer)
    assert text == f'sc.graph @g {{\n  %0 = sc.input "x" : {display}\n}}\n'
    if hasattr(ve, "ir_parse"):
        assert ve.ir_print(ve.ir_parse(text)) == text  # the reader takes every display form
