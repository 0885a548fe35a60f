"""ir_parse: the lenient reader of the text format, and printing what it reads."""
import pytest

import velkora_engine as ve
from leak_check import allocated_growth, swallow

HEADER = "sc.graph @g {\n"


def canonical(text):
    return ve.ir_print(ve.ir_parse(text))


def one_op(line):
    """The printed op line of a graph whose only op is `line`."""
    lines = canonical(HEADER + line + "\n").split("\n")
    assert lines[0] == "sc.graph @g {" and lines[2:] == ["}", ""]
    return lines[1][2:]


def parse_error(text):
    with pytest.raises(ValueError) as info:
        ve.ir_parse(text)
    assert type(info.value) is ValueError
    return str(info.value)


def test_doc():
    assert ve.ir_parse.__text_signature__ == "(text)"
    assert ve.ir_parse.__doc__ == "Parse an IR graph from text format."


def test_argument_must_be_a_str():
    with pytest.raises(TypeError) as info:
        ve.ir_parse(b"sc.graph @g {")
    assert str(info.value) == "argument 'text': 'bytes' object cannot be converted to 'PyString'"

    class Text(str):
        pass
    assert ve.ir_parse(Text("sc.graph @sub {")).name == "sub"
    assert ve.ir_parse(text="sc.graph @kw {").name == "kw"
    with pytest.raises(UnicodeEncodeError):
        ve.ir_parse("sc.graph @\udc80 {")


@pytest.mark.parametrize("text, name", [
    ("sc.graph @g {", "g"),
    ("sc.graph @ {", ""),
    ("  sc.graph @my net {  ", "my net"),
    ("\tsc.graph @a \"b\" {c} {\r\n}\r\n", "a \"b\" {c}"),
    ("sc.graph @\u00e9\U0001f600 {\n", "\u00e9\U0001f600"),
])
def test_header(text, name):
    g = ve.ir_parse(text)
    assert (g.name, len(g)) == (name, 0)


@pytest.mark.parametrize("text, message", [
    ("", "line 0: empty input"),
    ("\n", "line 1: expected 'sc.graph @name {'"),
    ("sc.graph @g{", "line 1: expected 'sc.graph @name {'"),
    ("sc.graph g {", "line 1: expected 'sc.graph @name {'"),
    ("\ufeffsc.graph @g {", "line 1: expected 'sc.graph @name {'"),
    ("\nsc.graph @g {", "line 1: expected 'sc.graph @name {'"),
    ("sc.graph @g\n {", "line 1: expected 'sc.graph @name {'"),
    (HEADER + "%1 = sc.scale %0,factor=2 : rate", "line 2: invalid ValueId: '%0,factor=2'"),
    (HEADER + "%1=sc.and %0, %0", "line 2: unrecognised op: %1=sc.and %0, %0"),
    (HEADER + "  %3 = sc.output \"y\" %1  ", "line 2: unrecognised op: %3 = sc.output \"y\" %1"),
    (HEADER + "%2 = sc.and %0 : bitstream", "line 2: sc.and needs 2 operands"),
    (HEADER + "%0 = sc.constant -1 : u8", "line 2: invalid digit found in string"),
    (HEADER + "%0 = sc.constant 1e3 : i32", "line 2: invalid digit found in string"),
    (HEADER + "%0 = sc.constant 18446744073709551616 : u8",
     "line 2: number too large to fit in target type"),
    (HEADER + "%0 = sc.constant -9223372036854775809 : i8",
     "line 2: number too small to fit in target type"),
    (HEADER + "%0 = sc.constant [1, 2 : rate", "line 2: malformed vector constant"),
    (HEADER + "%0 = sc.constant [ : rate", "line 2: malformed vector constant"),
    (HEADER + "%0 = sc.constant [1,,2] : rate", "line 2: cannot parse integer from empty string"),
    (HEADER + "%0 = sc.constant [1.5, x] : rate", "line 2: invalid float literal"),
    (HEADER + "%0 = sc.constant : rate", "line 2: cannot parse float from empty string"),
    (HEADER + "%0 = sc.constant 1", "line 2: missing type"),
    (HEADER + "%0 = sc.encode %1, length=8, seed=0x10000", "line 2: number too large to fit in target type"),
    (HEADER + "%0 = sc.encode %1, length=8, seed=65536", "line 2: number too large to fit in target type"),
    (HEADER + "%0 = sc.encode %1, length=8, seed=0x", "line 2: cannot parse integer from empty string"),
    (HEADER + "%0 = sc.encode %1, seed=1", "line 2: missing length"),
    (HEADER + "%0 = sc.encode %1, length=8", "line 2: missing seed"),
    (HEADER + "%0 = sc.encode", "line 2: missing prob"),
    (HEADER + "%0 = sc.lif_step", "line 2: missing current"),
    (HEADER + "%0 = sc.lif_step %1, gain=%2, noise=%3", "line 2: missing leak"),
    (HEADER + "%0 = sc.lif_step %1, leak=%2, noise=%3", "line 2: missing gain"),
    (HEADER + "%0 = sc.lif_step %1, leak=%2, gain=%3", "line 2: missing noise"),
    (HEADER + "%0 = sc.dense_forward", "line 2: missing inputs"),
    (HEADER + "%0 = sc.dense_forward %1, leak=%2, gain=%3", "line 2: missing weights"),
    (HEADER + "%0 = sc.scale", "line 2: missing input"),
    (HEADER + "%0 = sc.scale %1", "line 2: missing factor"),
    (HEADER + "%0 = sc.scale %1, factor=0x10", "line 2: invalid float literal"),
    (HEADER + "%0 = sc.offset %1", "line 2: missing offset"),
    (HEADER + "%0 = sc.div_const %1", "line 2: missing divisor"),
    (HEADER + "%0 = sc.div_const %1, divisor=-1", "line 2: invalid digit found in string"),
    (HEADER + "%4294967296 = sc.input \"a\" : rate", "line 2: invalid ValueId: '%4294967296'"),
    (HEADER + "%-1 = sc.input \"a\" : rate", "line 2: invalid ValueId: '%-1'"),
    (HEADER + "% = sc.input \"a\" : rate", "line 2: invalid ValueId: '%'"),
    (HEADER + "%x = sc.input \"a\" : rate", "line 2: invalid ValueId: '%x'"),
    (HEADER + "7 = sc.input \"a\" : rate", "line 2: invalid ValueId: '7'"),
    (HEADER + "%0 = sc.input \"a\" : Rate", "line 2: unrecognised type: 'Rate'"),
    (HEADER + "%0 = sc.input \"a\" : u-8", "line 2: unrecognised type: 'u-8'"),
    (HEADER + "%0 = sc.input \"a\" : fixed<16>", "line 2: unrecognised type: 'fixed<16>'"),
    (HEADER + "%0 = sc.input \"a\" : fixed<1,2,3>", "line 2: unrecognised type: 'fixed<1,2,3>'"),
    (HEADER + "%0 = sc.input \"a\" : fixed<16,x>", "line 2: invalid digit found in string"),
    (HEADER + "%0 = sc.input \"a\" : bitstream<>", "line 2: cannot parse integer from empty string"),
    (HEADER + "%0 = sc.input \"a\" : bitstream< 5>", "line 2: invalid digit found in string"),
    (HEADER + "%0 = sc.input \"a\" : vec<foo,3>", "line 2: unrecognised type: 'foo'"),
    (HEADER + "%0 = sc.input \"x\"", "line 2: missing type"),
    (HEADER + "%0 = sc.input x : rate", "line 2: missing name"),
    (HEADER + "%0 = sc.input \"x : rate", "line 2: unterminated name"),
    (HEADER + "sc.output \"y\"", "line 2: invalid ValueId: ''"),
    (HEADER + "sc.output y %1", "line 2: missing name"),
    (HEADER + "sc.output \"y %1", "line 2: unterminated name"),
    (HEADER + "%0 = sc.input \"two\nlines\" : rate", "line 2: unterminated name"),
    (HEADER + "\n\n  }\n%0 = sc.bogus %1", "line 5: unrecognised op: %0 = sc.bogus %1"),
    (HEADER + "# comment", "line 2: unrecognised op: # comment"),
])
def test_errors(text, message):
    assert parse_error(text) == message


@pytest.mark.parametrize("line, printed", [
    ("%2 = sc.and %0, %1, %9 : bitstream", "%2 = sc.and %0, %1 : bitstream"),
    ("%2 = sc.and %0,%1", "%2 = sc.and %0, %1 : bitstream"),
    ("%+7 = sc.popcount ,%3, : u64", "%7 = sc.popcount %3 : u64"),
    ("%4294967295 = sc.popcount %4294967295", "%4294967295 = sc.popcount %4294967295 : u64"),
    ("%0 = sc.encode %1, seed=0xace1, length=8", "%0 = sc.encode %1, length=8, seed=0xACE1 : bitstream<8>"),
    ("%0 = sc.encode %1, length=8, seed=0XACE1", "%0 = sc.encode %1, length=8, seed=0xACE1 : bitstream<8>"),
    ("%0 = sc.encode %1, length=8, seed=44257 : u1", "%0 = sc.encode %1, length=8, seed=0xACE1 : bitstream<8>"),
    ("%0 = sc.encode %1, length=8, seed=+7", "%0 = sc.encode %1, length=8, seed=0x0007 : bitstream<8>"),
    ("%0 = sc.lif_step %1, leak=%2, gain=%3, noise=%4",
     "%0 = sc.lif_step %1, leak=%2, gain=%3, noise=%4, dw=16, frac=8, vt=256, rp=2 : (bool, fixed<16,8>)"),
    ("%0 = sc.lif_step %1, noise=%4, gain=%3, leak=%2, dw=abc, vt=-5, rp=-1, frac=3",
     "%0 = sc.lif_step %1, leak=%2, gain=%3, noise=%4, dw=16, frac=3, vt=-5, rp=2 : (bool, fixed<16,3>)"),
    ("%0 = sc.dense_forward %1, weights=%2, leak=%3, gain=%4, len=0",
     "%0 = sc.dense_forward %1, weights=%2, leak=%3, gain=%4, ni=3, nn=7, len=0 : vec<bool,7>"),
    ("%0 = sc.dense_forward %1, weights=%2, leak=%3, gain=%4, nn=x, ni=2",
     "%0 = sc.dense_forward %1, weights=%2, leak=%3, gain=%4, ni=2, nn=7, len=1024 : vec<bool,7>"),
    ("%0 = sc.scale %1, factor=1e400", "%0 = sc.scale %1, factor=inf : rate"),
    ("%0 = sc.scale %1, factor=-NaN", "%0 = sc.scale %1, factor=NaN : rate"),
    ("%0 = sc.offset %1, offset=+.5e1", "%0 = sc.offset %1, offset=5 : rate"),
    ("%0 = sc.div_const %1, divisor=0", "%0 = sc.div_const %1, divisor=0 : u64"),
    ("%0 = sc.constant 1 : rate", "%0 = sc.constant 1 : rate"),
    ("%0 = sc.constant 1.0 : u8", "%0 = sc.constant 1 : u8"),
    ("%0 = sc.constant 1e3 : rate", "%0 = sc.constant 1000 : rate"),
    ("%0 = sc.constant [1, 2.5] : rate", "%0 = sc.constant [1, 2.5] : rate"),
    ("%0 = sc.constant [ ] : vec<u8,0>", "%0 = sc.constant [] : vec<u8,0>"),
    ('%0 = sc.input "a:b" : rate', '%0 = sc.input "a:b" : rate'),
    ('%0 = sc.input "a"b" : rate', '%0 = sc.input "a" : rate'),  # cut at the second quote
    ('%0 = sc.input "= sc.constant" : u8', '%0 = sc.input "= sc.constant" : u8'),
    ('%0 = sc.input "a" : vec<bool, 3>', '%0 = sc.input "a" : vec<bool,3>'),
    ('%0 = sc.input "a" :  vec< vec<u+8,2> , 3 > ', '%0 = sc.input "a" : vec<vec<u8,2>,3>'),
    ('%0 = sc.input "a" : bitstream', '%0 = sc.input "a" : bitstream<0>'),
    ('sc.output "y" ,%3', 'sc.output "y" %3'),
    ('sc.output"y"%3', 'sc.output "y" %3'),
])
def test_lenient_lines_print_canonically(line, printed):
    assert one_op(line) == printed


def test_line_ends_blank_lines_and_closing_braces():
    text = ("sc.graph @g {\r\n"
            "\r\n"
            "\t%0 = sc.input \"x\" : rate  \r\n"
            "}\n"
            "  \u00a0%1 = sc.popcount %0 : u64\u3000\n")
    assert canonical(text) == (
        'sc.graph @g {\n  %0 = sc.input "x" : rate\n  %1 = sc.popcount %0 : u64\n}\n')


def test_output_ids_follow_the_next_free_id():
    # The output takes id 1 at its line, so the later "%1" is a duplicate.
    g = ve.ir_parse(HEADER + '%0 = sc.input "x" : rate\nsc.output "y" %0\n%1 = sc.input "z" : rate\n')
    assert ve.ir_verify(g) == ["op[2]: %1 is already defined by op[1]"]
    # After %4294967295 the next free id wraps to 0, so the output takes id 0.
    g = ve.ir_parse(HEADER + '%4294967295 = sc.input "x" : rate\nsc.output "y" %4294967295\n'
                    '%0 = sc.input "z" : rate\n')
    assert ve.ir_verify(g) == ["op[2]: %0 is already defined by op[1]"]
    # Ids only ever raise the next free id: after %9 and %3 an output takes 10.
    g = ve.ir_parse(HEADER + '%9 = sc.input "x" : rate\n%3 = sc.input "z" : rate\n'
                    'sc.output "y" %9\n%10 = sc.popcount %9\n')
    assert ve.ir_verify(g) == ["op[3]: %10 is already defined by op[2]"]


def test_ids_are_not_checked_while_reading():
    g = ve.ir_parse(HEADER + '%0 = sc.input "a" : rate\n%0 = sc.popcount %7\n')
    assert (len(g), g.num_inputs()) == (2, 1)


def test_constant_kind_follows_the_value_text_and_type():
    # Whole values read as F64 only for rate; a fixed or signed type reads I64,
    # any other type U64, so negative values and NaN fail there.
    for value, ty in [("-3", "fixed<16,8>"), ("-3", "i8"), ("3", "u8"), ("3", "bool"),
                      ("3", "bitstream<8>"), ("3", "vec<u8,2>"), ("NaN", "rate"), ("-inf", "rate")]:
        assert one_op(f"%0 = sc.constant {value} : {ty}") == f"%0 = sc.constant {value} : {ty}"
    for value, ty, message in [
            ("-3", "u8", "invalid digit found in string"),
            ("NaN", "bool", "invalid digit found in string"),
            ("inf", "i32", "invalid digit found in string"),
            ("-0", "vec<u8,2>", "invalid digit found in string"),
            ("18446744073709551616", "bitstream", "number too large to fit in target type"),
            ("9223372036854775808", "fixed<8,0>", "number too large to fit in target type"),
            ("[1, NaN]", "rate", "invalid digit found in string"),
    ]:
        assert parse_error(HEADER + f"%0 = sc.constant {value} : {ty}\n") == f"line 2: {message}"


def builder_graph():
    b = ve.ScGraphBuilder("round trip")
    x = b.input("x y", "RATE")
    w = b.input("w:eights", "vec<vec<fixed<16,8>,3>,7>")
    c = b.constant_f64(0.1, "rate")
    b.constant_f64(-0.0, "rate")
    b.constant_f64(float("nan"), "rate")
    b.constant_f64(float("-inf"), "rate")
    b.constant_f64(1e21, "rate")
    b.constant_f64(5e-324, "rate")
    b.constant_f64(2.5, "u8")
    b.constant_f64(3.0, "u8")
    b.constant_i64(-2**63, "i64")
    b.constant_i64(2**63 - 1, "fixed<32,16>")
    b.constant_i64(42, "bool")
    e1 = b.encode(x, 1024, 0)
    e2 = b.encode(c, 2**64 - 1, 65535)
    a = b.bitwise_and(e1, e2)
    p = b.popcount(a)
    lif = b.lif_step(p, c, c, c, 12, 4, -9, 9, -2**63, 0)
    d = b.dense_forward(x, w, c, c, 3, 7, 8, 64, 65535, -1, 1)
    s = b.scale(p, 1.7976931348623157e308)
    o = b.offset(s, -1e-7)
    q = b.div_const(o, 2**64 - 1)
    b.output("spike", lif)
    b.output("dense {out}", d)
    b.output("q", q)
    b.output("dangling", 4000)
    return b.build()


def test_round_trip_of_a_builder_graph():
    g = builder_graph()
    text = ve.ir_print(g)
    again = ve.ir_parse(text)
    assert ve.ir_print(again) == text
    assert (again.name, len(again), again.num_inputs(), again.num_outputs()) == (
        g.name, len(g), g.num_inputs(), g.num_outputs())
    assert ve.ir_verify(again) == ve.ir_verify(g) == [
        "op[25]: operand %4000 not defined before use in sc.output"]


def nested_vec(depth):
    return "vec<" * depth + "u8" + ",1>" * depth


def test_type_nesting_is_bounded_with_a_clear_error():
    assert one_op(f'%0 = sc.input "x" : {nested_vec(256)}') == f'%0 = sc.input "x" : {nested_vec(256)}'
    message = "line 2: type nested too deeply (more than 256 levels)"
    for line in (f'%0 = sc.input "x" : {nested_vec(257)}',
                 f'%0 = sc.input "x" : {nested_vec(100_000)}',
                 f"%0 = sc.constant 1 : {nested_vec(100_000)}"):
        assert parse_error(HEADER + line + "\n") == message
    # Without its closing brackets the text is no vec form at all.
    unclosed = "vec<" * 100_000
    assert parse_error(HEADER + f'%0 = sc.input "x" : {unclosed}\n') == (
        f"line 2: unrecognised type: '{unclosed}'")


def test_many_lines():
    n = 50_000
    text = HEADER + '%0 = sc.input "x" : rate\n' + "".join(
        f"%{i} = sc.scale %{i - 1}, factor=0.5 : rate\n" for i in range(1, n)) + "}\n"
    g = ve.ir_parse(text)
    assert len(g) == n and ve.ir_print(g) == text.replace("\n%", "\n  %")
    assert ve.ir_verify(g) is None
    assert parse_error(text + "oops\n") == f"line {n + 3}: unrecognised op: oops"


@pytest.mark.parametrize("call", [
    lambda: ve.ir_parse(ve.ir_print(builder_graph())),
    swallow(ve.ir_parse, ""),
    swallow(ve.ir_parse, HEADER + '%0 = sc.input "x" : rate\n%1 = sc.bogus\n'),
    swallow(ve.ir_parse, HEADER + f'%0 = sc.input "x" : {nested_vec(300)}\n'),
    swallow(ve.ir_parse, "sc.graph @\udc80 {"),
    swallow(ve.ir_parse, 5),
], ids=range(6))
def test_no_leaks(call):
    assert allocated_growth(call, rounds=500) < 100
