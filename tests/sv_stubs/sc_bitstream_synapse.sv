`timescale 1ns / 1ps
// Interface stub of the bitstream synapse (SC multiplication by AND), for
// linting generated modules.
module sc_bitstream_synapse (
    input  wire pre_bit,
    input  wire w_bit,
    output wire post_bit
);
    assign post_bit = pre_bit & w_bit;
endmodule
