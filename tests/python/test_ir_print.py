"""ir_print: the stable text form of a graph."""
import math

import pytest

import velkora_engine as ve
from leak_check import allocated_growth, swallow


def printed(fill, name="g"):
    b = ve.ScGraphBuilder(name)
    fill(b)
    return ve.ir_print(b.build())


def op_line(fill):
    """The one op line of a graph of one op, without its indent."""
    lines = printed(fill).split("\n")
    assert len(lines) == 4 and lines[3] == "" and lines[2] == "}"
    assert lines[1].startswith("  ")
    return lines[1][2:]


def test_doc():
    assert ve.ir_print.__text_signature__ == "(graph)"
    assert ve.ir_print.__doc__ == "Print an IR graph to its stable text format."


def test_demo_graph():
    def fill(b):
        x = b.input("x", "rate")
        c = b.constant_f64(0.5, "rate")
        e1 = b.encode(x, 1024, 0xACE1)
        e2 = b.encode(c, 1024, 0x0101)
        b.output("y", b.popcount(b.bitwise_and(e1, e2)))
    assert printed(fill, "demo") == (
        "sc.graph @demo {\n"
        '  %0 = sc.input "x" : rate\n'
        "  %1 = sc.constant 0.5 : rate\n"
        "  %2 = sc.encode %0, length=1024, seed=0xACE1 : bitstream<1024>\n"
        "  %3 = sc.encode %1, length=1024, seed=0x0101 : bitstream<1024>\n"
        "  %4 = sc.and %2, %3 : bitstream\n"
        "  %5 = sc.popcount %4 : u64\n"
        '  sc.output "y" %5\n'
        "}\n")


@pytest.mark.parametrize("name, text", [
    ("g", "sc.graph @g {\n}\n"),
    ("", "sc.graph @ {\n}\n"),
    ("my net {x}", "sc.graph @my net {x} {\n}\n"),
])
def test_empty_graph_is_two_lines(name, text):
    assert printed(lambda b: None, name) == text


@pytest.mark.parametrize("fill, line", [
    (lambda b: b.input("x", "bitstream"), '%0 = sc.input "x" : bitstream<0>'),
    (lambda b: b.input("x", "VEC<fixed<16,8>, 4>"), '%0 = sc.input "x" : vec<fixed<16,8>,4>'),
    (lambda b: b.output("y", 0), 'sc.output "y" %0'),
    (lambda b: b.constant_i64(-5, "i16"), "%0 = sc.constant -5 : i16"),
    (lambda b: b.constant_i64(7, "bool"), "%0 = sc.constant 7 : bool"),
    (lambda b: b.encode(3, 0, 1), "%0 = sc.encode %3, length=0, seed=0x0001 : bitstream<0>"),
    (lambda b: b.encode(0, 64, 44257), "%0 = sc.encode %0, length=64, seed=0xACE1 : bitstream<64>"),
    (lambda b: b.encode(0, 64, 65535), "%0 = sc.encode %0, length=64, seed=0xFFFF : bitstream<64>"),
    (lambda b: b.encode(0, 64, 0xFF), "%0 = sc.encode %0, length=64, seed=0x00FF : bitstream<64>"),
    (lambda b: b.bitwise_and(7, 7), "%0 = sc.and %7, %7 : bitstream"),
    (lambda b: b.popcount(4294967295), "%0 = sc.popcount %4294967295 : u64"),
    (lambda b: b.lif_step(1, 2, 3, 4),
     "%0 = sc.lif_step %1, leak=%2, gain=%3, noise=%4, dw=16, frac=8, vt=256, rp=2 "
     ": (bool, fixed<16,8>)"),
    # v_rest and v_reset are not written.
    (lambda b: b.lif_step(1, 2, 3, 4, 8, 3, -100, 55, -1, 0),
     "%0 = sc.lif_step %1, leak=%2, gain=%3, noise=%4, dw=8, frac=3, vt=-1, rp=0 "
     ": (bool, fixed<8,3>)"),
    # data_width, seeds and y bounds are not written.
    (lambda b: b.dense_forward(1, 2, 3, 4, 10, 0, 9, 77, 5, -3, -9),
     "%0 = sc.dense_forward %1, weights=%2, leak=%3, gain=%4, ni=10, nn=0, len=77 : vec<bool,0>"),
    (lambda b: b.scale(2, 0.5), "%0 = sc.scale %2, factor=0.5 : rate"),
    (lambda b: b.scale(2, float("nan")), "%0 = sc.scale %2, factor=NaN : rate"),
    (lambda b: b.offset(2, -2.25), "%0 = sc.offset %2, offset=-2.25 : rate"),
    (lambda b: b.div_const(2, 0), "%0 = sc.div_const %2, divisor=0 : u64"),
])
def test_op_lines(fill, line):
    assert op_line(fill) == line


@pytest.mark.parametrize("value, text", [
    (1.0, "1"), (3.0, "3"), (0.0, "0"), (-0.0, "-0"), (0.1, "0.1"), (0.3, "0.3"), (-2.25, "-2.25"),
    (1e21, "1000000000000000000000"),
    (1.2345678901234568e20, "123456789012345680000"),
    (1e-7, "0.0000001"),
    (1.5e-10, "0.00000000015"),
    (123456.789, "123456.789"),
    (2.0**53 + 2, "9007199254740994"),
    (5e-324, "0." + "0" * 323 + "5"),
    (1.7976931348623157e308, "17976931348623157" + "0" * 292),
    (float("nan"), "NaN"), (-float("nan"), "NaN"), (float("inf"), "inf"), (-float("inf"), "-inf"),
])
def test_float_text(value, text):
    assert op_line(lambda b: b.constant_f64(value, "rate")) == f"%0 = sc.constant {text} : rate"
    assert op_line(lambda b: b.scale(0, value)) == f"%0 = sc.scale %0, factor={text} : rate"
    if not math.isnan(value):
        assert float(text) == value and math.copysign(1, float(text)) == math.copysign(1, value)


@pytest.mark.parametrize("source, line", [
    ("[1, 2.5]", "[1, 2.5]"),
    ("[3, -4]", "[3, -4]"),
    ("[1.0,2.0]", "[1, 2]"),  # the element kind is not marked
    ("[]", "[]"),
    ("[ ]", "[]"),
    ("18446744073709551615", "18446744073709551615"),  # U64
    ("[-9223372036854775808]", "[-9223372036854775808]"),
])
def test_constant_kinds_the_builder_cannot_make(source, line):
    g = ve.ir_parse(f"sc.graph @g {{\n  %0 = sc.constant {source} : u64\n}}\n")
    assert ve.ir_print(g) == f"sc.graph @g {{\n  %0 = sc.constant {line} : u64\n}}\n"


def test_names_are_written_verbatim():
    assert op_line(lambda b: b.input('a"b', "rate")) == '%0 = sc.input "a"b" : rate'
    assert op_line(lambda b: b.output("\u00e9\U0001f600", 0)) == 'sc.output "\u00e9\U0001f600" %0'
    text = printed(lambda b: b.input("two\nlines", "rate"), name="x\ny")
    assert text == 'sc.graph @x\ny {\n  %0 = sc.input "two\nlines" : rate\n}\n'


def test_faulty_graphs_print_as_stored():
    def fill(b):
        b.output("y", 0)  # its own id
        b.popcount(99)
        b.bitwise_and(3, 2)
    assert printed(fill) == (
        "sc.graph @g {\n"
        '  sc.output "y" %0\n'
        "  %1 = sc.popcount %99 : u64\n"
        "  %2 = sc.and %3, %2 : bitstream\n"
        "}\n")
    dup = ve.ir_parse('sc.graph @d {\n%5 = sc.input "a" : rate\n%5 = sc.input "b" : u8\n')
    assert ve.ir_print(dup) == 'sc.graph @d {\n  %5 = sc.input "a" : rate\n  %5 = sc.input "b" : u8\n}\n'


def test_every_line_ends_with_a_line_feed_and_has_no_trailing_space():
    def fill(b):
        x = b.input("x", "rate")
        b.lif_step(x, x, x, x)
        b.dense_forward(x, x, x, x)
        b.scale(x, 1.5)
        b.offset(x, 1.5)
        b.div_const(x, 3)
        b.output("y", x)
    text = printed(fill)
    assert text.endswith("}\n") and "\r" not in text and "\n\n" not in text
    assert all(line == line.rstrip() for line in text.split("\n"))


@pytest.mark.parametrize("arg, type_name", [
    (None, "NoneType"), ("sc.graph @g {\n}\n", "str"), (ve.ScGraphBuilder("g"), "ScGraphBuilder"),
])
def test_wrong_argument(arg, type_name):
    with pytest.raises(TypeError) as info:
        ve.ir_print(arg)
    assert str(info.value) == f"argument 'graph': '{type_name}' object cannot be converted to 'ScGraph'"


def test_keyword_argument():
    g = ve.ScGraphBuilder("k").build()
    assert ve.ir_print(graph=g) == "sc.graph @k {\n}\n"


@pytest.mark.parametrize("call", [
    lambda: ve.ir_print(ve.ScGraphBuilder("g").build()),
    lambda: printed(lambda b: (b.output("y", 0), b.constant_f64(0.1, "rate"), b.input("\u00e9", "u8"))),
    swallow(ve.ir_print, None),
], ids=range(3))
def test_no_leaks(call):
    assert allocated_growth(call) < 100


@pytest.mark.parametrize("wide_at", [None, 0, 4000])
@pytest.mark.parametrize("name_length", [2, 300])
def test_long_text_is_whole_wherever_a_wide_name_stands(wide_at, name_length):
    # Thousands of lines, short or long: the text is put together from many
    # pieces, and a name beyond ASCII may first turn up in any of them.
    names = [f"x{i:0{name_length}d}" for i in range(5000)]
    if wide_at is not None:
        names[wide_at] = "\u00e9\U0001f600"
    b = ve.ScGraphBuilder("g")
    for name in names:
        b.input(name, "rate")
    lines = "".join(f'  %{i} = sc.input "{name}" : rate\n' for i, name in enumerate(names))
    assert ve.ir_print(b.build()) == "sc.graph @g {\n" + lines + "}\n"
