`timescale 1ns / 1ps
// Interface stub of the dense SC layer core, for linting generated modules: it
// has the real parameters and ports but models no behaviour. Inputs carry one
// DATA_WIDTH-bit word per input (and per weight), outputs one bit per neuron.
// A width that comes out as 0 is given one bit, as the generated module
// declares zero widths.
module sc_dense_layer_core #(
    parameter N_INPUTS = 3,
    parameter N_NEURONS = 7,
    parameter DATA_WIDTH = 16,
    localparam DW = DATA_WIDTH > 0 ? DATA_WIDTH : 1,
    localparam XW = N_INPUTS * DATA_WIDTH > 0 ? N_INPUTS * DATA_WIDTH : 1,
    localparam WW = N_INPUTS * N_NEURONS * DATA_WIDTH > 0 ? N_INPUTS * N_NEURONS * DATA_WIDTH : 1,
    localparam NW = N_NEURONS > 0 ? N_NEURONS : 1
) (
    // verilator lint_off UNUSEDSIGNAL
    input  wire             clk,
    input  wire             rst_n,
    input  wire             start_pulse,
    input  wire [31:0]      stream_len,
    input  wire [XW-1:0]    x_input_fp,
    input  wire [WW-1:0]    weight_fp,
    input  wire [DW-1:0]    y_min_fp,
    input  wire [DW-1:0]    y_max_fp,
    input  wire [DW-1:0]    cfg_leak,
    input  wire [DW-1:0]    cfg_gain,
    // verilator lint_on UNUSEDSIGNAL
    output wire [NW*DW-1:0] I_t,
    output wire [NW-1:0]    spikes,
    output wire             step_valid,
    output wire             run_done,
    output wire             running
);
    assign I_t = '0;
    assign spikes = '0;
    assign step_valid = 1'b0;
    assign run_done = 1'b0;
    assign running = 1'b0;
endmodule
