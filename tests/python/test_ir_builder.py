"""ScGraphBuilder: appending ops, argument conversion and check order, and the
builder's type syntax."""
import fractions

import pytest

import velkora_engine as ve
from leak_check import allocated_growth, swallow

B = ve.ScGraphBuilder
CONSUMED = "Builder already consumed by build()."

METHODS = [
    ("input", "($self, name, ty)", "Add a typed input port. Returns value ID."),
    ("output", "($self, name, source_id)", "Add an output port forwarding a value."),
    ("constant_f64", "($self, value, ty)", "Add a float constant."),
    ("constant_i64", "($self, value, ty)", "Add an integer constant."),
    ("encode", "($self, prob_id, length, seed)", "Add a Bernoulli encode operation."),
    ("bitwise_and", "($self, lhs_id, rhs_id)", "Add a bitwise AND (SC multiply)."),
    ("popcount", "($self, input_id)", "Add a popcount operation."),
    ("lif_step",
     "($self, current_id, leak_id, gain_id, noise_id, data_width=16, fraction=8, v_rest=0, "
     "v_reset=0, v_threshold=256, refractory_period=2)",
     "Add a LIF neuron step."),
    ("dense_forward",
     "($self, inputs_id, weights_id, leak_id, gain_id, n_inputs=3, n_neurons=7, data_width=16, "
     "stream_length=1024, seed_base=44257, y_min=0, y_max=65535)",
     "Add a dense layer forward pass."),
    ("scale", "($self, input_id, factor)", "Add a scale (multiply by constant factor) operation."),
    ("offset", "($self, input_id, offset_val)", "Add an offset (add constant) operation."),
    ("div_const", "($self, input_id, divisor)", "Add a divide-by-constant operation."),
    ("build", "($self)", "Consume the builder and return a graph."),
]


def error_of(call):
    with pytest.raises(BaseException) as info:
        call()
    return type(info.value), str(info.value)


def op_lines(builder):
    """The op lines of the built graph, without header, indent and closing line."""
    return [line[2:] for line in ve.ir_print(builder.build()).splitlines()[1:-1]]


def type_display(text):
    b = B("g")
    b.input("x", text)
    return op_lines(b)[0].split(" : ", 1)[1]


def test_class_doc_is_the_constructor_signature():
    assert B.__text_signature__ == "(name)"
    assert not B.__doc__


@pytest.mark.parametrize("name, signature, description", METHODS)
def test_method_docs(name, signature, description):
    fn = getattr(B, name)
    assert fn.__text_signature__ == signature
    assert fn.__doc__ == description


@pytest.mark.parametrize("name", ["", "g", "my net", "quote\" and\nbreak", "\u00e9\U0001f600"])
def test_name_is_stored_verbatim(name):
    assert B(name).build().name == name
    assert B(name=name).build().name == name


def test_ids_run_in_call_order_and_operands_are_not_looked_up():
    b = B("g")
    assert b.input("x", "rate") == 0
    assert b.constant_f64(0.5, "rate") == 1
    assert b.output("y", 1) == 2
    assert b.popcount(99) == 3  # no op defines %99
    assert b.output("self", 4) == 4  # names its own id
    g = b.build()
    assert (len(g), g.num_inputs(), g.num_outputs()) == (5, 1, 2)


def test_every_method_appends_one_op_and_returns_its_id():
    b = B("g")
    calls = [
        lambda: b.input("x", "rate"),
        lambda: b.output("y", 0),
        lambda: b.constant_f64(1.5, "rate"),
        lambda: b.constant_i64(-3, "i8"),
        lambda: b.encode(0, 64, 1),
        lambda: b.bitwise_and(4, 4),
        lambda: b.popcount(5),
        lambda: b.lif_step(0, 1, 2, 3),
        lambda: b.dense_forward(0, 1, 2, 3),
        lambda: b.scale(0, 2.0),
        lambda: b.offset(0, -1.0),
        lambda: b.div_const(0, 0),
    ]
    assert [call() for call in calls] == list(range(len(calls)))
    assert len(b.build()) == len(calls)


def test_keyword_arguments():
    b = B("g")
    b.lif_step(current_id=0, leak_id=1, gain_id=2, noise_id=3, fraction=4, v_threshold=-7,
               refractory_period=0)
    b.dense_forward(inputs_id=0, weights_id=1, leak_id=2, gain_id=3, n_neurons=2,
                    stream_length=5, seed_base=0)
    b.encode(prob_id=0, length=8, seed=0xFFFF)
    b.div_const(divisor=9, input_id=1)
    assert op_lines(b) == [
        "%0 = sc.lif_step %0, leak=%1, gain=%2, noise=%3, dw=16, frac=4, vt=-7, rp=0 "
        ": (bool, fixed<16,4>)",
        "%1 = sc.dense_forward %0, weights=%1, leak=%2, gain=%3, ni=3, nn=2, len=5 : vec<bool,2>",
        "%2 = sc.encode %0, length=8, seed=0xFFFF : bitstream<8>",
        "%3 = sc.div_const %1, divisor=9 : u64",
    ]


def test_dense_forward_defaults():
    b = B("g")
    b.dense_forward(0, 1, 2, 3)
    assert op_lines(b) == [
        "%0 = sc.dense_forward %0, weights=%1, leak=%2, gain=%3, ni=3, nn=7, len=1024 "
        ": vec<bool,7>"]


@pytest.mark.parametrize("call, exc, text", [
    (lambda b: b.encode(0, 1024, 65536), ValueError, "Seed out of range for u16: 65536"),
    (lambda b: b.encode(0, 1024, 2**64 - 1), ValueError,
     "Seed out of range for u16: 18446744073709551615"),
    (lambda b: b.dense_forward(0, 1, 2, 3, seed_base=65536), ValueError,
     "seed_base out of range for u16: 65536"),
    (lambda b: b.input("x", "nonsense"), ValueError, "Unknown IR type: 'nonsense'"),
    (lambda b: b.constant_f64(1.0, "vec<u8>"), ValueError, "Unknown IR type: 'vec<u8>'"),
    (lambda b: b.constant_i64(1, "fixed<16>"), ValueError, "fixed type needs 2 params: 'fixed<16>'"),
])
def test_own_checks(call, exc, text):
    b = B("g")
    assert error_of(lambda: call(b)) == (exc, text)
    assert b.input("x", "rate") == 0  # the failed call took no id


def test_seed_bounds_are_inclusive():
    b = B("g")
    assert b.encode(0, 1024, 65535) == 0
    assert b.encode(0, 1024, 0) == 1
    assert b.dense_forward(0, 1, 2, 3, seed_base=65535) == 2
    assert b.dense_forward(0, 1, 2, 3, seed_base=0) == 3


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Real:
    def __float__(self):
        return 0.25


@pytest.mark.parametrize("call, line", [
    (lambda b: b.constant_f64(3, "rate"), "%0 = sc.constant 3 : rate"),
    (lambda b: b.constant_f64(Real(), "rate"), "%0 = sc.constant 0.25 : rate"),
    (lambda b: b.constant_f64(fractions.Fraction(1, 8), "rate"), "%0 = sc.constant 0.125 : rate"),
    (lambda b: b.constant_f64(float("nan"), "bitstream"), "%0 = sc.constant NaN : bitstream<0>"),
    (lambda b: b.constant_i64(-5, "u8"), "%0 = sc.constant -5 : u8"),
    (lambda b: b.constant_i64(-2**63, "i64"), "%0 = sc.constant -9223372036854775808 : i64"),
    (lambda b: b.constant_i64(Index(2**63 - 1), "i64"),
     "%0 = sc.constant 9223372036854775807 : i64"),
    (lambda b: b.popcount(Index(2**32 - 1)), "%0 = sc.popcount %4294967295 : u64"),
    (lambda b: b.popcount(True), "%0 = sc.popcount %1 : u64"),
    (lambda b: b.encode(0, 2**64 - 1, 0),
     "%0 = sc.encode %0, length=18446744073709551615, seed=0x0000 "
     ": bitstream<18446744073709551615>"),
    (lambda b: b.scale(0, 2), "%0 = sc.scale %0, factor=2 : rate"),
    (lambda b: b.offset(0, float("-inf")), "%0 = sc.offset %0, offset=-inf : rate"),
    (lambda b: b.div_const(0, 2**64 - 1), "%0 = sc.div_const %0, divisor=18446744073709551615 : u64"),
    (lambda b: b.lif_step(0, 0, 0, 0, 2**32 - 1, 0, -2**63, 2**63 - 1, -2**63, 2**32 - 1),
     "%0 = sc.lif_step %0, leak=%0, gain=%0, noise=%0, dw=4294967295, frac=0, "
     "vt=-9223372036854775808, rp=4294967295 : (bool, fixed<4294967295,0>)"),
])
def test_accepted_conversions_are_stored_as_given(call, line):
    b = B("g")
    assert call(b) == 0
    assert op_lines(b) == [line]


U32_RANGE = "out of range integral type conversion attempted"


@pytest.mark.parametrize("call, exc, text", [
    (lambda b: b.input(1, "rate"), TypeError,
     "argument 'name': 'int' object cannot be converted to 'PyString'"),
    (lambda b: b.input("x", None), TypeError,
     "argument 'ty': 'NoneType' object cannot be converted to 'PyString'"),
    (lambda b: b.output("y", 2**32), OverflowError, U32_RANGE),
    (lambda b: b.output("y", -1), OverflowError, U32_RANGE),
    (lambda b: b.bitwise_and(0, 2**32), OverflowError, U32_RANGE),
    (lambda b: b.popcount(1.5), TypeError,
     "argument 'input_id': 'float' object cannot be interpreted as an integer"),
    (lambda b: b.popcount("0"), TypeError,
     "argument 'input_id': 'str' object cannot be interpreted as an integer"),
    (lambda b: b.constant_i64(1.0, "i64"), TypeError,
     "argument 'value': 'float' object cannot be interpreted as an integer"),
    (lambda b: b.constant_f64("1", "rate"), TypeError, "argument 'value': must be real number, not str"),
    (lambda b: b.scale(0, None), TypeError, "argument 'factor': must be real number, not NoneType"),
    (lambda b: b.offset(0, [1.0]), TypeError, "argument 'offset_val': must be real number, not list"),
    (lambda b: b.lif_step(0, 0, 0, 0, data_width=2**32), OverflowError, U32_RANGE),
    (lambda b: b.lif_step(0, 0, 0, 0, fraction=-1), OverflowError, U32_RANGE),
    (lambda b: b.lif_step(0, 0, 0, 0, refractory_period=2**32), OverflowError, U32_RANGE),
    (lambda b: b.dense_forward(0, 0, 0, 0, data_width=-1), OverflowError, U32_RANGE),
    (lambda b: B(b"g"), TypeError, "argument 'name': 'bytes' object cannot be converted to 'PyString'"),
])
def test_conversion_errors(call, exc, text):
    b = B("g")
    assert error_of(lambda: call(b)) == (exc, text)
    assert b.input("x", "rate") == 0


# Unsigned and signed 64-bit fields report the interpreter's own OverflowError.
@pytest.mark.parametrize("call", [
    lambda b: b.encode(0, -1, 0),
    lambda b: b.encode(0, 2**64, 0),
    lambda b: b.encode(0, 8, -1),
    lambda b: b.constant_i64(2**63, "i64"),
    lambda b: b.constant_i64(-2**63 - 1, "i64"),
    lambda b: b.lif_step(0, 0, 0, 0, v_rest=2**63),
    lambda b: b.lif_step(0, 0, 0, 0, v_threshold=-2**63 - 1),
    lambda b: b.dense_forward(0, 0, 0, 0, n_inputs=-1),
    lambda b: b.dense_forward(0, 0, 0, 0, stream_length=2**64),
    lambda b: b.dense_forward(0, 0, 0, 0, seed_base=-1),
    lambda b: b.dense_forward(0, 0, 0, 0, y_min=2**63),
    lambda b: b.div_const(0, -1),
    lambda b: b.popcount(2**64),  # beyond a C long before it is beyond 32 bits
])
def test_wide_integer_overflow(call):
    b = B("g")
    with pytest.raises(OverflowError):
        call(b)
    assert b.popcount(0) == 0


@pytest.mark.parametrize("call, text", [
    (lambda b: b.input("x"), "ScGraphBuilder.input() missing 1 required positional argument: 'ty'"),
    (lambda b: b.popcount(), "ScGraphBuilder.popcount() missing 1 required positional argument: 'input_id'"),
    (lambda b: b.encode(0, 8, 1, seed=2), "ScGraphBuilder.encode() got multiple values for argument 'seed'"),
    (lambda b: b.scale(0, factor=1.0, bogus=1),
     "ScGraphBuilder.scale() got an unexpected keyword argument 'bogus'"),
    (lambda b: b.dense_forward(*range(12)),
     "ScGraphBuilder.dense_forward() takes from 4 to 11 positional arguments but 12 were given"),
    (lambda b: B(), "ScGraphBuilder.__new__() missing 1 required positional argument: 'name'"),
])
def test_binding_errors(call, text):
    assert error_of(lambda: call(B("g"))) == (TypeError, text)


def test_no_argument_build_refuses_arguments():
    with pytest.raises(TypeError):
        B("g").build(1)


# Order: binding, borrow, conversions in signature order, own checks, consumed.
@pytest.mark.parametrize("call, exc, text", [
    (lambda b: b.encode("a", "b", 70000), TypeError,
     "argument 'prob_id': 'str' object cannot be interpreted as an integer"),
    (lambda b: b.encode(0, "b", 70000), TypeError,
     "argument 'length': 'str' object cannot be interpreted as an integer"),
    (lambda b: b.dense_forward(0, 1, 2, 3, seed_base=70000, y_max="x"), TypeError,
     "argument 'y_max': 'str' object cannot be interpreted as an integer"),
    (lambda b: b.input(5, "nonsense"), TypeError,
     "argument 'name': 'int' object cannot be converted to 'PyString'"),
])
def test_conversions_come_before_own_checks(call, exc, text):
    assert error_of(lambda: call(B("g"))) == (exc, text)


@pytest.mark.parametrize("call, exc, text", [
    (lambda b: b.input("x", "nonsense"), ValueError, "Unknown IR type: 'nonsense'"),
    (lambda b: b.constant_f64(0.0, "VEC<Foo,4>"), ValueError, "Unknown IR type: 'foo'"),
    (lambda b: b.encode(0, 8, 70000), ValueError, "Seed out of range for u16: 70000"),
    (lambda b: b.dense_forward(0, 1, 2, 3, seed_base=70000), ValueError,
     "seed_base out of range for u16: 70000"),
    (lambda b: b.popcount(-1), OverflowError, U32_RANGE),
    (lambda b: b.scale(0, "x"), TypeError, "argument 'factor': must be real number, not str"),
    (lambda b: b.input("x", "rate"), ValueError, CONSUMED),
    (lambda b: b.output("y", 0), ValueError, CONSUMED),
    (lambda b: b.constant_f64(1.0, "rate"), ValueError, CONSUMED),
    (lambda b: b.constant_i64(1, "i8"), ValueError, CONSUMED),
    (lambda b: b.encode(0, 8, 65535), ValueError, CONSUMED),
    (lambda b: b.bitwise_and(0, 1), ValueError, CONSUMED),
    (lambda b: b.popcount(0), ValueError, CONSUMED),
    (lambda b: b.lif_step(0, 1, 2, 3), ValueError, CONSUMED),
    (lambda b: b.dense_forward(0, 1, 2, 3), ValueError, CONSUMED),
    (lambda b: b.scale(0, 1.0), ValueError, CONSUMED),
    (lambda b: b.offset(0, 1.0), ValueError, CONSUMED),
    (lambda b: b.div_const(0, 1), ValueError, CONSUMED),
    (lambda b: b.build(), ValueError, CONSUMED),
])
def test_consumed_builder(call, exc, text):
    b = B("g")
    b.input("x", "rate")
    g = b.build()
    assert error_of(lambda: call(b)) == (exc, text)
    assert len(g) == 1  # the graph handed out is not touched


def test_builder_is_borrowed_while_its_arguments_convert():
    b = B("g")
    seen = []

    class Reenter:
        def __init__(self, call):
            self.call = call

        def __index__(self):
            try:
                self.call()
            except BaseException as e:
                seen.append((type(e), str(e)))
            return 0

    b.popcount(Reenter(lambda: b.popcount(0)))
    # A failed borrow is reported before the nested call's own argument error.
    b.popcount(Reenter(lambda: b.popcount("not an int")))
    # Binding errors come before the borrow.
    b.popcount(Reenter(lambda: b.popcount()))
    assert seen == [
        (RuntimeError, "Already borrowed"),
        (RuntimeError, "Already borrowed"),
        (TypeError, "ScGraphBuilder.popcount() missing 1 required positional argument: 'input_id'"),
    ]
    # Only the three outer calls appended ops.
    assert len(b.build()) == 3


def test_build_hands_out_an_independent_graph():
    b = B("net")
    b.input("x", "u8")
    g = b.build()
    assert (type(g), g.name, len(g)) == (ve.ScGraph, "net", 1)


@pytest.mark.parametrize("text, display", [
    ("rate", "rate"), ("RATE", "rate"), (" rate ", "rate"), ("Rate", "rate"),
    ("\u3000\t rate\u00a0\u0085\u2028", "rate"),  # Unicode White_Space is trimmed
    ("bool", "bool"), ("BOOL", "bool"),
    ("bitstream", "bitstream<0>"), ("bitstream<1024>", "bitstream<1024>"),
    ("BitStream<+7>", "bitstream<7>"), ("bitstream<0>", "bitstream<0>"),
    ("bitstream<18446744073709551615>", "bitstream<18446744073709551615>"),
    ("u8", "u8"), ("U8", "u8"), ("u+8", "u8"), ("u008", "u8"), ("i0", "i0"),
    ("i4294967295", "i4294967295"),
    ("fixed<16,8>", "fixed<16,8>"), ("fixed< 16 , 8 >", "fixed<16,8>"), ("FIXED<0,+0>", "fixed<0,0>"),
    ("vec<u8,4>", "vec<u8,4>"), ("vec<fixed<16,8>,4>", "vec<fixed<16,8>,4>"),
    ("vec<vec<bool,3>,2>", "vec<vec<bool,3>,2>"), ("Vec< Vec<U8, 2> , 3 >", "vec<vec<u8,2>,3>"),
    ("vec<bitstream,0>", "vec<bitstream<0>,0>"),
])
def test_type_syntax(text, display):
    assert type_display(text) == display


@pytest.mark.parametrize("text, message", [
    ("bitstream< 8>", "Invalid bitstream length: ' 8'"),
    ("bitstream<>", "Invalid bitstream length: ''"),
    ("BitStream<X>", "Invalid bitstream length: 'x'"),
    ("bitstream<18446744073709551616>", "Invalid bitstream length: '18446744073709551616'"),
    ("u-1", "Unknown IR type: 'u-1'"),
    ("u4294967296", "Unknown IR type: 'u4294967296'"),
    ("U 8", "Unknown IR type: 'U 8'"),
    ("fixed<16>", "fixed type needs 2 params: 'fixed<16>'"),
    ("fixed<1,2,3>", "fixed type needs 2 params: 'fixed<1,2,3>'"),
    (" FIXED<16> ", "fixed type needs 2 params: 'FIXED<16>'"),
    ("fixed<a,8>", "Invalid fixed width: 'a'"),
    ("FIXED<A,8>", "Invalid fixed width: 'a'"),
    ("FIXED<16, X>", "Invalid fixed frac: ' x'"),
    ("fixed<,>", "Invalid fixed width: ''"),
    ("vec<u8>", "Unknown IR type: 'vec<u8>'"),
    ("VEC<Foo,4>", "Unknown IR type: 'foo'"),
    ("vec<u8, n>", "Invalid vec count: 'n'"),
    ("vec<u8,-1>", "Invalid vec count: '-1'"),
    ("vec<foo,n>", "Unknown IR type: 'foo'"),  # the element is read first
    ("vec<vec<u8,x>,y>", "Invalid vec count: 'x'"),  # and so is its count
    ("vec<,4>", "Unknown IR type: ''"),
    ("Bogus", "Unknown IR type: 'Bogus'"),
    ("", "Unknown IR type: ''"),
    ("   ", "Unknown IR type: ''"),
    ("\ufeffrate", "Unknown IR type: '\ufeffrate'"),  # a byte-order mark is not white space
    ("rate\u200b", "Unknown IR type: 'rate\u200b'"),
])
def test_type_syntax_errors(text, message):
    for call in (lambda b: b.input("x", text), lambda b: b.constant_f64(0.0, text),
                 lambda b: b.constant_i64(0, text)):
        assert error_of(lambda: call(B("g"))) == (ValueError, message)


def nested_vec(depth, leaf="u8"):
    return "vec<" * depth + leaf + ",1>" * depth


def test_nesting_is_bounded_with_a_clear_error():
    deepest = nested_vec(256)
    assert type_display(deepest) == nested_vec(256)
    for text in (nested_vec(257), nested_vec(100_000), nested_vec(100_000, "foo")):
        b = B("g")
        with pytest.raises(ValueError) as info:
            b.input("x", text)
        assert str(info.value) == "IR type nested too deeply: more than 256 vec levels"
        assert b.input("x", "rate") == 0


def test_deep_type_prints_parses_and_verifies():
    b = B("g")
    b.constant_i64(1, nested_vec(256, "fixed<16,8>"))
    g = b.build()
    text = ve.ir_print(g)
    assert ve.ir_print(ve.ir_parse(text)) == text
    assert ve.ir_verify(g) is None


def built_graph():
    b = B("g")
    b.input("x", "vec<fixed<16,8>,4>")
    b.lif_step(0, 0, 0, 0)
    return b.build()


def consumed_builder():
    b = B("g")
    b.build()
    return b


@pytest.mark.parametrize("call", [
    built_graph,
    lambda: repr(built_graph()),
    swallow(B("g").input, "x", "vec<foo,4>"),
    swallow(B("g").input, "x", nested_vec(300)),
    swallow(B("g").encode, 0, 8, 70000),
    swallow(B("g").dense_forward, 0, 1, 2, 3, y_max="x"),
    swallow(B("g").popcount, Index(2**40)),
    swallow(B("g").scale, 0, factor=None),
    swallow(B, 5),
    swallow(consumed_builder().input, "x", "rate"),
    swallow(consumed_builder().build),
], ids=range(11))
def test_no_leaks(call):
    assert allocated_growth(call) < 100
