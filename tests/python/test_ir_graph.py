"""ScGraph: the read-only view of one IR graph."""
import pytest

import velkora_engine as ve


def graph_of(name="g", fill=lambda b: None):
    b = ve.ScGraphBuilder(name)
    fill(b)
    return b.build()


def test_class_has_no_doc_and_no_constructor():
    assert ve.ScGraph.__doc__ is None
    with pytest.raises(TypeError) as info:
        ve.ScGraph()
    assert str(info.value) == "No constructor defined for ScGraph"
    with pytest.raises(TypeError, match="^No constructor defined for ScGraph$"):
        ve.ScGraph("g", ops=[])


@pytest.mark.parametrize("method, description", [
    ("len", "Number of operations in the graph."),
    ("is_empty", "Whether the graph is empty."),
    ("num_inputs", "Number of input ports."),
    ("num_outputs", "Number of output ports."),
])
def test_method_docs_and_no_arguments(method, description):
    fn = getattr(ve.ScGraph, method)
    assert fn.__text_signature__ == "($self)"
    assert fn.__doc__ == description
    with pytest.raises(TypeError):
        getattr(graph_of(), method)(1)


def test_name_is_a_read_only_property():
    assert ve.ScGraph.name.__doc__ == "Graph name."
    g = graph_of("net")
    assert g.name == "net"
    with pytest.raises(AttributeError):
        g.name = "other"
    with pytest.raises(AttributeError):
        g.ops = []


def test_empty_graph():
    g = graph_of()
    assert (g.len(), len(g), g.is_empty(), g.num_inputs(), g.num_outputs()) == (0, 0, True, 0, 0)
    assert repr(g) == "ScGraph('g', ops=0)"


def test_counts_only_ports_as_inputs_and_outputs():
    def fill(b):
        x = b.input("x", "rate")
        c = b.constant_f64(0.5, "rate")
        b.output("y", c)
        b.input("z", "u8")
        b.popcount(x)
        b.output("w", x)
        b.output("v", 99)
    g = graph_of("net", fill)
    assert (g.len(), len(g), g.is_empty()) == (7, 7, False)
    assert (g.num_inputs(), g.num_outputs()) == (2, 3)
    assert repr(g) == "ScGraph('net', ops=7)"


@pytest.mark.parametrize("name, text", [
    ("a'b", "ScGraph('a'b', ops=0)"),
    ("", "ScGraph('', ops=0)"),
    ("line\nbreak \"q\"", "ScGraph('line\nbreak \"q\"', ops=0)"),
    ("\u00e9t\u00e9 \u2014 \U0001f600", "ScGraph('\u00e9t\u00e9 \u2014 \U0001f600', ops=0)"),
])
def test_repr_and_name_are_verbatim(name, text):
    g = graph_of(name)
    assert repr(g) == text
    assert g.name == name


def test_parsed_graphs_are_the_same_class():
    g = ve.ir_parse('sc.graph @p {\n  %0 = sc.input "x" : rate\n  sc.output "y" %0\n}\n')
    assert type(g) is ve.ScGraph
    assert (repr(g), g.num_inputs(), g.num_outputs()) == ("ScGraph('p', ops=2)", 1, 1)


def test_graph_outlives_and_is_independent_of_its_builder():
    b = ve.ScGraphBuilder("g")
    b.input("x", "rate")
    g = b.build()
    del b
    assert len(g) == 1
    assert ve.ir_print(g) == 'sc.graph @g {\n  %0 = sc.input "x" : rate\n}\n'
