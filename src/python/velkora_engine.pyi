"""Velkora v3.7 — High-Performance C++ Engine"""

from collections.abc import Sequence
from typing import Any, SupportsFloat, SupportsIndex, final, overload

import numpy as np
import numpy.typing as npt

__version__: str
__all__ = [
    "__version__",
    "simd_tier",
    "set_num_threads",
    "pack_bitstream",
    "unpack_bitstream",
    "popcount",
    "pack_bitstream_numpy",
    "popcount_numpy",
    "unpack_bitstream_numpy",
    "batch_lif_run",
    "batch_lif_run_multi",
    "batch_lif_run_varying",
    "batch_encode",
    "batch_encode_numpy",
    "Lfsr16",
    "BitstreamEncoder",
    "FixedPointLif",
    "DenseLayer",
    "SurrogateLif",
    "DifferentiableDenseLayer",
    "StochasticAttention",
    "StochasticGraphLayer",
    "KuramotoSolver",
    "KVRMMetrics",
    "BitStreamTensor",
    "ScGraph",
    "ScGraphBuilder",
    "ir_verify",
    "ir_print",
    "ir_parse",
    "ir_emit_sv",
]

# Numbers are read as the interpreter reads them: integers through the index
# protocol (int, bool, NumPy integer scalars), floats through its float
# conversion, which takes `__float__` or `__index__` (float, int, NumPy scalars).
_Float = SupportsFloat | SupportsIndex

# Sequence arguments are read item by item, so NumPy arrays (and lists of 1-D
# arrays for rows) serve as well: integer arrays where ints are read (a bool
# array is refused there), integer, float and bool arrays where floats are
# read. A matrix argument is rows of equal length or one flat row.
_IntArray = npt.NDArray[np.integer[Any]]
_Ints = Sequence[SupportsIndex] | _IntArray
_IntRows = Sequence[_Ints] | _IntArray
_RealArray = npt.NDArray[np.integer[Any] | np.floating[Any] | np.bool_]
_Floats = Sequence[_Float] | _RealArray
_FloatRows = Sequence[_Floats] | _RealArray
_Matrix = _FloatRows | _Floats
_Rows = list[list[float]]

# --- engine core ----------------------------------------------------------------------------

def simd_tier() -> str:
    """Returns the highest SIMD tier available on this CPU."""

def set_num_threads(n: SupportsIndex) -> None:
    """Set the number of threads in the global worker pool."""

# Rows come first, as the module tries them first: an integer array has
# `__index__` (for its one-element case), so a list of arrays also matches the
# flat form.
@overload
def pack_bitstream(bits: Sequence[_Ints]) -> list[list[int]]:  # type: ignore[overload-overlap]
    """Pack bits (any non-zero is 1) into 64-bit words, one list per row for 2-D input."""

@overload
def pack_bitstream(bits: Sequence[SupportsIndex]) -> list[int]: ...
@overload
def pack_bitstream(bits: _IntArray) -> list[Any]: ...  # list[int] for 1-D, list[list[int]] for 2-D
@overload
def unpack_bitstream(  # type: ignore[overload-overlap]
    packed: Sequence[_Ints],
    original_length: SupportsIndex,
    original_shape: tuple[SupportsIndex, SupportsIndex] | None = None,
) -> list[list[int]]:
    """Unpack words into `original_length` bits; 2-D input gives one row of bits per row of words."""

@overload
def unpack_bitstream(
    packed: Sequence[SupportsIndex],
    original_length: SupportsIndex,
    original_shape: tuple[SupportsIndex, SupportsIndex] | None = None,
) -> list[int]: ...
@overload
def unpack_bitstream(
    packed: _IntArray,
    original_length: SupportsIndex,
    original_shape: tuple[SupportsIndex, SupportsIndex] | None = None,
) -> list[Any]: ...  # list[int] for 1-D, list[list[int]] for 2-D
def popcount(packed: Sequence[SupportsIndex] | _IntRows) -> int:
    """Count the set bits of packed words (all rows together for 2-D input)."""

def pack_bitstream_numpy(bits: npt.NDArray[np.uint8]) -> npt.NDArray[np.uint64]:
    """Pack a 1-D numpy uint8 array into packed u64 words, returning a numpy array."""

def popcount_numpy(packed: npt.NDArray[np.uint64]) -> int:
    """Popcount on a numpy uint64 array."""

def unpack_bitstream_numpy(
    packed: npt.NDArray[np.uint64], original_length: SupportsIndex
) -> npt.NDArray[np.uint8]:
    """Unpack a numpy uint64 array back to a numpy uint8 array."""

def batch_encode(
    probs: npt.NDArray[np.float64], length: SupportsIndex = 1024, seed: SupportsIndex = 44257
) -> list[list[int]]:
    """Bernoulli-encode a numpy float64 array into packed bitstream words."""

def batch_encode_numpy(
    probs: npt.NDArray[np.float64], length: SupportsIndex = 1024, seed: SupportsIndex = 44257
) -> npt.NDArray[np.uint64]:
    """Bernoulli-encode a numpy float64 array into a 2-D numpy uint64 array."""

@final
class Lfsr16:
    """The maximal-length 16-bit Fibonacci LFSR of x^16 + x^14 + x^13 + x^11 + 1."""

    def __new__(cls, seed: SupportsIndex = 44257) -> Lfsr16: ...
    def step(self) -> int:
        """Advance one step and return the new register value."""

    def reset(self, seed: SupportsIndex | None = None) -> None:
        """Reload the register with `seed`, or with the last seed when omitted."""

    @property
    def reg(self) -> int:
        """The register value."""

    @property
    def width(self) -> int:
        """The register width in bits (16)."""

@final
class BitstreamEncoder:
    """An LFSR comparator: each step emits 1 when the register's next value is below the input."""

    def __new__(
        cls, data_width: SupportsIndex = 16, seed: SupportsIndex = 44257
    ) -> BitstreamEncoder: ...
    def step(self, x_value: SupportsIndex) -> int:
        """Advance the register and return the next bit (0 or 1) for `x_value`."""

    def reset(self, seed: SupportsIndex | None = None) -> None:
        """Reload the register with `seed`, or with the last seed when omitted."""

    @property
    def data_width(self) -> int:
        """The input width in bits."""

    @property
    def reg(self) -> int:
        """The register value."""

@final
class BitStreamTensor:
    """A binary hypervector held as one packed bitstream."""

    def __new__(
        cls, dimension: SupportsIndex = 10000, seed: SupportsIndex = 44257
    ) -> BitStreamTensor: ...
    def xor(self, other: BitStreamTensor) -> BitStreamTensor:
        """XOR returning a new tensor (HDC bind)."""

    def xor_inplace(self, other: BitStreamTensor) -> None:
        """In-place XOR (HDC bind)."""

    @staticmethod
    def bundle(vectors: Sequence[BitStreamTensor]) -> BitStreamTensor:
        """Majority-vote bundle of multiple tensors."""

    def rotate_right(self, shift: SupportsIndex) -> None:
        """Cyclic right rotation by `shift` bits (HDC permute)."""

    def hamming_distance(self, other: BitStreamTensor) -> float:
        """Normalized Hamming distance (0.0 = identical, 1.0 = opposite)."""

    def popcount(self) -> int:
        """Count of set bits."""

    @staticmethod
    def from_packed(data: _Ints, length: SupportsIndex) -> BitStreamTensor:
        """Create from pre-packed u64 words."""

    @property
    def data(self) -> list[int]:
        """Packed u64 words (read-only copy)."""

    @property
    def length(self) -> int:
        """Logical bit length."""

    def __len__(self) -> int: ...

# --- neuron models and learning layers ------------------------------------------------------

def batch_lif_run(
    n_steps: SupportsIndex,
    leak_k: SupportsIndex,
    gain_k: SupportsIndex,
    i_t: SupportsIndex,
    noise_in: SupportsIndex = 0,
    data_width: SupportsIndex = 16,
    fraction: SupportsIndex = 8,
    v_rest: SupportsIndex = 0,
    v_reset: SupportsIndex = 0,
    v_threshold: SupportsIndex = 256,
    refractory_period: SupportsIndex = 2,
) -> tuple[npt.NDArray[np.int32], npt.NDArray[np.int16]]:
    """Run a LIF neuron for N steps with constant inputs."""

def batch_lif_run_multi(
    n_neurons: SupportsIndex,
    n_steps: SupportsIndex,
    leak_k: SupportsIndex,
    gain_k: SupportsIndex,
    currents: npt.NDArray[np.int16],
    data_width: SupportsIndex = 16,
    fraction: SupportsIndex = 8,
    v_rest: SupportsIndex = 0,
    v_reset: SupportsIndex = 0,
    v_threshold: SupportsIndex = 256,
    refractory_period: SupportsIndex = 2,
) -> tuple[npt.NDArray[np.int32], npt.NDArray[np.int16]]:
    """Run N independent LIF neurons in parallel; results of shape (n_neurons, n_steps)."""

def batch_lif_run_varying(
    leak_k: SupportsIndex,
    gain_k: SupportsIndex,
    currents: npt.NDArray[np.int16],
    noises: npt.NDArray[np.int16] | None = None,
    data_width: SupportsIndex = 16,
    fraction: SupportsIndex = 8,
    v_rest: SupportsIndex = 0,
    v_reset: SupportsIndex = 0,
    v_threshold: SupportsIndex = 256,
    refractory_period: SupportsIndex = 2,
) -> tuple[npt.NDArray[np.int32], npt.NDArray[np.int16]]:
    """Run a LIF neuron for N steps with per-step current and optional noise arrays."""

@final
class FixedPointLif:
    """A fixed-point leaky integrate-and-fire neuron with a two's-complement membrane voltage."""

    def __new__(
        cls,
        data_width: SupportsIndex = 16,
        fraction: SupportsIndex = 8,
        v_rest: SupportsIndex = 0,
        v_reset: SupportsIndex = 0,
        v_threshold: SupportsIndex = 256,
        refractory_period: SupportsIndex = 2,
    ) -> FixedPointLif: ...
    def step(
        self,
        leak_k: SupportsIndex,
        gain_k: SupportsIndex,
        i_t: SupportsIndex,
        noise_in: SupportsIndex = 0,
    ) -> tuple[int, int]:
        """Advance one step; returns (spike, voltage)."""

    def reset(self) -> None:
        """Return to the resting voltage with no refractory hold."""

    def reset_state(self) -> None:
        """The same as reset()."""

    def get_state(self) -> dict[str, int]:
        """The state as {"v": voltage, "refractory_counter": steps left}."""

@final
class SurrogateLif:
    """A fixed-point LIF neuron that keeps a trace for a surrogate-gradient backward pass."""

    def __new__(
        cls,
        data_width: SupportsIndex = 16,
        fraction: SupportsIndex = 8,
        v_rest: SupportsIndex = 0,
        v_reset: SupportsIndex = 0,
        v_threshold: SupportsIndex = 256,
        refractory_period: SupportsIndex = 2,
        surrogate: str = "fast_sigmoid",
        k: _Float | None = None,
    ) -> SurrogateLif: ...
    def forward(
        self,
        leak_k: SupportsIndex,
        gain_k: SupportsIndex,
        i_t: SupportsIndex,
        noise_in: SupportsIndex = 0,
    ) -> tuple[int, int]:
        """Advance one step and record it in the trace; returns (spike, voltage)."""

    def backward(self, grad_output: _Float) -> float:
        """The gradient of the last traced step for `grad_output`; takes that step off the trace."""

    def trace_len(self) -> int:
        """Number of steps in the trace."""

    def clear_trace(self) -> None:
        """Drop the trace and keep the state."""

    def reset(self) -> None:
        """Return to the resting state with an empty trace."""

@final
class DenseLayer:
    """An SC dense layer: weights held as packed streams, outputs as ANDed stream counts."""

    def __new__(
        cls,
        n_inputs: SupportsIndex,
        n_neurons: SupportsIndex,
        length: SupportsIndex = 1024,
        seed: SupportsIndex = 24301,
    ) -> DenseLayer: ...
    def get_weights(self) -> _Rows:
        """The weights, one row of n_inputs per neuron."""

    def set_weights(self, weights: _FloatRows) -> None:
        """Replace the weights and rebuild their streams."""

    def refresh_packed_weights(self) -> None:
        """Rebuild the weight streams from the weights."""

    def forward(self, input_values: _Floats, seed: SupportsIndex = 44257) -> list[float]:
        """Neuron outputs for one input sample (float-compare encoding)."""

    def forward_fast(self, input_values: _Floats, seed: SupportsIndex = 44257) -> list[float]:
        """Neuron outputs for one input sample (fused byte-threshold encoding)."""

    def forward_numpy(
        self, input_values: npt.NDArray[np.float64], seed: SupportsIndex = 44257
    ) -> npt.NDArray[np.float64]:
        """Dense forward accepting numpy input and returning numpy output."""

    def forward_batch_numpy(
        self, inputs: npt.NDArray[np.float64], seed: SupportsIndex = 44257
    ) -> npt.NDArray[np.float64]:
        """Dense forward for a batch of input samples in one FFI call."""

    def forward_prepacked(self, packed_inputs: _IntRows) -> list[float]:
        """Forward pass with pre-packed input bitstreams."""

    def forward_prepacked_numpy(
        self, packed_inputs: npt.NDArray[np.uint64]
    ) -> npt.NDArray[np.float64]:
        """Dense forward with pre-packed numpy 2-D input (true zero-copy)."""

@final
class DifferentiableDenseLayer:
    """A DenseLayer with a backward pass and weight updates; the backward treats each output as
    the plain weighted sum (the surrogate it is given is validated and kept, not read)."""

    def __new__(
        cls,
        n_inputs: SupportsIndex,
        n_neurons: SupportsIndex,
        length: SupportsIndex = 1024,
        seed: SupportsIndex = 24301,
        surrogate: str = "fast_sigmoid",
        k: _Float | None = None,
    ) -> DifferentiableDenseLayer: ...
    def forward(self, input_values: _Floats, seed: SupportsIndex = 44257) -> list[float]:
        """Neuron outputs for one input sample, cached for backward()."""

    def backward(self, grad_output: _Floats) -> tuple[list[float], _Rows]:
        """(grad_input, weight_grads) for the last forward pass."""

    def update_weights(self, weight_grads: _FloatRows, lr: _Float) -> None:
        """Step the weights against `weight_grads`, clamped, and rebuild their streams."""

    def clear_cache(self) -> None:
        """Forget the cached forward pass."""

    def get_weights(self) -> _Rows:
        """The weights, one row of n_inputs per neuron."""

@final
class StochasticAttention:
    """Attention with scores Q K^T normalised by their row sums, in float and SC forms."""

    def __new__(cls, dim_k: SupportsIndex) -> StochasticAttention: ...
    def forward(self, q: _Matrix, k: _Matrix, v: _Matrix) -> _Rows:
        """Float attention, one row of v columns per query row."""

    def forward_sc(
        self,
        q: _Matrix,
        k: _Matrix,
        v: _Matrix,
        length: SupportsIndex = 1024,
        seed: SupportsIndex = 44257,
    ) -> _Rows:
        """Attention with the products taken from SC streams of `length` bits."""

    def forward_multihead(
        self, q: _Matrix, k: _Matrix, v: _Matrix, n_heads: SupportsIndex
    ) -> _Rows:
        """Float attention of `n_heads` equal column blocks, the heads side by side."""

@final
class StochasticGraphLayer:
    """A graph layer over an adjacency matrix with a feature-mixing weight matrix."""

    def __new__(
        cls, adj_matrix: _Matrix, n_features: SupportsIndex, seed: SupportsIndex = 42
    ) -> StochasticGraphLayer: ...
    def forward(self, node_features: _Matrix) -> _Rows:
        """Float forward, one row of features per node."""

    def forward_sc(
        self, node_features: _Matrix, length: SupportsIndex = 1024, seed: SupportsIndex = 44257
    ) -> _Rows:
        """Forward with the products taken from SC streams of `length` bits."""

    def get_weights(self) -> list[float]:
        """The n_features x n_features feature-mixing weights, row-major."""

    def set_weights(self, weights: _Floats) -> None:
        """Replace the weights (row-major, n_features x n_features)."""

# --- IR compiler ----------------------------------------------------------------------------

@final
class ScGraph:
    """A read-only SC computation graph, made by ScGraphBuilder.build() or ir_parse()."""

    def len(self) -> int:
        """Number of operations in the graph."""

    def is_empty(self) -> bool:
        """Whether the graph is empty."""

    def num_inputs(self) -> int:
        """Number of input ports."""

    def num_outputs(self) -> int:
        """Number of output ports."""

    @property
    def name(self) -> str:
        """Graph name."""

    def __len__(self) -> int: ...

@final
class ScGraphBuilder:
    """Appends typed SC operations and hands out the graph once with build()."""

    def __new__(cls, name: str) -> ScGraphBuilder: ...
    def input(self, name: str, ty: str) -> int:
        """Add a typed input port. Returns value ID."""

    def output(self, name: str, source_id: SupportsIndex) -> int:
        """Add an output port forwarding a value."""

    def constant_f64(self, value: _Float, ty: str) -> int:
        """Add a float constant."""

    def constant_i64(self, value: SupportsIndex, ty: str) -> int:
        """Add an integer constant."""

    def encode(self, prob_id: SupportsIndex, length: SupportsIndex, seed: SupportsIndex) -> int:
        """Add a Bernoulli encode operation."""

    def bitwise_and(self, lhs_id: SupportsIndex, rhs_id: SupportsIndex) -> int:
        """Add a bitwise AND (SC multiply)."""

    def popcount(self, input_id: SupportsIndex) -> int:
        """Add a popcount operation."""

    def lif_step(
        self,
        current_id: SupportsIndex,
        leak_id: SupportsIndex,
        gain_id: SupportsIndex,
        noise_id: SupportsIndex,
        data_width: SupportsIndex = 16,
        fraction: SupportsIndex = 8,
        v_rest: SupportsIndex = 0,
        v_reset: SupportsIndex = 0,
        v_threshold: SupportsIndex = 256,
        refractory_period: SupportsIndex = 2,
    ) -> int:
        """Add a LIF neuron step."""

    def dense_forward(
        self,
        inputs_id: SupportsIndex,
        weights_id: SupportsIndex,
        leak_id: SupportsIndex,
        gain_id: SupportsIndex,
        n_inputs: SupportsIndex = 3,
        n_neurons: SupportsIndex = 7,
        data_width: SupportsIndex = 16,
        stream_length: SupportsIndex = 1024,
        seed_base: SupportsIndex = 44257,
        y_min: SupportsIndex = 0,
        y_max: SupportsIndex = 65535,
    ) -> int:
        """Add a dense layer forward pass."""

    def scale(self, input_id: SupportsIndex, factor: _Float) -> int:
        """Add a scale (multiply by constant factor) operation."""

    def offset(self, input_id: SupportsIndex, offset_val: _Float) -> int:
        """Add an offset (add constant) operation."""

    def div_const(self, input_id: SupportsIndex, divisor: SupportsIndex) -> int:
        """Add a divide-by-constant operation."""

    def build(self) -> ScGraph:
        """Consume the builder and return a graph."""

def ir_verify(graph: ScGraph) -> list[str] | None:
    """Verify an IR graph. Returns None on success, or a list of error strings."""

def ir_print(graph: ScGraph) -> str:
    """Print an IR graph to its stable text format."""

def ir_parse(text: str) -> ScGraph:
    """Parse an IR graph from text format."""

def ir_emit_sv(graph: ScGraph) -> str:
    """Emit SystemVerilog from an IR graph."""

# --- oscillator dynamics --------------------------------------------------------------------

@final
class KuramotoSolver:
    """A Kuramoto network of phase oscillators with seeded noise and the TKRV extension."""

    def __new__(
        cls,
        omega: _Floats,
        coupling: _Matrix,
        phases: _Floats,
        noise_amp: _Float = 0.1,
    ) -> KuramotoSolver: ...
    def step(self, dt: _Float, seed: SupportsIndex = 0) -> float:
        """Advance one step (seed 0: no noise); returns the order parameter."""

    def run(self, n_steps: SupportsIndex, dt: _Float, seed: SupportsIndex = 0) -> list[float]:
        """Run `n_steps` steps; returns the order parameter after each."""

    def step_tkrv(
        self,
        dt: _Float,
        seed: SupportsIndex = 0,
        w_flat: _Floats = ...,
        sigma_g: _Float = 0.0,
        h_flat: _Floats = ...,
        dwqz_weight: _Float = 0.0,
    ) -> float:
        """Advance one TKRV step; returns the order parameter."""

    def run_tkrv(
        self,
        n_steps: SupportsIndex,
        dt: _Float,
        seed: SupportsIndex = 0,
        w_flat: _Floats = ...,
        sigma_g: _Float = 0.0,
        h_flat: _Floats = ...,
        dwqz_weight: _Float = 0.0,
    ) -> list[float]:
        """Run `n_steps` TKRV steps; returns the order parameter after each."""

    def order_parameter(self) -> float:
        """The order parameter |mean(exp(i theta))| of the current phases."""

    def get_phases(self) -> list[float]:
        """The current phases."""

    def set_phases(self, phases: _Floats) -> None:
        """Replace the phases (one per oscillator)."""

    def set_coupling(self, coupling: _Matrix) -> None:
        """Replace the n x n coupling matrix."""

    def set_field_pressure(self, f: _Float) -> None:
        """Set the field pressure that the TKRV steps read."""

@final
class KVRMMetrics:
    """The KVRM scoring functions (stateless)."""

    def __new__(cls) -> KVRMMetrics: ...
    @staticmethod
    def global_coherence(weights: _Floats, metrics: _Floats) -> float:
        """The weighted coherence of seven metrics."""

    @staticmethod
    def consciousness_index(phases_l4: _Floats, glyph_l7: _Floats) -> float:
        """The index of the layer-4 phases and the six layer-7 glyph values."""
