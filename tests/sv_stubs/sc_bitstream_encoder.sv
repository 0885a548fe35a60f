`timescale 1ns / 1ps
// Interface stub of the Bernoulli bitstream encoder, for linting generated
// modules: it has the real parameters and ports but models no behaviour.
module sc_bitstream_encoder #(
    parameter DATA_WIDTH = 16,
    // verilator lint_off UNUSEDPARAM
    parameter SEED_INIT = 16'hACE1
    // verilator lint_on UNUSEDPARAM
) (
    // verilator lint_off UNUSEDSIGNAL
    input  wire                  clk,
    input  wire                  rst_n,
    input  wire [DATA_WIDTH-1:0] x_value,
    input  wire [31:0]           t_index,
    // verilator lint_on UNUSEDSIGNAL
    output wire                  bit_out
);
    assign bit_out = 1'b0;
endmodule
