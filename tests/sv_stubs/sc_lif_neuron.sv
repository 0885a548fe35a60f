`timescale 1ns / 1ps
// Interface stub of the fixed-point LIF neuron, for linting generated modules:
// it has the real parameters and ports but models no behaviour. A data width
// of 0 is given a one-bit voltage, as the generated module declares it.
module sc_lif_neuron #(
    parameter DATA_WIDTH = 16,
    // verilator lint_off UNUSEDPARAM
    parameter FRACTION = 8,
    parameter V_REST = 0,
    parameter V_RESET = 0,
    parameter V_THRESHOLD = 256,
    parameter REFRACTORY_PERIOD = 2,
    // verilator lint_on UNUSEDPARAM
    localparam VW = DATA_WIDTH > 0 ? DATA_WIDTH : 1
) (
    // verilator lint_off UNUSEDSIGNAL
    input  wire                 clk,
    input  wire                 rst_n,
    input  wire signed [VW-1:0] leak_k,
    input  wire signed [VW-1:0] gain_k,
    input  wire signed [VW-1:0] I_t,
    input  wire signed [VW-1:0] noise_in,
    // verilator lint_on UNUSEDSIGNAL
    output wire                 spike_out,
    output wire signed [VW-1:0] v_out
);
    assign spike_out = 1'b0;
    assign v_out = '0;
endmodule
